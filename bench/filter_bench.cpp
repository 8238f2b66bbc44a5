// What the filter itself costs on top of the codec: a save through fltSave
// against the same compression driven through the compressor calls, and loads
// through fltLoad (whole, and as a run of stripes) against the same views read
// through the reader calls. Each pair runs interleaved in one process; the
// medians of the repeats are reported, of wall time and of the process's CPU
// time (all threads), which other load on the machine disturbs less. Every load
// reads a fresh copy of the file, so that none starts with the reader's cache warm.
//
//   filter_bench PHOTO.jpg [repeats] [stripe rows]
//   filter_bench load FILE.ecw [stripe rows]
//
// The second form is one fltLoad of FILE.ecw at its full size into a kernel bitmap
// of pixels, the host holding the whole output, whole or in stripes; it prints
// "time: N ms" and the output's bytes, so that its peak memory can be taken from
// the outside against the output's size.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "Common/ecw.h"
#include "codec/ncs.h"
#include "photo.h"
#include "platform/kernel/host_side.h"
#include "tools/hostdriver/filter_driver.h"
#include "tools/hostdriver/row_store.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const int32_t kFactor = 20;

struct Cost {
    double wall;  // seconds
    double cpu;   // seconds of all the process's threads, less sensitive to other load
};

double cpuSeconds() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

Cost costOf(const std::function<bool()>& run) {
    Clock::time_point start = Clock::now();
    double cpuStart = cpuSeconds();
    if (!run()) {
        std::fprintf(stderr, "a benchmark run failed\n");
        std::exit(1);
    }
    return {std::chrono::duration<double>(Clock::now() - start).count(), cpuSeconds() - cpuStart};
}

double secondsOf(const std::function<bool()>& run) { return costOf(run).wall; }

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

const hostdriver::FilterDriver& filter() {
    static const hostdriver::FilterDriver driver(
        {fltInfo, fltLoad, fltSave, fltGetDimension, fltEnumDimensions});
    return driver;
}

hostdriver::HostBitmap bitmapOf(const photo::Image& image) {
    return hostdriver::bitmapFromLines(
        {image.width, image.height}, ORIENTATION_TOP_DOWN, 3 * image.width,
        [&](uint32_t y, uint8_t* line) { std::memcpy(line, image.row(y), size_t{image.width} * 3); });
}

bool saveWithFilter(BitmapRecord* bitmap, const std::string& path) {
    fs::remove(path);
    return filter().save(path, bitmap, kFactor) == FILTER_SUCCESS;
}

// The least a caller of the compressor can do: one row of bytes to floats.
NCSBoolean readDirect(NCSEcwCompressClient* client, uint32_t line, float** bands) {
    const auto* image = static_cast<const photo::Image*>(client->clientData);
    const uint8_t* row = image->row(line);
    for (uint32_t k = 0; k < client->width; ++k) {
        bands[0][k] = row[3 * k + 2];
        bands[1][k] = row[3 * k + 1];
        bands[2][k] = row[3 * k];
    }
    return NCS_TRUE;
}

bool saveDirect(const photo::Image& image, const std::string& path) {
    fs::remove(path);
    NCSEcwCompressClient* client = NCSEcwCompressAllocClient();
    client->inputBands = 3;
    client->width = image.width;
    client->height = image.height;
    client->compressionFormat = NCS_FORMAT_RGB;
    client->targetCompressionRatio = float(kFactor);
    std::snprintf(client->outputFileName, sizeof client->outputFileName, "%s", path.c_str());
    client->readCallback = readDirect;
    client->clientData = const_cast<photo::Image*>(&image);
    bool ok = NCSEcwCompressOpen(client, NCS_FALSE) == NCS_SUCCESS &&
              NCSEcwCompress(client) == NCS_SUCCESS && NCSEcwCompressClose(client) == NCS_SUCCESS;
    return NCSEcwCompressFreeClient(client) == NCS_SUCCESS && ok;
}

// Loads the file through fltLoad: whole, or as stripes of stripeRows rows.
bool loadWithFilter(const std::string& path, BitmapRecord* bitmap, uint32_t stripeRows) {
    FileInfoRecord info{};
    info.width = bitmap->width;
    info.height = bitmap->height;
    const hostdriver::LoadOutcome loaded = hostdriver::loadBitmap(filter(), path, info, bitmap, stripeRows);
    return loaded.result == FILTER_SUCCESS && loaded.fault.empty();
}

// The same rows read straight from the reader: one view per stripe.
bool loadDirect(const std::string& path, BitmapRecord* bitmap, uint32_t stripeRows) {
    const uint32_t height = bitmap->height;
    const uint32_t step = stripeRows == 0 ? height : stripeRows;
    std::vector<uint8_t> line(bitmap->bytesPerLine);
    for (uint32_t first = 0; first < height; first += step) {
        NCSFileView* view = nullptr;
        NCSFileViewFileInfo* info = nullptr;
        if (NCScbmOpenFileView(path.c_str(), &view, nullptr) != NCS_SUCCESS) return false;
        uint32_t bands[3] = {0, 1, 2};
        uint32_t rows = std::min(step, height - first);
        bool ok = NCScbmGetViewFileInfo(view, &info) == NCS_SUCCESS &&
                  NCScbmSetFileView(view, 3, bands, 0, first, info->width - 1, first + rows - 1,
                                    bitmap->width, rows) == NCS_SUCCESS;
        for (uint32_t j = 0; ok && j < rows; ++j) {
            ok = NCScbmReadViewLineBGR(view, line.data()) == NCS_SUCCESS;
            std::memcpy(hostdriver::bitmapRow(bitmap, first + j), line.data(), size_t{bitmap->width} * 3);
        }
        NCScbmCloseFileViewEx(view, NCS_TRUE);
        if (!ok) return false;
    }
    return true;
}

// Each timed run works on a file of its own, made before the clock starts: the
// reader keeps decoded rows of tiles between views of one file, and a run must
// not find them warm from the run before.
class Inputs {
public:
    explicit Inputs(fs::path dir) : dir_(std::move(dir)) {}
    std::string copyOf(const std::string& original) {
        std::string copy = (dir_ / ("input" + std::to_string(++count_) + ".ecw")).string();
        fs::copy_file(original, copy);
        if (!last_.empty()) fs::remove(last_);
        last_ = copy;
        return copy;
    }

private:
    fs::path dir_;
    std::string last_;
    int count_ = 0;
};

using Run = std::function<bool(const std::string& file)>;

struct Pair {
    const char* what;
    Run filter;
    Run direct;
};

void report(const Pair& pair, const std::function<std::string()>& fileForRun, int repeats) {
    std::vector<double> filterWall, directWall, filterCpu, directCpu;
    for (int i = 0; i < repeats; ++i) {
        // Each goes first in turn: the second of a pair finds the first's memory still
        // mapped and the pages it read still cached.
        Cost f, d;
        for (int turn = 0; turn < 2; ++turn) {
            const bool filterNow = (turn == 0) == (i % 2 == 0);
            std::string file = fileForRun();
            if (filterNow) {
                f = costOf([&] { return pair.filter(file); });
            } else {
                d = costOf([&] { return pair.direct(file); });
            }
        }
        filterWall.push_back(f.wall);
        filterCpu.push_back(f.cpu);
        directWall.push_back(d.wall);
        directCpu.push_back(d.cpu);
    }
    double fw = median(filterWall), dw = median(directWall);
    double fc = median(filterCpu), dc = median(directCpu);
    std::printf("| %s | %.3f | %.3f | %+.1f%% | %.2f | %.2f | %+.1f%% |\n", pair.what, fw, dw,
                (fw / dw - 1) * 100, fc, dc, (fc / dc - 1) * 100);
    std::fflush(stdout);
}

int loadOnce(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: %s load FILE.ecw [stripe rows]\n", argv[0]);
        return 2;
    }
    const uint32_t stripeRows = argc > 3 ? uint32_t(std::max(0, std::atoi(argv[3]))) : 0;
    FileInfoRecord info{};
    if (filter().describe(argv[2], {0, 0}, info) != FILTER_SUCCESS) {
        std::fprintf(stderr, "%s: not a file the filter reads\n", argv[2]);
        return 1;
    }
    Clock::time_point start = Clock::now();
    hostdriver::HostBitmap bitmap =
        hostdriver::makeBitmap({info.width, info.height}, ORIENTATION_TOP_DOWN, 3 * info.width);
    if (!bitmap || !loadWithFilter(argv[2], bitmap.get(), stripeRows)) {
        std::fprintf(stderr, "%s: the load failed\n", argv[2]);
        return 1;
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    // Every byte, so that two builds' outputs can be compared by their sums.
    uint64_t sum = 0xCBF29CE484222325u;
    for (uint32_t y = 0; y < info.height; ++y) {
        const uint8_t* row = hostdriver::bitmapRow(bitmap.get(), y);
        for (size_t x = 0; x < size_t{3} * info.width; ++x) sum = (sum ^ row[x]) * 0x100000001B3u;
    }
    std::printf("time: %.0f ms\n%u x %u, output %llu bytes, checksum %llu\n", ms, info.width,
                info.height, static_cast<unsigned long long>(uint64_t{3} * info.width * info.height),
                static_cast<unsigned long long>(sum));
    bitmap.reset();
    return kernelLedgerOutstanding() == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "load") == 0) return loadOnce(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PHOTO.jpg [repeats] [stripe rows]\n", argv[0]);
        return 2;
    }
    const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const uint32_t stripeRows = argc > 3 ? uint32_t(std::max(1, std::atoi(argv[3]))) : 64;
    const photo::Image image = photo::loadJpeg(argv[1]);
    fs::path dir = fs::temp_directory_path() / ("filter_bench." + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string viaFilter = (dir / "filter.ecw").string();
    const std::string viaDirect = (dir / "direct.ecw").string();
    hostdriver::HostBitmap sourceBitmap = bitmapOf(image);
    hostdriver::HostBitmap targetBitmap =
        hostdriver::makeBitmap({image.width, image.height}, ORIENTATION_TOP_DOWN, 3 * image.width);
    BitmapRecord* source = sourceBitmap.get();
    BitmapRecord* target = targetBitmap.get();

    std::printf("Image %ux%u, factor %d, %d repeats, medians in seconds.\n\n", image.width,
                image.height, kFactor, repeats);
    std::printf(
        "| operation | filter s | codec calls s | filter's cost (time) | filter CPU s | codec calls "
        "CPU s | filter's cost (CPU) |\n|---|---|---|---|---|---|---|\n");
    Inputs inputs(dir);
    const auto saved = [&] { return viaFilter; };
    const auto freshCopy = [&] { return inputs.copyOf(viaFilter); };
    report({"save", [&](const std::string& to) { return saveWithFilter(source, to); },
            [&](const std::string&) { return saveDirect(image, viaDirect); }},
           saved, repeats);
    report({"whole-image load", [&](const std::string& f) { return loadWithFilter(f, target, 0); },
            [&](const std::string& f) { return loadDirect(f, target, 0); }},
           freshCopy, repeats);
    std::string stripes = std::to_string(stripeRows) + "-row stripe load";
    report({stripes.c_str(), [&](const std::string& f) { return loadWithFilter(f, target, stripeRows); },
            [&](const std::string& f) { return loadDirect(f, target, stripeRows); }},
           freshCopy, repeats);
    std::printf("\n");
    std::string against = std::to_string(stripeRows) + "-row stripes against one whole load";
    std::printf("| %s | stripes | whole | ratio |\n|---|---|---|---|\n", against.c_str());
    std::vector<double> striped, whole;
    for (int i = 0; i < repeats; ++i) {
        std::string file = freshCopy();
        striped.push_back(secondsOf([&] { return loadWithFilter(file, target, stripeRows); }));
        file = freshCopy();
        whole.push_back(secondsOf([&] { return loadWithFilter(file, target, 0); }));
    }
    std::printf("| fltLoad | %.3f | %.3f | %.2fx |\n", median(striped), median(whole),
                median(striped) / median(whole));

    sourceBitmap.reset();
    targetBitmap.reset();
    fs::remove_all(dir);
    if (kernelLedgerOutstanding() != 0) {
        std::fprintf(stderr, "host blocks left outstanding\n");
        return 1;
    }
    return 0;
}
