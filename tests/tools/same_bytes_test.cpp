// One image saved again and again gives one file, whatever the heap held: each save a
// child process whose fresh allocations glibc (MALLOC_PERTURB_) or AddressSanitizer
// (malloc_fill_byte) fills with another byte, and one whose allocations are as they
// come, for each block coder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "host_runs.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace host_runs;

// Smooth, so that many code blocks of the detail sub-bands are empty, and of a width
// that is no multiple of eight, so that the last block of each row is narrower.
constexpr uint32_t kWidth = 300;
constexpr uint32_t kHeight = 200;
// 0 asks for no filling (the heap as it comes, or AddressSanitizer's own); the others
// fill fresh blocks with their complement (glibc) or with themselves (AddressSanitizer).
const std::vector<int> kHeapFillings = {0, 1, 85, 170, 255};

struct CoderCase {
    std::string name;
    std::string coder;
};
void PrintTo(const CoderCase& c, std::ostream* out) { *out << c.name; }

class SameBytes : public testing::TestWithParam<CoderCase> {};

Request filledHeap(int filling) {
    Request request;
    request.environment.push_back({"MALLOC_PERTURB_", std::to_string(filling)});
    if (filling != 0) {
        const char* kept = std::getenv("ASAN_OPTIONS");
        std::string options = kept != nullptr ? std::string(kept) + ":" : "";
        options += "malloc_fill_byte=" + std::to_string(filling) + ":max_malloc_fill_size=1073741824";
        request.environment.push_back({"ASAN_OPTIONS", options});
    }
    return request;
}

TEST_P(SameBytes, EverySaveOfOneImageIsTheSameFile) {
#ifdef _WIN32
    if (GetParam().coder == "ht") GTEST_SKIP() << "the Windows build has no high-throughput coder";
#endif
    scratch::TempDir folder;
    writeText(folder / "in.ppm", gradientPpm(kWidth, kHeight));
    std::string first;
    for (int filling : kHeapFillings) {
        const std::string name = "heap-" + std::to_string(filling) + ".ecw";
        Outcome saved =
            runIn(folder.path(), {"save", "-q", "in.ppm", name, "--coder", GetParam().coder}, filledHeap(filling));
        ASSERT_EQ(saved.status, 0) << transcript(saved);
        const std::string bytes = readText(folder / name);
        ASSERT_FALSE(bytes.empty());
        if (first.empty()) first = bytes;
        EXPECT_TRUE(bytes == first) << name << ": " << bytes.size() << " bytes, where the heap as it came gave "
                                    << first.size();
    }
}

INSTANTIATE_TEST_SUITE_P(Coders, SameBytes,
                         testing::Values(CoderCase{"Classic", "classic"}, CoderCase{"HighThroughput", "ht"}),
                         nameOf<CoderCase>);

}  // namespace
