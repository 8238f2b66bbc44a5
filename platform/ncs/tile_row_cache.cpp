#include "platform/ncs/tile_row_cache.h"

#include <tuple>
#include <utility>

#include "platform/ncs/limits.h"

namespace ncs {
namespace {

// Our estimate of what an entry costs besides its bytes: the node, the key and the strip.
constexpr uint64_t kEntryOverhead = 256;

uint64_t mix(uint64_t digest, uint64_t value) {
    for (int i = 0; i < 8; ++i, value >>= 8) digest = (digest ^ (value & 0xff)) * 0x100000001b3u;
    return digest;
}

auto tied(const FileStamp& s) {
    return std::tie(s.device, s.node, s.size, s.modified, s.changed);
}

}  // namespace

bool identify(File& file, const CodestreamIndex& index, FileIdentity& identity) {
    uint64_t digest = mix(0xcbf29ce484222325u, index.mainHeader.length);
    for (const ByteSpan& tile : index.tiles) digest = mix(mix(digest, tile.offset), tile.length);
    identity.layout = digest;
    return file.stamp(identity.stamp);
}

bool TileRowKey::operator<(const TileRowKey& o) const {
    if (tied(file.stamp) != tied(o.file.stamp)) return tied(file.stamp) < tied(o.file.stamp);
    return std::tie(file.layout, reduce, x0, x1, tileRow, bands) <
           std::tie(o.file.layout, o.reduce, o.x0, o.x1, o.tileRow, o.bands);
}

uint64_t TileRowCache::cost(const Strip& strip) { return strip.bytes.size() + kEntryOverhead; }

bool TileRowCache::fits(uint64_t stripBytes) const {
    return stripBytes <= limit_ && stripBytes + kEntryOverhead <= limit_;
}

SharedStrip TileRowCache::find(const TileRowKey& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = entries_.find(key);
    if (found == entries_.end()) return nullptr;
    uses_.splice(uses_.begin(), uses_, found->second.use);
    return found->second.strip;
}

void TileRowCache::keep(const TileRowKey& key, SharedStrip strip) {
    if (!strip || !fits(strip->bytes.size())) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (entries_.count(key) != 0) return;
    uses_.emplace_front();
    try {
        auto entry = entries_.emplace(key, Entry{strip, uses_.begin()}).first;
        uses_.front() = entry;
    } catch (...) {
        uses_.pop_front();
        throw;
    }
    bytes_ += cost(*strip);
    evictBeyond(limit_);
}

uint64_t TileRowCache::bytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
}

void TileRowCache::evictBeyond(uint64_t bytes) {
    while (bytes_ > bytes && !uses_.empty()) {
        Map::iterator last = uses_.back();
        bytes_ -= cost(*last->second.strip);
        entries_.erase(last);
        uses_.pop_back();
    }
}

TileRowCache& tileRowCache() {
    static TileRowCache cache(kMaxTileRowCacheBytes);
    return cache;
}

}  // namespace ncs
