#include "platform/ncs/encoding/ht_encoder.h"

// ojph_arch.h first: the other headers use its definitions without including it.
#include <openjph/ojph_arch.h>
// (a group of its own, so that sorting leaves it first)
#include <openjph/ojph_codestream.h>
#include <openjph/ojph_file.h>
#include <openjph/ojph_mem.h>
#include <openjph/ojph_message.h>
#include <openjph/ojph_params.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>

#include "platform/ncs/ncs_ext.h"
#include "platform/ncs/runtime/status.h"
#include "platform/ncs/container/tile_codestream.h"
#include "platform/ncs/openjpeg/opj_account.h"

namespace ncs {
namespace {

// The library reports a failure through a process-wide handler and then throws; the
// handler keeps the words for the detail instead of printing them, and throws itself,
// so that the library never goes on after it.
struct HtFailure {};
thread_local char htFailureText[160];
// The row's lines stopped coming (the save failed while they were taken).
struct LinesMissing {};

class KeptError : public ojph::message_error {
   public:
    void operator()(int, const char*, int, const char* fmt, ...) override {
        va_list args;
        va_start(args, fmt);
        std::vsnprintf(htFailureText, sizeof htFailureText, fmt, args);
        va_end(args);
        throw HtFailure{};
    }
};
class Silent : public ojph::message_warning {
   public:
    void operator()(int, const char*, int, const char*, ...) override {}
};
class SilentInfo : public ojph::message_info {
   public:
    void operator()(int, const char*, int, const char*, ...) override {}
};

void prepareLibraryOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        static KeptError error;
        static Silent warning;
        static SilentInfo info;
        ojph::configure_error(&error);
        ojph::configure_warning(&warning);
        ojph::configure_info(&info);
    });
}

// The codestream goes into a vector; a failed allocation leaves the library by bad_alloc.
class VectorFile : public ojph::outfile_base {
   public:
    explicit VectorFile(std::vector<uint8_t>& bytes) : bytes_(bytes) {}
    size_t write(const void* ptr, size_t size) override {
        const auto* p = static_cast<const uint8_t*>(ptr);
        bytes_.insert(bytes_.end(), p, p + size);
        return size;
    }
    ojph::si64 tell() override { return ojph::si64(bytes_.size()); }

   private:
    std::vector<uint8_t>& bytes_;
};

// step 0: reversible 5/3, lossless.
void describe(ojph::codestream& cs, const ContainerHeader& h, const TileRect& t, float step) {
    ojph::param_siz siz = cs.access_siz();
    siz.set_image_extent(ojph::point(t.width(), t.height()));
    // The nominal tile side, as in every tile of the file.
    siz.set_tile_size(ojph::size(h.tileSide, h.tileSide));
    siz.set_image_offset(ojph::point(0, 0));
    siz.set_tile_offset(ojph::point(0, 0));
    siz.set_num_components(h.bandCount);
    for (uint32_t c = 0; c < h.bandCount; ++c)
        siz.set_component(c, ojph::point(1, 1), h.precision, false);
    ojph::param_cod cod = cs.access_cod();
    cod.set_num_decomposition(h.levels);
    cod.set_block_dims(1u << kCodeBlockExponent, 1u << kCodeBlockExponent);
    cod.set_progression_order("LRCP");
    cod.set_color_transform(h.bandCount == 3);
    cod.set_reversible(step == 0);
    if (step > 0) cs.access_qcd().set_irrev_quant(step);
    // Lines of every band in turn, as the colour transform needs.
    cs.set_planar(false);
}

void code(const ContainerHeader& h, const TileRect& t, const TileRowPixels& row, float step,
          std::vector<uint8_t>& bytes) {
    // Our OpenJPH zeroes its line buffers (third_party/openjph), whose padding it reads:
    // otherwise the bytes of a tile would follow what the heap held.
    ojph::codestream cs;
    describe(cs, h, t, step);
    VectorFile file(bytes);
    cs.write_headers(&file);
    ojph::ui32 band = 0;
    ojph::line_buf* line = cs.exchange(nullptr, band);
    for (uint32_t y = 0; y < t.height(); ++y) {
        if (!row.lineIn(y)) throw LinesMissing{};
        // The library names the band it wants next: each in turn.
        for (uint32_t lines = h.bandCount; lines > 0; --lines) {
            const uint8_t* in =
                row.bytes.data() + (size_t{band} * row.rowCount + y) * h.width + t.x0;
            // Through locals: the line's samples may alias what the loop reads,
            // which keeps it from vectorising otherwise.
            ojph::si32* out = line->i32;
            const uint32_t width = t.width();
            for (uint32_t x = 0; x < width; ++x) out[x] = in[x];
            line = cs.exchange(line, band);
        }
    }
    cs.flush();
    cs.close();
}

// The tile at step (0: losslessly) into codestream.
NCSError codeHt(const ContainerHeader& h, const TileRowPixels& row, uint32_t tx, uint32_t ty,
                float step, std::vector<uint8_t>& codestream) {
    prepareLibraryOnce();
    const TileRect t = tileRect(h, tx, ty);
    const uint64_t tileIndex = uint64_t{ty} * tilesAcross(h) + tx;
    std::vector<uint8_t> bytes;
    // OpenJPH's two allocators take their blocks from malloc, which reaches ours as
    // OpenJPEG's does: held to the tile's budget, and a refusal is seen.
    OpjAccount account(tileEncodeBudget(h));
    OpjAccountScope scope(account);
    try {
        bytes.reserve(size_t(rawTileBytes(h, t) / 4));
        code(h, t, row, step, bytes);
    } catch (const LinesMissing&) {
        return fail(NCS_ERR_CANCELLED, "the lines of tile " + std::to_string(tileIndex) +
                                           " stopped coming");
    } catch (const HtFailure&) {
        return fail(NCS_ERR_CODEC, "the codec failed on tile " + std::to_string(tileIndex) +
                                       ": " + htFailureText);
    } catch (const std::bad_alloc&) {
        if (account.failed()) return account.verdict(NCS_ERR_NO_MEMORY);
        return fail(NCS_ERR_NO_MEMORY, "no memory for a tile's codestream");
    } catch (const std::exception&) {
        return fail(NCS_ERR_CODEC, "the codec failed on tile " + std::to_string(tileIndex));
    }
    if (account.failed()) return account.verdict(NCS_ERR_NO_MEMORY);
    codestream = std::move(bytes);
    return NCS_SUCCESS;
}

}  // namespace

NCSError encodeTileHt(const ContainerHeader& h, const TileRowPixels& row, uint32_t tx,
                      uint32_t ty, float step, std::vector<uint8_t>& codestream) {
    return codeHt(h, row, tx, ty, step, codestream);
}

NCSError encodeTileAtStep(const ContainerHeader& h, const TileRowPixels& row,
                          uint32_t tx, uint32_t ty, float step, unsigned threads,
                          std::vector<uint8_t>& codestream) {
    return tileRect(h, tx, ty).height() > (1u << h.levels)
               ? encodeTileHt(h, row, tx, ty, step, codestream)
               : encodeTile(h, step, row, tx, ty, threads, codestream);
}

}  // namespace ncs
