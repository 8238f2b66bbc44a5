// ecwhost run as a person runs it, for the host's tests: a subprocess per run, what it
// printed, and small helpers for the images it reads and writes.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "subprocess.h"

namespace host_runs {

using subprocess::Outcome;
using Request = subprocess::Run;

constexpr int kFixedBlue = 96;

struct Ppm {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgb;
};

// Red across, green down, blue fixed: a swap or a flip shows.
inline std::string gradientPpm(uint32_t width, uint32_t height) {
    std::string data = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            data.push_back(static_cast<char>(width > 1 ? x * 255 / (width - 1) : 0));
            data.push_back(static_cast<char>(height > 1 ? y * 255 / (height - 1) : 0));
            data.push_back(static_cast<char>(kFixedBlue));
        }
    return data;
}

inline std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

inline Ppm parsePpm(const std::string& data) {
    Ppm image;
    unsigned maxValue = 0;
    int consumed = 0;
    if (std::sscanf(data.c_str(), "P6 %u %u %u%n", &image.width, &image.height, &maxValue, &consumed) != 3 ||
        maxValue != 255)
        return {};
    size_t start = static_cast<size_t>(consumed) + 1;
    size_t bytes = size_t{image.width} * image.height * 3;
    if (data.size() != start + bytes) return {};
    image.rgb.assign(data.begin() + static_cast<std::ptrdiff_t>(start), data.end());
    return image;
}

// Mean absolute difference of the samples, or a huge value for images of other shapes.
inline double meanDifference(const Ppm& a, const Ppm& b) {
    if (a.width != b.width || a.height != b.height || a.rgb.empty()) return 1e9;
    double total = 0;
    for (size_t k = 0; k < a.rgb.size(); ++k) total += std::abs(int(a.rgb[k]) - int(b.rgb[k]));
    return total / double(a.rgb.size());
}

inline std::filesystem::path ecwhost() { return subprocess::besideThisProgram("ecwhost"); }

inline Outcome runIn(const std::filesystem::path& folder, std::vector<std::string> arguments,
                     Request request = {}) {
    request.arguments = std::move(arguments);
    request.folder = folder;
    return subprocess::run(ecwhost(), request);
}

inline std::string transcript(const Outcome& outcome) {
    return "exit status " + std::to_string(outcome.status) + "\nstdout:\n" + outcome.out.substr(0, 2000) +
           "\nstderr:\n" + outcome.err.substr(0, 2000);
}

inline std::set<std::string> entriesOf(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().u8string());
    return names;
}

// The formats this build's help lists ("PNG", "JPEG", "TIFF"; PNM always).
inline bool builtIn(const std::string& format) {
    static const std::string formats = [] {
        std::string help = runIn({}, {"--help"}).out;
        std::smatch line;
        return std::regex_search(help, line, std::regex("image formats of this build: ([^\n]*)")) ? line[1].str() : "";
    }();
    return formats.find(format) != std::string::npos;
}

// Test names from the cases' own names, the same in every build.
template <typename Case>
std::string nameOf(const testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

}  // namespace host_runs
