// A scripted stand-in for the codec's reader and compressor calls. The test
// program defines the calls itself, so the filter library, loaded beside it,
// binds to these instead of the codec libraries. Every call is recorded with
// its arguments, and any call can be made to fail.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "codec/ncs.h"

namespace sdk_double {

// What a failed open leaves in its out-parameter: no view, and never to be closed.
inline NCSFileView* const kLeftByAFailedOpen = reinterpret_cast<NCSFileView*>(uintptr_t{0xBAD0});

struct Call {
    std::string name;             // e.g. "Open", "SetView", "CompressOpen"
    std::vector<uint64_t> args;   // numeric arguments in call order
    std::string text;             // a path, where the call takes one
    std::vector<uint8_t> bytes;   // all NCS_MAX_PATH bytes of that path's buffer
};

struct ViewSettings {
    uint32_t bandCount = 0;
    std::vector<uint32_t> bands;
    uint32_t left = 0, top = 0, right = 0, bottom = 0;
    uint32_t outWidth = 0, outHeight = 0;
};

struct CompressorSettings {
    uint32_t inputBands = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t compressionFormat = 0;
    float targetCompressionRatio = 0;
    std::string outputFileName;
    NCSEcwReadCallback readCallback = nullptr;
    NCSEcwStatusCallback statusCallback = nullptr;
    NCSEcwCancelCallback cancelCallback = nullptr;
    void* clientData = nullptr;
};

struct Script {
    // What the reader reports of its file.
    uint32_t width = 800;
    uint32_t height = 600;
    uint16_t bandCount = 3;
    // Status each named call returns on its n-th call (1-based): {"Read", {{10, 5}}}.
    std::map<std::string, std::map<int, int32_t>> failures;
    // Fills the line buffer on each read: line index within the view, 3 * outWidth bytes.
    std::function<void(uint32_t line, uint8_t* destination, uint32_t bytes)> fillLine;

    // Compressor: null from AllocClient when false.
    bool allocClient = true;
    // Runs inside AllocClient, just before it returns.
    std::function<void()> duringAllocClient;
    // Runs inside CompressOpen with the output name, before its scripted result: another
    // process can make that file between the filter's check and the compressor's create.
    std::function<void(const std::string& outputFileName)> duringCompressOpen;
    // Write the output file on CompressClose, so that the copy has something to copy.
    bool writeOutput = true;
    // Keep every float line the read callback delivered, with one more line than the
    // client's bands behind them, which must come back as it was given (all -1).
    bool keepLines = false;
    // The call of this name throws instead of returning, as a codec that breaks its
    // C contract might.
    std::string throws;
};

struct State {
    Script script;
    std::vector<Call> calls;
    std::vector<ViewSettings> views;             // each accepted or refused SetView
    std::vector<CompressorSettings> compressions; // settings seen by each CompressOpen
    std::vector<std::vector<std::vector<float>>> lines;  // [line][band][pixel], when kept
    std::vector<uint32_t> lineOrder;             // line indices asked of the read callback
    int liveViews = 0;
    int liveClients = 0;
};

// Clears every record and installs a new script.
void reset(const Script& script = Script());
State& state();

// The names of the recorded calls, in order.
std::vector<std::string> callNames();
// How many calls of that name were recorded.
int count(const std::string& name);

}  // namespace sdk_double
