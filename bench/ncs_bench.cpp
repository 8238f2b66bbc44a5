// The codec stand-in's side of the benchmarks, one job per run so that each
// run's time and peak memory can be taken from the outside:
//
//   ncs_bench image PHOTO.jpg OUT.ppm [WIDTH HEIGHT]  photo as PPM, mirrored out to WIDTH x HEIGHT
//   ncs_bench encode IN.ppm OUT.ecw RATIO [classic|ht]
//                                      compress a PPM through the compressor calls
//   ncs_bench decode IN.ecw DIVISOR                   read the whole file at 1/DIVISOR of its size
//   ncs_bench extract IN.ecw TILE OUT.j2k             one tile's codestream, for the OpenJPEG tools
//   ncs_bench half PHOTO.jpg OUT.ppm                  the photo at half size
//   ncs_bench synth SOURCE.ppm OUT.ecw WIDTH HEIGHT RATIO [classic|ht]
//                                      a photo-like image of any size, made line by line
//   ncs_bench view IN.ecw LEFT TOP RIGHT BOTTOM OUT_WIDTH OUT_HEIGHT   one view, read through
//   ncs_bench stripes IN.ecw DIVISOR ROWS  the whole file at 1/DIVISOR, a view per ROWS lines
//   ncs_bench quality IN.ppm IN.ecw        the file's ratio to the PPM's pixels, and its PSNR
//                                      (and apart, within 8 pixels of tile edges and elsewhere;
//                                      how many of its tiles are lossless, each row's step)
//   ncs_bench psnr IN.ppm DECODED.ppm [TILE_SIDE]   the same for another codec's output
//                                      (both also give the PSNR of each band of 1024 lines)
//   ncs_bench rowset OUTDIR [PHOTO_DIR]   the rate control's images, rows of tiles that differ
//   ncs_bench onestep IN.ppm OUT.ecw BYTES classic|ht [LEVELS]
//                                      every tile at one step, searched for a file of BYTES,
//                                      with the container's levels or LEVELS; and its PSNR
//
// All but image, extract, half, quality and rowset print "time: N ms", the time of the
// work itself (for onestep, of its search).

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "big_image.h"
#include "bench_util.h"
#include "one_step.h"
#include "row_set.h"
#include "sample_errors.h"
#include "codec/ncs.h"
#include "platform/ncs/ncs_ext.h"

namespace {

using bench::Clock;
using bench::fail;
using bench::FilePtr;
using bench::msSince;

int makeImage(int argc, char** argv) {
    if (argc != 4 && argc != 6) fail("image PHOTO.jpg OUT.ppm [WIDTH HEIGHT]");
    bench::Rgb photo = bench::loadJpeg(argv[2]);
    uint32_t width = argc == 6 ? uint32_t(std::atol(argv[4])) : photo.width;
    uint32_t height = argc == 6 ? uint32_t(std::atol(argv[5])) : photo.height;
    FilePtr out(std::fopen(argv[3], "wb"));
    if (!out) fail("cannot create output");
    std::fprintf(out.get(), "P6\n%u %u\n255\n", width, height);
    std::vector<uint8_t> line(size_t{width} * 3);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* src =
            photo.pixels.data() + size_t{bench::mirrored(y, photo.height)} * photo.width * 3;
        for (uint32_t x = 0; x < width; ++x)
            std::memcpy(&line[size_t{x} * 3], src + size_t{bench::mirrored(x, photo.width)} * 3, 3);
        if (std::fwrite(line.data(), 1, line.size(), out.get()) != line.size())
            fail("write failed");
    }
    return std::fclose(out.release()) == 0 ? 0 : 1;
}

// The PPM's pixels, read a block of lines at a time: the save asks for them line by
// line on its calling thread, which a read of each line would hold up.
struct PpmInput {
    FilePtr file;
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> block;
    size_t lineBytes = 0, linesHeld = 0, nextLine = 0;
};

constexpr size_t kPpmBlockBytes = size_t{1} << 20;

PpmInput openPpm(const char* path) {
    PpmInput in;
    in.file.reset(std::fopen(path, "rb"));
    unsigned maxValue = 0;
    if (!in.file ||
        std::fscanf(in.file.get(), "P6 %u %u %u", &in.width, &in.height, &maxValue) != 3 ||
        maxValue != 255 || std::fgetc(in.file.get()) == EOF)
        fail(std::string("not an 8-bit PPM: ") + path);
    in.lineBytes = size_t{in.width} * 3;
    in.block.resize(std::max(kPpmBlockBytes / in.lineBytes, size_t{1}) * in.lineBytes);
    return in;
}

// The next line's pixels, or null at the end of the file.
const uint8_t* nextPpmLine(PpmInput& in) {
    if (in.nextLine == in.linesHeld) {
        in.linesHeld = std::fread(in.block.data(), 1, in.block.size(), in.file.get()) / in.lineBytes;
        in.nextLine = 0;
        if (in.linesHeld == 0) return nullptr;
    }
    return in.block.data() + in.lineBytes * in.nextLine++;
}

NCSBoolean readPpmLine(NCSEcwCompressClient* client, uint32_t, float** bands) {
    auto* in = static_cast<PpmInput*>(client->clientData);
    const uint8_t* pixels = nextPpmLine(*in);
    if (!pixels) return NCS_FALSE;
    float* red = bands[0];
    float* green = bands[1];
    float* blue = bands[2];
    for (size_t x = 0; x < in->width; ++x) {
        red[x] = pixels[3 * x];
        green[x] = pixels[3 * x + 1];
        blue[x] = pixels[3 * x + 2];
    }
    return NCS_TRUE;
}

int encode(int argc, char** argv) {
    if (argc != 5 && argc != 6) fail("encode IN.ppm OUT.ecw RATIO [classic|ht]");
    bench::setBlockCoder(argc == 6 ? argv[5] : nullptr);
    Clock::time_point start = Clock::now();
    PpmInput in = openPpm(argv[2]);
    std::remove(argv[3]);
    NCSEcwCompressClient* client = NCSEcwCompressAllocClient();
    client->width = in.width;
    client->height = in.height;
    client->targetCompressionRatio = float(std::atof(argv[4]));
    std::snprintf(client->outputFileName, NCS_MAX_PATH, "%s", argv[3]);
    client->readCallback = readPpmLine;
    client->clientData = &in;
    NCSError status = NCSEcwCompressOpen(client, NCS_FALSE);
    if (status == NCS_SUCCESS) status = NCSEcwCompress(client);
    NCSError closed = NCSEcwCompressClose(client);
    NCSEcwCompressFreeClient(client);
    if (status != NCS_SUCCESS || closed != NCS_SUCCESS) fail("compression failed");
    std::printf("time: %ld ms\n", msSince(start));
    return 0;
}

int decode(int argc, char** argv) {
    if (argc != 4) fail("decode IN.ecw DIVISOR");
    uint32_t divisor = uint32_t(std::max(1, std::atoi(argv[3])));
    Clock::time_point start = Clock::now();
    NCSFileView* view = nullptr;
    NCSFileViewFileInfo* info = nullptr;
    if (NCScbmOpenFileView(argv[2], &view, nullptr) != NCS_SUCCESS ||
        NCScbmGetViewFileInfo(view, &info) != NCS_SUCCESS)
        fail("cannot open view");
    uint32_t width = std::max(1u, info->width / divisor),
             height = std::max(1u, info->height / divisor);
    std::vector<uint32_t> bands;
    for (uint32_t b = 0; b < info->bandCount; ++b) bands.push_back(b);
    if (NCScbmSetFileView(view, info->bandCount, bands.data(), 0, 0, info->width - 1,
                          info->height - 1, width, height) != NCS_SUCCESS)
        fail("view refused");
    std::vector<uint8_t> line(size_t{width} * 3);
    uint64_t sum = 0;
    for (uint32_t y = 0; y < height; ++y) {
        if (NCScbmReadViewLineBGR(view, line.data()) != NCS_SUCCESS) fail("read failed");
        sum += line[y % line.size()];
    }
    NCScbmCloseFileViewEx(view, NCS_TRUE);
    std::printf("time: %ld ms\n%ux%u, checksum %llu\n", msSince(start), width, height,
                static_cast<unsigned long long>(sum));
    return 0;
}

uint64_t littleEndian(const uint8_t* bytes, int count) {
    uint64_t v = 0;
    for (int i = count - 1; i >= 0; --i) v = (v << 8) | bytes[i];
    return v;
}

// The container's version is at byte 3, its tile count at 24 (u64) and its index at
// 40: per tile in raster order a u64 offset and a u64 length of the tile's own
// codestream, then (version 3) a u32 checksum.
int extract(int argc, char** argv) {
    if (argc != 5) fail("extract IN.ecw TILE OUT.j2k");
    const uint64_t tile = std::strtoull(argv[3], nullptr, 10);
    FilePtr in(std::fopen(argv[2], "rb"));
    uint8_t header[40], entry[20];
    if (!in || std::fread(header, 1, sizeof header, in.get()) != sizeof header)
        fail("cannot read the container");
    if (tile >= littleEndian(header + 24, 8)) fail("no such tile");
    const uint64_t entrySize = header[3] == 2 ? 16 : 20;
    if (std::fseek(in.get(), long(40 + entrySize * tile), SEEK_SET) != 0 ||
        std::fread(entry, 1, entrySize, in.get()) != entrySize)
        fail("cannot read the index");
    std::vector<char> codestream(littleEndian(entry + 8, 8));
    if (std::fseek(in.get(), long(littleEndian(entry, 8)), SEEK_SET) != 0 ||
        std::fread(codestream.data(), 1, codestream.size(), in.get()) != codestream.size())
        fail("cannot read the tile");
    FilePtr out(std::fopen(argv[4], "wb"));
    if (!out || std::fwrite(codestream.data(), 1, codestream.size(), out.get()) !=
                    codestream.size())
        fail("write failed");
    return std::fclose(out.release()) == 0 ? 0 : 1;
}

// The main header's marker segment of a tile's codestream (its marker's offset), walking
// the segments from SIZ on; 0 when it has none.
size_t findSegment(const std::vector<uint8_t>& cs, uint8_t marker) {
    for (size_t at = 2; at + 4 <= cs.size() && cs[at] == 0xFF && cs[at + 1] != 0x90;) {
        if (cs[at + 1] == marker) return at;
        at += 2 + ((size_t{cs[at + 2]} << 8) | cs[at + 3]);
    }
    return 0;
}

// Whether a tile is coded with the reversible 5/3 wavelet: its COD's transform byte,
// 13 bytes after the marker (Scod, SGcod, levels, block sizes and style before it).
bool reversibleTile(const std::vector<uint8_t>& cs) {
    const size_t cod = findSegment(cs, 0x52);
    return cod != 0 && cod + 13 < cs.size() && cs[cod + 13] == 1;
}

// A 9/7 tile's LL step as its QCD writes it, 2^-exponent (1 + mantissa / 2^11): the
// same multiple of the base step in every tile of a file, so rows' steps compare.
double lowpassStep(const std::vector<uint8_t>& cs) {
    const size_t qcd = findSegment(cs, 0x5C);
    if (qcd == 0 || qcd + 7 > cs.size()) return 0;
    const unsigned v = (unsigned{cs[qcd + 5]} << 8) | cs[qcd + 6];
    return std::ldexp(1.0 + (v & 0x7FF) / 2048.0, -int(v >> 11));
}

// How many of a lossy file's tiles went lossless (the floor: never larger than
// lossless), and each row's LL step (its lossy tiles' median; "-" where all are
// lossless), from its index.
void printTiles(const char* path) {
    FilePtr in(std::fopen(path, "rb"));
    uint8_t header[40];
    if (!in || std::fread(header, 1, sizeof header, in.get()) != sizeof header)
        fail("cannot read the container");
    const uint64_t tiles = littleEndian(header + 24, 8);
    const uint64_t width = littleEndian(header + 8, 4), side = littleEndian(header + 16, 4);
    const uint64_t across = (width + side - 1) / side;
    const size_t entrySize = header[3] == 2 ? 16 : 20;
    std::vector<uint8_t> index(entrySize * tiles);
    if (std::fread(index.data(), 1, index.size(), in.get()) != index.size())
        fail("cannot read the index");
    uint64_t reversible = 0;
    std::string rowSteps;
    std::vector<double> steps;
    std::vector<uint8_t> cs;
    for (uint64_t t = 0; t < tiles; ++t) {
        const uint8_t* entry = index.data() + entrySize * t;
        cs.resize(littleEndian(entry + 8, 8));
        if (std::fseek(in.get(), long(littleEndian(entry, 8)), SEEK_SET) != 0 ||
            std::fread(cs.data(), 1, cs.size(), in.get()) != cs.size())
            fail("cannot read a tile");
        if (reversibleTile(cs)) ++reversible;
        else steps.push_back(lowpassStep(cs));
        if ((t + 1) % across != 0) continue;
        char text[32] = " -";
        if (!steps.empty()) {
            std::nth_element(steps.begin(), steps.begin() + long(steps.size() / 2), steps.end());
            std::snprintf(text, sizeof text, " %.4g", steps[steps.size() / 2]);
        }
        rowSteps += text;
        steps.clear();
    }
    std::printf("lossless tiles: %llu of %llu\nrow steps:%s\n",
                static_cast<unsigned long long>(reversible),
                static_cast<unsigned long long>(tiles), rowSteps.c_str());
}

// Ratio of the image's bytes to the file's, and the PSNR of the whole decoded image.
int quality(int argc, char** argv) {
    if (argc != 4) fail("quality IN.ppm IN.ecw");
    bench::Rgb original = bench::loadPpm(argv[2]);
    NCSFileView* view = nullptr;
    NCSFileViewFileInfo* info = nullptr;
    if (NCScbmOpenFileView(argv[3], &view, nullptr) != NCS_SUCCESS ||
        NCScbmGetViewFileInfo(view, &info) != NCS_SUCCESS)
        fail("cannot open view");
    if (info->width != original.width || info->height != original.height || info->bandCount != 3)
        fail("the file is not of the PPM's size");
    std::vector<uint32_t> bands = {0, 1, 2};
    if (NCScbmSetFileView(view, 3, bands.data(), 0, 0, info->width - 1, info->height - 1,
                          info->width, info->height) != NCS_SUCCESS)
        fail("view refused");
    const size_t lineBytes = size_t{info->width} * 3;
    std::vector<uint8_t> line(lineBytes), rgb(lineBytes);
    bench::SampleErrors errors(info->width, info->height,
                        reinterpret_cast<const NCSViewFileInfoEx*>(info)->tileWidth);
    for (uint32_t y = 0; y < info->height; ++y) {
        if (NCScbmReadViewLineBGR(view, line.data()) != NCS_SUCCESS) fail("read failed");
        // The line is blue, green, red; the PPM red, green, blue.
        for (size_t x = 0; x < lineBytes; x += 3)
            for (size_t c = 0; c < 3; ++c) rgb[x + c] = line[x + 2 - c];
        errors.addLine(y, rgb.data(), original.pixels.data() + y * lineBytes);
    }
    NCScbmCloseFileViewEx(view, NCS_TRUE);
    FilePtr file(std::fopen(argv[3], "rb"));
    if (!file || std::fseek(file.get(), 0, SEEK_END) != 0) fail("cannot measure the file");
    const double fileBytes = double(std::ftell(file.get()));
    std::printf("ratio: %.3f\n", double(lineBytes) * info->height / fileBytes);
    errors.print();
    printTiles(argv[3]);
    return 0;
}

// The PSNR of one PPM against another of the same size, over all RGB samples, and
// apart near the edges of tiles of SIDE if given: for other codecs' decoded output.
int psnrOfPpms(int argc, char** argv) {
    if (argc != 4 && argc != 5) fail("psnr REFERENCE.ppm DECODED.ppm [TILE_SIDE]");
    const bench::Rgb a = bench::loadPpm(argv[2]), b = bench::loadPpm(argv[3]);
    if (a.width != b.width || a.height != b.height) fail("the images differ in size");
    bench::SampleErrors errors(a.width, a.height, argc == 5 ? uint32_t(std::atoi(argv[4])) : 0);
    const size_t lineBytes = size_t{a.width} * 3;
    for (uint32_t y = 0; y < a.height; ++y)
        errors.addLine(y, b.pixels.data() + y * lineBytes, a.pixels.data() + y * lineBytes);
    errors.print();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string job = argc > 1 ? argv[1] : "";
    if (job == "image") return makeImage(argc, argv);
    if (job == "encode") return encode(argc, argv);
    if (job == "decode") return decode(argc, argv);
    if (job == "extract") return extract(argc, argv);
    if (job == "half") return bench::halfPhoto(argc, argv);
    if (job == "synth") return bench::synthesise(argc, argv);
    if (job == "view") return bench::viewOnce(argc, argv);
    if (job == "stripes") return bench::stripes(argc, argv);
    if (job == "quality") return quality(argc, argv);
    if (job == "psnr") return psnrOfPpms(argc, argv);
    if (job == "rowset") return bench::makeRowSet(argc, argv);
    if (job == "onestep") return bench::oneStep(argc, argv);
    fail("usage: ncs_bench image|encode|decode|extract|half|synth|view|stripes|quality|psnr|"
         "rowset|onestep ...");
}
