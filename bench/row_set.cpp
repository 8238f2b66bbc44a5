// The rate control's image set: photos stacked and tiled so that the rows of tiles
// differ (smooth over busy and the reverse, ramps of detail, short last rows, strips
// one tile wide, one row many tiles wide). Each image is made the same way every
// time from the photos, written as OUTDIR/NAME.ppm.
#include "row_set.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench_util.h"

namespace bench {
namespace {

// A part of an image: the photo from (x0, y0) on, mirrored out to width x height,
// box-blurred with radius blur (0: as it is).
struct Piece {
    const char* photo;
    uint32_t width, height;
    uint32_t blur = 0;
    uint32_t x0 = 0, y0 = 0;
};

// Pieces side by side (one height); an image's bands are stacked top to bottom.
using Band = std::vector<Piece>;

struct SetImage {
    const char* name;
    std::vector<Band> bands;
};

// Two passes of a box blur come near a triangle's weights: no ringing, no blocks.
constexpr int kBlurPasses = 2;

void boxBlurLines(std::vector<uint8_t>& pixels, uint32_t width, uint32_t height,
                  uint32_t radius, size_t step, size_t lineStep) {
    std::vector<uint32_t> sums(size_t{width} * 3);
    std::vector<uint8_t> line(size_t{width} * 3);
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* p = pixels.data() + y * lineStep;
        for (uint32_t x = 0; x < width; ++x) std::memcpy(&line[3 * size_t{x}], p + x * step, 3);
        const int64_t n = width, r = radius;
        for (int c = 0; c < 3; ++c) {
            uint32_t sum = 0;
            for (int64_t k = -r; k <= r; ++k) sum += line[3 * mirrored(uint64_t(k + n * 4), width) + c];
            for (int64_t x = 0; x < n; ++x) {
                p[x * step + c] = uint8_t((sum + uint32_t(r)) / uint32_t(2 * r + 1));
                sum += line[3 * mirrored(uint64_t(x + r + 1 + n * 4), width) + c];
                sum -= line[3 * mirrored(uint64_t(x - r + n * 4), width) + c];
            }
        }
    }
}

void boxBlur(Rgb& image, uint32_t radius) {
    for (int pass = 0; pass < kBlurPasses && radius > 0; ++pass) {
        boxBlurLines(image.pixels, image.width, image.height, radius, 3, size_t{image.width} * 3);
        boxBlurLines(image.pixels, image.height, image.width, radius, size_t{image.width} * 3, 3);
    }
}

// mirrored() of a coordinate that may start before the photo's edge.
uint32_t mirroredFrom(uint32_t at, uint32_t i, uint32_t n) { return mirrored(uint64_t{at} + i, n); }

Rgb makePiece(const Piece& piece, const Rgb& photo) {
    Rgb out{piece.width, piece.height, std::vector<uint8_t>(size_t{piece.width} * piece.height * 3)};
    for (uint32_t y = 0; y < piece.height; ++y) {
        const uint8_t* src =
            photo.pixels.data() + size_t{mirroredFrom(piece.y0, y, photo.height)} * photo.width * 3;
        uint8_t* dst = out.pixels.data() + size_t{y} * piece.width * 3;
        for (uint32_t x = 0; x < piece.width; ++x)
            std::memcpy(dst + 3 * size_t{x}, src + 3 * size_t{mirroredFrom(piece.x0, x, photo.width)}, 3);
    }
    boxBlur(out, piece.blur);
    return out;
}

const std::vector<SetImage>& rowSet() {
    // Photos none of the earlier benchmarks used, mirrored where a piece is larger.
    const char* storm = "nature/Storm.jpg";
    const char* rain = "nature/RainDrops.jpg";
    const char* meadow = "nature/GreenMeadow.jpg";
    const char* aqua = "nature/Aqua.jpg";
    const char* blinds = "nature/Blinds.jpg";
    const char* flower = "nature/FreshFlower.jpg";
    const char* garden = "nature/Garden.jpg";
    const char* yellow = "nature/YellowFlower.jpg";
    const char* green = "desktop/GreenTraditional.jpg";
    const char* elephants = "abstract/Elephants_3840x2160.jpg";
    static const std::vector<SetImage> set = {
        // Four rows of tiles, the last 100 lines.
        {"elephants", {{{"abstract/Elephants_5640x3172.jpg", 5640, 3172}}}},
        {"smooth_on_top",
         {{{aqua, 2560, 1100, 8}}, {{yellow, 2560, 1100, 8}}, {{garden, 2560, 1100}},
          {{elephants, 2560, 1100, 0, 640, 500}}}},
        {"busy_on_top",
         {{{garden, 2560, 1100}}, {{elephants, 2560, 1100, 0, 640, 500}}, {{aqua, 2560, 1100, 8}},
          {{yellow, 2560, 1100, 8}}}},
        {"strip_700",
         {{{storm, 700, 1600, 0, 600}}, {{rain, 700, 1600, 0, 600}}, {{blinds, 700, 1600, 0, 600}},
          {{flower, 700, 1600, 0, 450}}, {{green, 700, 1600, 0, 600}}}},
        {"strip_1024",
         {{{meadow, 1024, 1000, 0, 128}}, {{storm, 1024, 1000, 0, 448}}, {{blinds, 1024, 1000, 12}},
          {{rain, 1024, 1000}}, {{flower, 1024, 1000, 0, 288}}, {{aqua, 1024, 1000, 0, 768}},
          {{garden, 1024, 1000, 4, 768, 600}}}},
        // Twelve tiles across, the last 16 columns wide.
        {"wide_row",
         {{{storm, 1920, 1000}, {rain, 1920, 1000}, {blinds, 1920, 1000, 6}, {green, 1900, 1000},
           {garden, 1920, 1000}, {flower, 1700, 1000, 16}}}},
        // One row shorter than a tile.
        {"wide_short_row",
         {{{aqua, 2048, 640}, {garden, 2048, 640, 8}, {storm, 2048, 640}, {yellow, 2048, 640, 3}}}},
        {"detail_ramp_up",
         {{{garden, 2048, 1024, 24}}, {{garden, 2048, 1024, 12, 0, 300}},
          {{garden, 2048, 1024, 6, 0, 600}}, {{garden, 2048, 1024, 3, 256, 0}},
          {{garden, 2048, 1024, 1, 256, 300}}, {{garden, 2048, 1024, 0, 256, 600}}}},
        {"detail_ramp_down",
         {{{storm, 2048, 1024}}, {{storm, 2048, 1024, 1, 0, 256}}, {{storm, 2048, 1024, 3, 900}},
          {{storm, 2048, 1024, 6, 900, 256}}, {{storm, 2048, 1024, 12, 400}},
          {{storm, 2048, 1024, 24, 400, 256}}}},
        // Four rows of tiles and 100 lines.
        {"short_last_row",
         {{{storm, 1536, 1100}, {rain, 1536, 1100}},
          {{blinds, 1536, 1100}, {aqua, 1536, 1100, 0, 1024}},
          {{meadow, 1536, 1100}, {flower, 1536, 1100}},
          {{garden, 1536, 896, 0, 1024}, {yellow, 1536, 896}}}},
        // Rows of tiles that alternate, each a photo of its own.
        {"alternating_rows",
         {{{garden, 2560, 1024}}, {{aqua, 2560, 1024, 16}}, {{yellow, 2560, 1024}},
          {{storm, 2560, 1024, 16}}, {{elephants, 2560, 1024, 0, 640, 600}},
          {{rain, 2560, 1024, 16}}}},
        {"eight_rows",
         {{{meadow, 1280, 1024}}, {{flower, 1280, 1024}}, {{storm, 1280, 1024, 0, 320}},
          {{rain, 1280, 1024, 0, 320}}, {{blinds, 1280, 1024, 0, 320}},
          {{green, 1280, 1024, 0, 320}}, {{aqua, 1280, 1024, 0, 640}},
          {{elephants, 1280, 1024, 0, 1280, 600}}}},
        {"photo_mosaic",
         {{{garden, 2560, 1600}, {aqua, 2560, 1600}},
          {{yellow, 2560, 1472}, {elephants, 2560, 1472, 0, 640, 344}}}},
        // A step from smooth to busy in the middle of a row of tiles.
        {"step_mid_row",
         {{{storm, 2048, 2600, 32}}, {{elephants, 2048, 2400, 0, 900, 0}}}},
    };
    return set;
}

void writeImage(const SetImage& image, const std::string& photos, std::map<std::string, Rgb>& cache,
                const std::string& path) {
    const uint32_t width = [&] {
        uint32_t w = 0;
        for (const Piece& p : image.bands[0]) w += p.width;
        return w;
    }();
    uint32_t height = 0;
    for (const Band& band : image.bands) height += band[0].height;
    FilePtr out(std::fopen(path.c_str(), "wb"));
    if (!out) fail("cannot create " + path);
    std::fprintf(out.get(), "P6\n%u %u\n255\n", width, height);
    for (const Band& band : image.bands) {
        std::vector<Rgb> pieces;
        for (const Piece& p : band) {
            auto found = cache.find(p.photo);
            if (found == cache.end())
                found = cache.emplace(p.photo, loadJpeg((photos + "/" + p.photo).c_str())).first;
            pieces.push_back(makePiece(p, found->second));
        }
        std::vector<uint8_t> line(size_t{width} * 3);
        for (uint32_t y = 0; y < band[0].height; ++y) {
            size_t at = 0;
            for (const Rgb& piece : pieces) {
                if (piece.height != band[0].height || piece.width * size_t{3} + at > line.size())
                    fail(std::string("the pieces of ") + image.name + " do not fit");
                std::memcpy(&line[at], piece.pixels.data() + size_t{y} * piece.width * 3,
                            size_t{piece.width} * 3);
                at += size_t{piece.width} * 3;
            }
            if (at != line.size()) fail(std::string("the bands of ") + image.name + " differ in width");
            if (std::fwrite(line.data(), 1, line.size(), out.get()) != line.size()) fail("write failed");
        }
    }
    if (std::fclose(out.release()) != 0) fail("write failed");
    std::printf("%s %u %u\n", image.name, width, height);
}

}  // namespace

int makeRowSet(int argc, char** argv) {
    if (argc != 3 && argc != 4) fail("rowset OUTDIR [PHOTO_DIR]");
    const std::string photos = argc == 4 ? argv[3] : "/usr/share/backgrounds/mate";
    std::map<std::string, Rgb> cache;
    for (const SetImage& image : rowSet())
        writeImage(image, photos, cache, std::string(argv[2]) + "/" + image.name + ".ppm");
    return 0;
}

}  // namespace bench
