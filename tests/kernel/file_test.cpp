/*
 * Checks the kernel's file handles, where hostFileSeek and hostFileRead work on one offset per
 * handle and kernelFileOffset lets the tests watch it. The sample file holds 256 bytes, each equal
 * to its own offset, so a byte read shows where it came from. A seek returns 0 on success and
 * nonzero on failure, while a read returns the number of bytes it got. The last test instead makes
 * allocations fail while a handle or a bitmap is being created.
 */
#include <cstring>
#include <string>

#include "alloc_faults.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

class FileTest : public KernelTest {
protected:
    void SetUp() override {
        // The base class runs first, so the file is opened with faults cleared and counters at 0.
        KernelTest::SetUp();
        for (int i = 0; i < 256; ++i) content_.push_back(static_cast<uint8_t>(i));
        path_ = scratch_ / u"s\u00e4mple \u20ac\U0001F600.bin";
        writeFile(path_, content_);
        file_ = kernelOpenFile(hostName(path_).c_str());
        ASSERT_NE(file_, nullptr);
    }
    void TearDown() override {
        // The handle has to be closed before the base TearDown, which expects no open files.
        kernelCloseFile(file_);
        KernelTest::TearDown();
    }

    TempDir scratch_;
    fs::path path_;
    Bytes content_;
    HostFileHandle file_ = nullptr;
};

TEST_F(FileTest, SeekAndReadMoveTheOffset) {
    uint8_t buffer[8] = {};
    EXPECT_EQ(kernelFileOffset(file_), 0);
    EXPECT_EQ(hostFileRead(file_, buffer, 3), 3);
    EXPECT_EQ(std::memcmp(buffer, content_.data(), 3), 0);
    EXPECT_EQ(kernelFileOffset(file_), 3);

    EXPECT_EQ(hostFileSeek(file_, 0, 0), 0);
    EXPECT_EQ(kernelFileOffset(file_), 0);

    struct Step {
        int32_t offset;
        int32_t origin;
        int64_t position;
    };
    // Origin 0 counts from the start, 1 from the current offset and 2 from the end. The steps
    // build on each other: 100 - 40 = 60, then 60 + 5 = 65, while 256 - 6 = 250 ignores where the
    // offset was. Position 256, just past the last byte, is allowed.
    const Step steps[] = {{100, 0, 100}, {-40, 1, 60}, {5, 1, 65}, {-6, 2, 250}, {0, 2, 256}};
    for (const auto& step : steps) {
        EXPECT_EQ(hostFileSeek(file_, step.offset, step.origin), 0) << step.offset;
        EXPECT_EQ(kernelFileOffset(file_), step.position) << step.offset;
    }
    // The extra 1 is the rewind to the start before the table.
    EXPECT_EQ(kernelSeekCalls(), 1u + std::size(steps));
}

TEST_F(FileTest, ReadsStopAtTheEnd) {
    // Two bytes before the end is offset 254, so a read of 8 can get only 254 and 255.
    ASSERT_EQ(hostFileSeek(file_, -2, 2), 0);
    uint8_t buffer[8] = {};
    EXPECT_EQ(hostFileRead(file_, buffer, 8), 2);
    EXPECT_EQ(buffer[0], 254);
    EXPECT_EQ(buffer[1], 255);
    EXPECT_EQ(hostFileRead(file_, buffer, 8), 0);
    EXPECT_EQ(hostFileRead(file_, buffer, 0), 0);
}

TEST_F(FileTest, BadSeeksFailAndKeepTheOffset) {
    ASSERT_EQ(hostFileSeek(file_, 10, 0), 0);
    // This seek and the next, 10 - 11, would both land at -1, before the first byte. The two after
    // them use origins outside 0 to 2.
    EXPECT_NE(hostFileSeek(file_, -1, 0), 0);
    EXPECT_NE(hostFileSeek(file_, -11, 1), 0);
    EXPECT_NE(hostFileSeek(file_, 0, 3), 0);
    EXPECT_NE(hostFileSeek(file_, 0, -1), 0);
    EXPECT_EQ(kernelFileOffset(file_), 10);
}

TEST_F(FileTest, ShortReadFaultCapsEveryRead) {
    uint8_t buffer[8] = {};
    // The fault is an upper limit that lasts over several reads: 3 asked gives 2, but 1 asked
    // still gives 1. The offset moves by what was delivered, 2 + 1 = 3.
    kernelShortFileRead(2);
    EXPECT_EQ(hostFileRead(file_, buffer, 3), 2);
    EXPECT_EQ(hostFileRead(file_, buffer, 1), 1);
    EXPECT_EQ(kernelFileOffset(file_), 3);
    kernelShortFileRead(0);
    EXPECT_EQ(hostFileRead(file_, buffer, 3), 0);
    kernelClearFaults();
    EXPECT_EQ(hostFileRead(file_, buffer, 3), 3);
    // The read capped at 0 did not move the offset, so reading resumes at byte 3.
    EXPECT_EQ(buffer[0], 3);
    EXPECT_EQ(kernelReadCalls(), 4u);
}

TEST_F(FileTest, BadHandlesReadNothing) {
    HostFileHandle closed = kernelOpenFile(hostName(path_).c_str());
    ASSERT_NE(closed, nullptr);
    kernelCloseFile(closed);
    int junk = 0;
    uint8_t buffer[4] = {9, 9, 9, 9};
    // A closed handle, null and the address of a plain int must all be refused, with the buffer
    // left as it was.
    for (HostFileHandle handle : {closed, static_cast<HostFileHandle>(nullptr),
                                  static_cast<HostFileHandle>(&junk)}) {
        EXPECT_EQ(hostFileRead(handle, buffer, 4), 0);
        EXPECT_NE(hostFileSeek(handle, 0, 0), 0);
        EXPECT_EQ(kernelFileOffset(handle), -1);
    }
    EXPECT_EQ(buffer[0], 9);
    EXPECT_EQ(hostFileRead(file_, nullptr, 4), 0);
    kernelCloseFile(closed);  // closing twice is harmless
}

TEST_F(FileTest, OpenRefusesWhatIsNoReadableFile) {
    // An empty name, a missing file and a folder, and outside Windows also a name with an unpaired
    // surrogate.
    const std::u16string names[] = {
        u"",
        hostName(scratch_ / "missing.bin"),
        hostName(scratch_.path()),
#ifndef _WIN32
        hostName(scratch_.path()) + u"/bad\xDC00name",  // no UTF-8 form
#endif
    };
    for (const auto& name : names) EXPECT_EQ(kernelOpenFile(name.c_str()), nullptr);
    EXPECT_EQ(kernelOpenFile(nullptr), nullptr);
    // Only the fixture's own file is still open, so no refused attempt left a handle behind.
    EXPECT_EQ(kernelOpenFileCount(), 1u);
}

// Opening a handle and making a bitmap with each operator new inside failing in turn:
// null, or a handle or bitmap that works; never a throw, never a leftover.
TEST_F(FileTest, HostObjectsRunOutOfMemoryWithoutThrowing) {
    writeFile(scratch_ / "file", {0x65, 0x02, 0x01});
    const std::u16string name = hostName(scratch_ / "file");
    HostFileHandle file = nullptr;
    allocfaults::failEachNewInTurn(
        [&] { file = kernelOpenFile(name.c_str()); },
        [&](uint64_t n, bool fired) {
            if (file == nullptr) {
                EXPECT_TRUE(fired) << n;
                return;
            }
            uint8_t bytes[3] = {};
            EXPECT_EQ(hostFileRead(file, bytes, 3), 3) << n;
            // Closed in each round, as TearDown expects no handle left open.
            kernelCloseFile(file);
        });
    BitmapRecord* bitmap = nullptr;
    allocfaults::failEachNewInTurn([&] { bitmap = kernelCreateBitmap(4, 4, 1, 12); },
                                   [&](uint64_t n, bool fired) {
                                       if (bitmap == nullptr) {
                                           EXPECT_TRUE(fired) << n;
                                       }
                                       // Also runs with null when the bitmap could not be made.
                                       kernelDestroyBitmap(bitmap);
                                   });
}

}  // namespace
