/*
 * Turns the program's command-line words into an Options value, using CLI11 for the grammar.
 * parseArguments first rewrites the help word and checks the command name, then builds a parser
 * whose options write into one shared Parsed through references. Each check tests an option's text
 * before that option's callback stores it, so callbacks need not handle bad text. After a good
 * parse, finish turns the file names collected as text into paths. Help and version requests come
 * back as ordinary results carrying their text; every parse error is rethrown as a UsageError with
 * wording for the user.
 */
#include "tools/ecwhost/arguments.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <functional>

#include <CLI/CLI.hpp>

#include "tools/ecwhost/errors.h"
#include "tools/ecwhost/usage_words.h"
#include "tools/hostdriver/host_text.h"

#ifndef ECWHOST_VERSION
// Used when the build defines no version; --version then prints "ecwhost 0".
#define ECWHOST_VERSION "0"
#endif

namespace fs = std::filesystem;

namespace {

// The help text and the refusal message of --factor spell out 1 and 100 themselves, so a change
// here must be made there too.
constexpr int32_t kMinFactor = 1;
constexpr int32_t kMaxFactor = 100;
// Ours: --jpeg-memory up to 1 TiB, so that the bytes stay far from overflowing.
constexpr uint64_t kMaxJpegMebibytes = uint64_t{1} << 20;

// These must match the names given to add_subcommand below: commandOf refuses any other word
// before CLI11 sees it, and later lookups by name rely on the subcommand being there.
const char* const kCommandNames[] = {"info", "load", "save"};

// A check run on an option's text while the command line is parsed: parse returns an
// empty string for text it took, else why not.
CLI::Validator checkedBy(std::function<std::string(const std::string&)> parse, const std::string& form) {
    // CLI11 lets a validator rewrite the text it checks; handing it on as const keeps every check
    // from doing so. The form is what help shows of the check, and an empty one adds nothing.
    return CLI::Validator([parse](std::string& text) { return parse(text); }, form);
}

// True only when the whole text is one decimal number from low to high. With limits 1 and 100,
// "20" passes, "20%" stops before the end, and "101" is read but is above high. A false return may
// still have changed value, as "101" does.
template <typename Number>
bool wholeNumber(const std::string& text, Number low, Number high, Number& value) {
    const char* end = text.data() + text.size();
    // from_chars takes no leading space or plus sign, and no minus for an unsigned type. A number
    // too big for the type is reported as an error, not wrapped round.
    auto [stop, error] = std::from_chars(text.data(), end, value);
    return !text.empty() && error == std::errc() && stop == end && value >= low && value <= high;
}

// Where the parser's callbacks and bound options put what they read. They hold references to it,
// so it must stay in place until the parse is over. The three names stay plain text until finish
// converts them.
struct Parsed {
    Options options;
    std::string input;
    std::string output;
    std::string filter;
};

// Without the option the text stays empty, which finish takes as leave to keep the filter that
// Options starts with.
void addFilterOption(CLI::App& command, Parsed& parsed) {
    command.add_option("--filter", parsed.filter, "the filter library to load (default: " ECWHOST_FILTER_FILE
                                                  " beside this program, or in ../lib)")
        ->type_name("LIB");
}

void addSizeOption(CLI::App& command, Parsed& parsed) {
    command
        .add_option_function<std::string>(
            "-s,--size", [&parsed](const std::string& text) {
                // The result is dereferenced untested because the check below has already accepted
                // this same text; without that check, a bad size would dereference an empty
                // result. The reason is needed only for the call.
                std::string reason;
                parsed.options.size = *parseSizeRequest(text, reason);
            },
            kSizeHelp)
        ->type_name("SIZE")
        ->check(checkedBy(
            [](const std::string& text) {
                std::string reason;
                return parseSizeRequest(text, reason) ? std::string() : reason;
            },
            ""));
}

// Returns the option so that addLoad can make it exclude --stripes.
CLI::Option* addWindowOption(CLI::App& command, Parsed& parsed) {
    return command
        .add_option_function<std::string>(
            "--window", [&parsed](const std::string& text) {
                std::string reason;
                parsed.options.window = parseImageWindow(text, reason);
            },
            kWindowHelp)
        ->type_name("X,Y,W,H")
        ->check(checkedBy(
            [](const std::string& text) {
                std::string reason;
                return parseImageWindow(text, reason) ? std::string() : reason;
            },
            ""));
}

// Both flags set the progress mode, so they are made to exclude each other: giving -p with -q is a
// usage error rather than one silently overriding the other.
void addProgressOptions(CLI::App& command, Parsed& parsed) {
    CLI::Option* progress = command.add_flag_callback(
        "-p,--progress", [&parsed] { parsed.options.progress = ProgressMode::shown; },
        "show a percentage on standard error even when it is no terminal");
    CLI::Option* quiet = command.add_flag_callback(
        "-q,--quiet",
        [&parsed] {
            parsed.options.quiet = true;
            parsed.options.progress = ProgressMode::hidden;
        },
        "no percentage and no line on success; errors are still told");
    progress->excludes(quiet);
}

void addInfo(CLI::App& app, Parsed& parsed) {
    CLI::App* info = app.add_subcommand("info", "describe an ECW file: its size, bands, compression and tiles as "
                                                "the codec tells them, and what the filter would load");
    info->add_option("FILE", parsed.input, "the ECW file")->required()->type_name("");
    info->add_flag("--json", parsed.options.json, "print one JSON object, for scripts");
    addSizeOption(*info, parsed);
    addFilterOption(*info, parsed);
    // Runs only when this subcommand was given; it is how parseArguments learns which command was
    // chosen.
    info->callback([&parsed] { parsed.options.command = Command::info; });
}

// Puts the text behind a made-up file name, so "png" is looked up as "x.png" and --format shares
// its names with file extensions. A format that is known but not in this build is refused as well.
std::string formatChoice(const std::string& text) {
    std::optional<ImageFormat> format = formatFromExtension(fs::u8path("x." + text));
    if (!format || !formatBuiltIn(*format)) return "wants one of " + formatValues() + ", not '" + text + "'";
    return "";
}

std::string compressionValues() {
    std::string list;
    // The separator goes before each name but the first, so there is none at the end.
    for (const std::string& name : imagefiles::tiffCompressionNames()) list += (list.empty() ? "" : ", ") + name;
    return list;
}

void addOutputControls(CLI::App& load, Parsed& parsed) {
    load.add_option_function<int>(
            "--quality", [&parsed](int quality) { parsed.options.jpegQuality = quality; },
            "JPEG quality from 1 to 100 (default " + std::to_string(imagefiles::kDefaultJpegQuality) +
                ", as cjpeg and vips; colour kept at full resolution from " +
                std::to_string(imagefiles::kFullChromaJpegQuality) + ")")
        ->type_name("Q")
        ->check(checkedBy(
            [](const std::string& text) {
                // The number read here serves the check alone; the callback gets CLI11's own
                // conversion of the same text.
                int quality = 0;
                return wholeNumber<int>(text, imagefiles::kMinJpegQuality, imagefiles::kMaxJpegQuality, quality)
                           ? ""
                           : "wants a whole number from 1 to 100, not '" + text + "'";
            },
            ""));
    load.add_option_function<std::string>(
            "--compression",
            [&parsed](const std::string& text) { parsed.options.tiffCompression = imagefiles::tiffCompressionFromName(text); },
            "TIFF compression: " + compressionValues() + " (default none, as tiffcp and vips)")
        ->type_name("NAME")
        ->check(checkedBy(
            [](const std::string& text) {
                return imagefiles::tiffCompressionFromName(text) ? ""
                                                                 : "wants one of " + compressionValues() + ", not '" + text + "'";
            },
            ""));
}

void addLoad(CLI::App& app, Parsed& parsed) {
    CLI::App* load = app.add_subcommand("load", "decode an ECW file into an image file");
    load->add_option("FILE", parsed.input, "the ECW file")->required()->type_name("");
    load->add_option("OUT", parsed.output,
                     "the image to write: a " + outputExtensions() + " file (or any name with --format), or - for standard output")
        ->required()
        ->type_name("");
    addSizeOption(*load, parsed);
    // Kept in a variable so that the window option can exclude it.
    CLI::Option* stripes = load->add_option_function<uint32_t>(
            "--stripes", [&parsed](uint32_t rows) { parsed.options.stripeRows = rows; },
            "load in runs of ROWS rows, one filter call each")
        ->type_name("ROWS")
        ->check(checkedBy(
            [](const std::string& text) {
                uint32_t rows = 0;
                // Zero is refused, so a row count stored by this option is at least 1; 4294967296
                // is refused as too big for the type.
                return wholeNumber<uint32_t>(text, 1, UINT32_MAX, rows) ? "" : "wants a whole number of rows from 1, not '" + text + "'";
            },
            ""));
    // Works both ways: a command line with --window and --stripes together is refused, whichever
    // comes first.
    addWindowOption(*load, parsed)->excludes(stripes);
    // Looks the format up a second time, in the same way as formatChoice, which has by then
    // accepted the text.
    load->add_option_function<std::string>(
            "--format", [&parsed](const std::string& text) { parsed.options.format = formatFromExtension(fs::u8path("x." + text)); },
            "the format to write, whatever OUT's name says (standard output: PPM unless this says): " + formatValues())
        ->type_name("FORMAT")
        ->check(checkedBy(formatChoice, ""));
    addOutputControls(*load, parsed);
    addProgressOptions(*load, parsed);
    addFilterOption(*load, parsed);
    load->callback([&parsed] { parsed.options.command = Command::load; });
}

void addSave(CLI::App& app, Parsed& parsed) {
    CLI::App* save = app.add_subcommand("save", "encode an image file as an ECW file");
    save->add_option("IN", parsed.input, "the image to read (" + builtInFormats() + "), or - for standard input")
        ->required()
        ->type_name("");
    save->add_option("OUT", parsed.output, "the ECW file to write, named .ecw")->required()->type_name("");
    save->add_option_function<int32_t>(
            "-f,--factor", [&parsed](int32_t factor) { parsed.options.factor = factor; },
            "compression factor from 1 to 100 (default 20)")
        ->type_name("N")
        ->check(checkedBy(
            [](const std::string& text) {
                int32_t factor = 0;
                return wholeNumber<int32_t>(text, kMinFactor, kMaxFactor, factor)
                           ? ""
                           : "wants a whole number from 1 to 100, not '" + text + "'";
            },
            ""));
    save->add_option_function<uint64_t>(
            "--jpeg-memory",
            [&parsed](uint64_t mebibytes) { parsed.options.readLimits.jpegCoefficientBytes = mebibytes << 20; },
            "the most a progressive JPEG input may hold while it is decoded (all its coefficients), in MiB (default " +
                std::to_string(imagefiles::kDefaultJpegCoefficientBytes >> 20) + ")")
        ->type_name("MIB")
        ->check(checkedBy(
            [](const std::string& text) {
                uint64_t mebibytes = 0;
                return wholeNumber<uint64_t>(text, 1, kMaxJpegMebibytes, mebibytes)
                           ? ""
                           : "wants a whole number of MiB from 1 to " + std::to_string(kMaxJpegMebibytes) + ", not '" +
                                 text + "'";
            },
            ""));
    save->add_flag("--bottom-up", parsed.options.bottomUp,
                   "hand the filter a bitmap whose rows are stored bottom-up");
    // Shares its field with --fast. CLI11 runs callbacks in the order the options were added, so
    // --fast, added later, wins over --coder classic wherever the two stand on the command line.
    save->add_option_function<std::string>(
            "--coder", [&parsed](const std::string& name) { parsed.options.fastCoder = name == "ht"; },
            "block coder of lossy tiles: classic (default; the best picture per byte) or ht "
            "(high-throughput: several times faster, about a tenth more bytes for the same picture)")
        ->type_name("NAME")
        ->check(checkedBy(
            [](const std::string& text) {
                return text == "classic" || text == "ht" ? "" : "wants classic or ht, not '" + text + "'";
            },
            ""));
    save->add_flag_callback("--fast", [&parsed] { parsed.options.fastCoder = true; }, "the same as --coder ht");
    addProgressOptions(*save, parsed);
    addFilterOption(*save, parsed);
    save->callback([&parsed] { parsed.options.command = Command::save; });
}

std::string footer() {
    return "image formats of this build: " + builtInFormats() +
           "\nexit status: 0 done, 1 the filter (or, for a window, the codec) refused or failed,\n"
           "2 usage, input or output error, 3 the filter left host memory outstanding,\n"
           "128 + the signal when one ended it (129 SIGHUP, 130 SIGINT, 131 SIGQUIT, 143 SIGTERM),\n"
           "141 standard output closed by its reader (SIGPIPE)";
}

void describeProgram(CLI::App& app, Parsed& parsed) {
    app.description("Uses the ECW filter library as the imaging host does. The ECW files it writes and reads are this "
                    "system's own container, made by its stand-in codec: other ECW software neither reads them nor "
                    "writes files it reads.");
    app.footer(footer());
    app.allow_windows_style_options(false);  // a path like /tmp/x is an operand everywhere
    app.set_version_flag("--version", "ecwhost " ECWHOST_VERSION);
    // Zero is allowed so that a missing command reaches parseArguments, which words that error
    // itself. With at most one, a second command word is an operand: in "info save", save is the
    // file.
    app.require_subcommand(0, 1);
    addInfo(app, parsed);
    addLoad(app, parsed);
    addSave(app, parsed);
}

bool isCommand(const std::string& word) {
    return std::find(std::begin(kCommandNames), std::end(kCommandNames), word) != std::end(kCommandNames);
}

// The command the arguments name; throws for a first word that is no command, so that
// no later word (-h included) is taken for the program's own.
std::string commandOf(const std::vector<std::string>& arguments) {
    if (arguments.empty()) throw UsageError("no command given");
    const std::string& first = arguments[0];
    // An empty name means that no command was given and the word is left to CLI11, as for --help
    // or --version. An empty first word does not come this way; it is refused as unknown.
    if (!first.empty() && first[0] == '-') return "";
    if (!isCommand(first)) throw UsageError("unknown command '" + first + "'");
    return first;
}

// "help" and "help COMMAND" print the same as --help.
std::vector<std::string> withHelpWord(const std::vector<std::string>& arguments) {
    // Must run before commandOf, which would refuse "help" as unknown. "help load" becomes "load
    // --help"; a further word, or one that names no command, is an error.
    if (arguments.empty() || arguments[0] != "help") return arguments;
    if (arguments.size() == 1) return {"--help"};
    if (arguments.size() == 2 && isCommand(arguments[1])) return {arguments[1], "--help"};
    throw UsageError("help wants one of info, load or save, or nothing");
}

// A word that looks like an option the command does not have, such as a file named
// -dash.png, before any "--"; empty when there is none.
std::string strayDashWord(const CLI::App& app, const std::string& name, const std::vector<std::string>& arguments) {
    // Only consulted after a failed parse, to give a clearer message than CLI11's own.
    if (name.empty()) return "";
    const CLI::App* command = app.get_subcommand(name);
    // Starts after the command word. A lone "-" is passed over further down, since it stands for
    // standard input or output.
    for (size_t k = 1; k < arguments.size(); ++k) {
        const std::string& word = arguments[k];
        if (word == "--") return "";
        // A negative number is some option's value, refused by its own check.
        if (word.size() < 2 || word[0] != '-' || std::isdigit(static_cast<unsigned char>(word[1]))) continue;
        // Reduces the word to the option it would name: "--size=50%" gives "--size", and
        // "-dash.png" gives "-d", which no command has, so that word is returned.
        std::string option = word.substr(0, word.find('='));
        if (word[1] != '-') option = word.substr(0, 2);  // -f5, -s50%
        if (command->get_option_no_throw(option) == nullptr && option != "-h" && option != "--help") return word;
    }
    return "";
}

Options finish(Parsed& parsed) {
    Options& options = parsed.options;
    // An output that was not given, as for info, is converted as empty text; only the filter is
    // skipped when empty.
    options.input = hostdriver::pathFromArgument(parsed.input);
    options.output = hostdriver::pathFromArgument(parsed.output);
    if (!parsed.filter.empty()) options.filter = hostdriver::pathFromArgument(parsed.filter);
    return options;
}

}  // namespace

Options parseArguments(const std::vector<std::string>& given) {
    std::vector<std::string> arguments = withHelpWord(given);
    std::string command = commandOf(arguments);
    // Declared before the parser, so it outlives the callbacks that refer to it.
    Parsed parsed;
    CLI::App app("", "ecwhost");
    describeProgram(app, parsed);
    // CLI11 takes a vector's arguments from the back, so the first word must be last.
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        // This handler and the next must precede the one for ParseError, which is the base class
        // of both exceptions. They return without finish, so no paths are filled in.
        parsed.options.command = Command::help;
        // CLI11 passes this on to the subcommand that was parsed, so "load --help" prints the help
        // of load.
        parsed.options.text = app.help();
        return parsed.options;
    } catch (const CLI::CallForVersion& version) {
        parsed.options.command = Command::version;
        parsed.options.text = std::string(version.what()) + "\n";
        return parsed.options;
    } catch (const CLI::ParseError& error) {
        std::string stray = strayDashWord(app, command, arguments);
        if (!stray.empty())
            throw UsageError("'" + stray + "' is no option of " + command + "; a file whose name begins with - is named ./" +
                                 stray + ", or given after --",
                             command);
        // With no command there is no subcommand to look up, and get_subcommand would throw on an
        // empty name.
        throw UsageError(usageWords(error, command.empty() ? nullptr : app.get_subcommand(command)), command);
    }
    // On a parse that returns normally nothing above sets help, so finding it means that no
    // subcommand's callback ran.
    if (parsed.options.command == Command::help) throw UsageError("no command given");
    return finish(parsed);
}
