/*
 * Keeps decoded strips in a map, beside a list of map iterators in order of use; each entry also
 * holds its own place in that list, so neither a hit nor an eviction searches it. A caller puts
 * digestRow's result in the key and asks find; after a miss it decodes the row and hands strip and
 * codestreams to keep, which adds their cost and evicts from the list's back. One mutex guards
 * map, list and byte count together.
 */
#include "platform/ncs/tile_row_cache.h"

#include <cstring>
#include <tuple>
#include <utility>

#include "platform/ncs/limits.h"

namespace ncs {
namespace {

// Our estimate of what an entry costs besides its bytes: the node, the key and the strip.
constexpr uint64_t kEntryOverhead = 256;

// Two independent lanes of a multiply-rotate hash, eight bytes at a time.
class Digest {
   public:
    void add(uint64_t word) {
        low_ = mixIn(low_, word, 0x9E3779B97F4A7C15u);
        high_ = mixIn(high_, word, 0xC2B2AE3D27D4EB4Fu);
    }
    void add(const std::vector<uint8_t>& bytes) {
        // The length goes in first because the tail is padded with zeros: without it, {1, 2} and
        // {1, 2, 0} would digest alike. Eleven bytes add the length, one full word and a tail of
        // three bytes.
        add(bytes.size());
        size_t i = 0;
        for (; i + 8 <= bytes.size(); i += 8) {
            uint64_t word;
            std::memcpy(&word, bytes.data() + i, 8);
            add(word);
        }
        uint64_t tail = 0;
        std::memcpy(&tail, bytes.data() + i, bytes.size() - i);
        add(tail);
    }
    RowDigest result() const { return {low_, high_}; }

   private:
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

}  // namespace

HeaderFields headerFields(const ContainerHeader& h) {
    return {h.width, h.height,           h.bandCount,        h.tileSide,
            h.levels, uint64_t(h.transform), uint64_t{h.precision}};
}

RowDigest digestRow(const ContainerHeader& h, const TileRowBytes& row) {
    Digest d;
    for (uint64_t field : headerFields(h)) d.add(field);
    d.add(row.tileRow);
    for (const std::vector<uint8_t>& tile : row.tiles) d.add(tile);
    return d.result();
}

bool TileRowKey::operator<(const TileRowKey& o) const {
    return std::tie(content.low, content.high, reduce, x0, x1, tileRow, bands) <
           std::tie(o.content.low, o.content.high, o.reduce, o.x0, o.x1, o.tileRow, o.bands);
}

uint64_t TileRowCache::cost(const Strip& strip, const TileRowBytes& row) {
    return strip.bytes.size() + rowBytes(row) + kEntryOverhead;
}

bool TileRowCache::fits(uint64_t stripBytes) const {
    // The first test keeps the sum from wrapping on a huge stripBytes. Codestreams are not counted
    // here, so keep may still refuse a strip that fits.
    return stripBytes <= limit_ && stripBytes + kEntryOverhead <= limit_;
}

SharedStrip TileRowCache::find(const TileRowKey& key, const ContainerHeader& header,
                               const TileRowBytes& row) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = entries_.find(key);
    if (found == entries_.end()) return nullptr;
    const Entry& entry = found->second;
    if (entry.header != headerFields(header) || entry.row->tileRow != row.tileRow ||
        entry.row->tiles != row.tiles)
        return nullptr;
    // splice moves the node without invalidating iterators, so the entry's use stays valid.
    uses_.splice(uses_.begin(), uses_, found->second.use);
    return found->second.strip;
}

void TileRowCache::keep(const TileRowKey& key, const ContainerHeader& header,
                        SharedRowBytes row, SharedStrip strip) {
    if (!strip || !row) return;
    const uint64_t entryCost = cost(*strip, *row);
    if (entryCost > limit_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    // Two threads may have decoded the same row; the first entry stays, its place in the list
    // unchanged.
    if (entries_.count(key) != 0) return;
    // The list node comes first because the entry stores its iterator; the node gets the map's
    // iterator once emplace succeeds, and is removed if it throws.
    uses_.emplace_front();
    try {
        auto entry =
            entries_.emplace(key, Entry{strip, headerFields(header), row, uses_.begin()}).first;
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

// Called with the mutex held. The cost is subtracted before the erase, which may free the strip
// and row it is computed from; a strip still held by a caller lives on.
void TileRowCache::evictBeyond(uint64_t bytes) {
    while (bytes_ > bytes && !uses_.empty()) {
        Map::iterator last = uses_.back();
        bytes_ -= cost(*last->second.strip, *last->second.row);
        entries_.erase(last);
        uses_.pop_back();
    }
}

TileRowCache& tileRowCache() {
    static TileRowCache cache(kMaxTileRowCacheBytes);
    return cache;
}

}  // namespace ncs
