/*
 * Turns a result code into message text by a linear search of a constant table.
 */
#include "tools/ecwhost/result_names.h"

#include "host/results.h"

namespace {

struct ResultText {
    int32_t code;
    const char* name;
    const char* meaning;
};

// A code without an entry here is reported as the row callback's own value, so a new filter result
// needs its line in this table.
const ResultText kResults[] = {
    {FILTER_SUCCESS, "FILTER_SUCCESS", "success"},
    {FILTER_ERR_NOMEM, "FILTER_ERR_NOMEM", "the host gave the filter no memory"},
    {FILTER_ERR_COPY, "FILTER_ERR_COPY", "the finished file could not be copied to its destination"},
    {FILTER_ERR_READ, "FILTER_ERR_READ", "the file's first bytes could not be read"},
    {FILTER_ERR_NONAME, "FILTER_ERR_NONAME", "no file name was given"},
    {FILTER_ERR_FORMAT, "FILTER_ERR_FORMAT", "not an ECW file, or the codec cannot read it"},
    {FILTER_ERR_SIZE, "FILTER_ERR_SIZE", "the image is narrower or lower than 128 pixels"},
    {FILTER_ERR_FACTOR, "FILTER_ERR_FACTOR", "the compression factor lies outside 1 to 100"},
    {FILTER_ERR_BPP, "FILTER_ERR_BPP", "the bitmap is not 24 bits per pixel"},
    {FILTER_ERR_COMPRESS, "FILTER_ERR_COMPRESS", "the codec failed to compress the image"},
};

// The pointer leads into the static table, so it stays valid and is not to be freed; null means
// the code is not listed.
const ResultText* find(int32_t result) {
    for (const ResultText& entry : kResults)
        if (entry.code == result) return &entry;
    return nullptr;
}

}  // namespace

std::string describeResult(int32_t result) {
    const ResultText* entry = find(result);
    if (entry == nullptr) return std::to_string(result) + ", the row callback's own value";
    // The first operand must be a std::string: + cannot join two plain character pointers.
    return std::string(entry->name) + " (" + std::to_string(result) + "): " + entry->meaning;
}
