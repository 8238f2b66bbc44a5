#include "platform/ncs/encoding/ht_encoder.h"

// ojph_arch.h first: the other headers use its definitions without including it.
#include <openjph/ojph_arch.h>
// (a group of its own, so that sorting leaves it first)
#include <openjph/ojph_codestream.h>
#include <openjph/ojph_file.h>
#include <openjph/ojph_mem.h>
#include <openjph/ojph_message.h>
#include <openjph/ojph_params.h>

#include <dlfcn.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>

#include "platform/ncs/ncs_ext.h"
#include "platform/ncs/runtime/status.h"
#include "platform/ncs/container/tile_codestream.h"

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

// OpenJPH 0.9 reads memory it allocated and never wrote: its vector loops run over a
// line eight samples at a time, past the line's end, and a code block's largest
// magnitude takes in what lies there, so whether a block is coded followed what the
// heap held. Its own malloc import is pointed at zeroed blocks, which binds its calls
// alone; its realloc serves only an output file kept in memory, which we do not use.
void* zeroedBlock(size_t size) { return std::calloc(1, size); }

// The loaded library that holds an address: its dynamic table, and the pages the
// loader made read-only after relocating (glibc protects whole pages of the range).
struct LoadedLibrary {
    uintptr_t inside = 0;
    uintptr_t base = 0;
    const ElfW(Dyn)* dynamic = nullptr;
    uintptr_t readOnlyStart = 0, readOnlyEnd = 0;
};

uintptr_t pageSize() { return uintptr_t(sysconf(_SC_PAGESIZE)); }

int findLibrary(dl_phdr_info* info, size_t, void* data) {
    LoadedLibrary found{static_cast<LoadedLibrary*>(data)->inside, info->dlpi_addr};
    bool holds = false;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        const uintptr_t start = info->dlpi_addr + segment.p_vaddr;
        if (segment.p_type == PT_LOAD && found.inside - start < segment.p_memsz) holds = true;
        if (segment.p_type == PT_DYNAMIC) found.dynamic = reinterpret_cast<const ElfW(Dyn)*>(start);
        if (segment.p_type == PT_GNU_RELRO) {
            found.readOnlyStart = start & ~(pageSize() - 1);
            found.readOnlyEnd = (start + segment.p_memsz) & ~(pageSize() - 1);
        }
    }
    if (holds) *static_cast<LoadedLibrary*>(data) = found;
    return holds ? 1 : 0;
}

bool writeSlot(const LoadedLibrary& library, void** slot, void* target) {
    void* slotPage = reinterpret_cast<void*>(uintptr_t(slot) & ~(pageSize() - 1));
    const bool readOnly =
        uintptr_t(slot) >= library.readOnlyStart && uintptr_t(slot) < library.readOnlyEnd;
    if (readOnly && mprotect(slotPage, pageSize(), PROT_READ | PROT_WRITE) != 0) return false;
    *slot = target;
    if (readOnly) mprotect(slotPage, pageSize(), PROT_READ);
    return true;
}

size_t symbolOf(const ElfW(Rela)& entry) {
#if __WORDSIZE == 64
    return ELF64_R_SYM(entry.r_info);
#else
    return ELF32_R_SYM(entry.r_info);
#endif
}

struct Relocations {
    const ElfW(Rela)* entries = nullptr;
    size_t bytes = 0;
};

// Points every slot through which the library calls name at target.
bool redirectImport(const LoadedLibrary& library, const char* name, void* target) {
    // glibc has relocated the table's addresses in place; a loader that did not left
    // them relative to the base.
    auto at = [&](ElfW(Addr) value) { return value < library.base ? library.base + value : value; };
    const ElfW(Sym)* symbols = nullptr;
    const char* names = nullptr;
    Relocations calls, others;
    bool callsAreRela = false;
    for (const ElfW(Dyn)* d = library.dynamic; d->d_tag != DT_NULL; ++d) {
        const uintptr_t address = at(d->d_un.d_ptr);
        switch (d->d_tag) {
            case DT_SYMTAB: symbols = reinterpret_cast<const ElfW(Sym)*>(address); break;
            case DT_STRTAB: names = reinterpret_cast<const char*>(address); break;
            case DT_JMPREL: calls.entries = reinterpret_cast<const ElfW(Rela)*>(address); break;
            case DT_PLTRELSZ: calls.bytes = d->d_un.d_val; break;
            case DT_PLTREL: callsAreRela = d->d_un.d_val == DT_RELA; break;
            case DT_RELA: others.entries = reinterpret_cast<const ElfW(Rela)*>(address); break;
            case DT_RELASZ: others.bytes = d->d_un.d_val; break;
        }
    }
    if (symbols == nullptr || names == nullptr) return false;
    if (!callsAreRela) calls = {};
    bool redirected = false;
    for (const Relocations& table : {calls, others}) {
        for (size_t k = 0; table.entries != nullptr && k < table.bytes / sizeof(ElfW(Rela)); ++k) {
            const ElfW(Sym)& symbol = symbols[symbolOf(table.entries[k])];
            if (symbol.st_name == 0 || std::strcmp(names + symbol.st_name, name) != 0) continue;
            auto** slot = reinterpret_cast<void**>(library.base + table.entries[k].r_offset);
            if (!writeSlot(library, slot, target)) return false;
            redirected = true;
        }
    }
    return redirected;
}

// Without it the tiles are still right, only not the same bytes on every run.
void zeroLibraryAllocations() {
    LoadedLibrary library;
    library.inside = reinterpret_cast<uintptr_t>(&ojph::configure_error);
    if (dl_iterate_phdr(findLibrary, &library) == 0 || library.dynamic == nullptr) return;
    redirectImport(library, "malloc", reinterpret_cast<void*>(&zeroedBlock));
}

void prepareLibraryOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        static KeptError error;
        static Silent warning;
        static SilentInfo info;
        ojph::configure_error(&error);
        ojph::configure_warning(&warning);
        ojph::configure_info(&info);
        zeroLibraryAllocations();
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
        return fail(NCS_ERR_NO_MEMORY, "no memory for a tile's codestream");
    } catch (const std::exception&) {
        return fail(NCS_ERR_CODEC, "the codec failed on tile " + std::to_string(tileIndex));
    }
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
