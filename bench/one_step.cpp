// The oracle of the rate control: every tile of the image coded by our own block
// coder at one base step, the step found by a secant search in log step and log bytes
// (bytes go nearly as a power of the step) until the file is within kTolerance of the
// size asked for. The file is put together as the compressor puts it (header, index
// with checksums, the tiles back to back), so that the reader opens it; with LEVELS
// other than the container's the reader refuses it, so the job decodes its tiles
// itself and prints their PSNR as the quality job does.
#include "one_step.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "platform/ncs/encoding/block_coder.h"
#include "platform/ncs/container/container.h"
#include "platform/ncs/openjpeg/opj_adapter.h"
#include "platform/ncs/encoding/rate_control.h"
#include "platform/ncs/encoding/tile_encoder.h"
#include "sample_errors.h"

namespace bench {
namespace {

// The oracle's file within this share of the size asked for: a tenth of the band
// the rate control is held to.
constexpr double kTolerance = 0.001;
// Codings before the search settles for the nearest it found.
constexpr int kMaxCodings = 14;
// How bytes go with the step until two codings measure it: near this for photos.
constexpr double kFirstSlope = 1.2;

struct Image {
    ncs::ContainerHeader header;
    std::vector<ncs::TileRowPixels> rows;  // plane by plane, as the compressor holds them
};

Image loadRows(const Rgb& ppm, int levels) {
    Image image;
    ncs::ContainerHeader& h = image.header;
    const ncs::Layout layout = ncs::layoutFor(ppm.width, ppm.height, 3);
    h.width = ppm.width;
    h.height = ppm.height;
    h.bandCount = 3;
    h.tileSide = layout.tileSide;
    h.levels = levels < 0 ? layout.levels : uint8_t(levels);
    h.transform = ncs::Transform::Irreversible97;
    h.precision = ncs::kMinPrecision;
    h.tileCount = uint64_t{ncs::tilesAcross(h)} * ncs::tilesDown(h);
    for (uint32_t ty = 0; ty < ncs::tilesDown(h); ++ty) {
        ncs::TileRowPixels row;
        const uint32_t y0 = ty * h.tileSide;
        row.rowCount = std::min(h.tileSide, h.height - y0);
        row.bytes.allocate(size_t{row.rowCount} * h.width * 3);
        for (uint32_t b = 0; b < 3; ++b)
            for (uint32_t y = 0; y < row.rowCount; ++y) {
                const uint8_t* src = ppm.pixels.data() + (size_t{y0} + y) * h.width * 3 + b;
                uint8_t* dst = row.bytes.data() + (size_t{b} * row.rowCount + y) * h.width;
                for (uint32_t x = 0; x < h.width; ++x) dst[x] = src[3 * size_t{x}];
            }
        image.rows.push_back(std::move(row));
    }
    return image;
}

struct Coded {
    float step = 0;
    uint64_t bytes = 0;  // of the whole file
    std::vector<std::vector<uint8_t>> tiles;
};

Coded codeAt(const Image& image, ncs::BlockCoder coder, float step) {
    const ncs::ContainerHeader& h = image.header;
    Coded coded{step, ncs::tilesOffset(h), {}};
    coded.tiles.resize(h.tileCount);
    for (uint32_t ty = 0; ty < ncs::tilesDown(h); ++ty)
        for (uint32_t tx = 0; tx < ncs::tilesAcross(h); ++tx) {
            std::vector<uint8_t>& tile = coded.tiles[size_t{ty} * ncs::tilesAcross(h) + tx];
            if (ncs::encodeTileWith(coder, h, step, image.rows[ty], tx, ty, 1, tile) != NCS_SUCCESS)
                fail("a tile could not be coded at step " + std::to_string(step));
            coded.bytes += tile.size();
        }
    return coded;
}

double logMiss(const Coded& c, double target) { return std::log(double(c.bytes) / target); }

// Secant steps in log-log, kept inside the bracket the codings so far have found.
Coded search(const Image& image, ncs::BlockCoder coder, double target, int& codings) {
    float step = 0.004f;
    Coded best = codeAt(image, coder, step), previous;
    codings = 1;
    double slope = kFirstSlope;
    float below = ncs::kFinestStep, above = ncs::kCoarsestStep;  // steps too large a file, too small
    Coded current = best;
    while (std::fabs(double(current.bytes) / target - 1) > kTolerance && codings < kMaxCodings) {
        (double(current.bytes) > target ? below : above) = current.step;
        if (codings > 1 && previous.step != current.step) {
            const double measured = -(logMiss(current, target) - logMiss(previous, target)) /
                                    std::log(double(current.step) / double(previous.step));
            if (measured > 0.2 && measured < 5) slope = measured;
        }
        float next = float(current.step * std::exp(logMiss(current, target) / slope));
        if (!(next > below && next < above)) next = std::sqrt(below * above);
        if (next == current.step) break;
        previous = std::move(current);
        current = codeAt(image, coder, next);
        ++codings;
        if (std::fabs(logMiss(current, target)) < std::fabs(logMiss(best, target))) best = current;
    }
    return best;
}

void writeFile(const Image& image, const Coded& coded, const char* path) {
    ncs::ContainerHeader h = image.header;
    std::vector<ncs::IndexEntry> index;
    uint64_t offset = ncs::tilesOffset(h);
    for (const auto& tile : coded.tiles) {
        index.push_back({offset, tile.size(), ncs::tileChecksum(tile.data(), tile.size())});
        offset += tile.size();
    }
    h.fileLength = offset;
    uint8_t header[ncs::kHeaderSize];
    ncs::encodeHeader(h, header);
    std::vector<uint8_t> indexBytes;
    ncs::encodeIndex(h, index, indexBytes);
    FilePtr out(std::fopen(path, "wb"));
    bool ok = out && std::fwrite(header, 1, sizeof header, out.get()) == sizeof header &&
              std::fwrite(indexBytes.data(), 1, indexBytes.size(), out.get()) == indexBytes.size();
    for (const auto& tile : coded.tiles)
        ok = ok && std::fwrite(tile.data(), 1, tile.size(), out.get()) == tile.size();
    if (!ok || std::fclose(out.release()) != 0) fail(std::string("cannot write ") + path);
}

// One tile's codestream decoded by OpenJPEG into rgb (the row's lines, the image's
// width) at its place.
void decodeTile(const ncs::ContainerHeader& h, const std::vector<uint8_t>& bytes, uint32_t tx,
                uint32_t ty, std::vector<uint8_t>& rgb) {
    ncs::Codec codec(true);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    ncs::MemorySource source{&bytes, 0};
    ncs::StreamPtr stream = ncs::makeReadStream(source);
    opj_image_t* header = nullptr;
    bool ok = codec && stream && codec.ok(opj_setup_decoder(codec.get(), &parameters)) &&
              codec.ok(opj_read_header(stream.get(), codec.get(), &header));
    ncs::ImagePtr image(header);
    ok = ok && codec.ok(opj_decode(codec.get(), stream.get(), image.get())) &&
         codec.ok(opj_end_decompress(codec.get(), stream.get()));
    const ncs::TileRect t = ncs::tileRect(h, tx, ty);
    if (!ok || image->numcomps != 3 || image->comps[0].w != t.width() ||
        image->comps[0].h != t.height())
        fail("a tile does not decode: " + codec.explained("tile " + std::to_string(tx)));
    for (uint32_t c = 0; c < 3; ++c)
        for (uint32_t y = 0; y < t.height(); ++y)
            for (uint32_t x = 0; x < t.width(); ++x) {
                const int v = image->comps[c].data[size_t{y} * t.width() + x];
                rgb[(size_t{y} * h.width + t.x0 + x) * 3 + c] = uint8_t(std::clamp(v, 0, 255));
            }
}

void printQuality(const Image& image, const Coded& coded, const Rgb& ppm) {
    const ncs::ContainerHeader& h = image.header;
    SampleErrors errors(h.width, h.height, h.tileSide);
    std::vector<uint8_t> rgb;
    for (uint32_t ty = 0; ty < ncs::tilesDown(h); ++ty) {
        const uint32_t lines = image.rows[ty].rowCount;
        rgb.assign(size_t{lines} * h.width * 3, 0);
        for (uint32_t tx = 0; tx < ncs::tilesAcross(h); ++tx)
            decodeTile(h, coded.tiles[size_t{ty} * ncs::tilesAcross(h) + tx], tx, ty, rgb);
        for (uint32_t y = 0; y < lines; ++y) {
            const size_t line = size_t{ty} * h.tileSide + y;
            errors.addLine(uint32_t(line), rgb.data() + size_t{y} * h.width * 3,
                           ppm.pixels.data() + line * h.width * 3);
        }
    }
    errors.print();
}

}  // namespace

int oneStep(int argc, char** argv) {
    if (argc != 6 && argc != 7) fail("onestep IN.ppm OUT.ecw BYTES classic|ht [LEVELS]");
    const std::string name = argv[5];
    if (name != "classic" && name != "ht") fail("the coder is classic or ht");
    const ncs::BlockCoder coder =
        name == "ht" ? ncs::BlockCoder::highThroughput : ncs::BlockCoder::classic;
    if (coder == ncs::BlockCoder::highThroughput && !ncs::haveHighThroughput())
        fail("this build has no high-throughput coder");
    const double target = double(std::strtoull(argv[4], nullptr, 10));
    const int levels = argc == 7 ? int(number(argv[6], 1, 10, "levels")) : -1;
    const Rgb ppm = loadPpm(argv[2]);
    const Image image = loadRows(ppm, levels);
    if (target <= double(ncs::tilesOffset(image.header))) fail("no room for the tiles");
    const Clock::time_point start = Clock::now();
    int codings = 0;
    const Coded coded = search(image, coder, target, codings);
    const long ms = msSince(start);
    writeFile(image, coded, argv[3]);
    std::printf("time: %ld ms\nstep: %.6g\nbytes: %llu\ncodings: %d\nlevels: %u\n", ms,
                double(coded.step), static_cast<unsigned long long>(coded.bytes), codings,
                unsigned(image.header.levels));
    printQuality(image, coded, ppm);
    return 0;
}

}  // namespace bench
