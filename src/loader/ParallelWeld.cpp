#include "ParallelWeld.h"

#if defined(__AVX2__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "LargeBlocks.h"
#include "LoadProgress.h"
#include "LoaderInternal.h"
#include "VertexWelder.h"

namespace {

// While the corners are welded, vertices[i] holds the distance back to an earlier corner of the
// same position (WINDOW_MATCH set), then the first corner of its position, then its vertex.
constexpr uint32_t WINDOW_MATCH = 0x80000000u;
constexpr unsigned WINDOW = 8;           // corners looked back at before hashing
constexpr unsigned PARTITION_BITS = 8;  // the hashed corners fall into 256 partitions
constexpr unsigned PARTITIONS = 1u << PARTITION_BITS;

struct Key {
    uint32_t x, y, z;
    bool operator==(const Key& o) const { return ((x ^ o.x) | (y ^ o.y) | (z ^ o.z)) == 0; }
};

// A coordinate's bits with -0 as +0, as VertexWelder keys them.
inline uint32_t KeyBits(uint32_t bits) { return bits == 0x80000000u ? 0u : bits; }

inline Key KeyAt(const char* corner) {
    uint32_t b[3];
    memcpy(b, corner, 12);
    return Key{KeyBits(b[0]), KeyBits(b[1]), KeyBits(b[2])};
}

inline uint64_t Hash(const Key& k) {
    uint64_t h = ((uint64_t)k.y << 32 | k.x) ^ ((uint64_t)k.z * 0x9E3779B97F4A7C15ull);
    h ^= h >> 32;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 29;
    return h * 0xC4CEB9FE1A85EC53ull;  // the top bits are the best mixed: partition, then slot
}

inline unsigned PartitionOf(uint64_t hash) { return (unsigned)(hash >> (64 - PARTITION_BITS)); }

// A hashed corner in its partition: its key and its index.
struct HashedCorner {
    Key key;
    uint32_t corner;
};

// The keys of a block of corners, one array per coordinate (compared eight corners at once),
// after the WINDOW corners before it.
constexpr unsigned BLOCK = 256;
struct BlockKeys {
    uint32_t x[WINDOW + BLOCK], y[WINDOW + BLOCK], z[WINDOW + BLOCK];
    Key At(unsigned j) const { return Key{x[j], y[j], z[j]}; }
};

// For the block's corners [0, count), whose keys are at WINDOW + k: a distance back (1 .. WINDOW)
// to an earlier corner of the same key, 0 for none. Only the `before` corners preceding the block
// (at most WINDOW) count. Any match will do: all corners of a key end with the same first corner.
void WindowMatches(const BlockKeys& k, unsigned count, uint64_t before, uint8_t* distance) {
    unsigned i = 0;
    // The first corners of a range have fewer corners before them.
    for (; i < count && before + i < WINDOW; ++i) {
        distance[i] = 0;
        for (unsigned d = 1; d <= before + i; ++d)
            if (k.At(WINDOW + i - d) == k.At(WINDOW + i)) distance[i] = (uint8_t)d;
    }
#if defined(__AVX2__)
    static_assert(WINDOW == 8, "the window of NearestWindowMatches8");
    for (; i + 8 <= count; i += 8) NearestWindowMatches8(k.x + WINDOW + i, k.y + WINDOW + i, k.z + WINDOW + i, distance + i);
#endif
    for (; i < count; ++i) {
        distance[i] = 0;
        for (unsigned d = 1; d <= WINDOW; ++d)
            if (k.At(WINDOW + i - d) == k.At(WINDOW + i)) distance[i] = (uint8_t)d;
    }
}

template <typename T>
struct LargeArray {
    explicit LargeArray(uint64_t count) {
        data = count > SIZE_MAX / sizeof(T) ? nullptr : static_cast<T*>(AllocateLargeBlock((size_t)count * sizeof(T), 64));
        if (!data) throw std::bad_alloc();
    }
    ~LargeArray() { free(data); }
    LargeArray(const LargeArray&) = delete;
    LargeArray& operator=(const LargeArray&) = delete;
    T* data;
};

// The hashed corners of one partition, in corner order: each gets the first corner of its key,
// written to vertices[corner]. `table` is scratch, grown as needed.
void WeldPartition(const HashedCorner* corners, uint64_t count, uint32_t* vertices, std::vector<HashedCorner>& table) {
    uint64_t slots = 16;
    while (slots < 2 * count) slots *= 2;
    if (table.size() < slots) table.resize(slots);
    const HashedCorner EMPTY{{0, 0, 0}, UINT32_MAX};
    std::fill(table.begin(), table.begin() + (ptrdiff_t)slots, EMPTY);
    const unsigned shift = 64 - PARTITION_BITS - (unsigned)__builtin_ctzll(slots);
    const uint64_t mask = slots - 1;
    for (uint64_t k = 0; k < count; ++k) {
        const HashedCorner& c = corners[k];
        for (uint64_t s = (Hash(c.key) << PARTITION_BITS >> PARTITION_BITS >> shift) & mask;; s = (s + 1) & mask) {
            HashedCorner& slot = table[s];
            if (slot.corner == UINT32_MAX) {
                slot = c;
                vertices[c.corner] = c.corner;
                break;
            }
            if (slot.key == c.key) {
                vertices[c.corner] = slot.corner;
                break;
            }
        }
    }
}

}  // namespace

void WeldCornersInParallel(const CornerLayout& layout, uint64_t count, uint32_t* vertices, float ambientFactor,
                           uint64_t parsedBytes, const std::function<Vertex*(uint64_t vertexCount)>& allocate) {
    // The same contiguous ranges of corners in every pass, a few per thread (see
    // ParallelRangesBalanced).
    const unsigned threads = LoaderThreadCount();
    unsigned parts = BALANCED_PARTS_PER_THREAD * threads;
    if (count < parts) parts = count ? (unsigned)count : 1;
    const auto rangeStart = [&](unsigned part) { return count * part / parts; };

    // 1. Each corner against the window before it in its range; the others counted by partition.
    std::vector<uint64_t> counts((size_t)parts * PARTITIONS, 0);  // [part][partition]
    ParallelParts(parts, [&](unsigned part) {
        const uint64_t first = rangeStart(part), last = rangeStart(part + 1);
        uint64_t* partCounts = &counts[(size_t)part * PARTITIONS];
        std::unique_ptr<BlockKeys> keys(new BlockKeys);
        uint8_t distance[BLOCK];
        uint64_t reportedAt = first;
        for (uint64_t start = first; start < last; start += BLOCK) {
            const unsigned n = last - start < BLOCK ? (unsigned)(last - start) : BLOCK;
            for (unsigned k = 0; k < n; ++k) {
                const Key key = KeyAt(layout.Corner(start + k));
                keys->x[WINDOW + k] = key.x;
                keys->y[WINDOW + k] = key.y;
                keys->z[WINDOW + k] = key.z;
            }
            WindowMatches(*keys, n, start - first, distance);
            for (unsigned k = 0; k < n; ++k) {
                if (distance[k]) {
                    vertices[start + k] = WINDOW_MATCH | distance[k];
                } else {
                    vertices[start + k] = 0;
                    ++partCounts[PartitionOf(Hash(keys->At(WINDOW + k)))];
                }
            }
            // The block's last WINDOW corners come before the next block.
            if (n == BLOCK) {
                memcpy(keys->x, keys->x + BLOCK, WINDOW * 4);
                memcpy(keys->y, keys->y + BLOCK, WINDOW * 4);
                memcpy(keys->z, keys->z + BLOCK, WINDOW * 4);
            }
            if (start + n - reportedAt >= 3 << 14) {  // progress in proportion to the corners done
                AddParsedBytes(parsedBytes * (start + n - reportedAt) / count);
                reportedAt = start + n;
            }
        }
        AddParsedBytes(parsedBytes * (last - reportedAt) / count);
    });

    // 2. The hashed corners scattered to their partitions, in corner order within each.
    std::vector<uint64_t> offsets((size_t)parts * PARTITIONS + 1, 0);
    std::vector<uint64_t> partitionStart(PARTITIONS + 1, 0);
    uint64_t hashed = 0;
    for (unsigned p = 0; p < PARTITIONS; ++p) {
        partitionStart[p] = hashed;
        for (unsigned part = 0; part < parts; ++part) {
            offsets[(size_t)part * PARTITIONS + p] = hashed;
            hashed += counts[(size_t)part * PARTITIONS + p];
        }
    }
    partitionStart[PARTITIONS] = hashed;
    LargeArray<HashedCorner> byPartition(hashed ? hashed : 1);
    ParallelParts(parts, [&](unsigned part) {
        uint64_t* next = &offsets[(size_t)part * PARTITIONS];
        for (uint64_t i = rangeStart(part), last = rangeStart(part + 1); i < last; ++i) {
            if (vertices[i] & WINDOW_MATCH) continue;
            const Key key = KeyAt(layout.Corner(i));
            byPartition.data[next[PartitionOf(Hash(key))]++] = HashedCorner{key, (uint32_t)i};
        }
    });

    // 3. Each partition welded on its own: the hashed corners get their first corners.
    std::atomic<unsigned> nextPartition{0};
    ParallelFor(threads, [&](unsigned) {
        std::vector<HashedCorner> table;
        for (unsigned p; (p = nextPartition.fetch_add(1, std::memory_order_relaxed)) < PARTITIONS;)
            WeldPartition(byPartition.data + partitionStart[p], partitionStart[p + 1] - partitionStart[p], vertices, table);
    });

    // 4. The window matches take their earlier corner's first corner, in order; the first
    // corners of each range are counted.
    std::vector<uint64_t> firsts(parts + 1, 0);
    ParallelParts(parts, [&](unsigned part) {
        uint64_t found = 0;
        for (uint64_t i = rangeStart(part), last = rangeStart(part + 1); i < last; ++i) {
            uint32_t& v = vertices[i];
            if (v & WINDOW_MATCH) v = vertices[i - (v & ~WINDOW_MATCH)];
            found += v == i;
        }
        firsts[part + 1] = found;
    });
    for (unsigned part = 0; part < parts; ++part) firsts[part + 1] += firsts[part];
    Vertex* out = allocate(firsts[parts]);

    // 5. The first corners numbered in corner order, their vertices written; the other corners
    // take their first corner's vertex where it lies in their own range (numbered already), and
    // are listed where it lies in an earlier one.
    std::vector<std::vector<uint32_t>> later(parts);
    ParallelParts(parts, [&](unsigned part) {
        uint32_t vertex = (uint32_t)firsts[part];
        const uint64_t first = rangeStart(part);
        for (uint64_t i = first, last = rangeStart(part + 1); i < last; ++i) {
            const uint32_t firstCorner = vertices[i];
            if (firstCorner == i) {
                Vertex& record = out[vertex];
                memcpy(&record.position, layout.Corner(i), 12);
                record.normal = Vector3(0.f, 0.f, 0.f);
                record.ambientFactor = ambientFactor;
                vertices[i] = vertex++;
            } else if (firstCorner >= first) {
                vertices[i] = vertices[firstCorner];
            } else {
                later[part].push_back((uint32_t)i);
            }
        }
    });
    // 6. The listed corners from their first corner's vertex (only first corners are read, only
    // listed corners written).
    ParallelParts(parts, [&](unsigned part) {
        for (uint32_t i : later[part]) vertices[i] = vertices[vertices[i]];
    });
}
