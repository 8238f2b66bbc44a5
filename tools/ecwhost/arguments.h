// The command line of the host program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/ecwhost/host_objects.h"

namespace fs = std::filesystem;

enum class Command { help, info, load, save };

struct Options {
    Command command = Command::help;
    std::vector<fs::path> files;  // the command's operands, in order
    ImageSize size;               // --size; 0 for a side means the file's own
    uint32_t stripeRows = 0;      // --stripes; 0 loads the whole image in one call
    int32_t factor = 20;          // --factor, handed to the filter as given
    bool bottomUp = false;        // --bottom-up
    bool progress = false;        // --progress
    std::optional<fs::path> filter;  // --filter
};

// Arguments after the program's name, as UTF-8. Throws UsageError.
Options parseArguments(const std::vector<std::string>& arguments);

std::string usageText();
