/*
 * Asks the codec's reader to describe one ECW file and copies the answer into a CodecDetails. When
 * the name, the open or the query fails, known stays false and why says which step failed, so the
 * caller gets a reason instead of an exception.
 */
#include "tools/ecwhost/codec_details.h"

#include "platform/ncs/ncs_ext.h"
#include "tools/ecwhost/codec_text.h"

namespace fs = std::filesystem;

bool codecFileName(const fs::path& file, std::string& name) {
#ifdef _WIN32
    try {
        name = file.string();
    } catch (const std::exception&) {
        return false;
    }
    // The narrow conversion can replace a character without reporting it, so the result is turned
    // back into a path and compared; a name that was altered would point the codec at a different
    // file.
    return fs::path(name) == file;
#else
    name = file.string();
    return true;
#endif
}

CodecDetails codecDetails(const fs::path& file) {
    CodecDetails details;
    std::string name;
    if (!codecFileName(file, name)) {
        details.why = "the file's name cannot be given to the codec";
        return details;
    }
    NCSFileView* view = nullptr;
    if (NCScbmOpenFileView(name.c_str(), &view, nullptr) != NCS_SUCCESS || view == nullptr) {
        details.why = "the codec cannot open it: " + codecFailureText();
        return details;
    }
    NCSFileViewFileInfo* record = nullptr;
    if (NCScbmGetViewFileInfo(view, &record) == NCS_SUCCESS && record != nullptr) {
        // The stand-in's reader keeps its larger record behind the one callers know.
        const auto* extended = reinterpret_cast<const NCSViewFileInfoEx*>(record);
        details.known = true;
        details.width = extended->info.width;
        details.height = extended->info.height;
        details.bands = extended->info.bandCount;
        details.tileWidth = extended->tileWidth;
        details.tileHeight = extended->tileHeight;
        details.levels = extended->levels;
        details.lossless = extended->lossless != 0;
    } else {
        // The text is fetched before the view is closed, because it tells only of the codec's last
        // failure and a further call could replace it.
        details.why = "the codec cannot describe it: " + codecFailureText();
    }
    NCScbmCloseFileViewEx(view, NCS_TRUE);
    return details;
}
