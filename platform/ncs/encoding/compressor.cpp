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
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "codec/ncs.h"
#include "platform/ncs/container/container.h"
#include "platform/ncs/container/file_io.h"
#include "platform/ncs/container/limits.h"
#include "platform/ncs/encoding/block_coder.h"
#include "platform/ncs/encoding/ht_encoder.h"
#include "platform/ncs/encoding/output.h"
#include "platform/ncs/encoding/row_pipeline.h"
#include "platform/ncs/ncs_ext.h"
#include "platform/ncs/runtime/call_guard.h"
#include "platform/ncs/runtime/status.h"

namespace {

// Defaults of a new client: an RGB image at ratio 10, the size still to be set.
constexpr uint32_t kDefaultBands = 3;
constexpr float kDefaultRatio = 10.0f;
constexpr float kMinRatio = 1.0f;
constexpr float kMaxRatio = 100.0f;

enum class Stage { Allocated, Opened, Compressed, Closed, Failed };

// The block coder of the compressions opened from now on (NCSEcwSetBlockCoder).
std::atomic<uint32_t> gBlockCoder{NCS_CODER_CLASSIC};

ncs::BlockCoder blockCoderSet() {
    return gBlockCoder.load() == NCS_CODER_HIGH_THROUGHPUT ? ncs::BlockCoder::highThroughput
                                                           : ncs::BlockCoder::classic;
}

struct ClientState {
    Stage stage = Stage::Allocated;
    NCSEcwCompressClient settings{};  // as they were at open
    ncs::BlockCoder coder = ncs::BlockCoder::classic;  // as set at open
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
    if (!bandsMatchFormat(c) || !hasName(c) || c.readCallback == nullptr)
        return ncs::fail(NCS_ERR_ARGUMENT, "the client's bands, name or read callback");
    // Written as a negation so that NaN fails too.
    if (!(c.targetCompressionRatio >= kMinRatio && c.targetCompressionRatio <= kMaxRatio))
        return ncs::fail(NCS_ERR_ARGUMENT, "a compression ratio outside 1 to 100");
    if (c.width == 0 || c.height == 0) return ncs::fail(NCS_ERR_ARGUMENT, "an empty image");
    return NCS_SUCCESS;
}

// What a save of this image holds at most: two rows of tiles of bytes (and a quarter
// of one more while the first row is probed), one line of floats per band, and the
// index. No product overflows: each factor is below 2^33.
uint64_t saveBytes(const ncs::ContainerHeader& h) {
    const uint64_t row = uint64_t{std::min(h.tileSide, h.height)} * h.width * h.bandCount;
    const uint64_t rows = 2 * row + row / 4;
    uint64_t lines = uint64_t{h.width} * h.bandCount * sizeof(float);
    return rows + lines + h.tileCount * sizeof(ncs::IndexEntry);
}

NCSError checkSaveSize(const ncs::ContainerHeader& h) {
    if (saveBytes(h) <= ncs::kMaxSaveBytes) return NCS_SUCCESS;
    return ncs::fail(NCS_ERR_NO_MEMORY, "a save of " + std::to_string(h.width) + " x " +
                                            std::to_string(h.height) + " pixels needs " +
                                            std::to_string(saveBytes(h) >> 30) + " GiB");
}

ncs::ContainerHeader headerFor(const NCSEcwCompressClient& c) {
    ncs::Layout layout = ncs::layoutFor(c.width, c.height, c.inputBands);
    ncs::ContainerHeader h;
    h.width = c.width;
    h.height = c.height;
    h.bandCount = static_cast<uint16_t>(c.inputBands);
    h.tileSide = layout.tileSide;
    h.levels = layout.levels;
    bool lossy = c.targetCompressionRatio > kMinRatio;
    h.transform = lossy ? ncs::Transform::Irreversible97 : ncs::Transform::Reversible53;
    h.precision = ncs::kMinPrecision;
    h.tileCount = uint64_t{ncs::tilesAcross(h)} * ncs::tilesDown(h);
    return h;
}

NCSError openOutput(ClientState& s) {
    if (!s.file.createExclusive(s.settings.outputFileName))
        return ncs::fail(NCS_ERR_FILE_OPEN, "cannot create the output, or something is there");
    s.ownsFile = true;
    // Until the end of compression the header gives no file length, so readers refuse it.
    return ncs::writeHeader(s.file, s.header);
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
    ncs::clearLastError();
    if (client == nullptr) return NCS_ERR_ARGUMENT;
    ClientState& s = *wrapperOf(client)->state;
    if (s.stage != Stage::Allocated) return NCS_ERR_STATE;
    NCSError status = ncs::guardedCall("the image", [&] { return checkSettings(*client); });
    ncs::ContainerHeader header =
        status == NCS_SUCCESS ? headerFor(*client) : ncs::ContainerHeader{};
    if (status == NCS_SUCCESS)
        status = ncs::guardedCall("the image", [&] { return checkSaveSize(header); });
    if (status != NCS_SUCCESS || calculateSizesOnly) return status;
    s.settings = *client;
    s.header = header;
    s.coder = blockCoderSet();
    status = ncs::guardedCall("the image", [&] { return openOutput(s); });
    if (status != NCS_SUCCESS) {
        s.discardOutput();
        return status;
    }
    s.stage = Stage::Opened;
    return NCS_SUCCESS;
}

NCSError NCSEcwCompress(NCSEcwCompressClient* client) {
    ncs::clearLastError();
    if (client == nullptr) return NCS_ERR_ARGUMENT;
    ClientState& s = *wrapperOf(client)->state;
    if (s.stage != Stage::Opened) return NCS_ERR_STATE;
    NCSError status = ncs::guardedCall("the image", [&] {
        return ncs::encodeImage(client, s.settings, s.coder, s.header, s.file);
    });
    if (status != NCS_SUCCESS) {
        s.stage = Stage::Failed;
        s.discardOutput();
        return status;
    }
    s.stage = Stage::Compressed;
    return NCS_SUCCESS;
}

// Completes a compressed file. Any other client has no complete file to give:
// what it created is removed and the result is NCS_ERR_STATE. That clean-up, like
// the release calls, leaves the thread's last detail as it was: the caller winding
// up after a failure still finds its reason.
NCSError NCSEcwCompressClose(NCSEcwCompressClient* client) {
    if (client == nullptr) return NCS_ERR_ARGUMENT;
    ClientState& s = *wrapperOf(client)->state;
    if (s.stage == Stage::Compressed) ncs::clearLastError();
    if (s.stage == Stage::Compressed && s.file.close()) {
        s.stage = Stage::Closed;
        return NCS_SUCCESS;
    }
    NCSError status = s.stage == Stage::Compressed
                          ? ncs::fail(NCS_ERR_FILE_IO, "completing the output failed")
                          : NCS_ERR_STATE;
    if (s.stage != Stage::Closed) {
        s.stage = Stage::Failed;
        s.discardOutput();
    }
    return status;
}

NCSError NCSEcwSetBlockCoder(uint32_t coder) {
    ncs::clearLastError();
    const bool known = coder == NCS_CODER_CLASSIC ||
                       (coder == NCS_CODER_HIGH_THROUGHPUT && ncs::haveHighThroughput());
    if (!known) return ncs::fail(NCS_ERR_ARGUMENT, "a block coder this build does not have");
    gBlockCoder.store(coder);
    return NCS_SUCCESS;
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
