// Corners welded into vertices by exact position, for formats that store every triangle's corners
// on their own (STL): a corner whose three coordinates equal an earlier one's (bit for bit, with
// -0 taken as +0) gets that vertex, so neighbouring triangles share vertices and vertex normals
// are interpolated across them. Vertices are numbered in order of first appearance.
#pragma once

#if defined(__AVX2__)
#include <immintrin.h>
#endif
#include <cstdint>
#include <cstring>

#include "Base3d.h"

#if defined(__AVX2__)
// For the eight corners whose keys are at x, y, z [0, 8): the distance back (1 .. 8) to the
// nearest of the eight corners before each with the same key, 0 for none, one byte per corner.
inline void NearestWindowMatches8(const uint32_t* x, const uint32_t* y, const uint32_t* z, uint8_t* distance) {
    const auto load = [](const uint32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); };
    const __m256i kx = load(x), ky = load(y), kz = load(z);
    __m256i found = _mm256_setzero_si256();
    for (int d = 8; d >= 1; --d) {
        const __m256i same = _mm256_and_si256(_mm256_and_si256(_mm256_cmpeq_epi32(load(x - d), kx), _mm256_cmpeq_epi32(load(y - d), ky)),
                                              _mm256_cmpeq_epi32(load(z - d), kz));
        found = _mm256_blendv_epi8(found, _mm256_set1_epi32(d), same);
    }
    // Distances fit a byte: the low byte of each lane.
    const __m256i bytes = _mm256_shuffle_epi8(found, _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                                                        0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1));
    const uint32_t low = (uint32_t)_mm256_extract_epi32(bytes, 0), high = (uint32_t)_mm256_extract_epi32(bytes, 4);
    memcpy(distance, &low, 4);
    memcpy(distance + 4, &high, 4);
}
#endif

class VertexWelder {
public:
    explicit VertexWelder(uint64_t expectedCorners = 0);
    ~VertexWelder();
    VertexWelder(const VertexWelder&) = delete;
    VertexWelder& operator=(const VertexWelder&) = delete;
    uint32_t Add(const Vector3& position);
    // Welds the next count corners, writing the vertex of corner i to vertices[i]; cornerAt(i)
    // gives the address of its three floats (unaligned is fine). Same result as Add for each in
    // order. Corners are taken in blocks: each is first compared with the WINDOW corners before it
    // (the triangles of mesh files come in strips and fans that share corners, so most corners are
    // answered there, also across calls); the others are looked up in the table, their slots
    // fetched a few lookups ahead.
    template <typename CornerAt>
    void AddAll(uint64_t count, CornerAt cornerAt, uint32_t* vertices);
    // The vertices so far, each with the bits of its first corner.
    const Vector3* positions() const { return m_positions; }
    uint64_t vertexCount() const { return m_vertexCount; }

private:
    // The first lookups of a block wait for their slots (its fetches start with it): long
    // blocks make that wait rare (256 corners took a sixth more time than 2048).
    static constexpr unsigned BLOCK = 2048;
    static constexpr unsigned WINDOW = 8;
    static constexpr unsigned LOOKAHEAD = 32;  // lookups whose slots are in flight
    // Open addressing on 16-byte slots holding the whole key, in buckets of four (a cache line,
    // compared at once): a lookup reads one line, and no position.
    struct Slot {
        uint32_t key[3];
        uint32_t vertex;  // vertex index + 1; 0 for an empty slot
    };
    // The keys of a block, one array per coordinate (compared eight corners at once), after the
    // WINDOW corners before it; their vertices likewise.
    struct BlockKeys {
        uint32_t x[WINDOW + BLOCK] = {}, y[WINDOW + BLOCK] = {}, z[WINDOW + BLOCK] = {};
        uint32_t vertex[WINDOW + BLOCK] = {};
    };
    // A coordinate's bits with -0 as +0, so that equal coordinates weld.
    static uint32_t KeyBits(uint32_t bits) { return bits == 0x80000000u ? 0u : bits; }
    static uint64_t Hash(uint32_t x, uint32_t y, uint32_t z);
    uint32_t Find(uint32_t x, uint32_t y, uint32_t z, uint64_t hash, const void* position);
    void Resize(uint64_t slots);
    void GrowPositions();
    // For the block's corners [0, count): the distance back (1 .. WINDOW) to the nearest earlier
    // corner of the same key, 0 where none; only corners since the first one added count.
    void WindowMatches(unsigned count, uint8_t* distance) const;

    Slot* m_slots = nullptr;
    uint64_t m_slotCount = 0;
    unsigned m_shift = 0;  // home slot of a hash: its top bits; its bucket holds that slot
    // On large pages of their own: most vertices of a big file are new, each one the next
    // position written.
    Vector3* m_positions = nullptr;
    uint64_t m_vertexCount = 0, m_positionCapacity = 0;
    uint64_t m_added = 0;  // corners welded so far
    BlockKeys m_keys;
};

inline uint64_t VertexWelder::Hash(uint32_t x, uint32_t y, uint32_t z) {
    uint64_t h = ((uint64_t)y << 32 | x) ^ ((uint64_t)z * 0x9E3779B97F4A7C15ull);
    h ^= h >> 32;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 29;
    return h * 0xC4CEB9FE1A85EC53ull;  // slots take the top bits, the best mixed
}

inline uint32_t VertexWelder::Find(uint32_t x, uint32_t y, uint32_t z, uint64_t hash, const void* position) {
    // Buckets of four slots (a cache line): a key lies in the first bucket from its own that had
    // room when it came, so a bucket with an empty slot and no match ends the search.
    const uint64_t buckets = m_slotCount / 4;
    for (uint64_t bucket = (hash >> m_shift) / 4;; bucket = (bucket + 1) & (buckets - 1)) {
        Slot* b = m_slots + 4 * bucket;
#if defined(__AVX2__)
        const __m256i key = _mm256_setr_epi32((int)x, (int)y, (int)z, 0, (int)x, (int)y, (int)z, 0);
        const unsigned low = (unsigned)_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(b)), key)));
        const unsigned high = (unsigned)_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(b + 2)), key)));
        const unsigned eq = low | high << 8;  // per slot: x, y, z equal, vertex 0 (empty)
        const unsigned empty = eq >> 3 & 0x1111u;
        const unsigned match = eq & eq >> 1 & eq >> 2 & ~empty & 0x1111u;
        if (match) return b[__builtin_ctz(match) / 4].vertex - 1;
        if (!empty) continue;
        Slot& s = b[__builtin_ctz(empty) / 4];
#else
        Slot* free = nullptr;
        for (int i = 0; i < 4 && !free; ++i) {
            if (b[i].vertex == 0) free = &b[i];
            else if (((b[i].key[0] ^ x) | (b[i].key[1] ^ y) | (b[i].key[2] ^ z)) == 0) return b[i].vertex - 1;
        }
        if (!free) continue;
        Slot& s = *free;
#endif
        if (2 * (m_vertexCount + 1) > m_slotCount) {
            Resize(2 * m_slotCount);
            return Find(x, y, z, hash, position);
        }
        if (m_vertexCount == m_positionCapacity) GrowPositions();
        memcpy(&m_positions[m_vertexCount++], position, 12);
        s = Slot{{x, y, z}, (uint32_t)m_vertexCount};
        return s.vertex - 1;
    }
}

inline uint32_t VertexWelder::Add(const Vector3& position) {
    uint32_t vertex = 0;
    AddAll(1, [&position](uint64_t) { return &position; }, &vertex);
    return vertex;
}

inline void VertexWelder::WindowMatches(unsigned count, uint8_t* distance) const {
    const BlockKeys& k = m_keys;
    unsigned i = 0;
#if defined(__AVX2__)
    // Eight corners at a time against each distance, the nearest match kept.
    static_assert(WINDOW == 8, "the window of NearestWindowMatches8");
    if (m_added >= WINDOW)
        for (; i + 8 <= count; i += 8) NearestWindowMatches8(k.x + WINDOW + i, k.y + WINDOW + i, k.z + WINDOW + i, distance + i);
#endif
    for (; i < count; ++i) {
        const unsigned j = WINDOW + i;
        distance[i] = 0;
        for (unsigned d = 1; d <= WINDOW && d <= m_added + i; ++d)
            if (k.x[j - d] == k.x[j] && k.y[j - d] == k.y[j] && k.z[j - d] == k.z[j]) {
                distance[i] = (uint8_t)d;
                break;
            }
    }
}

template <typename CornerAt>
void VertexWelder::AddAll(uint64_t count, CornerAt cornerAt, uint32_t* vertices) {
    BlockKeys& k = m_keys;
    for (uint64_t first = 0; first < count; first += BLOCK) {
        const unsigned n = count - first < BLOCK ? (unsigned)(count - first) : BLOCK;
        for (unsigned i = 0; i < n; ++i) {
            uint32_t bits[3];
            memcpy(bits, cornerAt(first + i), 12);
            k.x[WINDOW + i] = KeyBits(bits[0]);
            k.y[WINDOW + i] = KeyBits(bits[1]);
            k.z[WINDOW + i] = KeyBits(bits[2]);
        }
        uint8_t distance[BLOCK];
        WindowMatches(n, distance);
        // The corners not found in the window, in order, and their hashes.
        uint16_t missed[BLOCK];
        unsigned misses = 0;
        for (unsigned i = 0; i < n; ++i) {
            missed[misses] = (uint16_t)(WINDOW + i);
            misses += distance[i] == 0;
        }
        uint64_t hashes[BLOCK];
        for (unsigned m = 0; m < misses; ++m) hashes[m] = Hash(k.x[missed[m]], k.y[missed[m]], k.z[missed[m]]);
        for (unsigned m = 0; m < misses && m < LOOKAHEAD; ++m) __builtin_prefetch(&m_slots[hashes[m] >> m_shift]);
        for (unsigned i = 0, m = 0; i < n; ++i) {
            const unsigned j = WINDOW + i;
            if (distance[i]) {
                k.vertex[j] = k.vertex[j - distance[i]];
            } else {
                if (m + LOOKAHEAD < misses) __builtin_prefetch(&m_slots[hashes[m + LOOKAHEAD] >> m_shift]);
                k.vertex[j] = Find(k.x[j], k.y[j], k.z[j], hashes[m++], cornerAt(first + i));
            }
            vertices[first + i] = k.vertex[j];
        }
        // The block's last WINDOW corners come before the next block (also of the next call).
        memmove(k.x, k.x + n, WINDOW * 4);
        memmove(k.y, k.y + n, WINDOW * 4);
        memmove(k.z, k.z + n, WINDOW * 4);
        memmove(k.vertex, k.vertex + n, WINDOW * 4);
        m_added += n;
    }
}
