#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/win32/test_hooks.h"
#include "platform/win32/win32.h"
#include "alloc_faults.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

TEST(TempPath, TakesTmpdirElseTmpWithASeparator) {
    const struct {
        const char* tmpdir;
        const char* expected;
    } cases[] = {
        {"/var/tmp/work", "/var/tmp/work/"},
        {"/var/tmp/", "/var/tmp/"},
        {"", "/tmp/"},
        {nullptr, "/tmp/"},
    };
    for (const auto& c : cases) {
        ScopedEnv env("TMPDIR", c.tmpdir);
        const std::u16string expected(c.expected, c.expected + std::strlen(c.expected));
        WCHAR buffer[MAX_PATH] = {};
        EXPECT_EQ(GetTempPathW(MAX_PATH, buffer), expected.size()) << c.expected;
        EXPECT_EQ(std::u16string(buffer), expected) << c.expected;
    }
}

// Too small a buffer gets the size needed with its terminator, and nothing written.
TEST(TempPath, ShortBufferGetsTheSizeNeeded) {
    ScopedEnv env("TMPDIR", "/var/tmp/abc");  // 13 characters with the separator
    WCHAR buffer[20];
    std::fill(std::begin(buffer), std::end(buffer), u'x');
    EXPECT_EQ(GetTempPathW(0, nullptr), 14u);
    EXPECT_EQ(GetTempPathW(13, buffer), 14u);
    EXPECT_EQ(buffer[0], u'x');
    EXPECT_EQ(GetTempPathW(14, buffer), 13u);
    EXPECT_EQ(std::u16string(buffer), u"/var/tmp/abc/");
}

TEST(TempPath, WideFormIsTheFolderInUtf16) {
    const struct {
        const char* tmpdir;
        std::u16string expected;
    } cases[] = {
        {"/var/tmp/caf\xC3\xA9", u"/var/tmp/caf\u00e9/"},
        {"/var/tmp/\xF0\x9F\x98\x80/", u"/var/tmp/\U0001F600/"},
        {nullptr, u"/tmp/"},
    };
    for (const auto& c : cases) {
        ScopedEnv env("TMPDIR", c.tmpdir);
        WCHAR buffer[MAX_PATH] = {};
        EXPECT_EQ(GetTempPathW(MAX_PATH, buffer), c.expected.size());
        EXPECT_EQ(std::u16string(buffer), c.expected);
        EXPECT_EQ(GetTempPathW(0, nullptr), c.expected.size() + 1);  // the size needed
    }
}

// A folder name that is no UTF-8 has no wide form: nothing is handed over, rather than
// a name with U+FFFD in it that narrows back to another folder.
TEST(TempPath, WideFormRefusesAFolderThatIsNoUtf8) {
    ScopedEnv env("TMPDIR", "/var/tmp/\xFF");
    WCHAR buffer[MAX_PATH] = {u'x'};
    SetLastError(0);
    EXPECT_EQ(GetTempPathW(MAX_PATH, buffer), 0u);
    EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
    EXPECT_EQ(buffer[0], u'x');
}

// Each operator new inside failing in turn: 0 with ERROR_NOT_ENOUGH_MEMORY, or the
// result of a call that had memory; never a throw, never a file left behind.
TEST(TempCalls, RunOutOfMemoryWithoutThrowing) {
    TempDir dir;
    ScopedEnv env("TMPDIR", dir.path().c_str());
    const std::string folder = dir.path().string();
    char narrow[MAX_PATH];
    WCHAR wide[MAX_PATH];
    const std::function<uint32_t()> calls[] = {
        [&] { return GetTempPathW(MAX_PATH, wide); },
        [&] { return GetTempFileNameA(folder.c_str(), "tmp", 0, narrow); },
    };
    for (const auto& call : calls) {
        uint32_t result = 0;
        allocfaults::failEachNewInTurn(
            [&] {
                SetLastError(0);
                result = call();
            },
            [&](uint64_t n, bool fired) {
                if (result == 0) {
                    EXPECT_TRUE(fired) << n;
                    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY) << n;
                }
            });
        for (const auto& entry : fs::directory_iterator(dir.path())) fs::remove(entry.path());
        EXPECT_TRUE(dir.entries().empty());
    }
}

struct NameCase {
    const char* path;
    const char* prefix;
    UINT unique;
    const char* expected;
};

// With a number given, only the name is formed: nothing is created, even in a folder
// that does not exist.
TEST(TempFileName, FormsNamesFromAGivenNumber) {
    const NameCase cases[] = {
        {"/no/such/dir", "tmp", 0x1A2B, "/no/such/dir/tmp1A2B.tmp"},
        {"/no/such/dir/", "tmpXYZ", 0xF, "/no/such/dir/tmpF.tmp"},
        {"/no/such/dir", "ab", 0xFFFF, "/no/such/dir/abFFFF.tmp"},
        {"/no/such/dir", "", 1, "/no/such/dir/1.tmp"},
        {"/no/such/dir", nullptr, 0x12345, "/no/such/dir/2345.tmp"},  // low 16 bits only
    };
    for (const auto& c : cases) {
        char name[MAX_PATH] = {};
        EXPECT_EQ(GetTempFileNameA(c.path, c.prefix, c.unique, name), c.unique);
        EXPECT_STREQ(name, c.expected);
    }
    EXPECT_FALSE(fs::exists("/no/such/dir"));
}

TEST(TempFileName, NamesLongerThanMaxPathFail) {
    TempDir dir;
    // "/x...x/" + "tmp" + "1.tmp": exactly MAX_PATH - 1 characters fit.
    std::string fits = "/" + std::string(MAX_PATH - 1 - 10, 'x');
    char name[MAX_PATH];
    ASSERT_EQ(GetTempFileNameA(fits.c_str(), "tmp", 1, name), 1u);
    EXPECT_EQ(std::strlen(name), MAX_PATH - 1u);

    std::string tooLong = fits + "x";
    std::memset(name, 'q', sizeof name);
    SetLastError(0);
    EXPECT_EQ(GetTempFileNameA(tooLong.c_str(), "tmp", 1, name), 0u);
    EXPECT_EQ(GetLastError(), ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(name[0], 'q');

    // A real folder whose names cannot fit: nothing may be created there.
    std::string deep = dir.path().string() + "/" + std::string(MAX_PATH - dir.path().string().size(), 'd');
    fs::create_directory(deep);
    SetLastError(0);
    EXPECT_EQ(GetTempFileNameA(deep.c_str(), "tmp", 0, name), 0u);
    EXPECT_EQ(GetLastError(), ERROR_BUFFER_OVERFLOW);
    EXPECT_TRUE(fs::is_empty(deep));
}

TEST(TempFileName, CreatesAnEmptyPrivateFile) {
    TempDir dir;
    char name[MAX_PATH] = {};
    UINT number = GetTempFileNameA(dir.path().c_str(), "tmpfile", 0, name);
    ASSERT_NE(number, 0u);
    EXPECT_LE(number, 0xFFFFu);
    char expected[MAX_PATH];
    std::snprintf(expected, sizeof expected, "%s/tmp%X.tmp", dir.path().c_str(), number);
    EXPECT_STREQ(name, expected);
    struct stat info {};
    ASSERT_EQ(::stat(name, &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_size, 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// As Windows within one clock tick: the numbers count on from the clock past the files
// that exist, and a number whose file is gone comes back.
TEST(TempFileName, AFrozenClockCountsOnPastFilesAndGivesBackAFreedName) {
    TempDir dir;
    Win32TestHooksReset reset;
    win32FreezeTempNameClock(0xFFFE);
    char first[MAX_PATH] = {}, second[MAX_PATH] = {}, third[MAX_PATH] = {}, again[MAX_PATH] = {};
    EXPECT_EQ(GetTempFileNameA(dir.path().c_str(), "tmp", 0, first), 0xFFFEu);
    EXPECT_EQ(GetTempFileNameA(dir.path().c_str(), "tmp", 0, second), 0xFFFFu);
    EXPECT_EQ(GetTempFileNameA(dir.path().c_str(), "tmp", 0, third), 1u) << "0 is skipped";
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"tmp1.tmp", "tmpFFFE.tmp", "tmpFFFF.tmp"}));
    ASSERT_EQ(std::remove(first), 0);
    EXPECT_EQ(GetTempFileNameA(dir.path().c_str(), "tmp", 0, again), 0xFFFEu);
    EXPECT_STREQ(again, first);
}

TEST(TempFileName, MissingFolderFailsWithPathErrors) {
    TempDir dir;
    std::string file = (dir / "plain").string();
    fclose(fopen(file.c_str(), "w"));
    const struct {
        std::string path;
        DWORD error;
    } cases[] = {
        {(dir / "missing").string(), ERROR_PATH_NOT_FOUND},
        {file, ERROR_DIRECTORY},
    };
    for (const auto& c : cases) {
        char name[MAX_PATH];
        SetLastError(0);
        EXPECT_EQ(GetTempFileNameA(c.path.c_str(), "tmp", 0, name), 0u) << c.path;
        EXPECT_EQ(GetLastError(), c.error) << c.path;
    }
    char name[MAX_PATH];
    SetLastError(0);
    EXPECT_EQ(GetTempFileNameA(nullptr, "tmp", 0, name), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

std::vector<std::string> createNames(const std::string& folder, int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        char name[MAX_PATH];
        if (GetTempFileNameA(folder.c_str(), "tmp", 0, name) == 0) return {};
        names.push_back(name);
    }
    return names;
}

// Threads of this process and forked processes ask at once. The children are forked after
// the first name, so they all count on from the same number and collide all the time;
// still each name is handed out once and its file exists.
TEST(TempFileName, NamesAreExclusiveAcrossThreadsAndProcesses) {
    constexpr int kThreads = 16;
    constexpr int kProcesses = 4;
    constexpr int kEach = 100;
    TempDir dir;
    const std::string folder = dir.path().string();
    std::vector<std::vector<std::string>> perThread(kThreads + 1);
    perThread[kThreads] = createNames(folder, 1);

    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) _exit(createNames(folder, kEach).size() == kEach ? 0 : 1);
        children.push_back(child);
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] { perThread[t] = createNames(folder, kEach); });
    for (auto& thread : threads) thread.join();
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    std::set<std::string> distinct;
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(perThread[t].size(), size_t{kEach});
    for (const auto& names : perThread) {
        for (const auto& name : names) {
            EXPECT_TRUE(distinct.insert(name).second) << name;
            EXPECT_TRUE(fs::is_regular_file(name)) << name;
        }
    }
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++files;
    EXPECT_EQ(files, size_t{kThreads + kProcesses} * kEach + 1);
}

}  // namespace
