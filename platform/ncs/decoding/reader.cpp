// The reader calls. A view owns its open file, the file's description and the
// view last set on it; views share only the cache of decoded rows of tiles
// (tile_row_cache.h), so each may live on its own thread.
//
// Open refuses anything but our container (see container.h) with a sound header and
// index: every tile lies where the index says, inside the file, before any view.
// Each tile's codestream is checked when a view first reads it.
// A view is set over 1 band (grey: the same byte three times) or 3 (red, green, blue
// in list order) on a rectangle inside the file; a view of 0 output columns or rows is
// accepted: it reads outHeight empty lines, or none. Lines come top to bottom; reading
// before a view is set, or past its last line, is refused. Setting a view, refused or
// not, ends the one before.
#include <cstring>
#include <memory>
#include <vector>

#include "codec/ncs.h"
#include "platform/ncs/runtime/call_guard.h"
#include "platform/ncs/container/container.h"
#include "platform/ncs/container/file_io.h"
#include "platform/ncs/ncs_ext.h"
#include "platform/ncs/runtime/status.h"
#include "platform/ncs/decoding/view_lines.h"

struct NCSFileView {
    ncs::File file;
    ncs::ContainerHeader header;
    std::vector<ncs::IndexEntry> index;
    NCSViewFileInfoEx info{};
    std::unique_ptr<ncs::ViewLines> lines;  // null until a view is set
};

namespace {

NCSError readHeader(ncs::File& file, ncs::ContainerHeader& header) {
    uint64_t size = 0;
    uint8_t bytes[ncs::kHeaderSize] = {};
    size_t got = 0;
    if (!file.size(size) || !file.readAt(0, bytes, sizeof bytes, got))
        return ncs::fail(NCS_ERR_FILE_IO, "reading the header failed");
    if (got < sizeof ncs::kSignature || std::memcmp(bytes, ncs::kSignature, sizeof ncs::kSignature))
        return ncs::fail(NCS_ERR_NOT_OURS, "the file does not begin with our signature");
    if (got < sizeof bytes) return ncs::fail(NCS_ERR_TRUNCATED, "the header is cut short");
    return ncs::decodeHeader(bytes, size, header);
}

// The header has shown that the index fits inside the file.
NCSError readIndex(ncs::File& file, const ncs::ContainerHeader& header,
                   std::vector<ncs::IndexEntry>& index) {
    std::vector<uint8_t> bytes(header.tileCount * ncs::indexEntrySize(header));
    size_t got = 0;
    if (!file.readAt(ncs::kHeaderSize, bytes.data(), bytes.size(), got))
        return ncs::fail(NCS_ERR_FILE_IO, "reading the index failed");
    if (got != bytes.size()) return ncs::fail(NCS_ERR_TRUNCATED, "the index is cut short");
    return ncs::decodeIndex(header, bytes, index);
}

void describe(NCSFileView& view) {
    const ncs::ContainerHeader& h = view.header;
    view.info.info = {h.width, h.height, h.bandCount};
    view.info.tileWidth = h.tileSide;
    view.info.tileHeight = h.tileSide;
    view.info.levels = h.levels;
    view.info.lossless = h.transform == ncs::Transform::Reversible53 ? 1 : 0;
}

NCSError openView(const char* path, std::unique_ptr<NCSFileView>& view) {
    view.reset(new NCSFileView);
    if (!view->file.openForReading(path))
        return ncs::fail(NCS_ERR_FILE_OPEN, "no such file, or not a regular file");
    NCSError status = readHeader(view->file, view->header);
    if (status == NCS_SUCCESS) status = readIndex(view->file, view->header, view->index);
    if (status == NCS_SUCCESS) describe(*view);
    return status;
}

NCSError setView(NCSFileView& view, ncs::ViewRequest request) {
    NCSError status = ncs::checkViewRequest(view.header, request);
    if (status != NCS_SUCCESS) return status;
    auto lines = std::make_unique<ncs::ViewLines>();
    status = lines->start(view.file, view.header, view.index, request);
    if (status == NCS_SUCCESS) view.lines = std::move(lines);
    return status;
}

}  // namespace

extern "C" {

NCSError NCScbmOpenFileView(const char* path, NCSFileView** view, void* refreshCallback) {
    ncs::clearLastError();
    if (view == nullptr) return NCS_ERR_ARGUMENT;
    *view = nullptr;
    // Progressive refreshes are not offered: a caller that wants them would wait in vain.
    if (path == nullptr || path[0] == '\0' || refreshCallback != nullptr) return NCS_ERR_ARGUMENT;
    return ncs::guardedCall("the file's index", [&] {
        std::unique_ptr<NCSFileView> opened;
        NCSError status = openView(path, opened);
        if (status == NCS_SUCCESS) *view = opened.release();
        return status;
    });
}

NCSError NCScbmGetViewFileInfo(NCSFileView* view, NCSFileViewFileInfo** info) {
    ncs::clearLastError();
    if (view == nullptr || info == nullptr) return NCS_ERR_ARGUMENT;
    *info = &view->info.info;
    return NCS_SUCCESS;
}

NCSError NCScbmSetFileView(NCSFileView* view, uint32_t bandCount, uint32_t* bandList, uint32_t left,
                           uint32_t top, uint32_t right, uint32_t bottom, uint32_t outWidth,
                           uint32_t outHeight) {
    ncs::clearLastError();
    if (view == nullptr || (bandList == nullptr && bandCount > 0)) return NCS_ERR_ARGUMENT;
    // Any earlier view is gone, whatever the outcome.
    view->lines.reset();
    if (bandCount != 1 && bandCount != 3) return NCS_ERR_VIEW;
    return ncs::guardedCall("the view", [&] {
        ncs::ViewRequest request{
            {bandList, bandList + bandCount}, left, top, right, bottom, outWidth, outHeight};
        return setView(*view, std::move(request));
    });
}

NCSEcwReadStatus NCScbmReadViewLineBGR(NCSFileView* view, uint8_t* destination) {
    ncs::clearLastError();
    if (view == nullptr || destination == nullptr) return NCS_ERR_ARGUMENT;
    if (!view->lines) return NCS_ERR_STATE;
    return ncs::guardedCall(
        "the view", [&] { return view->lines->next(destination); },
        [&] { view->lines.reset(); });
}

// Decoded rows of tiles kept for later views belong to the process, not to the
// view, so the flag changes nothing. A release leaves the thread's last detail as it
// was, as errno is left: a caller cleaning up after a failure still finds its reason.
NCSError NCScbmCloseFileViewEx(NCSFileView* view, NCSBoolean) {
    if (view == nullptr) return NCS_ERR_ARGUMENT;
    delete view;
    return NCS_SUCCESS;
}

}  // extern "C"
