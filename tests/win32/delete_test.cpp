#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/win32/win32.h"
#include "support.h"

namespace {

void touch(const fs::path& path) { std::fclose(std::fopen(path.c_str(), "w")); }

std::u16string wideName(const fs::path& path) { return path.u16string(); }

TEST(DeleteFile, RemovesAFileByItsWideName) {
    ScratchDir dir;
    fs::path file = dir / u"r\u00e9sum\u00e9 \U0001F600.tmp";
    touch(file);
    EXPECT_EQ(DeleteFileW(wideName(file).c_str()), 1);
    EXPECT_FALSE(fs::exists(file));
}

TEST(DeleteFile, RemovesALinkNotWhatItPointsTo) {
    ScratchDir dir;
    fs::create_directory(dir / "target");
    fs::create_directory_symlink(dir / "target", dir / "link");
    EXPECT_EQ(DeleteFileW(wideName(dir / "link").c_str()), 1);
    EXPECT_FALSE(fs::exists(dir / "link"));
    EXPECT_TRUE(fs::is_directory(dir / "target"));
}

TEST(DeleteFile, FailuresSayWhyAndRemoveNothing) {
    ScratchDir dir;
    fs::create_directory(dir / "folder");
    touch(dir / "x?");  // what a careless conversion of the unpaired name would reach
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

}  // namespace
