/*
 * Describes one ECW file on standard output, as labelled lines or as one JSON object. runInfo asks
 * the filter for its load record and the file's dimensions, then the codec for further details, in
 * that order because codecDetails needs a library the filter has loaded. The answers are gathered
 * into two lists of Field, one for the file and one for what the filter would load, and one
 * printer writes both. A codec that cannot tell becomes a field of its own, not an error.
 */
#include <cstdio>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "tools/ecwhost/codec_details.h"
#include "tools/ecwhost/commands.h"
#include "tools/ecwhost/errors.h"
#include "tools/ecwhost/filter_calls.h"
#include "tools/ecwhost/input_file.h"
#include "tools/hostdriver/host_text.h"

namespace fs = std::filesystem;

namespace {

// Counted in host characters, not bytes, as the copying loop and utf8FromHost need it.
constexpr size_t kCompressionNameUnits = sizeof(FileInfoRecord::compressionName) / sizeof(HostChar);
constexpr const char* kContainer = "this system's own ECW container (files of other ECW software are not read)";

// One line of the description: its plain label, its JSON key and its value, as text
// and whether JSON takes it as a number or a literal (true, false) rather than a string.
struct Field {
    // label and key are borrowed pointers, string literals throughout. A field made for one form
    // only leaves the other's name empty: tile_width has no label, tiles has no key.
    const char* label;
    const char* key;
    std::string value;
    bool bare = false;
};

Field number(const char* label, const char* key, uint64_t value) { return {label, key, std::to_string(value), true}; }

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    // Unsigned, because a UTF-8 byte held in a signed char would be negative and fall under the
    // test for control characters.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') out += '\\', out += static_cast<char>(c);
        else if (c < 0x20) {
            // The escape takes six characters and the closing null.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else out += static_cast<char>(c);
    }
    return out + "\"";
}

const char* bandNames(uint16_t bands) {
    return bands == 1 ? " (grey)" : bands == 3 ? " (red, green, blue)" : "";
}

std::string ratioText(double ratio) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", ratio);
    return text;
}

// What the codec tells, for the file's own section.
std::vector<Field> codecFields(const CodecDetails& codec, uint64_t fileBytes, bool json) {
    std::vector<Field> fields;
    if (!codec.known) {
        fields.push_back({"codec details", "codec_details_missing", codec.why});
        return fields;
    }
    // Rounded up, so a partial tile at the edge counts: width 1000 with tiles of 256 gives 1255 /
    // 256 = 4. The sum is made in 64 bits so that it cannot wrap at 32, and a tile size of 0
    // divides by 1.
    const uint64_t across = (uint64_t{codec.width} + codec.tileWidth - 1) / (codec.tileWidth ? codec.tileWidth : 1);
    const uint64_t down = (uint64_t{codec.height} + codec.tileHeight - 1) / (codec.tileHeight ? codec.tileHeight : 1);
    // One byte per sample: 1000 x 800 with 3 bands is 2400000 bytes, and a file of 120000 bytes
    // then gives a ratio of 20.00. A file size of 0, which runInfo also passes when the size
    // cannot be read, gives 0.00.
    const uint64_t pixelBytes = uint64_t{codec.width} * codec.height * codec.bands;
    const double ratio = fileBytes ? double(pixelBytes) / double(fileBytes) : 0.0;
    fields.push_back(number("bands", "bands", codec.bands));
    // The value is printed bare, so words after the number would break the JSON.
    if (!json) fields.back().value += bandNames(codec.bands);
    fields.push_back({"lossless", "lossless", codec.lossless ? (json ? "true" : "yes (reversible 5/3 wavelet)") : (json ? "false" : "no (irreversible 9/7 wavelet)"), true});
    fields.push_back({"compression ratio", "compression_ratio", json ? ratioText(ratio) : ratioText(ratio) + ":1 (" + std::to_string(pixelBytes) + " bytes of 8-bit samples)", true});
    if (json) {
        fields.push_back(number("", "tile_width", codec.tileWidth));
        fields.push_back(number("", "tile_height", codec.tileHeight));
        fields.push_back(number("", "tiles_across", across));
        fields.push_back(number("", "tiles_down", down));
    } else {
        fields.push_back({"tiles", "", std::to_string(across * down) + " (" + std::to_string(across) + " across, " +
                                           std::to_string(down) + " down; " + std::to_string(codec.tileWidth) + " x " +
                                           std::to_string(codec.tileHeight) + " pixels, cut at the image's edges)"});
    }
    fields.push_back(number("wavelet levels", "wavelet_levels", codec.levels));
    return fields;
}

void printPlain(const std::vector<Field>& file, const std::vector<Field>& load) {
    for (const Field& field : file) std::printf("%s: %s\n", field.label, field.value.c_str());
    std::printf("as the filter loads it:\n");
    for (const Field& field : load) std::printf("%s: %s\n", field.label, field.value.c_str());
}

void printFields(const std::vector<Field>& fields) {
    // The comma and line break come before each field but the first, so none trails the last;
    // printJson writes what follows.
    for (size_t k = 0; k < fields.size(); ++k)
        std::printf("%s  %s: %s", k ? ",\n" : "", jsonString(fields[k].key).c_str(),
                    fields[k].bare ? fields[k].value.c_str() : jsonString(fields[k].value).c_str());
}

void printJson(const std::vector<Field>& file, const std::vector<Field>& load) {
    std::printf("{\n");
    printFields(file);
    std::printf(",\n  \"load\": {\n");
    // The same layout, indented deeper. The nested object keeps the load's width and height apart
    // from the file's, which use the same keys.
    for (size_t k = 0; k < load.size(); ++k)
        std::printf("%s    %s: %s", k ? ",\n" : "", jsonString(load[k].key).c_str(),
                    load[k].bare ? load[k].value.c_str() : jsonString(load[k].value).c_str());
    std::printf("\n  }\n}\n");
}

}  // namespace

int runInfo(const Options& options, const hostdriver::FilterDriver& filter) {
    const fs::path& file = options.input;
    if (isStandardStream(file))
        throw UsageError("info reads a named ECW file, not standard input: the filter opens the file by name", "info");
    checkReadableFile(file);
    // This record is for the size --size asks for, while dimensions.full below is the file's own
    // size; the two differ when another size is requested.
    FileInfoRecord info = describeFile(filter, file, requestedSize(filter, file, options.size));
    Dimensions dimensions = fileDimensions(filter, file);
    // Copied out unit by unit: a packed record's member may not be addressed.
    HostChar name[kCompressionNameUnits];
    for (size_t k = 0; k < kCompressionNameUnits; ++k) name[k] = info.compressionName[k];
    std::error_code error;
    // This overload reports failure through error instead of throwing, and its return value is
    // then no size, so 0 is used in its place.
    const uint64_t bytes = fs::file_size(file, error);
    const bool json = options.json;

    std::vector<Field> fileFields = {
        {"file", "file", hostdriver::displayName(file)},
        {"format", "format", kContainer},
        number("file bytes", "file_bytes", error ? 0 : bytes),
        {"full size", "", std::to_string(dimensions.full.width) + " x " + std::to_string(dimensions.full.height) + " pixels"},
    };
    if (json) {
        // JSON gives width and height as numbers of their own. The text field they replace must
        // still be the last one here.
        fileFields.pop_back();
        fileFields.push_back(number("", "width", dimensions.full.width));
        fileFields.push_back(number("", "height", dimensions.full.height));
    }
    for (Field& field : codecFields(codecDetails(file), error ? 0 : bytes, json)) fileFields.push_back(std::move(field));
    fileFields.push_back(number("sizes the filter offers", "sizes_offered", static_cast<uint64_t>(dimensions.count)));
    // Added to the number's text only in plain form, where it need not stay a bare number.
    if (!json && dimensions.count == 1) fileFields.back().value += " (the full size; any other is made by --size)";

    // The filter's own record, under the names it has always had.
    std::vector<Field> loadFields = {
        number("width", "width", info.width),
        number("height", "height", info.height),
        number("bits per pixel", "bits_per_pixel", info.bitsPerPixel),
        number("image bytes", "image_bytes", info.imageBytes),
        {"compression", "compression", hostdriver::utf8FromHost(name, kCompressionNameUnits)},
    };
    if (json) printJson(fileFields, loadFields);
    else printPlain(fileFields, loadFields);
    return kExitSuccess;
}
