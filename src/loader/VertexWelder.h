// Corners welded into vertices by exact position, for formats that store every triangle's corners
// on their own (STL): a corner whose three coordinates equal an earlier one's (bit for bit, with
// -0 taken as +0) gets that vertex, so neighbouring triangles share vertices and vertex normals
// are interpolated across them. Vertices are numbered in order of first appearance.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "Base3d.h"

class VertexWelder {
public:
    explicit VertexWelder(uint64_t expectedCorners = 0);
    ~VertexWelder();
    VertexWelder(const VertexWelder&) = delete;
    VertexWelder& operator=(const VertexWelder&) = delete;
    uint32_t Add(const Vector3& position);
    // Welds corners [0, count), writing the vertex of corner i to vertices[i]; cornerAt(i) gives
    // the address of its three floats (unaligned is fine). Same result as Add for each in order,
    // but the table slots of later corners are fetched while earlier ones are looked up.
    template <typename CornerAt>
    void AddAll(uint64_t count, CornerAt cornerAt, uint32_t* vertices);
    const std::vector<Vector3>& positions() const { return m_positions; }

private:
    static constexpr unsigned LOOKAHEAD = 32;  // corners whose slots are in flight
    // Corners of neighbouring triangles lie close together in most files: a small direct-mapped
    // table of recently seen vertices answers most lookups from the cache, without the big table.
    static constexpr unsigned RECENT_SLOTS = 1u << 14;
    struct Key {
        uint32_t bits[3];
    };
    // Open addressing with linear probing on 8-byte slots (eight to a cache line): a part of the
    // hash that tells most other keys apart without reading their positions.
    struct Slot {
        uint32_t tag;
        uint32_t vertex;  // vertex index + 1; 0 for an empty slot
    };
    struct RecentSlot {
        Key key;
        uint32_t vertex;  // vertex index + 1; 0 for an empty slot
    };
    static Key KeyOf(const void* position);
    static uint64_t Hash(const Key& key);
    static bool Equal(const Key& a, const Key& b) { return memcmp(&a, &b, sizeof a) == 0; }
    uint32_t Find(const Key& key, uint64_t hash, const void* position);
    void Resize(uint64_t slots);
    std::vector<Vector3> m_positions;
    Slot* m_slots = nullptr;
    uint64_t m_slotCount = 0;
    unsigned m_shift = 0;  // slot of a hash: its top bits
    std::vector<RecentSlot> m_recent;
};

// The position's bits, with -0 as +0 so that equal coordinates weld.
inline VertexWelder::Key VertexWelder::KeyOf(const void* position) {
    Key key;
    memcpy(key.bits, position, 12);
    for (uint32_t& b : key.bits) b = b == 0x80000000u ? 0u : b;
    return key;
}

inline uint64_t VertexWelder::Hash(const Key& key) {
    uint64_t xy;
    memcpy(&xy, key.bits, 8);
    uint64_t h = xy ^ ((uint64_t)key.bits[2] * 0x9E3779B97F4A7C15ull);
    h ^= h >> 32;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 29;
    return h * 0xC4CEB9FE1A85EC53ull;  // slots take the top bits, the best mixed; tags the low ones
}

inline uint32_t VertexWelder::Find(const Key& key, uint64_t hash, const void* position) {
    const uint32_t tag = (uint32_t)hash;
    for (uint64_t slot = hash >> m_shift;; slot = (slot + 1) & (m_slotCount - 1)) {
        Slot& s = m_slots[slot];
        if (s.vertex == 0) {
            if (2 * (m_positions.size() + 1) > m_slotCount) {
                Resize(2 * m_slotCount);
                return Find(key, hash, position);
            }
            Vector3 p;
            memcpy(&p, position, 12);
            m_positions.push_back(p);
            s = Slot{tag, (uint32_t)m_positions.size()};
            return s.vertex - 1;
        }
        if (s.tag == tag && Equal(KeyOf(&m_positions[s.vertex - 1]), key)) return s.vertex - 1;
    }
}

inline uint32_t VertexWelder::Add(const Vector3& position) {
    const Key key = KeyOf(&position);
    return Find(key, Hash(key), &position);
}

template <typename CornerAt>
void VertexWelder::AddAll(uint64_t count, CornerAt cornerAt, uint32_t* vertices) {
    if (m_recent.empty()) m_recent.assign(RECENT_SLOTS, RecentSlot{{{0, 0, 0}}, 0});
    uint64_t hashes[LOOKAHEAD];
    const auto fetch = [&](uint64_t i) {
        const Key key = KeyOf(cornerAt(i));
        const uint64_t h = Hash(key);
        hashes[i % LOOKAHEAD] = h;
        const RecentSlot& recent = m_recent[h & (RECENT_SLOTS - 1)];
        if (recent.vertex == 0 || !Equal(recent.key, key)) __builtin_prefetch(&m_slots[h >> m_shift]);
    };
    for (uint64_t i = 0; i < count && i < LOOKAHEAD; ++i) fetch(i);
    for (uint64_t i = 0; i < count; ++i) {
        const void* position = cornerAt(i);
        const uint64_t h = hashes[i % LOOKAHEAD];
        if (i + LOOKAHEAD < count) fetch(i + LOOKAHEAD);
        const Key key = KeyOf(position);
        RecentSlot& recent = m_recent[h & (RECENT_SLOTS - 1)];
        if (recent.vertex == 0 || !Equal(recent.key, key)) recent = RecentSlot{key, Find(key, h, position) + 1};
        vertices[i] = recent.vertex - 1;
    }
}
