/*
 * Decodes a window line by line: it opens a view of the file, selects its bands, sets the window
 * and output size on the view, then reads the lines in order. The view must be set before the
 * first line is read. A codec status other than success is thrown as a filter error, and the
 * owning handle closes the view on each way out, an early stop included.
 */
#include "tools/ecwhost/window_load.h"

#include <memory>
#include <string>
#include <vector>

#include "platform/ncs/ncs_ext.h"
#include "tools/ecwhost/codec_details.h"
#include "tools/ecwhost/errors.h"
#include "tools/hostdriver/host_text.h"

namespace {

struct CloseView {
    void operator()(NCSFileView* view) const { NCScbmCloseFileViewEx(view, NCS_TRUE); }
};
using ViewHandle = std::unique_ptr<NCSFileView, CloseView>;

// "NAME: the codec could not STEP: why", its detail where it gave one (it names the
// tile), else its sentence for the status.
[[noreturn]] void throwCodecFailure(const std::string& name, const std::string& step, NCSError status) {
    const std::string detail = NCSGetLastErrorText();
    throw filterError(name + ": the codec could not " + step + ": " + (detail.empty() ? NCSGetErrorText(status) : detail));
}

// The codec takes a narrow file name, so a path that cannot be turned into one is refused as a
// file error before the codec is called. Success with a null view is treated as a failure.
ViewHandle openView(const std::filesystem::path& file, const std::string& name) {
    std::string narrow;
    if (!codecFileName(file, narrow)) throw fileError(name, "its name cannot be given to the codec");
    NCSFileView* view = nullptr;
    NCSError status = NCScbmOpenFileView(narrow.c_str(), &view, nullptr);
    if (status != NCS_SUCCESS || view == nullptr) throwCodecFailure(name, "open it", status);
    return ViewHandle(view);
}

// Every band of the file in file order, as the filter's loads select them.
std::vector<uint32_t> allBands(NCSFileView* view, const std::string& name) {
    NCSFileViewFileInfo* info = nullptr;
    NCSError status = NCScbmGetViewFileInfo(view, &info);
    if (status != NCS_SUCCESS || info == nullptr) throwCodecFailure(name, "describe it", status);
    // Bands are numbered from 0, so a file of three gives 0, 1, 2.
    std::vector<uint32_t> bands(info->bandCount);
    for (uint32_t band = 0; band < bands.size(); ++band) bands[band] = band;
    return bands;
}

}  // namespace

// The window must be at least 1 by 1: x 100 and width 50 give the last column 149, while width 0
// at x 0 would wrap round to the largest 32-bit number.
void decodeWindow(const std::filesystem::path& file, const ImageWindow& window, hostdriver::ImageSize size,
                  const WindowLineTaker& take) {
    const std::string name = hostdriver::displayName(file);
    ViewHandle view = openView(file, name);
    std::vector<uint32_t> bands = allBands(view.get(), name);
    // Inclusive corners, in file pixels.
    NCSError status = NCScbmSetFileView(view.get(), static_cast<uint32_t>(bands.size()), bands.data(), window.x,
                                        window.y, window.x + window.width - 1, window.y + window.height - 1,
                                        size.width, size.height);
    if (status != NCS_SUCCESS) throwCodecFailure(name, "set the window " + windowText(window), status);
    std::vector<uint8_t> line(size_t{3} * size.width);
    // The view hands out its lines in sequence; row only counts them and, from 1, names the one
    // that failed. The buffer is reused, so take must be done with a line, or have copied it, when
    // it returns.
    for (uint32_t row = 0; row < size.height; ++row) {
        status = NCScbmReadViewLineBGR(view.get(), line.data());
        if (status != NCS_SUCCESS)
            throwCodecFailure(name, "read line " + std::to_string(row + 1) + " of the window", status);
        if (!take(line.data())) return;
    }
}
