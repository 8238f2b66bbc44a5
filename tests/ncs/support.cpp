#include "tests/ncs/support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>

#include "photo.h"

namespace ncstest {
namespace {

struct Client {
    NCSEcwCompressClient* client = NCSEcwCompressAllocClient();
    ~Client() {
        if (client) NCSEcwCompressFreeClient(client);
    }
};

NCSBoolean supplyLine(NCSEcwCompressClient* client, uint32_t line, float** bands) {
    const auto* image = static_cast<const Image*>(client->clientData);
    for (uint32_t b = 0; b < image->bands; ++b)
        for (uint32_t x = 0; x < image->width; ++x) bands[b][x] = image->at(x, line, b);
    return NCS_TRUE;
}

struct ViewCloser {
    void operator()(NCSFileView* view) const { NCScbmCloseFileViewEx(view, NCS_TRUE); }
};

}  // namespace

Image loadJpegCrop(const std::string& path, uint32_t left, uint32_t top, uint32_t width,
                   uint32_t height) {
    photo::Image bgr;
    try {
        bgr = photo::loadJpegCrop(path, left, top, width, height);
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
        return {};
    }
    Image out(width, height, 3);
    for (size_t i = 0; i < bgr.bgr.size(); i += 3) {
        out.pixels[i] = bgr.bgr[i + 2];
        out.pixels[i + 1] = bgr.bgr[i + 1];
        out.pixels[i + 2] = bgr.bgr[i];
    }
    return out;
}

const Image& tiledPhoto() {
    static const Image image =
        loadJpegCrop("/usr/share/backgrounds/mate/nature/Blinds.jpg", 400, 70, 1100, 1060);
    return image;
}

const Image& photo() {
    static const Image image = crop(tiledPhoto(), 150, 300, 800, 600);
    return image;
}

Image toGrey(const Image& rgb) {
    Image grey(rgb.width, rgb.height, 1);
    for (uint32_t y = 0; y < rgb.height; ++y)
        for (uint32_t x = 0; x < rgb.width; ++x)
            grey.at(x, y, 0) = static_cast<uint8_t>(
                (299 * rgb.at(x, y, 0) + 587 * rgb.at(x, y, 1) + 114 * rgb.at(x, y, 2) + 500) /
                1000);
    return grey;
}

Image crop(const Image& image, uint32_t left, uint32_t top, uint32_t width, uint32_t height) {
    Image out(width, height, image.bands);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (uint32_t b = 0; b < image.bands; ++b)
                out.at(x, y, b) = image.at(left + x, top + y, b);
    return out;
}

NCSError compress(const Image& image, const std::string& path, float ratio) {
    Client c;
    if (!c.client) return -1;
    c.client->inputBands = image.bands;
    c.client->width = image.width;
    c.client->height = image.height;
    c.client->compressionFormat = image.bands == 1 ? NCS_FORMAT_GREYSCALE : NCS_FORMAT_RGB;
    c.client->targetCompressionRatio = ratio;
    std::snprintf(c.client->outputFileName, NCS_MAX_PATH, "%s", path.c_str());
    c.client->readCallback = supplyLine;
    c.client->clientData = const_cast<Image*>(&image);
    NCSError status = NCSEcwCompressOpen(c.client, NCS_FALSE);
    if (status == NCS_SUCCESS) status = NCSEcwCompress(c.client);
    NCSError closed = NCSEcwCompressClose(c.client);
    return status != NCS_SUCCESS ? status : closed;
}

NCSError readView(const std::string& path, const View& v, Image& out) {
    NCSFileView* raw = nullptr;
    NCSError status = NCScbmOpenFileView(path.c_str(), &raw, nullptr);
    std::unique_ptr<NCSFileView, ViewCloser> view(raw);
    if (status != NCS_SUCCESS) return status;
    std::vector<uint32_t> bands = v.bands;
    status = NCScbmSetFileView(view.get(), static_cast<uint32_t>(bands.size()), bands.data(),
                               v.left, v.top, v.right, v.bottom, v.outWidth, v.outHeight);
    if (status != NCS_SUCCESS) return status;
    out = Image(v.outWidth, v.outHeight, 3);
    std::vector<uint8_t> line(size_t{v.outWidth} * 3 + 1);
    for (uint32_t y = 0; y < v.outHeight; ++y) {
        if ((status = NCScbmReadViewLineBGR(view.get(), line.data())) != NCS_SUCCESS) return status;
        for (uint32_t x = 0; x < v.outWidth; ++x)
            for (uint32_t b = 0; b < 3; ++b) out.at(x, y, b) = line[3 * x + 2 - b];
    }
    return NCS_SUCCESS;
}

NCSError readWhole(const std::string& path, Image& out) {
    NCSFileView* raw = nullptr;
    NCSError status = NCScbmOpenFileView(path.c_str(), &raw, nullptr);
    std::unique_ptr<NCSFileView, ViewCloser> view(raw);
    if (status != NCS_SUCCESS) return status;
    NCSFileViewFileInfo* info = nullptr;
    if ((status = NCScbmGetViewFileInfo(view.get(), &info)) != NCS_SUCCESS) return status;
    View v{{}, 0, 0, info->width - 1, info->height - 1, info->width, info->height};
    for (uint32_t b = 0; b < info->bandCount; ++b) v.bands.push_back(b);
    view.reset();
    return readView(path, v, out);
}

Image areaAverage(const Image& image, uint32_t left, uint32_t top, uint32_t width, uint32_t height,
                  uint32_t outWidth, uint32_t outHeight) {
    Image out(outWidth, outHeight, image.bands);
    double sx = double(width) / outWidth, sy = double(height) / outHeight;
    for (uint32_t j = 0; j < outHeight; ++j) {
        double y0 = top + j * sy, y1 = top + (j + 1) * sy;
        for (uint32_t i = 0; i < outWidth; ++i) {
            double x0 = left + i * sx, x1 = left + (i + 1) * sx;
            for (uint32_t b = 0; b < image.bands; ++b) {
                double sum = 0, area = 0;
                for (auto y = uint32_t(y0); y < y1; ++y) {
                    double wy = std::min(y1, y + 1.0) - std::max(y0, double(y));
                    for (auto x = uint32_t(x0); x < x1; ++x) {
                        double w = wy * (std::min(x1, x + 1.0) - std::max(x0, double(x)));
                        sum += w * image.at(x, y, b);
                        area += w;
                    }
                }
                out.at(i, j, b) = static_cast<uint8_t>(std::lround(sum / area));
            }
        }
    }
    return out;
}

double psnr(const Image& a, const Image& b) {
    EXPECT_EQ(a.pixels.size(), b.pixels.size());
    if (a.pixels.size() != b.pixels.size() || a.pixels.empty()) return 0;
    double squares = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) {
        double d = double(a.pixels[i]) - b.pixels[i];
        squares += d * d;
    }
    if (squares == 0) return std::numeric_limits<double>::infinity();
    return 10 * std::log10(255.0 * 255.0 * double(a.pixels.size()) / squares);
}

Image greyAsRgb(const Image& grey) {
    Image out(grey.width, grey.height, 3);
    for (uint32_t y = 0; y < grey.height; ++y)
        for (uint32_t x = 0; x < grey.width; ++x)
            for (uint32_t b = 0; b < 3; ++b) out.at(x, y, b) = grey.at(x, y, 0);
    return out;
}

std::string testName(const std::string& description) {
    std::string name;
    bool gap = false;
    for (char c : description) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (keep && gap && !name.empty()) name += '_';
        if (keep) name += c;
        gap = !keep;
    }
    return name.empty() ? "unnamed" : name;
}

uint64_t fileSize(const std::string& path) {
    std::error_code error;
    auto size = std::filesystem::file_size(path, error);
    return error ? 0 : size;
}

bool fileExists(const std::string& path) {
    std::error_code error;
    return std::filesystem::symlink_status(path, error).type() !=
           std::filesystem::file_type::not_found;
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace ncstest
