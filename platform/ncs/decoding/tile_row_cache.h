// Decoded rows of tiles kept for the views that follow: a host that reads a file as
// a run of stripes, each its own view, would otherwise decode every row of tiles
// once per stripe that meets it. Entries are shared and never changed once kept.
// A row is found by what the file holds (a digest of the header and of the row's
// index entries), never by names or times, and served only when the header's
// fields, the tiles' checksums and every byte of their codestreams, read from the
// file, are those the entry was decoded from: a file rewritten in any way cannot be
// served stale, and no file made to collide with another's digest can be served
// the other's pixels. A hit reads the codestreams once, a piece at a time, and
// neither keeps them nor checks their checksums again.
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/ncs/container/container.h"
#include "platform/ncs/container/file_io.h"
#include "platform/ncs/decoding/tile_decoder.h"

namespace ncs {

using SharedStrip = std::shared_ptr<const Strip>;

// The header's fields that decoding a tile reads: size, bands, tiling, levels,
// transform and precision.
using HeaderFields = std::array<uint64_t, 7>;
HeaderFields headerFields(const ContainerHeader& header);

using SharedRowBytes = std::shared_ptr<const TileRowBytes>;

// 128 bits over the container's header and the index's entries of a row of tiles
// (each tile's length and checksum), which a view has before it reads any byte.
struct RowDigest {
    uint64_t low = 0;
    uint64_t high = 0;
};
RowDigest digestRow(const ContainerHeader& header, uint32_t tileRow, const IndexEntry* entries,
                    size_t count);

struct TileRowKey {
    RowDigest content;
    uint32_t reduce = 0;
    uint32_t x0 = 0;  // columns at the level, half-open
    uint32_t x1 = 0;
    std::vector<uint32_t> bands;
    uint32_t tileRow = 0;

    bool operator<(const TileRowKey& other) const;
};

// At most limitBytes of entries, the least recently used let go first; an entry
// beyond that whose strip is at most rowBytes is kept alone, so that a row of tiles
// of any width the layout gives survives the stripes that cut it. Safe for several
// threads at once.
class TileRowCache {
   public:
    TileRowCache(uint64_t limitBytes, uint64_t rowBytes) : limit_(limitBytes), rowLimit_(rowBytes) {}
    TileRowCache(const TileRowCache&) = delete;
    TileRowCache& operator=(const TileRowCache&) = delete;

    // The strip decoded from exactly the bytes that file holds where entries (count
    // tiles of a row) say, under this header: each tile's length and checksum those
    // of the bytes the strip came from, and every byte compared as it is read, a
    // piece at a time. Null when the row is not kept, when anything differs, or when
    // the file cannot be read. A row served needs no checksum of its own: its bytes
    // are those that passed it.
    SharedStrip find(const TileRowKey& key, const ContainerHeader& header, File& file,
                     const IndexEntry* entries, size_t count);
    // Keeps strip with the codestreams and checksums it was decoded from, in place of
    // what the key held; nothing beyond the limits is kept.
    void keep(const TileRowKey& key, const ContainerHeader& header, SharedRowBytes row,
              std::vector<uint32_t> checksums, SharedStrip strip);
    uint64_t bytes() const;
    uint64_t limit() const { return limit_; }
    uint64_t rowLimit() const { return rowLimit_; }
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
        std::vector<uint32_t> checksums;
        std::list<Map::iterator>::iterator use;
    };
    // The entry under key, if its header, lengths and checksums match.
    Map::iterator matching(const TileRowKey& key, const ContainerHeader& header,
                           const IndexEntry* entries, size_t count);
    void erase(Map::iterator entry);
    void evictBeyond(uint64_t bytes);

    const uint64_t limit_;
    const uint64_t rowLimit_;
    mutable std::mutex mutex_;
    Map entries_;
    std::list<Map::iterator> uses_;  // most recent first
    uint64_t bytes_ = 0;
};

// The process's cache, of kMaxTileRowCacheBytes, or one row of kMaxTileRowBytes.
TileRowCache& tileRowCache();

}  // namespace ncs
