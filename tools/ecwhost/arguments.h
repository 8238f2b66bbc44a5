// The command line of the host program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/ecwhost/image_formats.h"
#include "tools/ecwhost/image_window.h"
#include "tools/imagefiles/image_files.h"
#include "tools/ecwhost/size_request.h"

// help and version only print text.
enum class Command { help, version, info, load, save };

enum class ProgressMode { automatic, shown, hidden };

struct Options {
    Command command = Command::help;
    std::string text;                // what help and version print
    std::filesystem::path input;                  // "-" for standard input
    std::filesystem::path output;                 // "-" for standard output
    SizeRequest size;                // --size
    uint32_t stripeRows = 0;         // --stripes; 0 loads the whole image in one call
    std::optional<ImageWindow> window;  // --window: a rectangle, decoded by the codec
    int32_t factor = 20;             // --factor, 1 to 100
    bool bottomUp = false;           // --bottom-up
    bool fastCoder = false;          // --coder ht, --fast: high-throughput blocks
    ProgressMode progress = ProgressMode::automatic;  // --progress, --quiet
    bool quiet = false;              // --quiet: no progress, no success line
    std::optional<ImageFormat> format;  // --format: the output's, whatever its name says
    std::optional<int> jpegQuality;     // --quality, JPEG output only
    std::optional<imagefiles::TiffCompression> tiffCompression;  // --compression, TIFF output only
    bool json = false;                  // info --json
    std::optional<std::filesystem::path> filter;     // --filter
    imagefiles::ReadLimits readLimits;  // --jpeg-memory, save's input only
};

// The name that stands for standard input or output.
inline bool isStandardStream(const std::filesystem::path& path) { return path == "-"; }

// Arguments after the program's name, as UTF-8. Throws UsageError.
Options parseArguments(const std::vector<std::string>& arguments);
