// Fault sweeps over each entry point of the filter, against the scripted codec
// double: every hostAlloc failing in turn, every codec call failing in turn, and
// the host's own faults (short reads, short rows, a failed copy). Each run returns
// success or one of the entry point's documented failures, leaves no host block,
// view, client or temporary file behind, and never aborts.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Common/ecw.h"
#include "platform/kernel/host_side.h"
#include "sdk_double.h"
#include "test_names.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using Results = std::set<int32_t>;

// The smallest image a save takes.
constexpr uint32_t kWidth = 128;
constexpr uint32_t kHeight = 128;
constexpr int32_t kCodecFailure = 6;

int32_t acceptRow(FileInfoRecord*, BitmapRecord*, uint8_t*, uint32_t, int32_t, int32_t, void*) {
    return FILTER_SUCCESS;
}

// What every entry point works on: a small bitmap, a signed file, a destination,
// and a temporary folder of the run's own.
class Scene {
public:
    Scene() {
        bitmap_ = kernelCreateBitmap(kWidth, kHeight, 1, 3 * kWidth);
        for (uint32_t r = 0; r < kHeight; ++r)
            std::memset(kernelBitmapRow(bitmap_, r), int(r * 2), 3 * kWidth);
    }
    ~Scene() { kernelDestroyBitmap(bitmap_); }
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    int32_t probe() {
        HostFileHandle handle = kernelOpenFile(source_.c_str());
        if (handle == nullptr) return 0;
        FileInfoRecord info;
        InfoRequest request;
        std::memset(&request, 0, sizeof request);
        request.fileName = source_.c_str();
        request.fileHandle = handle;
        request.info = &info;
        int32_t result = fltInfo(&request);
        kernelCloseFile(handle);
        return result;
    }
    int32_t load(bool stripe) {
        FileInfoRecord info;
        std::memset(&info, 0, sizeof info);
        info.width = kWidth;
        info.height = kHeight;
        LoadRequest request;
        std::memset(&request, 0, sizeof request);
        request.fileName = source_.c_str();
        request.bitmap = bitmap_;
        request.rowCallback = acceptRow;
        request.info = &info;
        if (stripe) {
            request.stripeMode = 1;
            request.firstRow = 2;
            request.rowCount = 4;
        }
        return fltLoad(&request);
    }
    int32_t save() {
        fs::remove(destinationPath_);
        SaveRequest request;
        std::memset(&request, 0, sizeof request);
        request.fileName = destination_.c_str();
        request.bitmap = bitmap_;
        request.saveBitsPerPixel = 24;
        request.compressionFactor = 20;
        return fltSave(&request);
    }
    int32_t dimensions() {
        uint32_t size[2] = {0, 0};
        int32_t count = 0;
        EnumDimensionsRequest request{source_.c_str(), size, &count};
        return fltEnumDimensions(&request);
    }

    bool destinationWritten() const { return fs::exists(destinationPath_); }
    std::vector<std::string> leftInTemp() const { return temp_.entries(); }

private:
    filter_test::TempDir files_;
    filter_test::TempDir temp_;
    scratch::TempFolderOverride useTemp_{temp_.path()};
    std::u16string source_ = filter_test::utf16(files_.write("image.ecw", filter_test::signedBytes()));
    std::string destinationPath_ = files_.file("saved.ecw");
    std::u16string destination_ = filter_test::utf16(destinationPath_);
    BitmapRecord* bitmap_ = nullptr;
};

struct EntryPoint {
    std::string what;
    std::function<int32_t(Scene&)> run;
    Results failures;  // what a fault may make of it
    std::set<std::string> ignoredCalls;  // codec calls whose failure changes nothing
    bool saves = false;
};

std::vector<EntryPoint> entryPoints() {
    return {
        // The probe reports the size only once the view is closed.
        {"probe", [](Scene& s) { return s.probe(); },
         {FILTER_ERR_FORMAT, FILTER_ERR_READ, FILTER_ERR_NOMEM}, {}},
        {"whole load", [](Scene& s) { return s.load(false); },
         {FILTER_ERR_FORMAT, FILTER_ERR_NOMEM}, {"Close"}},
        {"stripe load", [](Scene& s) { return s.load(true); },
         {FILTER_ERR_FORMAT, FILTER_ERR_NOMEM}, {"Close"}},
        // A save fails whatever part of the compressor's run fails, its release too.
        {"save", [](Scene& s) { return s.save(); }, {FILTER_ERR_COMPRESS, FILTER_ERR_COPY}, {},
         true},
        {"dimensions", [](Scene& s) { return s.dimensions(); },
         {FILTER_ERR_FORMAT, FILTER_ERR_NOMEM}, {"Close"}},
    };
}

void freshDouble() {
    sdk_double::Script script;
    script.width = kWidth;
    script.height = kHeight;
    sdk_double::reset(script);
}

class EntryPointSweep : public filter_test::LedgerChecked,
                        public ::testing::WithParamInterface<EntryPoint> {
protected:
    // Runs the entry point once on a fresh double with arrange's faults, and checks
    // what every run must leave: nothing.
    int32_t runOnce(const std::function<void()>& arrange, const std::string& fault) {
        kernelClearFaults();
        kernelResetCounters();
        freshDouble();
        arrange();
        const int32_t result = GetParam().run(scene);
        kernelClearFaults();
        EXPECT_EQ(kernelLedgerOutstanding(), 0u) << fault;
        EXPECT_EQ(kernelLedgerBadFrees(), 0u) << fault;
        EXPECT_EQ(sdk_double::state().liveViews, 0) << fault;
        EXPECT_EQ(sdk_double::state().liveClients, 0) << fault;
        EXPECT_EQ(scene.leftInTemp(), std::vector<std::string>{}) << fault;
        if (GetParam().saves && result != FILTER_SUCCESS) {
            EXPECT_FALSE(scene.destinationWritten()) << fault;
        }
        return result;
    }
    bool isFailure(int32_t result) const { return GetParam().failures.count(result) != 0; }

    Scene scene;
};

// Every hostAlloc fails in turn until a run in which the fault never came.
TEST_P(EntryPointSweep, EveryHostAllocFailingInTurn) {
    ASSERT_EQ(runOnce([] {}, "no fault"), FILTER_SUCCESS);
    uint32_t n = 1;
    for (;; ++n) {
        const std::string fault = GetParam().what + ", hostAlloc " + std::to_string(n) + " failing";
        const int32_t result = runOnce([n] { kernelFailAllocAt(n); }, fault);
        if (kernelAllocCalls() < n) {
            EXPECT_EQ(result, FILTER_SUCCESS) << fault;
            break;
        }
        EXPECT_TRUE(isFailure(result)) << fault << ": " << result;
    }
    std::cout << GetParam().what << ": " << n - 1 << " hostAlloc points\n";
}

// Every codec call of a sound run fails in turn (AllocClient by giving null). A
// failing final close of a load changes nothing; any other failure fails the run.
TEST_P(EntryPointSweep, EveryCodecCallFailingInTurn) {
    ASSERT_EQ(runOnce([] {}, "no fault"), FILTER_SUCCESS);
    const std::vector<std::string> calls = sdk_double::callNames();
    std::map<std::string, int> seen;
    for (const std::string& name : calls) {
        const int occurrence = ++seen[name];
        const std::string fault =
            GetParam().what + ", " + name + " " + std::to_string(occurrence) + " failing";
        const int32_t result = runOnce(
            [&] {
                if (name == "AllocClient") sdk_double::state().script.allocClient = false;
                sdk_double::state().script.failures[name][occurrence] = kCodecFailure;
            },
            fault);
        if (GetParam().ignoredCalls.count(name) != 0) {
            EXPECT_EQ(result, FILTER_SUCCESS) << fault;
        } else {
            EXPECT_TRUE(isFailure(result)) << fault << ": " << result;
        }
    }
    std::cout << GetParam().what << ": " << calls.size() << " codec calls\n";
}

INSTANTIATE_TEST_SUITE_P(EntryPoints, EntryPointSweep, ::testing::ValuesIn(entryPoints()),
                         testnames::ByWhat());

struct HostFault {
    std::string what;
    size_t entryPoint;  // into entryPoints()
    std::function<void()> arrange;
    bool fails;
};


std::vector<HostFault> hostFaults() {
    return {
        {"probe with reads of 0 bytes", 0, [] { kernelShortFileRead(0); }, true},
        {"probe with reads of 1 byte", 0, [] { kernelShortFileRead(1); }, true},
        {"probe with reads of 2 bytes", 0, [] { kernelShortFileRead(2); }, true},
        {"save with the first row short", 3, [] { kernelShortBitmapRow(0); }, true},
        {"save with a middle row short", 3, [] { kernelShortBitmapRow(kHeight / 2); }, true},
        {"save with the last row short", 3, [] { kernelShortBitmapRow(kHeight - 1); }, true},
        {"save with a failed copy", 3, [] { kernelFailCopy(); }, true},
    };
}

class HostFaultSweep : public filter_test::LedgerChecked,
                       public ::testing::WithParamInterface<HostFault> {};

TEST_P(HostFaultSweep, ReturnsItsFailureAndLeavesNothing) {
    const HostFault& c = GetParam();
    const EntryPoint entry = entryPoints()[c.entryPoint];
    Scene scene;
    freshDouble();
    c.arrange();
    const int32_t result = entry.run(scene);
    kernelClearFaults();
    EXPECT_EQ(entry.failures.count(result) != 0, c.fails) << c.what << ": " << result;
    EXPECT_EQ(kernelLedgerOutstanding(), 0u) << c.what;
    EXPECT_EQ(sdk_double::state().liveViews, 0) << c.what;
    EXPECT_EQ(sdk_double::state().liveClients, 0) << c.what;
    EXPECT_EQ(scene.leftInTemp(), std::vector<std::string>{}) << c.what;
    if (entry.saves) {
        EXPECT_FALSE(scene.destinationWritten()) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, HostFaultSweep, ::testing::ValuesIn(hostFaults()),
                         testnames::ByWhat());

}  // namespace
