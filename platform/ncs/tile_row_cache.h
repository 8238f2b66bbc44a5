// Decoded rows of tiles kept for the views that follow: a host that reads a file as
// a run of stripes, each its own view, would otherwise decode every row of tiles
// once per stripe that meets it. Entries are shared and never changed once kept.
// A row is found by what the file holds (a digest of the header and of the row's
// codestreams, which the view reads anyway), never by names or times, so a file
// rewritten in any way cannot be served stale. The digest only finds the entry: a
// hit also compares the header's fields and every byte of the codestreams with
// those the entry was decoded from, so no file made to collide with another's
// digest can be served the other's pixels.
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/ncs/container.h"
#include "platform/ncs/tile_decoder.h"

namespace ncs {

using SharedStrip = std::shared_ptr<const Strip>;

// The header's fields that decoding a tile reads: size, bands, tiling, levels,
// transform and precision.
using HeaderFields = std::array<uint64_t, 7>;
HeaderFields headerFields(const ContainerHeader& header);

using SharedRowBytes = std::shared_ptr<const TileRowBytes>;

// 128 bits over the container's header and the codestreams of a row of tiles.
struct RowDigest {
    uint64_t low = 0;
    uint64_t high = 0;
};
RowDigest digestRow(const ContainerHeader& header, const TileRowBytes& row);

struct TileRowKey {
    RowDigest content;
    uint32_t reduce = 0;
    uint32_t x0 = 0;  // columns at the level, half-open
    uint32_t x1 = 0;
    std::vector<uint32_t> bands;
    uint32_t tileRow = 0;

    bool operator<(const TileRowKey& other) const;
};

// At most limitBytes of strips, the least recently used let go first. Safe for
// several threads at once.
class TileRowCache {
   public:
    explicit TileRowCache(uint64_t limitBytes) : limit_(limitBytes) {}
    TileRowCache(const TileRowCache&) = delete;
    TileRowCache& operator=(const TileRowCache&) = delete;

    // The strip decoded from exactly these bytes under this header; null when the
    // row is not kept, or when what is kept under the key came from other bytes.
    SharedStrip find(const TileRowKey& key, const ContainerHeader& header,
                     const TileRowBytes& row);
    // Keeps strip with what it was decoded from; nothing larger than the limit is kept.
    void keep(const TileRowKey& key, const ContainerHeader& header, SharedRowBytes row,
              SharedStrip strip);
    uint64_t bytes() const;
    uint64_t limit() const { return limit_; }
    // Whether a strip of this many bytes could be kept.
    bool fits(uint64_t stripBytes) const;
    // What an entry costs: the strip, the codestreams it came from and our overhead.
    static uint64_t cost(const Strip& strip, const TileRowBytes& row);

   private:
    struct Entry;
    using Map = std::map<TileRowKey, Entry>;
    struct Entry {
        SharedStrip strip;
        HeaderFields header;
        SharedRowBytes row;
        std::list<Map::iterator>::iterator use;
    };
    void evictBeyond(uint64_t bytes);

    const uint64_t limit_;
    mutable std::mutex mutex_;
    Map entries_;
    std::list<Map::iterator> uses_;  // most recent first
    uint64_t bytes_ = 0;
};

// The process's cache, of kMaxTileRowCacheBytes.
TileRowCache& tileRowCache();

}  // namespace ncs
