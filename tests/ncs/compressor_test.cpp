#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>

#include "platform/ncs/ncs_ext.h"

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#include "tests/ncs/support.h"

namespace ncstest {
namespace {

// What the callbacks of one compression see and do.
struct Feed {
    uint32_t width = 0;
    // How many band arrays feedLine fills; it has to agree with the client's inputBands, since
    // nothing here copies one to the other.
    uint32_t bands = 3;
    std::vector<uint32_t> asked;     // line indices, as the read callback got them
    std::vector<uint32_t> reported;  // line indices, as the status callback got them
    int64_t failAt = -1;             // the read callback returns FALSE for this line
    int64_t cancelAt = -1;           // the cancel callback says stop before this line
    std::function<float(uint32_t x, uint32_t line, uint32_t band)> value =
        [](uint32_t x, uint32_t line, uint32_t band) {
            return float((x * 7 + line * 3 + band * 50) % 256);
        };
};

NCSBoolean feedLine(NCSEcwCompressClient* client, uint32_t line, float** bands) {
    auto* feed = static_cast<Feed*>(client->clientData);
    // Recorded before the refusal check, so a refused line still counts as asked for.
    feed->asked.push_back(line);
    if (int64_t(line) == feed->failAt) return NCS_FALSE;
    for (uint32_t b = 0; b < feed->bands; ++b)
        for (uint32_t x = 0; x < feed->width; ++x) bands[b][x] = feed->value(x, line, b);
    return NCS_TRUE;
}

void noteLine(NCSEcwCompressClient* client, uint32_t line) {
    static_cast<Feed*>(client->clientData)->reported.push_back(line);
}

NCSBoolean shouldCancel(NCSEcwCompressClient* client) {
    auto* feed = static_cast<Feed*>(client->clientData);
    return int64_t(feed->asked.size()) == feed->cancelAt ? NCS_TRUE : NCS_FALSE;
}

class Client {
   public:
    Client() : client_(NCSEcwCompressAllocClient()) {}
    ~Client() {
        // The pointer is null after release(), and then the test has already freed the client.
        if (client_) NCSEcwCompressFreeClient(client_);
    }
    // A copy would hold the same pointer and free it a second time.
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    NCSEcwCompressClient* operator->() const { return client_; }
    NCSEcwCompressClient* get() const { return client_; }
    // Hands the client over to a test that frees it itself.
    NCSEcwCompressClient* release() { return std::exchange(client_, nullptr); }

    // A valid RGB client writing path, fed by feed.
    void setUp(const std::string& path, Feed& feed, uint32_t width, uint32_t height,
               float ratio = 1) {
        // inputBands and compressionFormat are left at the allocator's defaults, three bands and
        // RGB; a test that wants grey has to change both, and feed.bands too.
        feed.width = width;
        client_->width = width;
        client_->height = height;
        client_->targetCompressionRatio = ratio;
        std::snprintf(client_->outputFileName, NCS_MAX_PATH, "%s", path.c_str());
        client_->readCallback = feedLine;
        client_->statusCallback = noteLine;
        client_->cancelCallback = shouldCancel;
        // Only the address is kept, so the Feed must stay alive for as long as callbacks can run.
        client_->clientData = &feed;
    }

   private:
    NCSEcwCompressClient* client_;
};

TEST(CompressorClient, StartsWithDefaults) {
    Client c;
    ASSERT_NE(c.get(), nullptr);
    EXPECT_EQ(c->inputBands, 3u);
    EXPECT_EQ(c->width, 0u);
    EXPECT_EQ(c->height, 0u);
    EXPECT_EQ(c->compressionFormat, NCS_FORMAT_RGB);
    EXPECT_EQ(c->targetCompressionRatio, 10.0f);
    EXPECT_EQ(c->outputFileName[0], '\0');
    EXPECT_EQ(c->readCallback, nullptr);
    EXPECT_EQ(c->statusCallback, nullptr);
    EXPECT_EQ(c->cancelCallback, nullptr);
    EXPECT_EQ(c->clientData, nullptr);
}

struct BadSetting {
    const char* what;
    // Spoils a client that setUp has just made valid, so the refusal can be put down to this
    // change alone.
    std::function<void(NCSEcwCompressClient&)> change;
    NCSError expected;
};

class OpenRefuses : public ::testing::TestWithParam<BadSetting> {};

// A refused open creates nothing and leaves the client to be set right and opened.
TEST_P(OpenRefuses, AndCreatesNothing) {
    TempDir dir;
    std::string path = dir.file("out.ecw");
    Feed feed;
    Client c;
    c.setUp(path, feed, 30, 20);
    // Taken before the change, so that assigning it back undoes whichever field the parameter
    // touched.
    NCSEcwCompressClient good = *c.get();
    GetParam().change(*c.get());
    EXPECT_EQ(NCSEcwCompressOpen(c.get(), NCS_FALSE), GetParam().expected) << GetParam().what;
    EXPECT_FALSE(fileExists(path));
    *c.get() = good;
    // Opens the same path with the same client; as Open refuses a path that is taken, success also
    // shows that the refused call left nothing there.
    EXPECT_EQ(NCSEcwCompressOpen(c.get(), NCS_FALSE), NCS_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, OpenRefuses,
    ::testing::Values(
        BadSetting{"RGB with one band", [](auto& c) { c.inputBands = 1; }, NCS_ERR_ARGUMENT},
        BadSetting{"grey with three bands",
                   [](auto& c) { c.compressionFormat = NCS_FORMAT_GREYSCALE; }, NCS_ERR_ARGUMENT},
        BadSetting{"unknown format", [](auto& c) { c.compressionFormat = 2; }, NCS_ERR_ARGUMENT},
        BadSetting{"no width", [](auto& c) { c.width = 0; }, NCS_ERR_ARGUMENT},
        BadSetting{"no height", [](auto& c) { c.height = 0; }, NCS_ERR_ARGUMENT},
        BadSetting{"2^32 - 1 pixels a side, beyond any machine's memory",
                   [](auto& c) { c.width = c.height = 0xFFFFFFFFu; }, NCS_ERR_NO_MEMORY},
        BadSetting{"ratio below 1", [](auto& c) { c.targetCompressionRatio = 0.99f; },
                   NCS_ERR_ARGUMENT},
        BadSetting{"ratio above 100", [](auto& c) { c.targetCompressionRatio = 100.5f; },
                   NCS_ERR_ARGUMENT},
        BadSetting{
            "ratio not a number",
            [](auto& c) { c.targetCompressionRatio = std::numeric_limits<float>::quiet_NaN(); },
            NCS_ERR_ARGUMENT},
        BadSetting{"empty name", [](auto& c) { c.outputFileName[0] = '\0'; }, NCS_ERR_ARGUMENT},
        BadSetting{"name without its end",
                   [](auto& c) { std::memset(c.outputFileName, 'a', NCS_MAX_PATH); },
                   NCS_ERR_ARGUMENT},
        BadSetting{"no read callback", [](auto& c) { c.readCallback = nullptr; },
                   NCS_ERR_ARGUMENT}),
    [](const ::testing::TestParamInfo<BadSetting>& p) { return testName(p.param.what); });

TEST(CompressorOpen, OnlyCheckingCreatesNothing) {
    TempDir dir;
    Feed feed;
    Client c;
    c.setUp(dir.file("out.ecw"), feed, 30, 20);
    EXPECT_EQ(NCSEcwCompressOpen(c.get(), NCS_TRUE), NCS_SUCCESS);
    EXPECT_FALSE(fileExists(dir.file("out.ecw")));
    // A check-only open does not count as opening, so Compress is refused just as on a fresh
    // client.
    EXPECT_EQ(NCSEcwCompress(c.get()), NCS_ERR_STATE);
}

// Whatever is at the output path stays as it was: a file, a link, a dangling link.
TEST(CompressorOpen, NeverReplacesWhatIsThere) {
    TempDir dir;
    std::string kept = dir.file("kept.txt");
    writeFile(kept, {'k', 'e', 'e', 'p'});
    std::vector<std::string> taken = {kept};
#ifndef _WIN32
    // Windows makes links only with a privilege, which Wine does not give.
    std::filesystem::create_symlink(kept, dir.file("link.ecw"));
    // Creating a file through this link would bring absent.txt into being, which is why its
    // absence is checked after the loop.
    std::filesystem::create_symlink(dir.file("absent.txt"), dir.file("dangling.ecw"));
    taken.push_back(dir.file("link.ecw"));
    taken.push_back(dir.file("dangling.ecw"));
#endif
    for (const std::string& path : taken) {
        Feed feed;
        Client c;
        c.setUp(path, feed, 30, 20);
        EXPECT_EQ(NCSEcwCompressOpen(c.get(), NCS_FALSE), NCS_ERR_FILE_OPEN) << path;
    }
    EXPECT_EQ(readFile(kept), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
    EXPECT_FALSE(fileExists(dir.file("absent.txt")));
    Feed feed;
    Client c;
    // The parent folder is missing, and Open reports that rather than creating it.
    c.setUp(dir.file("no-such-folder/out.ecw"), feed, 30, 20);
    EXPECT_EQ(NCSEcwCompressOpen(c.get(), NCS_FALSE), NCS_ERR_FILE_OPEN);
}

// Every line once, in order, across tile rows; the status callback follows each.
TEST(CompressorRun, AsksForEveryLineOnceInOrder) {
    TempDir dir;
    Feed feed;
    Client c;
    const uint32_t height = 1030;
    c.setUp(dir.file("tall.ecw"), feed, 5, height);
    ASSERT_EQ(NCSEcwCompressOpen(c.get(), NCS_FALSE), NCS_SUCCESS);
    ASSERT_EQ(NCSEcwCompress(c.get()), NCS_SUCCESS);
    ASSERT_EQ(NCSEcwCompressClose(c.get()), NCS_SUCCESS);
    std::vector<uint32_t> expected(height);
    for (uint32_t i = 0; i < height; ++i) expected[i] = i;
    EXPECT_EQ(feed.asked, expected);
    EXPECT_EQ(feed.reported, expected);
}

struct Failure {
    const char* what;
    uint32_t height;
    // -1 switches either stop off; each case below sets just one of them.
    int64_t failAt, cancelAt;
    NCSError expected;
    const char* detail;  // what the last error text says
};

// GoogleTest finds this by argument-dependent lookup and shows the case by its description;
// without it, the struct would be printed as raw bytes.
void PrintTo(const Failure& f, std::ostream* os) { *os << f.what; }

class FailedCompression : public ::testing::TestWithParam<Failure> {};

// A compression that stops leaves no file behind, then or after Close and FreeClient,
// and says why. In an image of four rows of tiles the second row is still coded when
// the third's lines stop: the reason stays the stop's.
TEST_P(FailedCompression, LeavesNoFile) {
    const Failure& f = GetParam();
    TempDir dir;
    std::string path = dir.file("out.ecw");
    Feed feed;
    feed.failAt = f.failAt;
    feed.cancelAt = f.cancelAt;
    Client c;
    c.setUp(path, feed, 40, f.height, 10);
    ASSERT_EQ(NCSEcwCompressOpen(c.get(), NCS_FALSE), NCS_SUCCESS);
    // Open itself creates the file, before any line is read, so its absence further down means
    // that it was removed.
    EXPECT_TRUE(fileExists(path));
    EXPECT_EQ(NCSEcwCompress(c.get()), f.expected) << f.what;
    // Read straight after Compress, ahead of the Close below, which fails too.
    EXPECT_EQ(compressorLastErrorText(), f.detail);
    EXPECT_FALSE(fileExists(path));
    // The failed Compress has already ended the open state, leaving Close nothing to complete.
    EXPECT_EQ(NCSEcwCompressClose(c.get()), NCS_ERR_STATE);
    // release() empties the wrapper, so the result of freeing can be checked without the
    // destructor freeing again.
    EXPECT_EQ(NCSEcwCompressFreeClient(c.release()), NCS_SUCCESS);
    EXPECT_FALSE(fileExists(path));
}

INSTANTIATE_TEST_SUITE_P(
    Stops, FailedCompression,
    ::testing::Values(
        Failure{"first line refused", 1100, 0, -1, NCS_ERR_READ_CALLBACK, "line 0 not supplied"},
        Failure{"line in the second tile row refused", 1100, 1030, -1, NCS_ERR_READ_CALLBACK,
                "line 1030 not supplied"},
        Failure{"last line refused", 1100, 1099, -1, NCS_ERR_READ_CALLBACK,
                "line 1099 not supplied"},
        Failure{"cancelled at the start", 1100, -1, 0, NCS_ERR_CANCELLED,
                "cancelled before line 0"},
        Failure{"cancelled midway", 1100, -1, 700, NCS_ERR_CANCELLED,
                "cancelled before line 700"},
        Failure{"line in the third of four tile rows refused", 3100, 2548, -1,
                NCS_ERR_READ_CALLBACK, "line 2548 not supplied"},
        Failure{"cancelled in the third of four tile rows", 3100, -1, 2600, NCS_ERR_CANCELLED,
                "cancelled before line 2600"}),
    [](const ::testing::TestParamInfo<Failure>& p) { return testName(p.param.what); });

#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// An image whose rows of tiles take gigabytes, whose source has no first line to give,
// fails as the source does, within a small part of that: nothing is taken for the
// rows before a line has come. In a child process, its address space limited.
TEST(CompressorRun, TakesNothingForTheRowsBeforeTheFirstLine) {
    TempDir dir;
    const std::string path = dir.file("wide.ecw");
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        const rlimit limit{size_t{1} << 30, size_t{1} << 30};
        setrlimit(RLIMIT_AS, &limit);
        Feed feed;
        feed.failAt = 0;
        Client c;
        c.setUp(path, feed, 10000000, 128, 20);  // two rows of tiles of 1.9 GB each
        NCSError status = NCSEcwCompressOpen(c.get(), NCS_FALSE);
        if (status == NCS_SUCCESS) status = NCSEcwCompress(c.get());
        _exit(status == NCS_ERR_READ_CALLBACK ? 0 : 1);
    }
    int result = 0;
    ASSERT_EQ(waitpid(child, &result, 0), child);
    ASSERT_TRUE(WIFEXITED(result)) << "the child ended by signal " << WTERMSIG(result);
    EXPECT_EQ(WEXITSTATUS(result), 0);
    EXPECT_FALSE(fileExists(path));
}
#endif

// The file is kept once Close completes it; a client freed before that takes its file along.
TEST(CompressorLifecycle, KeepsOnlyWhatCloseCompleted) {
    TempDir dir;
    // Shared by all three clients, so asked keeps growing: 20 lines after the first run, 40 after
    // the second. That does no harm while cancelAt is -1, but a cancel position would be counted
    // from the first run.
    Feed feed;
    {
        Client c;
        c.setUp(dir.file("closed.ecw"), feed, 30, 20);
        EXPECT_EQ(NCSEcwCompress(c.get()), NCS_ERR_STATE);
        ASSERT_EQ(NCSEcwCompressOpen(c.get(), NCS_FALSE), NCS_SUCCESS);
        // The file exists by now, yet the answer is NCS_ERR_STATE and not NCS_ERR_FILE_OPEN: the
        // client's state decides before the path does.
        EXPECT_EQ(NCSEcwCompressOpen(c.get(), NCS_FALSE), NCS_ERR_STATE);
        ASSERT_EQ(NCSEcwCompress(c.get()), NCS_SUCCESS);
        EXPECT_EQ(NCSEcwCompress(c.get()), NCS_ERR_STATE);
        ASSERT_EQ(NCSEcwCompressClose(c.get()), NCS_SUCCESS);
        EXPECT_EQ(NCSEcwCompressClose(c.get()), NCS_ERR_STATE);
    }
    Image back;
    // Read after the inner scope has freed the client, which shows that freeing leaves a closed
    // file alone.
    EXPECT_EQ(readWhole(dir.file("closed.ecw"), back), NCS_SUCCESS);
    {
        Client c;
        c.setUp(dir.file("unclosed.ecw"), feed, 30, 20);
        ASSERT_EQ(NCSEcwCompressOpen(c.get(), NCS_FALSE), NCS_SUCCESS);
        ASSERT_EQ(NCSEcwCompress(c.get()), NCS_SUCCESS);
    }
    EXPECT_FALSE(fileExists(dir.file("unclosed.ecw")));
    {
        Client c;
        c.setUp(dir.file("opened.ecw"), feed, 30, 20);
        ASSERT_EQ(NCSEcwCompressOpen(c.get(), NCS_FALSE), NCS_SUCCESS);
        EXPECT_TRUE(fileExists(dir.file("opened.ecw")));
        Image none;
        // Until lines are compressed and Close has run, the file at the path does not read as an
        // image.
        EXPECT_NE(readWhole(dir.file("opened.ecw"), none), NCS_SUCCESS);
    }
    EXPECT_FALSE(fileExists(dir.file("opened.ecw")));
}

TEST(CompressorLifecycle, NullClientIsRefused) {
    EXPECT_EQ(NCSEcwCompressOpen(nullptr, NCS_FALSE), NCS_ERR_ARGUMENT);
    EXPECT_EQ(NCSEcwCompress(nullptr), NCS_ERR_ARGUMENT);
    EXPECT_EQ(NCSEcwCompressClose(nullptr), NCS_ERR_ARGUMENT);
    EXPECT_EQ(NCSEcwCompressFreeClient(nullptr), NCS_ERR_ARGUMENT);
}

// Lines are floats; the file keeps bytes, rounded to the nearest and held to 0..255.
TEST(CompressorRun, RoundsAndLimitsSamples) {
    // Covers both limits and both sides of a rounding step: 127.4 gives 127, 127.6 gives 128 and
    // 254.5 goes up to 255. NaN becomes 0, and 1e30, far beyond any integer type's range here, is
    // held to 255.
    const float values[] = {-5.0f, 300.0f, 127.4f, 127.6f, std::numeric_limits<float>::quiet_NaN(),
                            0.49f, 254.5f, 1e30f};
    const uint8_t expected[] = {0, 255, 127, 128, 0, 0, 255, 255};
    TempDir dir;
    Feed feed;
    // Keeps feedLine to bands[0], matching the single input band set below.
    feed.bands = 1;
    // Indexed by x without a check, so the image width must not exceed the eight values.
    feed.value = [&](uint32_t x, uint32_t, uint32_t) { return values[x]; };
    Client c;
    c.setUp(dir.file("grey.ecw"), feed, 8, 2);
    c->inputBands = 1;
    c->compressionFormat = NCS_FORMAT_GREYSCALE;
    ASSERT_EQ(NCSEcwCompressOpen(c.get(), NCS_FALSE), NCS_SUCCESS);
    ASSERT_EQ(NCSEcwCompress(c.get()), NCS_SUCCESS);
    ASSERT_EQ(NCSEcwCompressClose(c.get()), NCS_SUCCESS);
    Image back;
    ASSERT_EQ(readWhole(dir.file("grey.ecw"), back), NCS_SUCCESS);
    // Looks at the second of the two identical lines. The exact comparison goes with setUp's
    // default ratio of 1; a higher target could alter the samples.
    for (uint32_t x = 0; x < 8; ++x) EXPECT_EQ(back.at(x, 1, 0), expected[x]) << values[x];
}

}  // namespace
}  // namespace ncstest
