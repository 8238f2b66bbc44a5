// The OS-file wrapper that the stand-ins share: what each call does at the edges.
#include <sys/stat.h>

#include "platform/os/file.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

TEST(OsFile, ReadsAtAnOffsetWithoutMovingThePosition) {
    TempDir dir;
    const Bytes content = patternBytes(5000, 11);
    writeFile(dir / "file", content);
    os::File file = os::File::openRegularFile(dir / "file");
    ASSERT_TRUE(file.isOpen());
    EXPECT_EQ(file.size(), 5000);
    Bytes part(100);
    // At 4950 only 50 of the 5000 bytes remain, so the read is short. At the end or beyond it the
    // result is 0.
    const struct {
        uint64_t offset;
        int64_t got;
    } cases[] = {{0, 100}, {4950, 50}, {5000, 0}, {9000, 0}};
    for (const auto& c : cases) {
        // An assertion that stops the test, because the comparison below uses c.got as its length.
        ASSERT_EQ(file.readAt(c.offset, part.data(), part.size()), c.got) << c.offset;
        EXPECT_TRUE(std::equal(part.begin(), part.begin() + c.got, content.begin() + ptrdiff_t(c.offset)))
            << c.offset;
        // Moving by 0 from the current position reports that position, which must still be the
        // start.
        EXPECT_EQ(file.seek(0, 1), 0) << c.offset;
    }
    EXPECT_TRUE(file.close());
}

TEST(OsFile, CreatesOnlyWhatIsNotThereAndRemovesFilesAndLinksOnly) {
    TempDir dir;
    // The link's target does not exist, so a create that followed the link would make it, and the
    // check for "nowhere" below would fail.
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    fs::create_directory(dir / "folder");
    os::File::Create outcome = os::File::Create::failed;
    for (const char* taken : {"dangling", "folder"}) {
        os::File file = os::File::createExclusive(dir / taken, outcome);
        EXPECT_EQ(outcome, os::File::Create::exists) << taken;
        EXPECT_FALSE(file.isOpen()) << taken;
    }
    EXPECT_FALSE(fs::exists(dir / "nowhere")) << "a link is never followed";
    os::File created = os::File::createExclusive(dir / "new", outcome);
    ASSERT_EQ(outcome, os::File::Create::ok);
    ASSERT_TRUE(created.writeAll("abc", 3));
    EXPECT_TRUE(created.close());
    EXPECT_EQ(readFile(dir / "new"), (Bytes{'a', 'b', 'c'}));

    EXPECT_TRUE(os::removeFile(dir / "new"));
    // This removes the link itself. The folder below is refused although it is empty.
    EXPECT_TRUE(os::removeFile(dir / "dangling"));
    EXPECT_FALSE(os::removeFile(dir / "folder"));
    EXPECT_FALSE(os::removeFile(dir / "absent"));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"folder"});
}

TEST(OsFile, RegularFilesOnly) {
    TempDir dir;
    fs::create_directory(dir / "folder");
    // Opening a pipe for reading normally waits for a writer, and none ever comes here, so
    // openRegularFile has to refuse it without blocking.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    for (const char* refused : {"folder", "pipe", "absent"})
        EXPECT_FALSE(os::File::openRegularFile(dir / refused).isOpen()) << refused;
    EXPECT_FALSE(os::File::openRegularFile("/dev/null").isOpen());
    // The same device opens here, so the limit to regular files belongs to openRegularFile alone.
    EXPECT_TRUE(os::File::openForReading("/dev/null").isOpen());
}

}  // namespace
