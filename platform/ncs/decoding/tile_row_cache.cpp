/*
 * Keeps decoded rows of tiles in memory, each with the codestreams it came from, so that a later
 * view of the same content can skip decoding. A key starts from a digest of header fields, lengths
 * and checksums and names no file, so equal content can share an entry. The digest only finds a
 * candidate: find then checks the index entries and compares the file's bytes with the kept ones
 * before it returns the strip. A map holds the entries and a list their order of use, latest
 * first; each points into the other, so both change together under one mutex. keep adds an entry,
 * then drops those used longest ago.
 */
#include "platform/ncs/decoding/tile_row_cache.h"

#include <algorithm>
#include <cstring>
#include <tuple>
#include <utility>

#include "platform/ncs/container/limits.h"

namespace ncs {
namespace {

// Our estimate of what an entry costs besides its bytes: the node, the key and the strip.
constexpr uint64_t kEntryOverhead = 256;
// Ours: the piece of a codestream read at a time to compare it with a kept one.
constexpr size_t kComparePiece = size_t{1} << 20;

// Two independent lanes of a multiply-rotate hash, a word at a time.
class Digest {
   public:
    void add(uint64_t word) {
        low_ = mixIn(low_, word, 0x9E3779B97F4A7C15u);
        high_ = mixIn(high_, word, 0xC2B2AE3D27D4EB4Fu);
    }
    RowDigest result() const { return {low_, high_}; }

   private:
    // The rotation brings high bits down, since a multiplication only carries upwards. A zero word
    // still changes the state, so runs of zeros of different lengths differ.
    static uint64_t mixIn(uint64_t state, uint64_t word, uint64_t prime) {
        state ^= word * prime;
        state = (state << 31) | (state >> 33);
        return state * 0xFF51AFD7ED558CCDu + 0x165667B19E3779F9u;
    }
    uint64_t low_ = 0x243F6A8885A308D3u;
    uint64_t high_ = 0x13198A2E03707344u;
};

uint64_t rowBytes(const TileRowBytes& row) {
    uint64_t bytes = 0;
    for (const std::vector<uint8_t>& tile : row.tiles) bytes += tile.size();
    return bytes;
}

// Whether the file holds exactly tile's bytes at entry's place.
bool holdsAt(File& file, const IndexEntry& entry, const std::vector<uint8_t>& tile,
             std::vector<uint8_t>& piece) {
    // An empty tile matches without a read; piece must not be empty, or done would never advance.
    // A tile of 2.5 MiB with a 1 MiB piece takes three reads, the last of 0.5 MiB.
    for (uint64_t done = 0; done < tile.size();) {
        const size_t want = size_t(std::min<uint64_t>(piece.size(), tile.size() - done));
        size_t got = 0;
        if (!file.readAt(entry.offset + done, piece.data(), want, got) || got != want) return false;
        if (std::memcmp(piece.data(), tile.data() + done, want) != 0) return false;
        done += want;
    }
    return true;
}

}  // namespace

HeaderFields headerFields(const ContainerHeader& h) {
    return {h.width, h.height,           h.bandCount,        h.tileSide,
            h.levels, uint64_t(h.transform), uint64_t{h.precision}};
}

// Offsets are left out, so a row that lies elsewhere in a file gives the same digest.
RowDigest digestRow(const ContainerHeader& h, uint32_t tileRow, const IndexEntry* entries,
                    size_t count) {
    Digest d;
    for (uint64_t field : headerFields(h)) d.add(field);
    d.add(tileRow);
    d.add(count);
    for (size_t k = 0; k < count; ++k) {
        d.add(entries[k].length);
        d.add(entries[k].checksum);
    }
    return d.result();
}

bool TileRowKey::operator<(const TileRowKey& o) const {
    return std::tie(content.low, content.high, reduce, x0, x1, tileRow, bands) <
           std::tie(o.content.low, o.content.high, o.reduce, o.x0, o.x1, o.tileRow, o.bands);
}

uint64_t TileRowCache::cost(const Strip& strip, const TileRowBytes& row) {
    return strip.bytes.size() + rowBytes(row) + kEntryOverhead;
}

// The comparison with limit_ comes before the sum so that a huge stripBytes cannot wrap round to a
// small one.
bool TileRowCache::fits(uint64_t stripBytes) const {
    return stripBytes <= rowLimit_ ||
           (stripBytes <= limit_ && stripBytes + kEntryOverhead <= limit_);
}

// The caller holds mutex_. Lengths and checksums are compared first because that needs no file
// access.
TileRowCache::Map::iterator TileRowCache::matching(const TileRowKey& key,
                                                   const ContainerHeader& header,
                                                   const IndexEntry* entries, size_t count) {
    auto found = entries_.find(key);
    if (found == entries_.end()) return found;
    const Entry& entry = found->second;
    if (entry.header != headerFields(header) || entry.row->tileRow != key.tileRow ||
        entry.row->tiles.size() != count || entry.checksums.size() != count)
        return entries_.end();
    for (size_t k = 0; k < count; ++k)
        if (entry.row->tiles[k].size() != entries[k].length ||
            entry.checksums[k] != entries[k].checksum)
            return entries_.end();
    return found;
}

SharedStrip TileRowCache::find(const TileRowKey& key, const ContainerHeader& header, File& file,
                               const IndexEntry* entries, size_t count) {
    SharedStrip strip;
    SharedRowBytes row;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = matching(key, header, entries, count);
        if (found == entries_.end()) return nullptr;
        // splice moves the list node without invalidating the iterator that the entry holds.
        uses_.splice(uses_.begin(), uses_, found->second.use);
        // These shared pointers keep the strip and codestreams alive if another thread evicts the
        // entry during the comparison.
        strip = found->second.strip;
        row = found->second.row;
    }
    // Compared outside the lock: what an entry holds never changes.
    std::vector<uint8_t> piece(kComparePiece);
    for (size_t k = 0; k < count; ++k)
        if (!holdsAt(file, entries[k], row->tiles[k], piece)) return nullptr;
    return strip;
}

void TileRowCache::keep(const TileRowKey& key, const ContainerHeader& header,
                        SharedRowBytes row, std::vector<uint32_t> checksums,
                        SharedStrip strip) {
    if (!strip || !row || checksums.size() != row->tiles.size()) return;
    const uint64_t entryCost = cost(*strip, *row);
    // With limit_ 1000 and rowLimit_ 900, a strip of 800 with 100 of codestreams costs 1156 and is
    // still kept, alone; a strip of 950 is not.
    if (entryCost > limit_ && strip->bytes.size() > rowLimit_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    // What the key held came from other bytes (a file rewritten in place): the
    // newer is kept.
    auto held = entries_.find(key);
    if (held != entries_.end()) erase(held);
    // The entry needs its list node and the node needs its entry, so the node goes in blank and is
    // filled afterwards. If the insertion throws, the blank node must go, or eviction would follow
    // an iterator to nothing.
    uses_.emplace_front();
    try {
        auto entry = entries_
                         .emplace(key, Entry{strip, headerFields(header), row,
                                             std::move(checksums), uses_.begin()})
                         .first;
        uses_.front() = entry;
    } catch (...) {
        uses_.pop_front();
        throw;
    }
    bytes_ += entryCost;
    evictBeyond(limit_);
}

uint64_t TileRowCache::bytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
}

// The iterator is taken by value because evictBeyond passes uses_.back(), whose node is freed
// here. The cost and the list position are read from the entry, so it goes last.
void TileRowCache::erase(Map::iterator entry) {
    bytes_ -= cost(*entry->second.strip, *entry->second.row);
    uses_.erase(entry->second.use);
    entries_.erase(entry);
}

// The entry used last stays, alone if need be.
void TileRowCache::evictBeyond(uint64_t bytes) {
    while (bytes_ > bytes && uses_.size() > 1) erase(uses_.back());
}

// Built once, on the first call, even if several threads make it together.
TileRowCache& tileRowCache() {
    static TileRowCache cache(kMaxTileRowCacheBytes, kMaxTileRowBytes);
    return cache;
}

}  // namespace ncs
