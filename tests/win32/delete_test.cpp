/*
 * Checks deletion and attribute lookup by UTF-16 name against real files, folders and links in a
 * scratch folder. Each test sets up the folder, makes the call, then compares both the result and
 * the last error, and the deletion tests also look at what is left on disk. The last error is
 * cleared before each call whose error is checked, so an old value cannot pass for a new one. The
 * final test repeats a deletion while allocations fail.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/win32/test_hooks.h"
#include "platform/win32/win32.h"
#include "alloc_faults.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

void touch(const fs::path& path) { std::fclose(std::fopen(path.c_str(), "w")); }

std::u16string wideName(const fs::path& path) { return path.u16string(); }

TEST(DeleteFile, RemovesAFileByItsWideName) {
    TempDir dir;
    // The name mixes a two-byte character, a space and a surrogate pair, so the file is found only
    // if the whole name converts exactly.
    fs::path file = dir / u"r\u00e9sum\u00e9 \U0001F600.tmp";
    touch(file);
    EXPECT_EQ(DeleteFileW(wideName(file).c_str()), 1);
    EXPECT_FALSE(fs::exists(file));
}

TEST(DeleteFile, RemovesALinkNotWhatItPointsTo) {
    TempDir dir;
    fs::create_directory(dir / "target");
    fs::create_directory_symlink(dir / "target", dir / "link");
    EXPECT_EQ(DeleteFileW(wideName(dir / "link").c_str()), 1);
    // fs::exists follows links and the target is still there, so false means that the link itself
    // has gone.
    EXPECT_FALSE(fs::exists(dir / "link"));
    EXPECT_TRUE(fs::is_directory(dir / "target"));
}

TEST(DeleteFile, FailuresSayWhyAndRemoveNothing) {
    TempDir dir;
    fs::create_directory(dir / "folder");
    touch(dir / "x?");  // what a careless conversion of the unpaired name would reach
    // The two missing rows differ in whether the parent folder exists: only the last part missing
    // gives ERROR_FILE_NOT_FOUND, a missing parent gives ERROR_PATH_NOT_FOUND.
    const struct {
        const char* what;
        std::u16string name;
        DWORD error;
    } cases[] = {
        {"missing file", wideName(dir / "absent"), ERROR_FILE_NOT_FOUND},
        {"missing folder", wideName(dir / "none/absent"), ERROR_PATH_NOT_FOUND},
        {"a folder", wideName(dir / "folder"), ERROR_ACCESS_DENIED},
        {"unpaired surrogate", wideName(dir.path()) + u"/x\xD800", ERROR_INVALID_NAME},
        {"empty", u"", ERROR_PATH_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_EQ(DeleteFileW(c.name.c_str()), 0) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    SetLastError(0);
    EXPECT_EQ(DeleteFileW(nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(fs::is_directory(dir / "folder"));
    EXPECT_TRUE(fs::exists(dir / "x?"));
}

TEST(FileAttributes, TellWhatIsAtAName) {
    TempDir dir;
    touch(dir / u"f\u00e9");
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    // An error of 0 in a row means success must leave the cleared last error alone. The dangling
    // link counts as a normal file because the answer describes the link, not its absent target.
    const struct {
        const char* what;
        std::u16string name;
        DWORD attributes;
        DWORD error;
    } cases[] = {
        {"a file", wideName(dir / u"f\u00e9"), FILE_ATTRIBUTE_NORMAL, 0},
        {"a folder", wideName(dir / "folder"), FILE_ATTRIBUTE_DIRECTORY, 0},
        {"a dangling link", wideName(dir / "dangling"), FILE_ATTRIBUTE_NORMAL, 0},
        {"nothing", wideName(dir / "absent"), INVALID_FILE_ATTRIBUTES, ERROR_FILE_NOT_FOUND},
        {"no folder", wideName(dir / "none/absent"), INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND},
        {"unpaired surrogate", wideName(dir.path()) + u"/x\xD800", INVALID_FILE_ATTRIBUTES,
         ERROR_INVALID_NAME},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_EQ(GetFileAttributesW(c.name.c_str()), c.attributes) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    // As in a folder one may not look into: what is there cannot be told.
    Win32TestHooksReset reset;
    // The suffix is given in narrow form and matches only the accented file, so the folder checked
    // last must still answer.
    win32DenyAttributesOfNamesEnding("\u00e9");
    SetLastError(0);
    EXPECT_EQ(GetFileAttributesW(wideName(dir / u"f\u00e9").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(GetFileAttributesW(wideName(dir / "folder").c_str()), FILE_ATTRIBUTE_DIRECTORY);
}

TEST(DeleteFile, RunsOutOfMemoryWithoutThrowing) {
    TempDir dir;
    // Built before the faults start, so that the allocations made to fail belong to the deletion
    // and not to the test's own preparation.
    const std::u16string name = wideName(dir / u"f\u00e9");
    touch(dir / u"f\u00e9");
    BOOL deleted = 0;
    allocfaults::failEachNewInTurn(
        [&] {
            SetLastError(0);
            deleted = DeleteFileW(name.c_str());
        },
        [&](uint64_t n, bool fired) {
            // A failed deletion is accepted only if a fault was really injected in that run.
            if (deleted == 0) {
                EXPECT_TRUE(fired) << n;
                EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY) << n;
            }
            // The file must be present exactly when the call reported failure. It is created once,
            // not anew for each run, so a run after a successful deletion would find nothing to
            // delete and fail these checks.
            EXPECT_EQ(GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES, deleted == 0) << n;
        });
}

}  // namespace
