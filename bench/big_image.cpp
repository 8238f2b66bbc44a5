// A codec status is a result here, not a fault of the benchmark: the job prints
// "refused: status N (step)" and exits 0 so that the run reports it and goes on.
#include "big_image.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

#include "bench_util.h"
#include "codec/ncs.h"

namespace bench {
namespace {

// Half of the photo's mirrored copies' brightness range, in levels: a slow slope
// across the whole image, so that no two copies are alike.
constexpr float kGradient = 24.0f;

// Photo-like lines made on the fly, never held whole. The photo is kept as three
// planes, so that a line is made band by band in runs of the photo's row (forward,
// then mirrored back) by loops that vectorise: the calling thread of a save runs
// this for every line.
class SyntheticImage {
public:
    SyntheticImage(const Rgb& photo, uint32_t width, uint32_t height)
        : photoWidth_(photo.width), photoHeight_(photo.height), width_(width), height_(height) {
        const size_t count = size_t{photo.width} * photo.height;
        mirrored_.resize(photo.width);
        for (int b = 0; b < 3; ++b) {
            planes_[b].resize(count);
            for (size_t i = 0; i < count; ++i) planes_[b][i] = photo.pixels[3 * i + b];
        }
    }

    void line(uint32_t y, float** bands) const {
        const size_t rowStart = size_t{mirrored(y, photoHeight_)} * photoWidth_;
        const float rowShift = kGradient * (float(y) / float(height_) - 1.0f);
        const float step = kGradient / float(width_);
        const uint32_t last = photoWidth_ - 1;
        for (int b = 0; b < 3; ++b) {
            const uint8_t* row = planes_[b].data() + rowStart;
            // The row backwards, once, so that the mirrored copies read forwards too.
            for (uint32_t j = 0; j < photoWidth_; ++j) mirrored_[j] = row[last - j];
            float* out = bands[b];
            for (uint32_t x = 0; x < width_;) {
                const uint32_t forward = std::min(photoWidth_, width_ - x);
                float* run = out + x;
                const int32_t first = int32_t(x);
                for (int32_t j = 0; j < int32_t(forward); ++j)
                    run[j] = shade(row[j], first + j, rowShift, step);
                x += forward;
                const uint32_t back = std::min(photoWidth_, width_ - x);
                run = out + x;
                const int32_t second = int32_t(x);
                for (int32_t j = 0; j < int32_t(back); ++j)
                    run[j] = shade(mirrored_[j], second + j, rowShift, step);
                x += back;
            }
        }
    }

private:
    // The photo's level at column x of the image, on the image's slow slope. A signed
    // column (widths stop at its largest) converts to float in vector registers.
    static float shade(uint8_t level, int32_t x, float rowShift, float step) {
        const float shift = rowShift + step * float(x);
        return std::clamp(float(level) + shift, 0.0f, 255.0f);
    }

    uint32_t photoWidth_, photoHeight_, width_, height_;
    std::vector<uint8_t> planes_[3];  // red, green and blue, each a photo's size
    mutable std::vector<uint8_t> mirrored_;  // one band of the line's photo row, backwards
};

struct SynthesisState {
    const SyntheticImage* image;
    uint32_t nextLine = 0;
    bool inOrder = true;
};

NCSBoolean synthesiseLine(NCSEcwCompressClient* client, uint32_t lineIndex, float** bands) {
    auto* state = static_cast<SynthesisState*>(client->clientData);
    if (lineIndex != state->nextLine) state->inOrder = false;
    state->nextLine = lineIndex + 1;
    state->image->line(lineIndex, bands);
    return NCS_TRUE;
}

struct ClientFree {
    void operator()(NCSEcwCompressClient* c) const { NCSEcwCompressFreeClient(c); }
};

struct ViewClose {
    void operator()(NCSFileView* v) const { NCScbmCloseFileViewEx(v, NCS_TRUE); }
};
using ViewPtr = std::unique_ptr<NCSFileView, ViewClose>;

int refused(NCSError status, const char* step) {
    std::printf("refused: status %d (%s)\n", int(status), step);
    return 0;
}

long long fileSize(const char* path) {
    FilePtr file(std::fopen(path, "rb"));
    if (!file || std::fseek(file.get(), 0, SEEK_END) != 0) fail(std::string("cannot size ") + path);
    return std::ftell(file.get());
}

// A view in file pixels (inclusive corners) read to its last line.
struct Area {
    uint32_t left, top, right, bottom, outWidth, outHeight;
};

struct ViewResult {
    NCSError status = NCS_SUCCESS;
    const char* step = "";
    uint64_t checksum = 0;
};

ViewResult readArea(const char* path, const Area& a) {
    ViewResult r;
    NCSFileView* opened = nullptr;
    if ((r.status = NCScbmOpenFileView(path, &opened, nullptr)) != NCS_SUCCESS) {
        r.step = "open view";
        return r;
    }
    ViewPtr view(opened);
    uint32_t bands[3] = {0, 1, 2};
    r.status = NCScbmSetFileView(view.get(), 3, bands, a.left, a.top, a.right, a.bottom,
                                 a.outWidth, a.outHeight);
    if (r.status != NCS_SUCCESS) {
        r.step = "set view";
        return r;
    }
    std::vector<uint8_t> line(size_t{a.outWidth} * 3);
    for (uint32_t y = 0; y < a.outHeight; ++y) {
        if ((r.status = NCScbmReadViewLineBGR(view.get(), line.data())) != NCS_SUCCESS) {
            r.step = "read line";
            return r;
        }
        r.checksum += line[(size_t{y} * 7919) % line.size()];
    }
    return r;
}

struct Size {
    uint32_t width, height;
};

// The file's size as its view tells it, or a status.
NCSError fileDimensions(const char* path, Size& size) {
    NCSFileView* opened = nullptr;
    NCSError status = NCScbmOpenFileView(path, &opened, nullptr);
    if (status != NCS_SUCCESS) return status;
    ViewPtr view(opened);
    NCSFileViewFileInfo* info = nullptr;
    if ((status = NCScbmGetViewFileInfo(view.get(), &info)) != NCS_SUCCESS) return status;
    size = {info->width, info->height};
    return NCS_SUCCESS;
}

}  // namespace

// The photo at half size as a PPM: the image is made from that, whose 13 MB count in the
// save's peak, and not from the JPEG, whose progressive decoding holds 70 MB more.
int halfPhoto(int argc, char** argv) {
    if (argc != 4) fail("half PHOTO.jpg OUT.ppm");
    savePpm(loadJpeg(argv[2], 2), argv[3]);
    return 0;
}

int synthesise(int argc, char** argv) {
    if (argc != 7 && argc != 8) fail("synth SOURCE.ppm OUT.ecw WIDTH HEIGHT RATIO [classic|ht]");
    setBlockCoder(argc == 8 ? argv[7] : nullptr);
    const auto maxSide = std::numeric_limits<uint32_t>::max();
    const uint32_t width = number(argv[4], 1, std::numeric_limits<int32_t>::max(), "width");
    const uint32_t height = number(argv[5], 1, maxSide, "height");
    const float ratio = float(number(argv[6], 1, 100, "ratio"));
    const SyntheticImage image(loadPpm(argv[2]), width, height);
    SynthesisState state{&image};

    Clock::time_point start = Clock::now();
    std::remove(argv[3]);
    std::unique_ptr<NCSEcwCompressClient, ClientFree> client(NCSEcwCompressAllocClient());
    if (!client) fail("no compressor client");
    client->width = width;
    client->height = height;
    client->targetCompressionRatio = ratio;
    std::snprintf(client->outputFileName, NCS_MAX_PATH, "%s", argv[3]);
    client->readCallback = synthesiseLine;
    client->clientData = &state;
    NCSError status = NCSEcwCompressOpen(client.get(), NCS_FALSE);
    if (status != NCS_SUCCESS) return refused(status, "open");
    if ((status = NCSEcwCompress(client.get())) != NCS_SUCCESS) return refused(status, "compress");
    if ((status = NCSEcwCompressClose(client.get())) != NCS_SUCCESS) return refused(status, "close");
    const long ms = msSince(start);
    // The callback's contract: every line once, in order.
    if (!state.inOrder || state.nextLine != height) fail("the read callback saw lines out of order");
    const double raw = 3.0 * width * height;
    std::printf("time: %ld ms\nsize: %lld bytes, ratio %.2f\n", ms, fileSize(argv[3]),
                raw / double(fileSize(argv[3])));
    return 0;
}

int viewOnce(int argc, char** argv) {
    if (argc != 9) fail("view IN.ecw LEFT TOP RIGHT BOTTOM OUT_WIDTH OUT_HEIGHT");
    const auto max = std::numeric_limits<uint32_t>::max();
    Area a{number(argv[3], 0, max, "left"),       number(argv[4], 0, max, "top"),
           number(argv[5], 0, max, "right"),      number(argv[6], 0, max, "bottom"),
           number(argv[7], 1, max, "out width"),  number(argv[8], 1, max, "out height")};
    Clock::time_point start = Clock::now();
    ViewResult r = readArea(argv[2], a);
    if (r.status != NCS_SUCCESS) return refused(r.status, r.step);
    std::printf("time: %ld ms\n%ux%u, checksum %llu\n", msSince(start), a.outWidth, a.outHeight,
                static_cast<unsigned long long>(r.checksum));
    return 0;
}

// The whole file at 1/divisor as a host loads it in stripes: each stripe of
// `rows` output lines is a view of its own, opened, read and closed.
int stripes(int argc, char** argv) {
    if (argc != 5) fail("stripes IN.ecw DIVISOR ROWS");
    const uint32_t divisor = number(argv[3], 1, 1u << 16, "divisor");
    const uint32_t rows = number(argv[4], 1, 1u << 20, "rows");
    Clock::time_point start = Clock::now();
    Size file{};
    NCSError status = fileDimensions(argv[2], file);
    if (status != NCS_SUCCESS) return refused(status, "open view");
    const uint32_t outWidth = std::max(1u, file.width / divisor);
    const uint32_t outHeight = std::max(1u, file.height / divisor);
    uint64_t checksum = 0;
    uint32_t count = 0;
    for (uint32_t y0 = 0; y0 < outHeight; y0 += rows, ++count) {
        const uint32_t y1 = std::min(outHeight, y0 + rows);
        // Output rows [y0, y1) cover file rows [y0 * H / h, y1 * H / h).
        const auto fileRow = [&](uint32_t y) {
            return uint32_t(uint64_t{y} * file.height / outHeight);
        };
        Area a{0, fileRow(y0), file.width - 1, fileRow(y1) - 1, outWidth, y1 - y0};
        ViewResult r = readArea(argv[2], a);
        if (r.status != NCS_SUCCESS) return refused(r.status, r.step);
        checksum += r.checksum;
    }
    std::printf("time: %ld ms\n%u stripes of %ux%u, checksum %llu\n", msSince(start), count,
                outWidth, rows, static_cast<unsigned long long>(checksum));
    return 0;
}

}  // namespace bench
