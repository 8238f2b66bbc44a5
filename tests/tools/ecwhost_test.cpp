// ecwhost run as a person runs it: a subprocess per case, its exit status, what it
// printed, and what it left in its folder. Cases that need what this build or this
// system lacks (a format's library, signals, symbolic links) are skipped saying so.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "host_runs.h"
#include "image_fixtures.h"
#include "layout_fixtures.h"
#include "subprocess.h"
#include "temp_dir.h"

#ifndef _WIN32
#include <unistd.h>
#endif

#if IMAGEFILES_HAVE_TIFF
#include <tiffio.h>
#endif
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#include <atomic>
#include <chrono>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace host_runs;

// Many expected values below are worked out from this 4 by 3 size: half.ppm is 128 x 96, and the
// tables of the size, progress and info tests hold 256 x 192 as literals. Change it and those
// literals have to follow.
constexpr uint32_t kWidth = 256;
constexpr uint32_t kHeight = 192;
// Large enough that a signal sent at a percentage lands while the job still runs.
constexpr uint32_t kLongWidth = 6000;
// At 6000 x 4500 the PPM holds 81,000,000 bytes of pixels. The window "0,0,6000,4500" among the
// interrupt cases spells out the same two numbers and covers the whole image, so the three belong
// together.
constexpr uint32_t kLongHeight = 4500;
// Files every case starts from, made once: small ones copied into each case's folder,
// the long ones used where they are.
class Fixtures {
public:
    // The one instance is built on the first call, which comes from a running test, so that test
    // pays for the saves and loads of the constructor. A failure in there is recorded against that
    // test.
    static Fixtures& get() {
        static Fixtures fixtures;
        return fixtures;
    }
    const fs::path& folder() const { return folder_.path(); }
    fs::path longImage() {
        // The files are made on demand, so a run filtered down to the short cases does not write
        // the large ones. Both long files come out of the same call, whichever is asked for first.
        makeLong();
        return folder_ / "long.ppm";
    }
    fs::path longEcw() {
        makeLong();
        return folder_ / "long.ecw";
    }
    // Interlaced: a save spools it before the filter is called.
    fs::path longInterlacedPng() {
        const fs::path path = folder_ / "long-interlaced.png";
        // The file's presence is the mark that it has been made, so a second interrupt case reuses
        // it instead of writing the pattern again.
        if (!fs::exists(path)) layouts::writePattern(path.string(), layouts::Layout::pngInterlaced, kLongWidth, kLongHeight);
        return path;
    }

private:
    // The order matters from g.ppm on: g.ecw is saved from it, damaged.ecw and the other formats
    // are made from g.ecw, and truncate() halves what those steps left. Moving a step up would
    // leave it without its source.
    Fixtures() {
        writeText(folder_ / "g.ppm", gradientPpm(kWidth, kHeight));
        writeText(folder_ / "half.ppm", gradientPpm(kWidth / 2, kHeight / 2));
        // One column short of the 128 x 128 pixels that the SaveTooSmall case quotes as the
        // filter's least, while the height just meets it. The refusal can therefore come from the
        // width alone.
        writeText(folder_ / "narrow.ppm", gradientPpm(127, 128));
        writeText(folder_ / "two-bytes.ecw", "ab");
        writeText(folder_ / "empty.ecw", "");
        // The bytes after the signature are plain text, so a reader gets past the first check and
        // fails on what follows. The empty and the two-byte file stop earlier, and the cases
        // expect other messages for them.
        writeText(folder_ / "signature-only.ecw", "\x65\x02\x01 signature, then nothing the codec can read");
        // Stands for an older file at a load's destination. Tests compare it with the exact text
        // "keep" to tell an untouched file from a replaced one, so the text here and the text
        // there have to match.
        writeText(folder_ / "kept.ppm", "keep");
        fs::create_directory(folder_ / "adir");
        // A folder whose name ends in .ecw passes the check of the output's name, so that
        // SaveOntoFolder reaches the later refusal to replace a folder.
        fs::create_directory(folder_ / "folder.ecw");
        expectMade(runIn(folder(), {"save", "g.ppm", "g.ecw"}));
        damageFirstTile();
        // Formats that this build lacks are passed over, so g.png, g.jpg and g.tif may be absent.
        // Tests that use them or their cut copies name the format as their need, or ask builtIn()
        // first. The three are made from g.ecw, so they already carry the codec's losses.
        for (const char* extension : {"png", "jpg", "tif"})
            if (builtIn(extension == std::string("png") ? "PNG" : extension == std::string("jpg") ? "JPEG" : "TIFF"))
                expectMade(runIn(folder(), {"load", "g.ecw", std::string("g.") + extension}));
        for (const char* name : {"g.ppm", "g.ecw", "g.png", "g.jpg", "g.tif"}) truncate(name);
    }

    // A fatal gtest assertion returns from the function it stands in, with a void return, so it
    // cannot be written in a constructor. From here it ends just this helper: the failure is
    // recorded and the caller goes on to its next step.
    static void expectMade(const Outcome& outcome) { ASSERT_EQ(outcome.status, 0) << transcript(outcome); }

    // cut.EXT: the first half of g.EXT, where there is one.
    void truncate(const std::string& name) {
        // A format that is not built in left no g file. Returning quietly means there is no cut
        // file either, and the case that wants one is skipped through its need.
        if (!fs::exists(folder_ / name)) return;
        std::string data = readText(folder_ / name);
        // The new name takes just the extension, so g.png gives cut.png. Half of the data keeps
        // the start of the file whole, and an input is then recognised as its kind before it is
        // found to end too soon.
        writeText(folder_ / ("cut" + fs::path(name).extension().string()), data.substr(0, data.size() / 2));
    }

    // damaged.ecw: g.ecw with the levels in tile 0's COD (51 + 9 bytes into the tile,
    // whose offset the index gives at 40) changed.
    void damageFirstTile() {
        std::string data = readText(folder_ / "g.ecw");
        size_t tile = 0;
        // Reads eight bytes with the lowest first: the loop begins at byte 47, the highest, and
        // ends at byte 40. Bytes 20 01 00 00 00 00 00 00 in hex give 0x120, or 288. The cast to
        // uint8_t keeps a byte above 127 from being widened as a negative number.
        for (int i = 7; i >= 0; --i) tile = tile << 8 | uint8_t(data.at(40 + size_t(i)));
        // Here 60 is the 51 + 9 of the comment above, so a tile at 288 is changed at byte 348.
        // Reading and writing through at() throws if the file is shorter than that, where
        // operator[] would go past the end. The index is left alone, so fltInfo can still succeed
        // and the load is what fails.
        data.at(tile + 60) = char(data.at(tile + 60) + 1);
        writeText(folder_ / "damaged.ecw", data);
    }

    void makeLong() {
        // Looks for long.ecw, the last of the two to be written, so that finding it means long.ppm
        // is there as well. If the save failed and left no file, the next call does both steps
        // again.
        if (fs::exists(folder_ / "long.ecw")) return;
        writeText(folder_ / "long.ppm", gradientPpm(kLongWidth, kLongHeight));
        expectMade(runIn(folder(), {"save", "long.ppm", "long.ecw"}));
    }

    // Shared by the whole run. Tests either copy from it through CaseFolder or read it in place; a
    // test that wrote here would change what the later ones start from.
    scratch::TempDir folder_;
};

// A case's own folder holding copies of the small fixtures.
class CaseFolder {
public:
    // Folders are made anew and empty, not copied with their contents, which is enough for adir
    // and folder.ecw. Files of 1 MiB (1,048,576 bytes) or more are left out: the pixels of g.ppm
    // take 147,456 bytes and it is copied, while long.ppm with its 81,000,000 is not.
    CaseFolder() {
        for (const auto& entry : fs::directory_iterator(Fixtures::get().folder())) {
            if (entry.is_directory()) fs::create_directory(folder_ / entry.path().filename());
            else if (fs::file_size(entry.path()) < (1u << 20)) fs::copy_file(entry.path(), folder_ / entry.path().filename());
        }
        // Taken after the copying, so that added() reports what appeared from here on. That
        // includes files the test makes itself, which the expected sets therefore list too.
        before_ = entriesOf(path());
    }
    const fs::path& path() const { return folder_.path(); }
    // The name is taken as UTF-8 on every system, so a name with two-byte characters means the
    // same file here as in the arguments of the command.
    fs::path operator/(const std::string& name) const { return folder_ / fs::u8path(name); }
    // What the case added to the folder, by name.
    std::set<std::string> added() const {
        // Compares names alone. A fixture that was overwritten or removed does not show up here,
        // which is why tests of an existing destination also read its content.
        std::set<std::string> now = entriesOf(path()), added;
        for (const std::string& name : now)
            if (before_.count(name) == 0) added.insert(name);
        return added;
    }

private:
    scratch::TempDir folder_;
    std::set<std::string> before_;
};

// What a case needs that a build or a system may lack; empty when it may run.
std::string missing(const std::string& need) {
    // An empty answer means go ahead, and a non-empty one is the text shown with the skip. A case
    // without a need leaves at once.
    if (need.empty()) return "";
    if (need == "signals") return subprocess::kHasSignals ? "" : "no POSIX signals on this system";
#ifdef _WIN32
    if (need == "symlinks") return "symbolic links need privileges on Windows";
    if (need == "modes") return "Windows files keep a read-only attribute, not a mode";
#endif
    if (need == "PNG" || need == "JPEG" || need == "TIFF")
        return builtIn(need) ? "" : need + " is not built into this ecwhost";
    // Reached for "symlinks" and "modes" where the system is not Windows, and also for a need that
    // none of the lines above knows. A misspelt need thus runs its case instead of skipping it.
    return "";
}

// GTEST_SKIP returns from the function it is written in, so this has to stand in the test's own
// body; in a helper it would end the helper and the test would go on. The do-while makes it one
// statement, which lets Interrupt use it after an if without braces.
#define SKIP_UNLESS(need)                                                   \
    do {                                                                    \
        std::string lacking = missing(need);                                \
        if (!lacking.empty()) GTEST_SKIP() << lacking;                      \
    } while (0)

// One command line, its exit status and a pattern its output (both streams) must hold.
// Nothing may be left in the folder but the outputs named.
struct CommandCase {
    // Printed by PrintTo and used for the generated test's name, so it has to be unique within its
    // table and made of letters, digits and underscores, as gtest demands of parameter names.
    const char* name;
    std::vector<std::string> arguments;
    int status;
    // A std::regex that is searched for, not matched whole. The text is standard output followed
    // by standard error, an order that counts for patterns with ^ or $. Dots and brackets meant
    // literally need a doubled backslash.
    const char* pattern;
    const char* need = "";
    // Compared for equality with what the folder gained. The empty default makes each case that
    // names no output also a check that the command left nothing, partial files included.
    std::set<std::string> outputs = {};
};
// gtest finds this overload because it stands in the namespace of its type. Without it a failing
// case would be printed as the raw bytes of the struct.
void PrintTo(const CommandCase& c, std::ostream* out) { *out << c.name; }


// One test body serves four tables: Usage, Help, Files and LongNames each instantiate it with
// cases of their own.
class Command : public testing::TestWithParam<CommandCase> {};

TEST_P(Command, ExitsWithItsStatusAndMessage) {
    const CommandCase& c = GetParam();
    // Comes before the folder is made, so a skipped case copies nothing.
    SKIP_UNLESS(c.need);
    CaseFolder folder;
    Outcome outcome = runIn(folder.path(), c.arguments);
    EXPECT_EQ(outcome.status, c.status) << transcript(outcome);
    EXPECT_TRUE(std::regex_search(outcome.out + outcome.err, std::regex(c.pattern)))
        << "no /" << c.pattern << "/ in\n" << transcript(outcome);
    EXPECT_EQ(folder.added(), c.outputs);
}

// A refused command line is expected to end with 2 and, for many of the cases, with a hint at the
// right --help. Limits are tried from outside: 0 and 101 for a factor that runs from 1 to 100. The
// two cases with status 0 show --format deciding what is written whatever the name ends in, which
// is why they name an output.
const CommandCase kUsageCases[] = {
    {"NoCommand", {}, 2, "^ecwhost: no command given\ntry 'ecwhost --help'\n$"},
    {"UnknownCommand", {"frobnicate", "g.ecw"}, 2, "^ecwhost: unknown command 'frobnicate'\ntry 'ecwhost --help'"},
    {"HelpAfterUnknownCommand", {"frobnicate", "-h"}, 2, "unknown command 'frobnicate'"},
    {"HelpOfUnknownCommand", {"help", "frobnicate"}, 2, "help wants one of info, load or save"},
    {"UnknownOption", {"info", "g.ecw", "--colour"}, 2, "--colour[^\n]*\ntry 'ecwhost info --help'"},
    {"OptionOfAnotherCommand", {"info", "g.ecw", "--factor", "3"}, 2, "--factor"},
    {"MissingOperand", {"load", "g.ecw"}, 2, "OUT is required\ntry 'ecwhost load --help'"},
    {"ExtraOperand", {"info", "g.ecw", "h.ecw"}, 2, "h.ecw"},
    {"FactorZero", {"save", "g.ppm", "o.ecw", "-f", "0"}, 2,
     "^ecwhost: --factor: wants a whole number from 1 to 100, not '0'\ntry 'ecwhost save --help'"},
    {"FactorAboveRange", {"save", "g.ppm", "o.ecw", "--factor", "101"}, 2, "from 1 to 100, not '101'"},
    {"FactorNegative", {"save", "g.ppm", "o.ecw", "--factor", "-5"}, 2, "from 1 to 100, not '-5'"},
    {"FactorText", {"save", "g.ppm", "o.ecw", "--factor=abc"}, 2, "from 1 to 100, not 'abc'"},
    {"FactorEmpty", {"save", "g.ppm", "o.ecw", "--factor="}, 2,
     "^ecwhost: --factor: wants a value \\(N\\): compression factor from 1 to 100 \\(default 20\\)\ntry 'ecwhost save --help'\n$"},
    {"FactorWithoutValue", {"save", "g.ppm", "o.ecw", "-f"}, 2, "^ecwhost: --factor: wants a value \\(N\\): compression"},
    {"StripesWithoutValue", {"load", "g.ecw", "o.ppm", "--stripes"}, 2, "^ecwhost: --stripes: wants a value \\(ROWS\\): load in runs"},
    {"OptionTwice", {"save", "g.ppm", "o.ecw", "-f", "3", "--factor", "4"}, 2,
     "^ecwhost: --factor: given 2 times; give it once\ntry 'ecwhost save --help'\n$"},
    {"ExtraOperands", {"load", "g.ecw", "o.ppm", "x", "y"}, 2,
     "^ecwhost: 'x' 'y' are more than load takes \\(FILE OUT and options\\)\ntry 'ecwhost load --help'\n$"},
    {"CoderUnknown", {"save", "g.ppm", "o.ecw", "--coder", "fast"}, 2,
     "^ecwhost: --coder: wants classic or ht, not 'fast'\ntry 'ecwhost save --help'"},
    {"SizeText", {"info", "g.ecw", "-s", "abc"}, 2, "--size: wants WxH, WxH!, W, xH or N%"},
    {"SizeZeroSide", {"load", "g.ecw", "o.ppm", "--size", "0x10"}, 2, "--size: wants"},
    {"SizeForcedOneSide", {"info", "g.ecw", "--size", "100!"}, 2, "--size: wants"},
    {"SizeZeroPercent", {"info", "g.ecw", "--size", "0%"}, 2, "--size: wants"},
    {"StripesZero", {"load", "g.ecw", "o.ppm", "--stripes", "0"}, 2, "--stripes: wants a whole number of rows"},
    {"ProgressWithQuiet", {"load", "g.ecw", "o.ppm", "-p", "-q"}, 2, "excludes"},
    {"FormatUnknown", {"load", "g.ecw", "-", "--format", "bmp"}, 2, "--format: wants one of ppm[^\n]*not 'bmp'"},
    {"FormatOverridesTheName", {"load", "g.ecw", "o.ppm", "--format", "png"}, 0, "into o.ppm \\(PNG\\)", "PNG", {"o.ppm"}},
    {"FormatWithAnyName", {"load", "g.ecw", "o.dat", "--format", "tiff"}, 0, "into o.dat \\(TIFF\\)", "TIFF", {"o.dat"}},
    {"QualityForPng", {"load", "g.ecw", "o.png", "--quality", "50"}, 2, "--quality is for JPEG output; this output is PNG", "PNG"},
    {"QualityOutOfRange", {"load", "g.ecw", "o.jpg", "--quality", "101"}, 2, "--quality: wants a whole number from 1 to 100, not '101'"},
    {"CompressionForJpeg", {"load", "g.ecw", "o.jpg", "--compression", "lzw"}, 2, "--compression is for TIFF output; this output is JPEG", "TIFF"},
    {"CompressionUnknown", {"load", "g.ecw", "o.tif", "--compression", "fax"}, 2, "--compression: wants one of none, lzw, deflate[^\n]*not 'fax'", "TIFF"},
    {"SaveNameLikeAnOption", {"save", "-dash.png", "x.ecw"}, 2,
     "^ecwhost: '-dash.png' is no option of save; a file whose name begins with - is named \\./-dash\\.png, or given after --\n"},
    {"LoadFromStandardInput", {"load", "-", "o.ppm"}, 2, "^ecwhost: load reads a named ECW file, not standard input"},
    {"InfoFromStandardInput", {"info", "-"}, 2, "^ecwhost: info reads a named ECW file, not standard input"},
    {"SaveNamedNotEcw", {"save", "g.ppm", "x.png"}, 2, "x.png: name the ECW file to write .ecw"},
    {"SaveToStandardOutput", {"save", "g.ppm", "-"}, 2, "not to standard output"},
    {"LoadNamedNoImage", {"load", "g.ecw", "o.bmp"}, 2, "o.bmp: name the output \\.ppm"},
};
INSTANTIATE_TEST_SUITE_P(Usage, Command, testing::ValuesIn(kUsageCases), nameOf<CommandCase>);

// The patterns use [\s\S]* where a match has to run over several lines, since a dot does not match
// a newline in this regex grammar. [^\n]* keeps a match within one line.
const CommandCase kHelpCases[] = {
    {"Version", {"--version"}, 0, "^ecwhost [0-9]+\\.[0-9]+\n$"},
    {"ProgramHelp", {"--help"}, 0, "info[^\n]*\n[\\s\\S]*load[\\s\\S]*save[\\s\\S]*image formats of this build: PNM"},
    {"HelpWord", {"help"}, 0, "Usage: ecwhost"},
    {"LoadHelp", {"load", "--help"}, 0,
     "Usage: ecwhost load[\\s\\S]*-s,--size[\\s\\S]*WxH fits the image inside W x H keeping its proportions; WxH! forces"},
    {"SaveShortHelp", {"save", "-h"}, 0, "Usage: ecwhost save[\\s\\S]*-f,--factor"},
    {"HelpWordWithCommand", {"help", "info"}, 0, "Usage: ecwhost info"},
};
INSTANTIATE_TEST_SUITE_P(Help, Command, testing::ValuesIn(kHelpCases), nameOf<CommandCase>);

// The status tells who refused. In this table 2 stands for what the host found by itself, such as
// a missing file, a folder or an unreadable image, and 1 for an error that the filter returned. An
// empty ECW file is the host's to refuse (2), while one of two bytes gets as far as fltInfo (1).
const CommandCase kFileCases[] = {
    {"InfoMissing", {"info", "nope.ecw"}, 2, "^ecwhost: nope.ecw: cannot be opened: No such file or directory\n$"},
    {"LoadMissing", {"load", "nope.ecw", "o.ppm"}, 2, "nope.ecw: cannot be opened: No such file"},
    {"SaveMissing", {"save", "nope.ppm", "o.ecw"}, 2, "nope.ppm: cannot be opened: No such file"},
    {"InfoOfFolder", {"info", "adir"}, 2, "adir: cannot be opened: Is a directory"},
    {"SaveIntoMissingFolder", {"save", "g.ppm", "nodir/o.ecw"}, 2,
     "nodir/o.ecw: its folder nodir cannot be used: No such file or directory"},
    {"LoadIntoMissingFolder", {"load", "g.ecw", "nodir/o.ppm"}, 2, "nodir/o.ppm: its folder nodir cannot be used"},
    {"SaveOntoFolder", {"save", "g.ppm", "folder.ecw"}, 2, "folder.ecw: cannot be replaced: Is a directory"},
    {"SaveNoImage", {"save", "two-bytes.ecw", "o.ecw"}, 2, "two-bytes.ecw: is not an image"},
    {"FilterMissing", {"info", "g.ecw", "--filter", "./no-filter"}, 2, "cannot load the filter"},
    {"InfoNotEcw", {"info", "g.ppm"}, 1, "g.ppm: fltInfo failed with FILTER_ERR_FORMAT \\(-9\\)"},
    {"InfoTwoBytes", {"info", "two-bytes.ecw"}, 1, "fltInfo failed with FILTER_ERR_READ \\(-7\\)"},
    {"InfoEmpty", {"info", "empty.ecw"}, 2, "^ecwhost: empty.ecw: is empty: it holds no ECW file\n$"},
    {"LoadEmpty", {"load", "empty.ecw", "o.ppm"}, 2, "^ecwhost: empty.ecw: is empty: it holds no ECW file\n$"},
    {"LoadSignatureOnly", {"load", "signature-only.ecw", "o.ppm", "--stripes", "16"}, 1, "FILTER_ERR_FORMAT"},
    {"SaveTooSmall", {"save", "narrow.ppm", "o.ecw"}, 1,
     "^ecwhost: narrow.ppm \\(127 x 128\\): fltSave failed with FILTER_ERR_SIZE \\(-11\\)[^\n]*\n"
     "  the filter saves images of at least 128 x 128 pixels\n"},
    {"SaveFromFolder", {"save", "adir", "o.ecw"}, 2, "^ecwhost: adir: cannot be opened: Is a directory\n$"},
    {"LoadOfFolder", {"load", "adir", "o.ppm"}, 2, "^ecwhost: adir: cannot be opened: Is a directory\n$"},
    {"TruncatedPpm", {"save", "cut.ppm", "o.ecw"}, 2, "^ecwhost: cut.ppm: is truncated"},
    {"TruncatedPng", {"save", "cut.png", "o.ecw"}, 2, "^ecwhost: cut.png: ", "PNG"},
    {"TruncatedTiff", {"save", "cut.tif", "o.ecw"}, 2, "^ecwhost: cut.tif: ", "TIFF"},
    {"TruncatedJpeg", {"save", "cut.jpg", "o.ecw"}, 2, "^ecwhost: cut.jpg: is truncated", "JPEG"},
    {"TruncatedEcw", {"load", "cut.ecw", "o.ppm"}, 1, "^ecwhost: cut.ecw: fltInfo failed with FILTER_ERR_FORMAT"},
    {"LoadDamagedTile", {"load", "damaged.ecw", "o.ppm"}, 1,
     "damaged.ecw: fltLoad failed with FILTER_ERR_FORMAT[^\n]*\n[^\n]*tile 0 is damaged: "},
};
INSTANTIATE_TEST_SUITE_P(Files, Command, testing::ValuesIn(kFileCases), nameOf<CommandCase>);

// Names as long as a folder takes: the hidden name written first is cut, not the
// user's (255 bytes, "\xc3\xa9" a two-byte character that must not be split).
const std::string kLongestPpm = std::string(251, 'a') + ".ppm";
// 251 letters and the four bytes of ".ecw" make 255, the longest name that common file systems
// take, so there is no room left to append anything to it.
const std::string kLongestEcw = std::string(251, 'a') + ".ecw";
// Counts repetitions of the text, not bytes: 125 times a two-byte character gives 250 bytes.
std::string repeated(const std::string& text, size_t times) {
    std::string all;
    for (size_t k = 0; k < times; ++k) all += text;
    return all;
}
// 1 + 250 + 4 bytes make 255 again. The leading "b" puts each two-byte character at an odd offset
// (bytes 1 and 2, 3 and 4 and so on), so a cut after an even number of bytes inside them would
// split one.
const std::string kLongestMultibytePpm = "b" + repeated("\xc3\xa9", 125) + ".ppm";
// Has to stay below the three names: objects of one source file are initialised from top to
// bottom, and this table copies the strings. The named output is the full 255-byte name, so a
// shortened or a left-over hidden name would fail the comparison.
const CommandCase kLongNameCases[] = {
    {"LoadLongestName", {"load", "g.ecw", kLongestPpm}, 0, "^loaded g.ecw: 256 x 192", "", {kLongestPpm}},
    {"SaveLongestName", {"save", "g.ppm", kLongestEcw}, 0, "^saved a+\\.ecw: 256 x 192", "", {kLongestEcw}},
    {"LoadLongestMultibyteName", {"load", "g.ecw", kLongestMultibytePpm}, 0, "^loaded g.ecw", "",
     {kLongestMultibytePpm}},
};
INSTANTIATE_TEST_SUITE_P(LongNames, Command, testing::ValuesIn(kLongNameCases), nameOf<CommandCase>);

// --size through info: the size the filter is asked for, of a 256 x 192 file.
struct SizeCase {
    const char* name;
    // Passed to --size as it stands. The width and height below are what info should then report,
    // not the size of the file.
    const char* size;
    uint32_t width;
    uint32_t height;
};
void PrintTo(const SizeCase& c, std::ostream* out) { *out << c.name; }

class Size : public testing::TestWithParam<SizeCase> {};

TEST_P(Size, AsksTheFilterForIt) {
    const SizeCase& c = GetParam();
    // Runs in the shared folder without making a copy, which works because info writes no file
    // there. A command with an output needs a CaseFolder instead.
    Outcome outcome = runIn(Fixtures::get().folder(), {"info", "g.ecw", "--size", c.size});
    ASSERT_EQ(outcome.status, 0) << transcript(outcome);
    // Width and height are looked for as two neighbouring lines, so a right width beside a wrong
    // height does not pass.
    std::string expected = "width: " + std::to_string(c.width) + "\nheight: " + std::to_string(c.height) + "\n";
    EXPECT_NE(outcome.out.find(expected), std::string::npos) << transcript(outcome);
}

// Fitting uses the smaller of the two scales: 100x100 on 256 x 192 compares 100/256 with 100/192,
// takes the first and gives 100 x 75, while 300x60 is held by its height and gives 80 x 60. A
// forced size is capped side by side, so 1000x50! becomes 256 x 50.
const SizeCase kSizeCases[] = {
    {"FitsWidth", "100x100", 100, 75},   {"FitsHeight", "300x60", 80, 60},
    {"Forced", "100x100!", 100, 100},   {"WidthAlone", "64", 64, 48},
    {"HeightAlone", "x48", 64, 48},     {"Percent", "50%", 128, 96},
    {"PercentFraction", "12.5%", 32, 24}, {"NeverEnlarges", "1000x1000", 256, 192},
    {"ForcedBeyondTheFile", "1000x50!", 256, 50},
};
INSTANTIATE_TEST_SUITE_P(Sizes, Size, testing::ValuesIn(kSizeCases),
                         nameOf<SizeCase>);

// Each format the build has, out of a load and back in through a save: the pixels
// survive within the format's and the codec's losses.
struct FormatCase {
    const char* name;
    const char* extension;
    // The largest mean difference accepted between g.ppm and the image after the whole trip. JPEG
    // is given more room (8) since it adds a loss of its own to those of the codec.
    double tolerance;
    const char* need;
};
void PrintTo(const FormatCase& c, std::ostream* out) { *out << c.name; }

class Format : public testing::TestWithParam<FormatCase> {};

// The pixels go from g.ppm to g.ecw, out.EXT, back.ecw and back.ppm, so they are coded by the ECW
// filter twice before they are compared. Each step is asserted, since the next one reads the file
// it wrote.
TEST_P(Format, CarriesTheImageBothWays) {
    const FormatCase& c = GetParam();
    SKIP_UNLESS(c.need);
    CaseFolder folder;
    // The extension is used as given, so the "PPM" case checks that the host picks the format from
    // an upper-case name too, once for writing and once for reading.
    std::string image = std::string("out.") + c.extension;
    Outcome loaded = runIn(folder.path(), {"load", "g.ecw", image});
    ASSERT_EQ(loaded.status, 0) << transcript(loaded);
    EXPECT_NE(loaded.out.find("into " + image), std::string::npos) << transcript(loaded);
    Outcome saved = runIn(folder.path(), {"save", image, "back.ecw"});
    ASSERT_EQ(saved.status, 0) << transcript(saved);
    ASSERT_EQ(runIn(folder.path(), {"load", "back.ecw", "back.ppm"}).status, 0);
    EXPECT_LE(meanDifference(parsePpm(readText(folder / "back.ppm")), parsePpm(readText(folder / "g.ppm"))),
              c.tolerance);
}

const FormatCase kFormatCases[] = {
    {"Ppm", "ppm", 3, ""},
    {"Png", "png", 4, "PNG"},
    {"Jpeg", "jpg", 8, "JPEG"},
    {"Tiff", "tif", 4, "TIFF"},
    {"UpperCaseName", "PPM", 3, ""},
};
INSTANTIATE_TEST_SUITE_P(Formats, Format, testing::ValuesIn(kFormatCases),
                         nameOf<FormatCase>);

// Inputs of each kind and colour type, read up to the filter: it refuses their 37 x 21
// pixels, which shows the host read their size; alpha is told as blended.
struct InputCase {
    const char* name;
    const char* file;
    // Makes the input file at the path it is given. The table holds functions, not files, so an
    // input is written into the case's own folder when the case runs.
    std::function<void(const std::string&)> write;
    bool alpha;
    const char* need;
};
void PrintTo(const InputCase& c, std::ostream* out) { *out << c.name; }

// Its instantiated tests are named Inputs/Input, so the plain tests further down under the name
// Input form a separate suite. gtest fails a suite that mixes tests with different fixture
// classes.
class Input : public testing::TestWithParam<InputCase> {};

TEST_P(Input, IsReadUpToTheFilter) {
    const InputCase& c = GetParam();
    SKIP_UNLESS(c.need);
    CaseFolder folder;
    c.write((folder / c.file).string());
    Outcome outcome = runIn(folder.path(), {"save", c.file, "o.ecw"});
    // Status 1 is the wanted result: the host has decoded enough to call the filter, and the
    // filter refuses the size. A host that could not read the input would end with 2 and never
    // name fltSave.
    EXPECT_EQ(outcome.status, 1) << transcript(outcome);
    EXPECT_NE(outcome.err.find(std::string(c.file) + " (37 x 21): fltSave failed with FILTER_ERR_SIZE"),
              std::string::npos)
        << transcript(outcome);
    // Compares two truth values, so the note about blending has to be there for an input with
    // alpha and has to be missing for one without.
    EXPECT_EQ(outcome.err.find("alpha channel was blended over white") != std::string::npos, c.alpha)
        << transcript(outcome);
}

using fixtures::Content;

// The lambda is kept in a table and called long after this function has returned, so it captures
// copies. Capturing by reference would leave it with dead parameters.
std::function<void(const std::string&)> pnm(bool plain, Content content) {
    return [=](const std::string& path) { writeText(path, fixtures::pnmFile(plain, content, 255)); };
}

// Netpbm's other kinds, 37 x 21: bits (P4), and PAM with alpha.
std::function<void(const std::string&)> netpbm(const std::string& header, size_t bytesPerLine, char fill) {
    // Each row is the same fill byte. The height is the one from fixtures, 21 rows, and not this
    // file's kHeight of 192. A bilevel row of 37 bits takes 5 bytes, so that file has 105 bytes
    // after its header; the PAM has 148 a row and 3,108 in all.
    return [=](const std::string& path) {
        writeText(path, header + std::string(bytesPerLine * fixtures::kHeight, fill));
    };
}

// The preprocessor blocks are needed besides the need strings: entries for a missing library would
// not compile, as they use its writers and constants. The need is then asked of the ecwhost that
// is run, at run time.
const InputCase kInputCases[] = {
    {"Bilevel", "bits.pbm", netpbm("P4\n37 21\n", 5, '\x55'), false, ""},
    {"PamWithAlpha", "rgba.pam",
     netpbm("P7\nWIDTH 37\nHEIGHT 21\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", 37 * 4, '\x40'), true, ""},
    {"PlainGrey", "p2.pgm", pnm(true, Content::grey), false, ""},
    {"PlainColour", "p3.ppm", pnm(true, Content::colour), false, ""},
    {"BinaryGrey", "p5.pgm", pnm(false, Content::grey), false, ""},
#if IMAGEFILES_HAVE_PNG
    {"PngRgba", "rgba.png",
     [](const std::string& path) { fixtures::writePng(path, {6, 8}, Content::colour, true); }, true, "PNG"},
    {"PngPalette", "palette.png",
     [](const std::string& path) { fixtures::writePng(path, {3, 8}, Content::palette, false); }, false, "PNG"},
    {"PngGrey16", "grey.png",
     [](const std::string& path) { fixtures::writePng(path, {0, 16}, Content::grey, false); }, false, "PNG"},
#endif
#if IMAGEFILES_HAVE_JPEG
    {"JpegCmyk", "cmyk.jpg",
     [](const std::string& path) { fixtures::writeJpeg(path, fixtures::JpegInk::adobeCmyk, Content::colour); },
     false, "JPEG"},
    {"JpegGrey", "grey.jpg",
     [](const std::string& path) { fixtures::writeJpeg(path, fixtures::JpegInk::grey, Content::grey); }, false,
     "JPEG"},
#endif
#if IMAGEFILES_HAVE_TIFF
    {"TiffTiledAlpha", "tiled.tif",
     [](const std::string& path) {
         fixtures::writeTiff(path, {PHOTOMETRIC_RGB, 8, EXTRASAMPLE_UNASSALPHA, true}, Content::colour);
     },
     true, "TIFF"},
    {"TiffCmyk16", "cmyk16.tif",
     [](const std::string& path) { fixtures::writeTiff(path, {PHOTOMETRIC_SEPARATED, 16}, Content::colour); }, false,
     "TIFF"},
    {"TiffPalette", "palette.tif",
     [](const std::string& path) { fixtures::writeTiff(path, {PHOTOMETRIC_PALETTE}, Content::palette); }, false,
     "TIFF"},
    {"TiffFloat", "float.tif",
     [](const std::string& path) {
         // Written with libtiff right here: one sample per pixel, 32 bits, marked as floating
         // point. Without the sample format tag a reader would take the 32 bits for an unsigned
         // integer.
         TIFF* tiff = TIFFOpen(path.c_str(), "w");
         TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, fixtures::kWidth);
         TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, fixtures::kHeight);
         TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
         TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 32);
         TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
         TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
         // One float for each of the 37 pixels, which is the 148 bytes libtiff takes for a
         // scanline of this layout. The value 0.5 lies midway between black and white.
         std::vector<float> line(fixtures::kWidth, 0.5f);
         for (uint32_t y = 0; y < fixtures::kHeight; ++y) TIFFWriteScanline(tiff, line.data(), y, 0);
         // Closing writes out the directory and what is still buffered, so it has to happen before
         // the command reads the file.
         TIFFClose(tiff);
     },
     false, "TIFF"},
#endif
};
INSTANTIATE_TEST_SUITE_P(Inputs, Input, testing::ValuesIn(kInputCases),
                         nameOf<InputCase>);

// Whole, in stripes, bottom-up and reduced: the pixels come back as they went.
TEST(RoundTrip, WholeStripesBottomUpAndReduced) {
    CaseFolder folder;
    Ppm original = parsePpm(readText(folder / "g.ppm"));
    // The whole load is the reference for the stripes below, which have to equal it byte for byte.
    // Against the original only closeness can be asked, since g.ecw was saved with loss.
    ASSERT_EQ(runIn(folder.path(), {"load", "g.ecw", "whole.ppm"}).status, 0);
    std::string whole = readText(folder / "whole.ppm");
    EXPECT_LE(meanDifference(parsePpm(whole), original), 3);
    // At full size a stripe is the same rows of the file, so the runs add up exactly.
    for (const char* rows : {"64", "50", "1000"}) {
        // The three sizes cover an even split of 192 rows (3 runs of 64), an uneven one (50, 50,
        // 50 and 42) and a stripe larger than the image, which leaves a single run. s.ppm is
        // replaced each time.
        ASSERT_EQ(runIn(folder.path(), {"load", "g.ecw", "s.ppm", "--stripes", rows}).status, 0);
        EXPECT_EQ(readText(folder / "s.ppm"), whole) << "stripes of " << rows << " rows";
    }
    ASSERT_EQ(runIn(folder.path(), {"save", "g.ppm", "b.ecw", "--bottom-up"}).status, 0);
    ASSERT_EQ(runIn(folder.path(), {"load", "b.ecw", "b.ppm"}).status, 0);
    // Passing rows in the other order must not turn the picture over. An upside-down gradient
    // would lie far from the original, so the small tolerance catches it.
    EXPECT_LE(meanDifference(parsePpm(readText(folder / "b.ppm")), original), 3);
    // The reduced image has 96 rows, so stripes of 40 make runs of 40, 40 and 16. The result is
    // compared with half.ppm, a gradient drawn at 128 x 96 and not a reduction of g.ppm, hence the
    // wider tolerance.
    Outcome reduced = runIn(folder.path(), {"load", "g.ecw", "r.ppm", "-s", "50%", "--stripes", "40"});
    ASSERT_EQ(reduced.status, 0) << transcript(reduced);
    EXPECT_NE(reduced.out.find("128 x 96"), std::string::npos) << transcript(reduced);
    EXPECT_LE(meanDifference(parsePpm(readText(folder / "r.ppm")), parsePpm(readText(folder / "half.ppm"))), 6);
}

// Either block coder, asked for by name or as the fast mode, gives a file that loads;
// the high-throughput one is another file. A build without it says so and writes none.
TEST(RoundTrip, EitherBlockCoderGivesAFileThatLoads) {
    CaseFolder folder;
    const Ppm original = parsePpm(readText(folder / "g.ppm"));
#ifdef _WIN32
    const bool haveHighThroughput = false;
#else
    const bool haveHighThroughput = true;
#endif
    const std::vector<std::vector<std::string>> choices = {{"--coder", "classic"}, {"--coder", "ht"}, {"--fast"}};
    for (const std::vector<std::string>& choice : choices) {
        // Looks at the last word of the choice: "classic" gives false, "ht" and "--fast" give
        // true. The fast mode is thereby held to what is expected of the high-throughput coder.
        const bool ht = choice.back() != "classic";
        std::vector<std::string> save = {"save", "g.ppm", "c.ecw"};
        save.insert(save.end(), choice.begin(), choice.end());
        // Clears the file of the round before. Otherwise the check that a refused save wrote
        // nothing would find the old one. Removing a file that is not there is no error.
        fs::remove(folder / "c.ecw");
        Outcome saved = runIn(folder.path(), save);
        if (ht && !haveHighThroughput) {
            EXPECT_EQ(saved.status, 2) << transcript(saved);
            EXPECT_NE(saved.err.find("has no high-throughput coder"), std::string::npos) << transcript(saved);
            EXPECT_FALSE(fs::exists(folder / "c.ecw"));
            continue;
        }
        ASSERT_EQ(saved.status, 0) << transcript(saved);
        ASSERT_EQ(runIn(folder.path(), {"load", "c.ecw", "c.ppm"}).status, 0);
        EXPECT_LE(meanDifference(parsePpm(readText(folder / "c.ppm")), original), 3) << choice.back();
        // g.ecw was saved without options, so equality for "classic" says two things: it is the
        // default coder, and the same input gives the same bytes again. For the other two choices
        // the files have to differ.
        EXPECT_EQ(readText(folder / "c.ecw") == readText(folder / "g.ecw"), !ht) << choice.back();
    }
}

TEST(Output, ReadOnlyDestinationIsRefusedAndKept) {
    CaseFolder folder;
    // Takes away the three write permissions and leaves the others, so the file can still be read
    // back for the comparison below.
    fs::permissions(folder / "kept.ppm", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    Outcome outcome = runIn(folder.path(), {"load", "g.ecw", "kept.ppm"});
    EXPECT_EQ(outcome.status, 2) << transcript(outcome);
    EXPECT_NE(outcome.err.find("kept.ppm: is read-only: Permission denied"), std::string::npos) << transcript(outcome);
    EXPECT_EQ(readText(folder / "kept.ppm"), "keep");
    EXPECT_TRUE(folder.added().empty());
    // Gives the permission back so that the folder can be cleared away; Windows does not delete a
    // read-only file. The checks above are EXPECT and not ASSERT, so a failed one still lets the
    // test get here.
    fs::permissions(folder / "kept.ppm", fs::perms::owner_write, fs::perm_options::add);
}

TEST(Output, FailedLoadKeepsTheOlderFile) {
    CaseFolder folder;
    // The failure comes from the filter (status 1), after the output's name was accepted. This is
    // the point where a host that had opened the destination for writing would already have
    // emptied it.
    EXPECT_EQ(runIn(folder.path(), {"load", "signature-only.ecw", "kept.ppm"}).status, 1);
    EXPECT_EQ(readText(folder / "kept.ppm"), "keep");
    EXPECT_TRUE(folder.added().empty());
}

TEST(Output, ReplacedFileKeepsItsMode) {
    SKIP_UNLESS("modes");
    CaseFolder folder;
    // This is mode 0640. A new file under the common umask of 022 gets 0644, so a replacement that
    // forgot to carry the mode over would show.
    const fs::perms mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    for (const auto& [command, file] : {std::pair{"load", "kept.ppm"}, std::pair{"save", "kept.ecw"}}) {
        writeText(folder / file, "keep");
        fs::permissions(folder / file, mode);
        // The command is a const char*, so it is compared as a std::string; == on the two pointers
        // would compare addresses.
        std::vector<std::string> arguments = command == std::string("load")
                                                 ? std::vector<std::string>{"load", "g.ecw", file}
                                                 : std::vector<std::string>{"save", "g.ppm", file};
        Outcome outcome = runIn(folder.path(), arguments);
        ASSERT_EQ(outcome.status, 0) << transcript(outcome);
        // Makes sure that the file really was replaced. Without it, a run that did nothing would
        // pass the check of the mode.
        EXPECT_NE(readText(folder / file), "keep");
        EXPECT_EQ(fs::status(folder / file).permissions(), mode) << file;
    }
    // kept.ppm came with the fixtures and so does not count as added; kept.ecw was first written
    // in the loop.
    EXPECT_EQ(folder.added(), (std::set<std::string>{"kept.ecw"}));
}

TEST(Output, SymbolicLinkKeepsPointingAtItsTarget) {
    SKIP_UNLESS("symlinks");
    CaseFolder folder;
    fs::create_directory(folder / "real");
    for (const auto& [command, name] : {std::pair{"load", "picture.ppm"}, std::pair{"save", "picture.ecw"}}) {
        writeText(folder / ("real/" + std::string(name)), "old");
        // The target is relative and is resolved from the folder that holds the link, not from the
        // current one, so it leads to real/NAME.
        fs::create_symlink(fs::path("real") / name, folder / name);
        std::vector<std::string> arguments = command == std::string("load")
                                                 ? std::vector<std::string>{"load", "g.ecw", name}
                                                 : std::vector<std::string>{"save", "g.ppm", name};
        Outcome outcome = runIn(folder.path(), arguments);
        ASSERT_EQ(outcome.status, 0) << transcript(outcome);
        // symlink_status looks at the link itself. Plain status would follow it and answer for the
        // file behind it, so a link replaced by an ordinary file could not be told apart that way.
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(folder / name))) << name;
        EXPECT_EQ(fs::read_symlink(folder / name), fs::path("real") / name);
        EXPECT_NE(readText(folder / ("real/" + std::string(name))), "old");
    }
    // The listing of the target's folder has to be exact, so a partial file left beside the target
    // fails the test as well.
    EXPECT_EQ(entriesOf(folder / "real"), (std::set<std::string>{"picture.ecw", "picture.ppm"}));
}

// An output that is the input, by its own name or through a link of either kind, is
// refused before any work, naming both; the input stays as it was.
struct SameFileCase {
    const char* name;
    // Runs before the command and before added() is noted, so what it makes is not mistaken for
    // something the command left behind.
    std::function<void(const CaseFolder&)> prepare;  // links and copies the case needs
    std::vector<std::string> arguments;
    // Names the file that holds the data, not the link to it: in SaveThroughOneLinkBothWays the
    // argument is link.ecw and the file compared is g.ppm.
    const char* input;  // the file that must be left as it was
    // Looked for as plain text and not as a pattern, so its dots need no escaping, unlike those in
    // the command tables.
    const char* message;
    const char* need = "";
};
void PrintTo(const SameFileCase& c, std::ostream* out) { *out << c.name; }

class SameFile : public testing::TestWithParam<SameFileCase> {};

TEST_P(SameFile, IsRefusedAndTheInputKept) {
    const SameFileCase& c = GetParam();
    SKIP_UNLESS(c.need);
    CaseFolder folder;
    c.prepare(folder);
    // Both this set and the bytes of the input are taken between preparing and running, so the
    // comparisons at the end see what the command did and nothing else.
    const std::set<std::string> prepared = folder.added();
    const std::string before = readText(folder / c.input);
    Outcome outcome = runIn(folder.path(), c.arguments);
    EXPECT_EQ(outcome.status, 2) << transcript(outcome);
    EXPECT_NE(outcome.err.find(c.message), std::string::npos) << transcript(outcome);
    EXPECT_EQ(readText(folder / c.input), before);
    EXPECT_EQ(folder.added(), prepared);
}

// copy_file throws if the target exists, so a name that clashes with a fixture ends the case
// instead of silently replacing the fixture's copy.
void copyOf(const CaseFolder& folder, const char* from, const char* to) { fs::copy_file(folder / from, folder / to); }

// The inputs are shaped to get past the checks of names and reach the comparison of files. Loading
// onto g.ecw needs --format, as .ecw names no image format; weird.ecw is a PPM under an ECW name,
// so save takes it both as an image to read and as an output. A hard link has a path of its own,
// which shows that comparing paths would not do.
const SameFileCase kSameFileCases[] = {
    {"LoadOntoItself", [](const CaseFolder&) {}, {"load", "g.ecw", "g.ecw", "--format", "ppm"}, "g.ecw",
     "g.ecw: is the same file as the input g.ecw: writing it would replace the input; name another output"},
    {"LoadOntoAHardLink", [](const CaseFolder& f) { fs::create_hard_link(f / "g.ecw", f / "hard.ppm"); },
     {"load", "g.ecw", "hard.ppm"}, "g.ecw", "hard.ppm: is the same file as the input g.ecw"},
    {"LoadOntoALinkToTheInput", [](const CaseFolder& f) { fs::create_symlink("g.ecw", f / "link.ppm"); },
     {"load", "g.ecw", "link.ppm"}, "g.ecw", "link.ppm: is the same file as the input g.ecw", "symlinks"},
    {"SaveOntoItself", [](const CaseFolder& f) { copyOf(f, "g.ppm", "weird.ecw"); }, {"save", "weird.ecw", "weird.ecw"},
     "weird.ecw", "weird.ecw: is the same file as the input weird.ecw"},
    {"SaveThroughOneLinkBothWays", [](const CaseFolder& f) { fs::create_symlink("g.ppm", f / "link.ecw"); },
     {"save", "link.ecw", "link.ecw"}, "g.ppm", "link.ecw: is the same file as the input link.ecw", "symlinks"},
    {"SaveOntoALinkToTheInput", [](const CaseFolder& f) { fs::create_symlink("g.ppm", f / "link.ecw"); },
     {"save", "g.ppm", "link.ecw"}, "g.ppm", "link.ecw: is the same file as the input g.ppm", "symlinks"},
    {"SaveFromALinkOntoTheFile", [](const CaseFolder& f) {
         copyOf(f, "g.ppm", "real.ecw");
         fs::create_symlink("real.ecw", f / "in.ppm");
     },
     {"save", "in.ppm", "real.ecw"}, "real.ecw", "real.ecw: is the same file as the input in.ppm", "symlinks"},
};
INSTANTIATE_TEST_SUITE_P(Output, SameFile, testing::ValuesIn(kSameFileCases), nameOf<SameFileCase>);

#ifndef _WIN32
// The kernel's rule for links in a sticky folder writable by all (/tmp): followed only
// when the caller or the folder's owner owns the link. Owners other than the caller
// take root to set up; elsewhere these cases are skipped.
struct SharedLinkCase {
    // The two owners are varied separately, and the table holds all four combinations with the
    // answer expected for each.
    const char* name;
    bool linkOwnedByOther;
    bool folderOwnedByOther;
    bool followed;
};
void PrintTo(const SharedLinkCase& c, std::ostream* out) { *out << c.name; }

class SharedFolderLink : public testing::TestWithParam<SharedLinkCase> {};

TEST_P(SharedFolderLink, IsFollowedOnlyAsTheKernelWould) {
    const SharedLinkCase& c = GetParam();
    if (::geteuid() != 0) GTEST_SKIP() << "files of another owner need root to make";
    // It only has to differ from the owner of the other files, which is user 0 here because of the
    // check above. No account of that number needs to exist for chown to accept it.
    constexpr uid_t kOther = 65534;
    CaseFolder folder;
    fs::create_directory(folder / "shared");
    fs::create_directory(folder / "private");
    // This is mode 1777, as on /tmp. The private folder stays without the sticky bit, since the
    // rule concerns the folder that holds the link and not the one it leads to.
    fs::permissions(folder / "shared", fs::perms::all | fs::perms::sticky_bit);
    writeText(folder / "private/picture.ppm", "old");
    fs::create_symlink("../private/picture.ppm", folder / "shared/picture.ppm");
    // lchown changes the link itself, where chown would follow it and change the picture instead.
    // The -1 leaves the group as it is.
    ASSERT_EQ(::lchown((folder / "shared/picture.ppm").c_str(), c.linkOwnedByOther ? kOther : ::geteuid(), -1), 0);
    ASSERT_EQ(::chown((folder / "shared").c_str(), c.folderOwnedByOther ? kOther : ::geteuid(), -1), 0);
    Outcome outcome = runIn(folder.path(), {"load", "g.ecw", "shared/picture.ppm"});
    if (c.followed) {
        EXPECT_EQ(outcome.status, 0) << transcript(outcome);
        EXPECT_NE(readText(folder / "private/picture.ppm"), "old");
    } else {
        EXPECT_EQ(outcome.status, 2) << transcript(outcome);
        EXPECT_NE(outcome.err.find("shared/picture.ppm: is a symbolic link in a shared folder"), std::string::npos)
            << transcript(outcome);
        EXPECT_EQ(readText(folder / "private/picture.ppm"), "old");
    }
    // Neither folder may hold anything but the picture or the link to it, whether the link was
    // followed or refused, so a partial file in either place fails the case.
    EXPECT_EQ(entriesOf(folder / "private"), std::set<std::string>{"picture.ppm"});
    EXPECT_EQ(entriesOf(folder / "shared"), std::set<std::string>{"picture.ppm"});
}

// The link is followed unless another user owns it and that user does not own the folder: only the
// first row has a foreign link in the caller's own folder.
const SharedLinkCase kSharedLinkCases[] = {
    {"PlantedByAnother", true, false, false},
    {"OwnedByTheCaller", false, false, true},
    {"OwnedByTheFoldersOwner", true, true, true},
    {"CallersInAnothersFolder", false, true, true},
};
INSTANTIATE_TEST_SUITE_P(Links, SharedFolderLink, testing::ValuesIn(kSharedLinkCases), nameOf<SharedLinkCase>);
#endif

TEST(Output, StandardOutputTakesTheImage) {
    CaseFolder folder;
    Outcome outcome = runIn(folder.path(), {"load", "g.ecw", "-"});
    ASSERT_EQ(outcome.status, 0) << transcript(outcome);
    // The captured output is parsed as a PPM from its first byte, so a message printed in front of
    // the image would break it. That is why the success line is looked for on standard error.
    EXPECT_LE(meanDifference(parsePpm(outcome.out), parsePpm(readText(folder / "g.ppm"))), 3);
    EXPECT_NE(outcome.err.find("into standard output (PNM)"), std::string::npos) << transcript(outcome);
    EXPECT_TRUE(folder.added().empty());
    if (builtIn("PNG")) {
        Outcome png = runIn(folder.path(), {"load", "g.ecw", "-", "--format", "png"});
        ASSERT_EQ(png.status, 0) << transcript(png);
        // Four bytes: 0x89 and the letters PNG, with which every PNG file starts. The hex escape
        // ends at the P because P is no hex digit.
        EXPECT_EQ(png.out.substr(0, 4), "\x89PNG");
    }
}

#ifndef _WIN32
// A device, standard output named as a file, or a named pipe is written directly: no
// partial file is made beside it, and the success line goes to standard error.
struct DirectOutputCase {
    const char* name;
    std::vector<std::string> arguments;
    // Its length also sets how much of the output is compared. With "" the comparison is of two
    // empty strings and passes whatever was written, so the /dev/null cases rest on the status and
    // the messages.
    const char* magic;   // how what is written begins; "" for nothing seen
    bool fromPipe;       // read back through pipe.out, a named pipe in the case's folder
    const char* need = "";
};
void PrintTo(const DirectOutputCase& c, std::ostream* out) { *out << c.name; }

class DirectOutput : public testing::TestWithParam<DirectOutputCase> {};

TEST_P(DirectOutput, IsWrittenWithoutAPartialFile) {
    const DirectOutputCase& c = GetParam();
    SKIP_UNLESS(c.need);
    CaseFolder folder;
    std::string fromPipe;
    std::thread reader;
    if (c.fromPipe) {
        // Asserted before the thread starts. Leaving the function with a std::thread still
        // joinable would end the whole test program.
        ASSERT_EQ(mkfifo((folder / "pipe.out").c_str(), 0600), 0);
        // The reader has to run beside the command, since opening a named pipe for writing waits
        // until somebody opens it for reading. It collects what arrives until the writer closes
        // its end.
        reader = std::thread([&] { fromPipe = readText(folder / "pipe.out"); });
    }
    Outcome outcome = runIn(folder.path(), c.arguments);
    if (reader.joinable()) {
        // A host that never opened the pipe leaves the reader waiting: a writer that
        // comes and goes at once ends its wait.
        int release = open((folder / "pipe.out").c_str(), O_WRONLY | O_NONBLOCK);
        // Without a reader at the other end a non-blocking open for writing fails, which is the
        // usual case here as the reader is already done. Then there is nothing to close.
        if (release >= 0) close(release);
        // Joined before the first assertion that could leave the test, and before fromPipe is
        // read, since the thread writes to it until then.
        reader.join();
    }
    ASSERT_EQ(outcome.status, 0) << transcript(outcome);
    const std::string written = c.fromPipe ? fromPipe : outcome.out;
    EXPECT_EQ(written.substr(0, std::strlen(c.magic)), c.magic) << transcript(outcome);
    if (std::string(c.magic) == "P6") {
        EXPECT_LE(meanDifference(parsePpm(written), parsePpm(readText(folder / "g.ppm"))), 3);
    }
    // arguments[2] is the output as it was given on the command line, so a new case has to keep
    // the order load, file, output.
    EXPECT_NE(outcome.err.find("loaded g.ecw: 256 x 192 into " + c.arguments[2]), std::string::npos)
        << transcript(outcome);
    EXPECT_EQ(folder.added(), c.fromPipe ? std::set<std::string>{"pipe.out"} : std::set<std::string>{});
}

// "II*" is how a little-endian TIFF starts. The fourth byte of such a file is zero and could not
// be part of a C string, so three are compared.
const DirectOutputCase kDirectOutputCases[] = {
    {"DevNull", {"load", "g.ecw", "/dev/null"}, "", false},
    {"DevStdout", {"load", "g.ecw", "/dev/stdout"}, "P6", false},
    {"DevStdoutAsTiff", {"load", "g.ecw", "/dev/stdout", "--format", "tiff"}, "II*", false, "TIFF"},
    {"DevNullAsTiff", {"load", "g.ecw", "/dev/null", "--format", "tiff"}, "", false, "TIFF"},
    {"NamedPipe", {"load", "g.ecw", "pipe.out", "--format", "ppm"}, "P6", true},
};
INSTANTIATE_TEST_SUITE_P(Output, DirectOutput, testing::ValuesIn(kDirectOutputCases), nameOf<DirectOutputCase>);
#endif

TEST(Input, StandardInputGivesTheImage) {
    CaseFolder folder;
    std::vector<std::string> inputs{"g.ppm"};
    if (builtIn("PNG")) inputs.push_back("g.png");
    for (const std::string& input : inputs) {
        Request request;
        // The file is fed to the command's standard input, while the command line says just "-".
        // The host has no name to go by and has to tell PPM from PNG by the content.
        request.input = folder / input;
        Outcome outcome = runIn(folder.path(), {"save", "-", "in.ecw"}, request);
        ASSERT_EQ(outcome.status, 0) << input << "\n" << transcript(outcome);
        ASSERT_EQ(runIn(folder.path(), {"load", "in.ecw", "in.ppm"}).status, 0);
        // The limit is 4 where a single save allows 3, because g.png was made from g.ecw and is
        // coded a second time here.
        EXPECT_LE(meanDifference(parsePpm(readText(folder / "in.ppm")), parsePpm(readText(folder / "g.ppm"))), 4)
            << input;
    }
}

TEST(Output, UnusableTemporaryFolderIsToldBeforeTheFilter) {
    CaseFolder folder;
    Request request;
    std::string missingFolder = (folder / "no-such-folder").string();
    // Sets the variables of both kinds of system, TMPDIR for POSIX and TMP and TEMP for Windows,
    // so that none of them still leads to a usable folder.
    request.environment = {{"TMPDIR", missingFolder}, {"TMP", missingFolder}, {"TEMP", missingFolder}};
    Outcome outcome = runIn(folder.path(), {"save", "g.ppm", "o.ecw"}, request);
    EXPECT_EQ(outcome.status, 2) << transcript(outcome);
    EXPECT_TRUE(std::regex_search(outcome.err, std::regex("the temporary folder .*no-such-folder.* cannot be used")))
        << transcript(outcome);
    EXPECT_TRUE(folder.added().empty());
}

// TIFF to a pipe is put together in a spool in the temporary folder: one that cannot
// be used is told before any decoding, naming it; a usable one is left empty.
struct SpoolFolderCase {
    const char* name;
    // Joined to the case's folder. It may be the folder made for the test, a name that does not
    // exist, or kept.ppm, which exists but is a file.
    const char* folder;  // the temporary folder, in the case's folder: "spool" is one
    int status;
    const char* pattern;
};
void PrintTo(const SpoolFolderCase& c, std::ostream* out) { *out << c.name; }

class SpoolFolder : public testing::TestWithParam<SpoolFolderCase> {};

TEST_P(SpoolFolder, IsTheTemporaryFolder) {
    const SpoolFolderCase& c = GetParam();
    SKIP_UNLESS("TIFF");
    CaseFolder folder;
    fs::create_directory(folder / "spool");
    const std::string temporary = (folder / c.folder).string();
    Request request;
    request.environment = {{"TMPDIR", temporary}, {"TMP", temporary}, {"TEMP", temporary}};
    // Progress is asked for on purpose. The patterns of the failing cases hold the single error
    // line to the end of the output, so a step printed beforehand, a sign that decoding had begun,
    // would show.
    Outcome outcome = runIn(folder.path(), {"load", "g.ecw", "-", "--format", "tiff", "--progress"}, request);
    EXPECT_EQ(outcome.status, c.status) << transcript(outcome);
    EXPECT_TRUE(std::regex_search(outcome.err, std::regex(c.pattern))) << "no /" << c.pattern << "/ in\n" << transcript(outcome);
    // On failure not one byte may have reached standard output; on success it starts as a TIFF.
    // Taking substr of an empty string from 0 is allowed and gives an empty one.
    EXPECT_EQ(outcome.out.substr(0, 3), c.status == 0 ? "II*" : "");
    EXPECT_TRUE(entriesOf(folder / "spool").empty());
}

const SpoolFolderCase kSpoolFolderCases[] = {
    {"Usable", "spool", 0, "into standard output \\(TIFF\\)"},
    {"Missing", "no-such-folder", 2, "^ecwhost: the temporary folder .*no-such-folder.* cannot be used: [^\n]+\n$"},
    {"AFile", "kept.ppm", 2, "^ecwhost: the temporary folder .*kept\\.ppm.* cannot be used: [^\n]+\n$"},
};
INSTANTIATE_TEST_SUITE_P(Output, SpoolFolder, testing::ValuesIn(kSpoolFolderCases), nameOf<SpoolFolderCase>);

#ifndef _WIN32
// The filter names its working files in 260 bytes: a temporary folder too long for them
// is told before the save, naming its length and the room. The temporary names are
// held at four hex digits, their longest, so that the longest folder is the limit's own.
struct FolderLengthCase {
    const char* name;
    // The length of the whole path, not of the last name in it. 228 and 229 lie on either side of
    // the limit: of the 260 bytes the message speaks of, 32 are kept for what follows the folder.
    size_t bytes;
    int status;
    const char* pattern;
};
void PrintTo(const FolderLengthCase& c, std::ostream* out) { *out << c.name; }

class TemporaryFolderLength : public testing::TestWithParam<FolderLengthCase> {};

TEST_P(TemporaryFolderLength, IsToldWhenTheFiltersNamesCannotFit) {
    const FolderLengthCase& c = GetParam();
    CaseFolder folder;
    const std::string base = folder.path().string() + "/";
    // At least one letter has to be added to the base, so a base of equal length is too long as
    // well. Where the system's own temporary path is that long, the case cannot be set up.
    if (base.size() >= c.bytes) GTEST_SKIP() << "the scratch folder is longer than " << c.bytes << " bytes";
    // Pads the path with one long name: a base of 40 bytes and a wanted length of 228 need 188
    // letters. File systems commonly allow 255 bytes in one name, so the case of 269 needs a base
    // of at least 14.
    const std::string temporary = base + std::string(c.bytes - base.size(), 't');
    fs::create_directory(temporary);
    Request request;
    request.environment = {{"TMPDIR", temporary}, {"WIN32_TEMP_NAME_CLOCK", "FFF0"}};
    Outcome outcome = runIn(folder.path(), {"save", "g.ppm", "o.ecw"}, request);
    EXPECT_EQ(outcome.status, c.status) << transcript(outcome);
    EXPECT_TRUE(std::regex_search(outcome.out + outcome.err, std::regex(c.pattern))) << "no /" << c.pattern << "/ in\n" << transcript(outcome);
    EXPECT_TRUE(entriesOf(temporary).empty());
}

const FolderLengthCase kFolderLengthCases[] = {
    {"Longest", 228, 0, "^saved o\\.ecw"},
    {"OneByteTooLong", 229, 2,
     "^ecwhost: the temporary folder /[^\n]* \\(TMPDIR\\) is 229 bytes long: the filter names its working files in "
     "at most 260 bytes, which leaves 228 for the temporary folder; name a shorter one\n$"},
    {"PastThePathLimit", 269, 2, "\\(TMPDIR\\) is 269 bytes long: "},
};
INSTANTIATE_TEST_SUITE_P(Output, TemporaryFolderLength, testing::ValuesIn(kFolderLengthCases), nameOf<FolderLengthCase>);
#endif

// Progress: none on a pipe unless asked for, then one line without carriage returns.
TEST(Progress, QuietOnAPipeAndOneCleanLineWhenForced) {
    CaseFolder folder;
    Outcome plain = runIn(folder.path(), {"load", "g.ecw", "o.ppm"});
    // The streams are compared whole and not searched, so any stray byte on either of them fails
    // the test.
    EXPECT_EQ(plain.err, "");
    EXPECT_EQ(plain.out, "loaded g.ecw: 256 x 192 into o.ppm (PNM)\n");
    const std::string steps = ": 0% 10% 20% 30% 40% 50% 60% 70% 80% 90% 100%\n";
    Outcome loading = runIn(folder.path(), {"load", "g.ecw", "o.ppm", "--progress"});
    // Equality with this one line also rules out carriage returns, repeated steps and skipped
    // ones. A load is announced by its input and a save by its output.
    EXPECT_EQ(loading.err, "loading g.ecw" + steps);
    Outcome saving = runIn(folder.path(), {"save", "g.ppm", "o.ecw", "-p"});
    EXPECT_EQ(saving.err, "saving o.ecw" + steps);
    Outcome quiet = runIn(folder.path(), {"save", "g.ppm", "o.ecw", "-q"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out + quiet.err, "");
}

// What abort() ends a program with: SIGABRT, or the C runtime's 3 on Windows.
#ifdef _WIN32
constexpr int kAbortStatus = 3;
#else
// Follows the shell's way of reporting a program ended by a signal. SIGABRT is 6 on Linux, which
// gives 134.
constexpr int kAbortStatus = 128 + SIGABRT;
#endif

// A filter that breaks the host's rules on purpose (rogue_filter.cpp), caught by the host.
struct RogueCase {
    // Becomes the stem of the file named on the command line. The ECW files of all cases hold the
    // same single byte, so the name is what tells the rogue filter which rule to break.
    const char* name;
    const char* command;
    int status;
    const char* pattern;
};
void PrintTo(const RogueCase& c, std::ostream* out) { *out << c.name; }

class Rogue : public testing::TestWithParam<RogueCase> {};

TEST_P(Rogue, IsCaughtByTheHost) {
    const RogueCase& c = GetParam();
    CaseFolder folder;
    // One byte is enough, but an empty file would not do: the host refuses that itself before it
    // calls a filter.
    writeText(folder / (std::string(c.name) + ".ecw"), "x");
    // The command runs inside the case's folder, so the library is named by the folder of this
    // test program and not by a path relative to the current one.
    std::string filter = (subprocess::folderOfThisProgram() / ROGUE_FILTER_FILE).string();
    std::vector<std::string> arguments{c.command, std::string(c.name) + ".ecw"};
    // A save reads g.ppm, so here the case's name goes into the output instead. The output is not
    // added to the expected files, since both save cases fail and should leave none.
    if (c.command == std::string("save")) arguments = {"save", "g.ppm", std::string(c.name) + ".out.ecw"};
    else if (c.command == std::string("load")) arguments.push_back("out.ppm");
    arguments.insert(arguments.end(), {"--filter", filter});
    Outcome outcome = runIn(folder.path(), arguments);
    EXPECT_EQ(outcome.status, c.status) << transcript(outcome);
    EXPECT_TRUE(std::regex_search(outcome.err + outcome.out, std::regex(c.pattern))) << transcript(outcome);
    std::set<std::string> expected{std::string(c.name) + ".ecw"};
    // Status 0 occurs in this table only for a load, so out.ppm is the one output that can be
    // expected. For every other status the folder may hold just the file made above.
    if (c.status == 0) expected.insert("out.ppm");
    EXPECT_EQ(folder.added(), expected);
}

// Besides 1 for a failed call, 3 reports memory that the filter did not give back and 2 a file
// that changed under the host. The aborting cases have an empty pattern, which matches anything:
// there the status and the clean folder are what is checked.
const RogueCase kRogueCases[] = {
    {"leak", "info", 3, "FILTER_ERR_FORMAT[\\s\\S]*1 host memory block\\(s\\) left outstanding[\\s\\S]*64 bytes from rogue_filter"},
    {"twice", "load", 1, "fltLoad delivered row 0 twice"},
    {"short", "load", 1, "fltLoad delivered 3 of 4 rows"},
    {"outside", "load", 1, "fltLoad delivered row 4, outside rows 0 to 3"},
    {"fine", "load", 0, "loaded fine.ecw: 8 x 4"},
    {"changing", "load", 2, "changing.ecw: the file changed while it was read"},
    {"compress", "save", 1, "out.ecw: fltSave failed with FILTER_ERR_COMPRESS"},
    // A library that aborts leaves no partial output under the destination's folder name.
    {"abortLoading", "load", kAbortStatus, ""},
    {"abortSaving", "save", kAbortStatus, ""},
};
INSTANTIATE_TEST_SUITE_P(Filters, Rogue, testing::ValuesIn(kRogueCases),
                         nameOf<RogueCase>);

// SIGINT or SIGTERM once a long job is under way: the filter unwinds, the program
// ends with 128 + the signal, and nothing of the run is left in the folder or in
// the temporary folder; a file that was at the destination stays as it was.
enum class LongInput { ppm, interlacedPng, ecw };

struct InterruptCase {
    const char* name;
    LongInput input;  // an ECW file is loaded, an image saved
    int signal;
    // The leading space belongs to the text: progress is printed as steps with a space before
    // each, so " 10%" matches that step and not the end of another number.
    const char* when;        // the progress text after which the signal goes
    // A spooled save uses " 40%" here, since spooling makes up the first 30% and the signal goes
    // at 10%: reaching 40% would mean that it carried on into coding. The streamed jobs use "
    // 100%".
    const char* notReached;  // where the job's part would end had it not been stopped
    bool destinationExists;
    int times = 1;           // a second signal ends the program at once, after its clean-up
    // Null leaves the option out. The one case that sets it asks for the whole image, so that the
    // job stays long enough for the signal to arrive in time.
    const char* window = nullptr;  // --window of a load
};
void PrintTo(const InterruptCase& c, std::ostream* out) { *out << c.name; }

class Interrupt : public testing::TestWithParam<InterruptCase> {};

// What the program says of each signal it was ended by.
std::string wordsFor(int signal) {
#ifndef _WIN32
    // Windows does not define these two signals, so the lines that use them are left out there, as
    // are the cases that send them.
    if (signal == SIGHUP) return "hung up";
    if (signal == SIGQUIT) return "quit";
#endif
    return signal == SIGINT ? "interrupted" : "terminated";
}

TEST_P(Interrupt, LeavesNothingBehind) {
    const InterruptCase& c = GetParam();
    SKIP_UNLESS("signals");
    CaseFolder folder;
    // Separate from the case's folder, so that what was left of the working files can be told from
    // what was left at the destination.
    scratch::TempDir temporary;
    const bool save = c.input != LongInput::ecw;
    // A second need, checked apart from the first: only the cases with the interlaced PNG depend
    // on that format.
    if (c.input == LongInput::interlacedPng) SKIP_UNLESS("PNG");
    const std::string destination = save ? "out.ecw" : "out.ppm";
    if (c.destinationExists) writeText(folder / destination, "keep");
    Request request;
    request.environment = {{"TMPDIR", temporary.path().string()}};
    request.signal = c.signal;
    request.signalAfter = c.when;
    request.signalTimes = c.times;
    Fixtures& fixtures = Fixtures::get();
    // The long files are named by their full path and read where they are, as CaseFolder leaves
    // files of that size out. The first case of each kind makes its file here, before the command
    // and its progress start.
    const fs::path input = c.input == LongInput::ppm   ? fixtures.longImage()
                           : c.input == LongInput::ecw ? fixtures.longEcw()
                                                       : fixtures.longInterlacedPng();
    std::vector<std::string> arguments{save ? "save" : "load", input.string(), destination, "--progress"};
    if (c.window != nullptr) arguments.insert(arguments.end(), {"--window", c.window});
    Outcome outcome = runIn(folder.path(), arguments, request);
    // Checked first, because without it the rest would prove nothing: a job that ended before the
    // awaited text appeared was never interrupted.
    ASSERT_TRUE(outcome.signalSent) << transcript(outcome);
    EXPECT_EQ(outcome.status, 128 + c.signal) << transcript(outcome);
    // With two signals the program may end before it has told of the first, so the words are asked
    // for only after a single one.
    if (c.times == 1) {
        EXPECT_NE(outcome.err.find("ecwhost: " + wordsFor(c.signal) + "\n"), std::string::npos)
            << transcript(outcome);
    }
    EXPECT_EQ(outcome.err.find(c.notReached), std::string::npos) << "the job went on\n" << transcript(outcome);
    // "outstanding" is the word of the host's report on memory that the filter did not return, as
    // in the leak case of the rogue filter. Its absence shows that the filter got to release what
    // it held.
    EXPECT_EQ(outcome.err.find("outstanding"), std::string::npos) << "the filter did not unwind\n" << transcript(outcome);
    EXPECT_TRUE(entriesOf(temporary.path()).empty());
    if (c.destinationExists) {
        EXPECT_EQ(readText(folder / destination), "keep");
    }
    EXPECT_EQ(folder.added(), c.destinationExists ? std::set<std::string>{destination} : std::set<std::string>{});
}

// Reading, coding and writing overlap: a streamed job is stopped wherever it is. A
// spooled save is stopped while it spools (its first 30%).
const InterruptCase kInterruptCases[] = {
    {"LoadInt", LongInput::ecw, SIGINT, " 10%", " 100%", false},
    {"LoadTermKeepsTheOlderFile", LongInput::ecw, SIGTERM, " 10%", " 100%", true},
    {"SaveStreamedTerm", LongInput::ppm, SIGTERM, " 10%", " 100%", false},
    {"SaveStreamedIntKeepsTheOlderFile", LongInput::ppm, SIGINT, " 50%", " 100%", true},
    {"SaveSpoolingInt", LongInput::interlacedPng, SIGINT, " 10%", " 40%", false},
    {"SaveIntTwice", LongInput::ppm, SIGINT, " 10%", " 100%", false, 2},
    {"SaveTermTwiceKeepsTheOlderFile", LongInput::ppm, SIGTERM, " 50%", " 100%", true, 2},
    {"LoadIntTwice", LongInput::ecw, SIGINT, " 10%", " 100%", false, 2},
    {"LoadWindowTermKeepsTheOlderFile", LongInput::ecw, SIGTERM, " 10%", " 100%", true, 1, "0,0,6000,4500"},
#ifndef _WIN32
    // A closed terminal or session, and Ctrl-\ (twice it would dump core, so once).
    {"LoadHupKeepsTheOlderFile", LongInput::ecw, SIGHUP, " 10%", " 100%", true},
    {"SaveStreamedHupTwice", LongInput::ppm, SIGHUP, " 10%", " 100%", false, 2},
    {"SaveSpoolingHup", LongInput::interlacedPng, SIGHUP, " 10%", " 40%", false},
    {"LoadQuit", LongInput::ecw, SIGQUIT, " 10%", " 100%", false},
    {"SaveStreamedQuitKeepsTheOlderFile", LongInput::ppm, SIGQUIT, " 50%", " 100%", true},
#endif
};
INSTANTIATE_TEST_SUITE_P(Signals, Interrupt, testing::ValuesIn(kInterruptCases),
                         nameOf<InterruptCase>);

// A named pipe is refused at once, not waited on: the filter opens the file by name,
// twice. Should the host wait in open(), a writer comes after a few seconds so that the
// test fails instead of hanging.
TEST(Input, NamedPipeIsRefusedWithoutWaiting) {
#ifdef _WIN32
    GTEST_SKIP() << "no named pipes in the file system on Windows";
#else
    CaseFolder folder;
    const fs::path pipe = folder / "pipe.ecw";
    // Nobody holds the other end, so a plain open of this pipe for reading would wait for a writer
    // without limit.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    // Read by the writer thread while the test sets it, hence atomic.
    std::atomic<bool> done{false};
    std::thread writer([&] {
        // Gives the host 50 times 100 ms, five seconds, to answer by itself, and looks at the flag
        // every tenth so that a passing test is not held up.
        for (int tenth = 0; tenth < 50 && !done; ++tenth) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Repeats until the test is done, because a host that waits may do so more than once:
        // there are two commands, and each may open the file twice. Every open and close ends one
        // such wait. With no reader there the open fails and is tried again 50 ms later.
        while (!done) {
            int handle = open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
            if (handle >= 0) close(handle);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"info", "pipe.ecw"}, std::vector<std::string>{"load", "pipe.ecw", "o.ppm"}}) {
        Outcome outcome = runIn(folder.path(), arguments);
        // Checks in this loop are EXPECT, so the test always goes on to set the flag and join the
        // thread. An early return would destroy a joinable thread and end the program.
        EXPECT_EQ(outcome.status, 2) << transcript(outcome);
        EXPECT_NE(outcome.err.find("pipe.ecw: is a named pipe (FIFO), not a regular file"), std::string::npos)
            << transcript(outcome);
    }
    done = true;
    writer.join();
    EXPECT_EQ(folder.added(), std::set<std::string>{"pipe.ecw"});
#endif
}

// The output controls: a JPEG's quality changes its size, each TIFF compression is what
// libtiff reads back, with the pixels unchanged.
TEST(OutputControls, JpegQualityChangesTheSize) {
    SKIP_UNLESS("JPEG");
    CaseFolder folder;
    std::vector<uintmax_t> sizes;
    for (const char* quality : {"30", "", "95"}) {
        std::vector<std::string> arguments{"load", "g.ecw", std::string("q") + quality + ".jpg"};
        // The empty string stands for leaving the option out, which writes q.jpg at the default
        // quality between q30.jpg and q95.jpg.
        if (*quality != '\0') arguments.insert(arguments.end(), {"--quality", quality});
        Outcome outcome = runIn(folder.path(), arguments);
        ASSERT_EQ(outcome.status, 0) << transcript(outcome);
        // The option is appended behind the operands, so index 2 is still the output's name.
        sizes.push_back(fs::file_size(folder / arguments[2]));
    }
    EXPECT_LT(sizes[0], sizes[1]);  // 30 below the default 75
    EXPECT_LT(sizes[1], sizes[2]);
}

#if IMAGEFILES_HAVE_TIFF
TEST(OutputControls, EachTiffCompressionIsReadBackByLibtiff) {
    SKIP_UNLESS("TIFF");
    CaseFolder folder;
    ASSERT_EQ(runIn(folder.path(), {"load", "g.ecw", "plain.ppm"}).status, 0);
    // The help lists the compressions this build offers, and the loop below looks for zstd in it.
    // The other three are taken for granted.
    const std::string help = runIn(folder.path(), {"load", "--help"}).out;
    const std::pair<const char*, uint16_t> kinds[] = {{"none", COMPRESSION_NONE}, {"lzw", COMPRESSION_LZW},
                                                      {"deflate", COMPRESSION_ADOBE_DEFLATE}, {"zstd", COMPRESSION_ZSTD}};
    for (const auto& [name, code] : kinds) {
        if (std::string(name) == "zstd" && help.find("zstd") == std::string::npos) continue;  // libtiff without it
        const std::string file = std::string(name) + ".tif";
        Outcome outcome = runIn(folder.path(), {"load", "g.ecw", file, "--compression", name});
        ASSERT_EQ(outcome.status, 0) << transcript(outcome);
        TIFF* tiff = TIFFOpen((folder / file).string().c_str(), "r");
        ASSERT_NE(tiff, nullptr) << name;
        // TIFFGetField is variadic and writes through the pointer it is given, so the variable has
        // to be of the tag's own 16-bit type. Zero remains if the tag is missing, and that matches
        // none of the codes.
        uint16_t found = 0;
        TIFFGetField(tiff, TIFFTAG_COMPRESSION, &found);
        TIFFClose(tiff);
        EXPECT_EQ(found, code) << name;
        // A factor of 1 saves without loss, so the pixels read from the TIFF have to come back
        // exactly as in plain.ppm. Both go back to the same load of g.ecw.
        ASSERT_EQ(runIn(folder.path(), {"save", file, "back.ecw", "-f", "1"}).status, 0);
        ASSERT_EQ(runIn(folder.path(), {"load", "back.ecw", "back.ppm"}).status, 0);
        EXPECT_EQ(readText(folder / "back.ppm"), readText(folder / "plain.ppm")) << name;
    }
}

// Each orientation of a TIFF, through a lossless save: what a load gives back is the
// stored image turned as the code says, by mirrors and a transpose written here.
Ppm turned(const Ppm& stored, uint16_t code) {
    // Mirrors left and right: each pixel comes from column width - 1 - x of the same row, so the
    // row A B C becomes C B A.
    auto flop = [](const Ppm& in) {
        Ppm out = in;
        for (uint32_t y = 0; y < in.height; ++y)
            for (uint32_t x = 0; x < in.width; ++x)
                std::copy_n(&in.rgb[(size_t{y} * in.width + (in.width - 1 - x)) * 3], 3, &out.rgb[(size_t{y} * in.width + x) * 3]);
        return out;
    };
    // Mirrors top and bottom by copying whole rows, the last one first.
    auto flip = [](const Ppm& in) {
        Ppm out = in;
        for (uint32_t y = 0; y < in.height; ++y)
            std::copy_n(&in.rgb[size_t{in.height - 1 - y} * in.width * 3], in.width * 3, &out.rgb[size_t{y} * in.width * 3]);
        return out;
    };
    // Swaps rows and columns: the pixel at column x and row y comes from column y and row x. The
    // sides change places, so 200 x 140 becomes 140 x 200, and the index uses each image's own
    // width.
    auto transpose = [](const Ppm& in) {
        Ppm out{in.height, in.width, std::vector<uint8_t>(in.rgb.size())};
        for (uint32_t y = 0; y < out.height; ++y)
            for (uint32_t x = 0; x < out.width; ++x)
                std::copy_n(&in.rgb[(size_t{x} * in.width + y) * 3], 3, &out.rgb[(size_t{y} * out.width + x) * 3]);
        return out;
    };
    // Codes 5 to 8 start with the transpose, so their result has its sides swapped. For a stored
    // row A B, code 6 gives A above B, a quarter turn clockwise, and code 8 gives B above A, a
    // quarter turn the other way. Transposing after a mirror would turn the wrong way.
    switch (code) {
    case 2: return flop(stored);
    case 3: return flip(flop(stored));
    case 4: return flip(stored);
    case 5: return transpose(stored);
    case 6: return flop(transpose(stored));
    case 7: return flop(flip(transpose(stored)));
    case 8: return flip(transpose(stored));
    default: return stored;
    }
}

class Orientation : public testing::TestWithParam<int> {};

TEST_P(Orientation, IsAppliedToTheSavedImage) {
    SKIP_UNLESS("TIFF");
    const uint16_t code = static_cast<uint16_t>(GetParam());
    CaseFolder folder;
    // Wider than high, and not square in tiles, so that a missed transpose shows.
    const uint32_t width = 200, height = 140;
    Ppm stored = parsePpm(gradientPpm(width, height));
    // Changes every seventh byte. Since 7 is no multiple of 3, the changes move through the
    // channels: byte 0 is red, 7 green, 14 blue. This breaks up the smooth gradient, so rows or
    // columns out of place make a difference.
    for (size_t k = 0; k < stored.rgb.size(); k += 7) stored.rgb[k] ^= 0x5A;  // no two pixels alike
    TIFF* tiff = TIFFOpen((folder / "o.tif").string().c_str(), "w");
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, code);
    // The rows are stored as they are; the orientation is just a tag. It is up to the reader to
    // turn the image, and turned() works out the result independently of the host.
    for (uint32_t y = 0; y < height; ++y) TIFFWriteScanline(tiff, &stored.rgb[size_t{y} * width * 3], y, 0);
    TIFFClose(tiff);
    const Ppm expected = turned(stored, code);
    for (bool bottomUp : {false, true}) {
        // Factor 1 keeps the save lossless, so the pixels can be compared exactly. A tolerance
        // could hide a shift by one row or column.
        std::vector<std::string> arguments{"save", "o.tif", "o.ecw", "-f", "1"};
        if (bottomUp) arguments.push_back("--bottom-up");
        Outcome saved = runIn(folder.path(), arguments);
        ASSERT_EQ(saved.status, 0) << transcript(saved);
        // Code 1 is the upright image, for which no remark may appear. The other seven have to
        // name their code.
        EXPECT_EQ(saved.err.find("as its orientation tag (" + std::to_string(code) + ") asks") != std::string::npos,
                  code != 1)
            << transcript(saved);
        ASSERT_EQ(runIn(folder.path(), {"load", "o.ecw", "o.ppm"}).status, 0);
        Ppm loaded = parsePpm(readText(folder / "o.ppm"));
        // The sides are compared besides the pixels, because 200 x 140 and 140 x 200 have equally
        // many bytes and the pixel array alone does not hold its shape.
        EXPECT_EQ(loaded.width, expected.width);
        EXPECT_EQ(loaded.height, expected.height);
        EXPECT_TRUE(loaded.rgb == expected.rgb) << "code " << code << (bottomUp ? ", bottom-up" : "");
    }
}

// The upper end of Range is not included, so this gives the codes 1 to 8 that TIFF defines.
INSTANTIATE_TEST_SUITE_P(Codes, Orientation, testing::Range(1, 9),
                         [](const testing::TestParamInfo<int>& param) { return "code_" + std::to_string(param.param); });

TEST(Input, MultiPageTiffSaysPageOneIsUsed) {
    SKIP_UNLESS("TIFF");
    CaseFolder folder;
    TIFF* tiff = TIFFOpen((folder / "pages.tif").string().c_str(), "w");
    // One row of 128 pixels, reused for every row of both pages. At 128 x 128 the image just
    // reaches the filter's least size, so the save can succeed.
    std::vector<uint8_t> line(128 * 3, 200);
    for (int page = 0; page < 2; ++page) {
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 128);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 128);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        for (uint32_t y = 0; y < 128; ++y) TIFFWriteScanline(tiff, line.data(), y, 0);
        // Ends the page and starts an empty one, which is why the tags are set again inside the
        // loop.
        TIFFWriteDirectory(tiff);
    }
    TIFFClose(tiff);
    Outcome outcome = runIn(folder.path(), {"save", "pages.tif", "pages.ecw"});
    EXPECT_EQ(outcome.status, 0) << transcript(outcome);
    EXPECT_NE(outcome.err.find("ecwhost: pages.tif: it holds 2 pages (images); only page 1 was read\n"), std::string::npos)
        << transcript(outcome);
}
#endif

// info: plain labels for what the codec tells beside the filter's record, and the same
// as one JSON object.
TEST(Info, TellsTheCodecsDetailsInPlainWordsAndAsJson) {
    CaseFolder folder;
    ASSERT_EQ(runIn(folder.path(), {"save", "g.ppm", "lossless.ecw", "-f", "1"}).status, 0);
    Outcome plain = runIn(folder.path(), {"info", "lossless.ecw"});
    ASSERT_EQ(plain.status, 0) << transcript(plain);
    const std::string bytes = std::to_string(fs::file_size(folder / "lossless.ecw"));
    // Values that may change with the codec, such as the ratio and the number of levels, are left
    // open after their label. The last text spans several lines on purpose: it ties the filter's
    // figures to the heading above them.
    for (const std::string& line : std::vector<std::string>{"file: lossless.ecw\n", "format: this system's own ECW container (files of other ECW software are not read)\n",
          "file bytes: " + bytes + "\n", "full size: 256 x 192 pixels\n", "bands: 3 (red, green, blue)\n",
          "lossless: yes", "compression ratio: ", "tiles: 1 (1 across, 1 down; ", "wavelet levels: ",
          "as the filter loads it:\nwidth: 256\nheight: 192\nbits per pixel: 24\n"})
        EXPECT_NE(plain.out.find(line), std::string::npos) << line << "\n" << transcript(plain);
    // The counterpart, saved with the default factor: a program that answered yes for every file
    // would pass the check above.
    Outcome lossy = runIn(folder.path(), {"info", "g.ecw"});
    EXPECT_NE(lossy.out.find("lossless: no"), std::string::npos) << transcript(lossy);

    // Asking for 50% separates the two sizes in the object: the outer width stays the file's 256,
    // while the nested load object has to say 128 x 96. The last pattern wants both closing braces
    // and a newline at the very end.
    Outcome json = runIn(folder.path(), {"info", "lossless.ecw", "--json", "-s", "50%"});
    ASSERT_EQ(json.status, 0) << transcript(json);
    for (const std::string& pattern : std::vector<std::string>{"^\\{\\n", "\"file\": \"lossless\\.ecw\"", "\"file_bytes\": " + bytes + ",", "\"width\": 256,", "\"bands\": 3,",
          "\"lossless\": true,", "\"compression_ratio\": [0-9]+\\.[0-9]+,", "\"tile_width\": [0-9]+,", "\"tiles_across\": 1,",
          "\"load\": \\{\\n    \"width\": 128,\\n    \"height\": 96,", "\\}\\n\\}\\n$"})
        EXPECT_TRUE(std::regex_search(json.out, std::regex(pattern))) << pattern << "\n" << transcript(json);
}

}  // namespace
