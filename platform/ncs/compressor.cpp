// The compressor calls. A client goes Allocated -> Opened (the output file exists,
// incomplete) -> Compressed -> Closed (the file is complete and kept). Any file of
// the client that has not reached Closed is removed when the client fails or is freed.
//
// Open checks the settings (bands matching the format, a size within limits.h, a ratio
// of 1 to 100, a name, a read callback) and creates the output exclusively; a refused
// open leaves the client as it was, to be set right. Compress takes every line once,
// in order, on the calling thread, polling the cancel callback before each line and
// reporting each to the status callback after it; Close completes the file.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "codec/ncs.h"
#include "platform/ncs/container.h"
#include "platform/ncs/file_io.h"
#include "platform/ncs/ncs_ext.h"
#include "platform/ncs/samples.h"
#include "platform/ncs/tile_encoder.h"

namespace {

// Defaults of a new client: an RGB image at ratio 10, the size still to be set.
constexpr uint32_t kDefaultBands = 3;
constexpr float kDefaultRatio = 10.0f;
constexpr float kMinRatio = 1.0f;
constexpr float kMaxRatio = 100.0f;

enum class Stage { Allocated, Opened, Compressed, Closed, Failed };

struct ClientState {
    Stage stage = Stage::Allocated;
    NCSEcwCompressClient settings{};  // as they were at open
    ncs::ContainerHeader header;
    ncs::File file;
    bool ownsFile = false;  // the output exists and came from this client

    // Takes away the output unless it is complete.
    void discardOutput() {
        file.close();
        if (ownsFile && stage != Stage::Closed) ncs::removeFile(settings.outputFileName);
        ownsFile = false;
    }
    ~ClientState() { discardOutput(); }
};

// The record the caller sees comes first, so that the two pointers convert.
struct CompressorClient {
    NCSEcwCompressClient client;
    ClientState* state;
};

CompressorClient* wrapperOf(NCSEcwCompressClient* client) {
    return reinterpret_cast<CompressorClient*>(client);
}

bool hasName(const NCSEcwCompressClient& c) {
    return c.outputFileName[0] != '\0' && std::memchr(c.outputFileName, 0, NCS_MAX_PATH) != nullptr;
}

bool bandsMatchFormat(const NCSEcwCompressClient& c) {
    return (c.compressionFormat == NCS_FORMAT_RGB && c.inputBands == 3) ||
           (c.compressionFormat == NCS_FORMAT_GREYSCALE && c.inputBands == 1);
}

NCSError checkSettings(const NCSEcwCompressClient& c) {
    if (!bandsMatchFormat(c) || !hasName(c) || c.readCallback == nullptr) return NCS_ERR_ARGUMENT;
    // Written as a negation so that NaN fails too.
    if (!(c.targetCompressionRatio >= kMinRatio && c.targetCompressionRatio <= kMaxRatio))
        return NCS_ERR_ARGUMENT;
    return ncs::checkImageSize(c.width, c.height);
}

ncs::ContainerHeader headerFor(const NCSEcwCompressClient& c) {
    ncs::Layout layout = ncs::layoutFor(c.width, c.height);
    ncs::ContainerHeader h;
    h.width = c.width;
    h.height = c.height;
    h.bandCount = static_cast<uint16_t>(c.inputBands);
    h.tileWidth = h.tileHeight = layout.tileSide;
    h.levels = layout.levels;
    bool lossy = c.targetCompressionRatio > kMinRatio;
    h.transform = lossy ? ncs::Transform::Irreversible97 : ncs::Transform::Reversible53;
    h.precision = lossy ? ncs::lossyPrecision(c.targetCompressionRatio) : ncs::kMinPrecision;
    return h;
}

NCSError writeHeader(ClientState& s) {
    uint8_t bytes[ncs::kHeaderSize];
    ncs::encodeHeader(s.header, bytes);
    return s.file.seek(0) && s.file.write(bytes, sizeof bytes) ? NCS_SUCCESS : NCS_ERR_FILE_IO;
}

NCSError openOutput(ClientState& s) {
    if (!s.file.createExclusive(s.settings.outputFileName)) return NCS_ERR_FILE_OPEN;
    s.ownsFile = true;
    // Until the end of compression the header gives no codestream length, so readers refuse it.
    return writeHeader(s);
}

// Pulls the lines of one tile row through the read callback, as bytes, plane by plane.
class LineSource {
public:
    LineSource(NCSEcwCompressClient* client, const NCSEcwCompressClient& settings)
        : client_(client),
          settings_(settings),
          lines_(settings.inputBands),
          pointers_(settings.inputBands) {
        for (size_t b = 0; b < lines_.size(); ++b) {
            lines_[b].assign(settings.width, 0.0f);
            pointers_[b] = lines_[b].data();
        }
    }

    NCSError takeRows(uint32_t firstLine, uint32_t rowCount, uint8_t* rows) {
        for (uint32_t y = 0; y < rowCount; ++y) {
            uint32_t line = firstLine + y;
            if (settings_.cancelCallback && settings_.cancelCallback(client_))
                return NCS_ERR_CANCELLED;
            if (!settings_.readCallback(client_, line, pointers_.data()))
                return NCS_ERR_READ_CALLBACK;
            for (size_t b = 0; b < lines_.size(); ++b) {
                uint8_t* out = rows + (b * rowCount + y) * size_t{settings_.width};
                for (uint32_t x = 0; x < settings_.width; ++x) out[x] = ncs::toByte(lines_[b][x]);
            }
            if (settings_.statusCallback) settings_.statusCallback(client_, line);
        }
        return NCS_SUCCESS;
    }

private:
    NCSEcwCompressClient* client_;
    const NCSEcwCompressClient& settings_;
    std::vector<std::vector<float>> lines_;
    std::vector<float*> pointers_;
};

NCSError encodeImage(NCSEcwCompressClient* client, ClientState& s) {
    const ncs::ContainerHeader& h = s.header;
    ncs::TileRowEncoder encoder;
    NCSError status = encoder.start(s.file, h, s.settings.targetCompressionRatio);
    if (status != NCS_SUCCESS) return status;
    LineSource source(client, s.settings);
    std::vector<uint8_t> rows(size_t{h.width} * h.tileHeight * h.bandCount);
    for (uint32_t ty = 0; status == NCS_SUCCESS && ty < ncs::tilesDown(h); ++ty) {
        uint32_t y0 = ty * h.tileHeight;
        uint32_t count = std::min(h.tileHeight, h.height - y0);
        status = source.takeRows(y0, count, rows.data());
        if (status == NCS_SUCCESS) status = encoder.writeRow(ty, rows.data(), count);
    }
    if (status == NCS_SUCCESS) status = encoder.finish(s.header.codestreamLength);
    if (status == NCS_SUCCESS) status = writeHeader(s);
    return status;
}

template <typename Step>
NCSError guarded(Step step) {
    try {
        return step();
    } catch (...) {
        return NCS_ERR_NO_MEMORY;
    }
}

}  // namespace

extern "C" {

NCSEcwCompressClient* NCSEcwCompressAllocClient(void) {
    std::unique_ptr<CompressorClient> wrapper(new (std::nothrow) CompressorClient{});
    std::unique_ptr<ClientState> state(new (std::nothrow) ClientState);
    if (!wrapper || !state) return nullptr;
    wrapper->state = state.release();
    NCSEcwCompressClient& c = wrapper.release()->client;
    c.inputBands = kDefaultBands;
    c.compressionFormat = NCS_FORMAT_RGB;
    c.targetCompressionRatio = kDefaultRatio;
    return &c;
}

// With calculateSizesOnly the settings are checked and nothing is created.
NCSError NCSEcwCompressOpen(NCSEcwCompressClient* client, NCSBoolean calculateSizesOnly) {
    if (client == nullptr) return NCS_ERR_ARGUMENT;
    ClientState& s = *wrapperOf(client)->state;
    if (s.stage != Stage::Allocated) return NCS_ERR_STATE;
    NCSError status = checkSettings(*client);
    if (status != NCS_SUCCESS || calculateSizesOnly) return status;
    s.settings = *client;
    s.header = headerFor(s.settings);
    status = guarded([&] { return openOutput(s); });
    if (status != NCS_SUCCESS) {
        s.discardOutput();
        return status;
    }
    s.stage = Stage::Opened;
    return NCS_SUCCESS;
}

NCSError NCSEcwCompress(NCSEcwCompressClient* client) {
    if (client == nullptr) return NCS_ERR_ARGUMENT;
    ClientState& s = *wrapperOf(client)->state;
    if (s.stage != Stage::Opened) return NCS_ERR_STATE;
    NCSError status = guarded([&] { return encodeImage(client, s); });
    if (status != NCS_SUCCESS) {
        s.stage = Stage::Failed;
        s.discardOutput();
        return status;
    }
    s.stage = Stage::Compressed;
    return NCS_SUCCESS;
}

// Completes a compressed file. Any other client has no complete file to give:
// what it created is removed and the result is NCS_ERR_STATE.
NCSError NCSEcwCompressClose(NCSEcwCompressClient* client) {
    if (client == nullptr) return NCS_ERR_ARGUMENT;
    ClientState& s = *wrapperOf(client)->state;
    if (s.stage == Stage::Compressed && s.file.close()) {
        s.stage = Stage::Closed;
        return NCS_SUCCESS;
    }
    NCSError status = s.stage == Stage::Compressed ? NCS_ERR_FILE_IO : NCS_ERR_STATE;
    if (s.stage != Stage::Closed) {
        s.stage = Stage::Failed;
        s.discardOutput();
    }
    return status;
}

// Releases the client; a file that Close did not complete is removed.
NCSError NCSEcwCompressFreeClient(NCSEcwCompressClient* client) {
    if (client == nullptr) return NCS_ERR_ARGUMENT;
    CompressorClient* wrapper = wrapperOf(client);
    delete wrapper->state;
    delete wrapper;
    return NCS_SUCCESS;
}

}  // extern "C"
