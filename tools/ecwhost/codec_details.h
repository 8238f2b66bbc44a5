// What the codec stand-in tells of an ECW file through its own reader calls: the bands,
// the tiles and levels, and whether the file is lossless. The host asks for it only to
// describe a file; the filter's record says less.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

struct CodecDetails {
    bool known = false;    // false: the codec could not tell (see why)
    std::string why;
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t bands = 0;
    uint32_t tileWidth = 0;
    uint32_t tileHeight = 0;
    uint32_t levels = 0;
    bool lossless = false;
};

// Opens a view of the file through the reader library the filter has loaded, reads its
// extended file information and closes the view.
CodecDetails codecDetails(const std::filesystem::path& file);

// The name as the codec takes it: the system's narrow form, exact; false when the
// name has none.
bool codecFileName(const std::filesystem::path& file, std::string& name);
