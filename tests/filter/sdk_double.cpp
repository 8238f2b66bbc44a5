/*
 * Implements the codec's C entry points over one shared state, where each call is logged and then
 * answered with success, a scripted status or a thrown exception. The reader side hands out small
 * heap objects cast to the codec's view type, and these track which line the next read delivers.
 * The compressor side stores the settings it is given, then pulls lines through the client's read
 * callback. A view must be opened and then set before lines can be read. Counters of live views
 * and clients let a test see what was not released.
 */
#include "sdk_double.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "platform/kernel/host_side.h"

namespace sdk_double {
namespace {

// The one state behind every call and accessor here, built on first use. Access is not locked, so
// calls must not overlap between threads.
State& theState() {
    static State s;
    return s;
}

// What an NCSFileView pointer from a successful open really points to. Until a view is set,
// linesLeft is 0, so a read returns status 1.
struct FakeView {
    NCSFileViewFileInfo info{};
    uint32_t linesLeft = 0;
    uint32_t nextLine = 0;
    uint32_t outWidth = 0;
};

// Records the call and returns the status scripted for its n-th occurrence.
int32_t record(const std::string& name, std::vector<uint64_t> args, std::string text = {},
               std::vector<uint8_t> bytes = {}) {
    State& s = theState();
    s.calls.push_back({name, std::move(args), std::move(text), std::move(bytes)});
    // The call is stored before this throw, so a test still finds the call that threw.
    if (s.script.throws == name) throw std::runtime_error(name + " throws");
    // The call just stored is counted too, so n is 1 the first time. With failures {"Read", {{10,
    // 5}}}, nine reads succeed, the tenth returns 5 and the eleventh succeeds again.
    int n = count(name);
    auto byName = s.script.failures.find(name);
    if (byName == s.script.failures.end()) return NCS_SUCCESS;
    auto byCount = byName->second.find(n);
    return byCount == byName->second.end() ? NCS_SUCCESS : byCount->second;
}

// Turns a pointer into a number that fits Call::args.
uint64_t addressOf(const void* p) { return reinterpret_cast<uintptr_t>(p); }

}  // namespace

// References and pointers into the old records do not survive this.
void reset(const Script& script) {
    theState() = State();
    theState().script = script;
}

State& state() { return theState(); }

std::vector<std::string> callNames() {
    std::vector<std::string> names;
    for (const Call& c : theState().calls) names.push_back(c.name);
    return names;
}

int count(const std::string& name) {
    int n = 0;
    for (const Call& c : theState().calls) n += c.name == name;
    return n;
}

}  // namespace sdk_double

using sdk_double::addressOf;
using sdk_double::FakeView;
using sdk_double::record;
using sdk_double::state;

extern "C" {

NCSError NCScbmOpenFileView(const char* path, NCSFileView** view, void* refresh) {
    // The whole buffer is copied, including what follows the terminator, so path must point to at
    // least NCS_MAX_PATH readable bytes.
    const auto* buffer = reinterpret_cast<const uint8_t*>(path);
    int32_t status = record("Open", {addressOf(refresh)}, path,
                            std::vector<uint8_t>(buffer, buffer + NCS_MAX_PATH));
    // A failed open may leave anything in the slot; nothing of it is a view.
    if (status != NCS_SUCCESS) *view = sdk_double::kLeftByAFailedOpen;
    if (status != NCS_SUCCESS) return status;
    // The call is on record by now, but no view is made or counted and the caller's slot stays as
    // it was.
    if (path[0] == '\0') return 3;  // like the codec, no file has an empty name
    auto* fake = new FakeView;
    fake->info.width = state().script.width;
    fake->info.height = state().script.height;
    fake->info.bandCount = state().script.bandCount;
    *view = reinterpret_cast<NCSFileView*>(fake);
    ++state().liveViews;
    return NCS_SUCCESS;
}

// The info handed out lies inside the view: the caller must not free it, nor use it after the
// close.
NCSError NCScbmGetViewFileInfo(NCSFileView* view, NCSFileViewFileInfo** info) {
    int32_t status = record("GetInfo", {addressOf(view)});
    if (status != NCS_SUCCESS) return status;
    *info = &reinterpret_cast<FakeView*>(view)->info;
    return NCS_SUCCESS;
}

NCSError NCScbmSetFileView(NCSFileView* view, uint32_t bandCount, uint32_t* bandList,
                           uint32_t left, uint32_t top, uint32_t right, uint32_t bottom,
                           uint32_t outWidth, uint32_t outHeight) {
    sdk_double::ViewSettings settings;
    settings.bandCount = bandCount;
    settings.bands.assign(bandList, bandList + bandCount);
    settings.left = left;
    settings.top = top;
    settings.right = right;
    settings.bottom = bottom;
    settings.outWidth = outWidth;
    settings.outHeight = outHeight;
    // Stored before the status is known, so that refused and throwing calls leave their settings
    // too. A refused call keeps the view's earlier line position.
    state().views.push_back(settings);
    int32_t status = record("SetView", {bandCount, left, top, right, bottom, outWidth, outHeight});
    if (status != NCS_SUCCESS) return status;
    auto* fake = reinterpret_cast<FakeView*>(view);
    fake->linesLeft = outHeight;
    fake->nextLine = 0;
    fake->outWidth = outWidth;
    return NCS_SUCCESS;
}

NCSEcwReadStatus NCScbmReadViewLineBGR(NCSFileView* view, uint8_t* destination) {
    auto* fake = reinterpret_cast<FakeView*>(view);
    int32_t status = record("Read", {fake->nextLine});
    if (status != NCS_SUCCESS) return status;
    if (fake->linesLeft == 0) return 1;  // past the view's last line
    // Three bytes per pixel, so an outWidth of 5 needs a destination of 15 bytes.
    uint32_t bytes = 3 * fake->outWidth;
    if (state().script.fillLine) {
        state().script.fillLine(fake->nextLine, destination, bytes);
    } else {
        std::memset(destination, static_cast<int>(fake->nextLine & 0xFF), bytes);
    }
    --fake->linesLeft;
    ++fake->nextLine;
    return NCS_SUCCESS;
}

NCSError NCScbmCloseFileViewEx(NCSFileView* view, NCSBoolean freeCache) {
    // With the host blocks still held, so that tests can tell the order of release.
    if (view == sdk_double::kLeftByAFailedOpen)  // recorded, and no view to free
        return record("Close", {freeCache, kernelLedgerOutstanding()});
    // Owned before the call is recorded, so the view is freed even when the script makes the close
    // fail or throw.
    std::unique_ptr<FakeView> owned(reinterpret_cast<FakeView*>(view));
    --state().liveViews;
    return record("Close", {freeCache, kernelLedgerOutstanding()});
}

NCSEcwCompressClient* NCSEcwCompressAllocClient(void) {
    // The scripted status is ignored here, as this call returns a pointer; allocClient set to
    // false makes it fail.
    record("AllocClient", {});
    if (!state().script.allocClient) return nullptr;
    auto* client = new NCSEcwCompressClient{};
    client->inputBands = 1;
    client->compressionFormat = NCS_FORMAT_GREYSCALE;
    client->targetCompressionRatio = 10.0f;
    // Recognisable garbage, so that settings the filter forgets show up.
    client->statusCallback = reinterpret_cast<NCSEcwStatusCallback>(uintptr_t{0x5151});
    client->cancelCallback = reinterpret_cast<NCSEcwCancelCallback>(uintptr_t{0x5252});
    ++state().liveClients;
    if (state().script.duringAllocClient) state().script.duringAllocClient();
    return client;
}

NCSError NCSEcwCompressOpen(NCSEcwCompressClient* client, NCSBoolean sizesOnly) {
    sdk_double::CompressorSettings settings;
    settings.inputBands = client->inputBands;
    settings.width = client->width;
    settings.height = client->height;
    settings.compressionFormat = client->compressionFormat;
    settings.targetCompressionRatio = client->targetCompressionRatio;
    // Bounded by the field's size, so a name without a terminator is not read past its end.
    settings.outputFileName.assign(client->outputFileName,
                                   strnlen(client->outputFileName, NCS_MAX_PATH));
    settings.readCallback = client->readCallback;
    settings.statusCallback = client->statusCallback;
    settings.cancelCallback = client->cancelCallback;
    settings.clientData = client->clientData;
    state().compressions.push_back(settings);
    // When this hook runs, the settings are already in compressions, but the call is not yet
    // counted.
    if (state().script.duringCompressOpen) state().script.duringCompressOpen(settings.outputFileName);
    return record("CompressOpen", {sizesOnly}, settings.outputFileName);
}

// Asks for every line once, in order, as the real compressor does.
NCSError NCSEcwCompress(NCSEcwCompressClient* client) {
    int32_t status = record("Compress", {});
    if (status != NCS_SUCCESS) return status;
    // One band more than the client declared, as a guard: with 3 input bands, index 3 must still
    // be -1 after each callback. The buffers are reused, so a band the callback skips keeps the
    // previous line's values.
    std::vector<std::vector<float>> bands(client->inputBands + 1, std::vector<float>(client->width, -1.0f));
    std::vector<float*> pointers;
    for (auto& band : bands) pointers.push_back(band.data());
    for (uint32_t line = 0; line < client->height; ++line) {
        state().lineOrder.push_back(line);
        // A refused line ends the run with status 2; it is in lineOrder but not in lines.
        if (client->readCallback(client, line, pointers.data()) != NCS_TRUE) return 2;
        if (state().script.keepLines) state().lines.push_back(bands);
    }
    return NCS_SUCCESS;
}

NCSError NCSEcwCompressClose(NCSEcwCompressClient* client) {
    int32_t status = record("CompressClose", {});
    // A close scripted to fail writes no output file.
    if (status == NCS_SUCCESS && state().script.writeOutput) {
        std::FILE* out = std::fopen(client->outputFileName, "wb");
        if (out != nullptr) {
            std::fputs("compressed by the double", out);
            std::fclose(out);
        }
    }
    return status;
}

// Released before the call is recorded, so that a recording that runs out of memory
// leaks nothing.
NCSError NCSEcwCompressFreeClient(NCSEcwCompressClient* client) {
    std::unique_ptr<NCSEcwCompressClient> owned(client);
    --state().liveClients;
    return record("FreeClient", {});
}

}  // extern "C"
