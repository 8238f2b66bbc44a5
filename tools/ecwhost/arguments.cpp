#include "tools/ecwhost/arguments.h"

#include <charconv>

#include "tools/ecwhost/errors.h"
#include "tools/ecwhost/host_text.h"

namespace {

// Which commands take an option: bits of 1 << Command.
constexpr unsigned kForInfo = 1u << static_cast<int>(Command::info);
constexpr unsigned kForLoad = 1u << static_cast<int>(Command::load);
constexpr unsigned kForSave = 1u << static_cast<int>(Command::save);
constexpr unsigned kForAll = kForInfo | kForLoad | kForSave;

enum class OptionId { size, stripes, factor, bottomUp, progress, filter };

struct OptionSpec {
    const char* name;
    OptionId id;
    bool takesValue;
    unsigned commands;
};

const OptionSpec kOptions[] = {
    {"--size", OptionId::size, true, kForInfo | kForLoad},
    {"--stripes", OptionId::stripes, true, kForLoad},
    {"--progress", OptionId::progress, false, kForLoad},
    {"--factor", OptionId::factor, true, kForSave},
    {"--bottom-up", OptionId::bottomUp, false, kForSave},
    {"--filter", OptionId::filter, true, kForAll},
};

struct CommandSpec {
    const char* name;
    Command command;
    size_t operands;
};

const CommandSpec kCommands[] = {
    {"info", Command::info, 1},
    {"load", Command::load, 2},
    {"save", Command::save, 2},
};

template <typename Number>
Number parseNumber(const std::string& text, const std::string& option) {
    Number value{};
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end)
        throw UsageError(option + " wants a whole number, not '" + text + "'");
    return value;
}

ImageSize parseSize(const std::string& text) {
    size_t cross = text.find_first_of("xX");
    if (cross == std::string::npos) throw UsageError("--size wants WIDTHxHEIGHT, not '" + text + "'");
    return {parseNumber<uint32_t>(text.substr(0, cross), "--size"),
            parseNumber<uint32_t>(text.substr(cross + 1), "--size")};
}

const OptionSpec& findOption(const std::string& name) {
    for (const OptionSpec& entry : kOptions)
        if (name == entry.name) return entry;
    throw UsageError("unknown option " + name);
}

void applyOption(Options& options, const OptionSpec& entry, const std::string& value) {
    switch (entry.id) {
    case OptionId::size:
        options.size = parseSize(value);
        break;
    case OptionId::stripes:
        options.stripeRows = parseNumber<uint32_t>(value, entry.name);
        if (options.stripeRows == 0) throw UsageError("--stripes wants at least 1 row");
        break;
    case OptionId::factor:
        options.factor = parseNumber<int32_t>(value, entry.name);
        break;
    case OptionId::bottomUp:
        options.bottomUp = true;
        break;
    case OptionId::progress:
        options.progress = true;
        break;
    case OptionId::filter:
        options.filter = pathFromArgument(value);
        break;
    }
}

const CommandSpec& findCommand(const std::string& name) {
    for (const CommandSpec& entry : kCommands)
        if (name == entry.name) return entry;
    throw UsageError("unknown command '" + name + "'");
}

bool isHelp(const std::string& argument) { return argument == "-h" || argument == "--help"; }

// One option at arguments[at], as "--name value" or "--name=value"; returns the next index.
size_t takeOption(Options& options, const std::vector<std::string>& arguments, size_t at) {
    const std::string& argument = arguments[at];
    size_t equals = argument.find('=');
    const OptionSpec& entry = findOption(argument.substr(0, equals));
    if ((entry.commands & (1u << static_cast<int>(options.command))) == 0)
        throw UsageError(std::string(entry.name) + " does not go with this command");
    if (!entry.takesValue) {
        if (equals != std::string::npos) throw UsageError(std::string(entry.name) + " takes no value");
        applyOption(options, entry, "");
        return at + 1;
    }
    if (equals != std::string::npos) {
        applyOption(options, entry, argument.substr(equals + 1));
        return at + 1;
    }
    if (at + 1 >= arguments.size()) throw UsageError(std::string(entry.name) + " wants a value");
    applyOption(options, entry, arguments[at + 1]);
    return at + 2;
}

}  // namespace

Options parseArguments(const std::vector<std::string>& arguments) {
    Options options;
    if (arguments.empty()) throw UsageError("no command given");
    if (arguments[0] == "help") return options;
    for (const std::string& argument : arguments)
        if (isHelp(argument)) return options;
    const CommandSpec& command = findCommand(arguments[0]);
    options.command = command.command;
    for (size_t at = 1; at < arguments.size();) {
        if (arguments[at].size() > 1 && arguments[at].compare(0, 2, "--") == 0) {
            at = takeOption(options, arguments, at);
        } else {
            options.files.push_back(pathFromArgument(arguments[at]));
            ++at;
        }
    }
    if (options.files.size() != command.operands)
        throw UsageError(std::string(command.name) + " wants " + std::to_string(command.operands) +
                         (command.operands == 1 ? " file" : " files"));
    return options;
}

std::string usageText() {
    return "usage: ecwhost COMMAND FILE... [OPTIONS]\n"
           "\n"
           "Uses the ECW filter library as the imaging host does.\n"
           "\n"
           "commands:\n"
           "  info FILE.ecw [--size WxH]\n"
           "      describe an ECW file: its size, and the size, bits per pixel, bytes and\n"
           "      compression name it would be loaded with\n"
           "  load FILE.ecw OUT [--size WxH] [--stripes ROWS] [--progress]\n"
           "      decode into OUT, a .png, .jpg or .ppm file; --size reduces the image,\n"
           "      --stripes loads it in runs of ROWS rows, --progress shows a percentage\n"
           "  save IN OUT.ecw [--factor N] [--bottom-up]\n"
           "      encode IN (PNG, JPEG or PPM) at compression factor N (1 to 100, default 20);\n"
           "      --bottom-up hands the filter a bitmap whose rows are stored bottom-up\n"
           "\n"
           "options:\n"
           "  --size WxH     at most W x H; a side of 0 follows the other in proportion\n"
           "  --filter LIB   the filter library to load (default: " ECWHOST_FILTER_FILE
           " beside this program)\n"
           "  -h, --help     this text\n"
           "\n"
           "exit status: 0 done, 1 the filter failed, 2 usage or file error,\n"
           "3 the filter left host memory outstanding\n";
}
