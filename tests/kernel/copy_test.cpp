/*
 * Drives hostCopyFile on real files in scratch folders and checks both its result, nonzero for a
 * copy and 0 for a failure, and what the folder holds afterwards. Comparing folder listings as
 * well as bytes means that a stray temporary file fails a test too. Some tests also rely on state
 * the kernel keeps between calls: its copy counter, the latest third argument and an injected
 * failure. The KernelTest fixture resets that state before each test.
 */
#include <functional>
#include <string>
#include <vector>

#include "alloc_faults.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

class CopyTest : public KernelTest {
protected:
    // Both names are temporaries that live until the call returns, so their c_str() pointers stay
    // valid for the whole copy.
    int32_t copy(const fs::path& from, const fs::path& to) {
        return hostCopyFile(hostName(from).c_str(), hostName(to).c_str(), 0);
    }

    TempDir scratch_;
};

TEST_F(CopyTest, CopiesContentAndLeavesNothingElse) {
    // Larger than one copy chunk, and an empty file.
    for (size_t size : {size_t{200000}, size_t{0}}) {
        // A new folder for each size, so the count of 2 below can only be this round's source and
        // destination.
        TempDir dir;
        Bytes content = patternBytes(size, 7);
        writeFile(dir / u"s\u00f6urce.bin", content);
        // U+1F600 takes two UTF-16 units, so the name also checks that surrogate pairs survive the
        // conversion.
        EXPECT_NE(copy(dir / u"s\u00f6urce.bin", dir / u"d\u20acst \U0001F600.bin"), 0);
        EXPECT_EQ(readFile(dir / u"d\u20acst \U0001F600.bin"), content) << size;
        EXPECT_EQ(dir.entries().size(), 2u);
    }
    EXPECT_EQ(kernelCopyCalls(), 2u);
}

TEST_F(CopyTest, KeepsTheThirdArgumentOfTheLatestCopy) {
    int32_t flags = -1;
    // SetUp has reset the counters and no copy has run yet, so there is no argument to report.
    EXPECT_EQ(kernelLastCopyFlags(&flags), 0);
    writeFile(scratch_ / "source", {1, 2, 3});
    for (int32_t given : {0, 7, -3}) {
        hostCopyFile(hostName(scratch_ / "source").c_str(), hostName(scratch_ / "out").c_str(), given);
        ASSERT_EQ(kernelLastCopyFlags(&flags), 1);
        EXPECT_EQ(flags, given);
    }
    // The reset also forgets the kept argument, so the answer goes back to 0.
    kernelResetCounters();
    EXPECT_EQ(kernelLastCopyFlags(nullptr), 0);
}

// Each operator new inside failing in turn: the copy fails cleanly or succeeds, and
// never throws or leaves a partial file beside the destination.
TEST_F(CopyTest, RunsOutOfMemoryWithoutThrowing) {
    const Bytes content = patternBytes(1000, 3);
    writeFile(scratch_ / "source", content);
    // Both names are built before the faults start, so only allocations inside hostCopyFile are
    // made to fail.
    const std::u16string source = hostName(scratch_ / "source");
    const std::u16string destination = hostName(scratch_ / "out");
    int32_t copied = 0;
    allocfaults::failEachNewInTurn(
        [&] { copied = hostCopyFile(source.c_str(), destination.c_str(), 0); },
        [&](uint64_t n, bool fired) {
            if (copied == 0) {
                // A copy may fail only when a fault really fired; a run without one has to
                // succeed.
                EXPECT_TRUE(fired) << n;
                EXPECT_EQ(scratch_.entries(), std::vector<std::string>{"source"}) << n;
            } else {
                EXPECT_EQ(readFile(scratch_ / "out"), content) << n;
                // The next round must start with the source alone, or its listing after a failed
                // copy would show this round's file.
                fs::remove(scratch_ / "out");
            }
        });
}

TEST_F(CopyTest, ReplacesAnExistingDestination) {
    Bytes content = patternBytes(10, 1);
    writeFile(scratch_ / "source", content);
    // The old file is far longer than the new 10 bytes, so a copy that overwrote it without
    // cutting it would leave a tail.
    writeFile(scratch_ / "destination", patternBytes(300000, 2));
    EXPECT_NE(copy(scratch_ / "source", scratch_ / "destination"), 0);
    EXPECT_EQ(readFile(scratch_ / "destination"), content);
    EXPECT_EQ(scratch_.entries(), (std::vector<std::string>{"destination", "source"}));
}

struct FailureCase {
    const char* what;
    // Null when the common layout already causes the failure; the loop checks before calling it.
    std::function<void(const TempDir&)> arrange;
    fs::path source;       // within the scratch folder
    fs::path destination;  // within the scratch folder
};

// Each failure returns 0, keeps an existing destination byte for byte and leaves no
// temporary file anywhere in the folder.
TEST_F(CopyTest, FailuresLeaveTheDestinationAlone) {
    const Bytes source = patternBytes(5000, 3);
    const Bytes old = patternBytes(700, 4);
    const FailureCase cases[] = {
        {"missing source", nullptr, "absent", "out/old"},
        {"source is a folder", nullptr, "out", "out/old"},
        {"missing destination folder", nullptr, "source", "nowhere/new"},
        {"destination folder is a file", nullptr, "source", "source/new"},
        {"destination is a folder", [](const TempDir& d) { fs::create_directory(d / "out/sub"); },
         "source", "out/sub"},
        {"injected failure", [](const TempDir&) { kernelFailCopy(); }, "source", "out/old"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        writeFile(dir / "source", source);
        fs::create_directory(dir / "out");
        writeFile(dir / "out/old", old);
        if (c.arrange) c.arrange(dir);
        // Taken after arrange, so a folder it made, such as out/sub, counts as part of the state
        // to keep.
        std::vector<std::string> before = dir.entries();
        std::vector<std::string> outBefore = entriesOf(dir / "out");

        EXPECT_EQ(copy(dir / c.source, dir / c.destination), 0);
        // The fault belongs to the kernel and not to the folder, so clearing it each round keeps
        // the cases independent of their order.
        kernelClearFaults();

        EXPECT_EQ(readFile(dir / "out/old"), old);
        EXPECT_EQ(readFile(dir / "source"), source);
        EXPECT_EQ(dir.entries(), before);
        EXPECT_EQ(entriesOf(dir / "out"), outBefore);
    }
}

TEST_F(CopyTest, RefusesNamesItCannotUse) {
    writeFile(scratch_ / "source", patternBytes(4, 5));
    const std::u16string source = hostName(scratch_ / "source");
    std::vector<std::u16string> destinations = {u""};
#ifndef _WIN32
    destinations.push_back(hostName(scratch_.path()) + u"/x\xD800");  // no UTF-8 form
#endif
    EXPECT_EQ(hostCopyFile(nullptr, source.c_str(), 0), 0);
    EXPECT_EQ(hostCopyFile(source.c_str(), nullptr, 0), 0);
    for (const auto& name : destinations) EXPECT_EQ(hostCopyFile(source.c_str(), name.c_str(), 0), 0);
    EXPECT_EQ(scratch_.entries(), std::vector<std::string>{"source"});
    // Refused calls count as well: two with a null name and one for each unusable destination.
    EXPECT_EQ(kernelCopyCalls(), 2u + destinations.size());
}

}  // namespace
