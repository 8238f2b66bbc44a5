// Test helper for the host program's tests, independent of the program's own image code:
//   ppm_fixture gradient W H OUT.ppm   writes a colour gradient (red across, green down,
//                                      blue fixed), so that a swap or a flip shows
//   ppm_fixture compare A.ppm B.ppm T  exit 0 when both are binary PPMs of one size whose
//                                      samples differ by at most T on average
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr int kFixedBlue = 96;

struct Ppm {
    unsigned width = 0;
    unsigned height = 0;
    std::vector<unsigned char> samples;
};

bool readPpm(const std::string& path, Ppm& image) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    unsigned maxValue = 0;
    in >> magic >> image.width >> image.height >> maxValue;
    if (!in || magic != "P6" || maxValue != 255) return false;
    in.get();
    image.samples.resize(size_t{image.width} * image.height * 3);
    in.read(reinterpret_cast<char*>(image.samples.data()), static_cast<std::streamsize>(image.samples.size()));
    return static_cast<size_t>(in.gcount()) == image.samples.size();
}

int gradient(unsigned width, unsigned height, const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << width << ' ' << height << "\n255\n";
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x) {
            out.put(static_cast<char>(width > 1 ? x * 255 / (width - 1) : 0));
            out.put(static_cast<char>(height > 1 ? y * 255 / (height - 1) : 0));
            out.put(static_cast<char>(kFixedBlue));
        }
    return out ? 0 : 2;
}

int compare(const std::string& first, const std::string& second, double tolerance) {
    Ppm a, b;
    if (!readPpm(first, a) || !readPpm(second, b)) {
        std::cerr << "not a binary PPM of maximum value 255\n";
        return 2;
    }
    if (a.width != b.width || a.height != b.height) {
        std::cerr << "sizes differ: " << a.width << "x" << a.height << " and " << b.width << "x" << b.height << "\n";
        return 1;
    }
    double total = 0;
    for (size_t k = 0; k < a.samples.size(); ++k) total += std::abs(int(a.samples[k]) - int(b.samples[k]));
    double mean = a.samples.empty() ? 0 : total / double(a.samples.size());
    std::cout << "mean difference " << mean << " (tolerance " << tolerance << ")\n";
    return mean <= tolerance ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "gradient" && argc == 5)
        return gradient(static_cast<unsigned>(std::atoi(argv[2])), static_cast<unsigned>(std::atoi(argv[3])), argv[4]);
    if (mode == "compare" && argc == 5) return compare(argv[2], argv[3], std::atof(argv[4]));
    std::cerr << "usage: ppm_fixture gradient W H OUT | compare A B TOLERANCE\n";
    return 2;
}
