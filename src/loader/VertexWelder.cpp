#include "VertexWelder.h"

#include <cstring>

namespace {

constexpr uint32_t EMPTY = UINT32_MAX;

// The position's bits, with -0 as +0 so that equal coordinates weld.
struct Key {
    uint32_t bits[3];
};

inline Key KeyOf(const Vector3& p) {
    Key key;
    const float coordinates[3] = {p.x == 0.f ? 0.f : p.x, p.y == 0.f ? 0.f : p.y, p.z == 0.f ? 0.f : p.z};
    memcpy(key.bits, coordinates, sizeof key.bits);
    return key;
}

inline uint64_t Hash(const Key& key) {
    uint64_t h = (uint64_t)key.bits[0] * 0x9E3779B97F4A7C15ull;
    h ^= (uint64_t)key.bits[1] * 0xC2B2AE3D27D4EB4Full + (h >> 29);
    h ^= (uint64_t)key.bits[2] * 0x165667B19E3779F9ull + (h >> 32);
    return h ^ (h >> 31);
}

inline bool SameKey(const Key& a, const Key& b) { return memcmp(a.bits, b.bits, sizeof a.bits) == 0; }

uint64_t SlotsFor(uint64_t vertices) {
    uint64_t slots = 1024;
    while (slots < 2 * vertices) slots *= 2;
    return slots;
}

}  // namespace

VertexWelder::VertexWelder(uint64_t expectedCorners) {
    // Meshes share most corners among about six triangles: half the corners is ample at first.
    m_slots.assign(SlotsFor(expectedCorners / 2), EMPTY);
    m_mask = m_slots.size() - 1;
    m_positions.reserve(expectedCorners / 4);
}

uint32_t VertexWelder::Add(const Vector3& position) {
    if (2 * (m_positions.size() + 1) > m_slots.size()) Grow();
    const Key key = KeyOf(position);
    for (uint64_t slot = Hash(key) & m_mask;; slot = (slot + 1) & m_mask) {
        const uint32_t index = m_slots[slot];
        if (index == EMPTY) {
            m_slots[slot] = (uint32_t)m_positions.size();
            m_positions.push_back(position);
            return m_slots[slot];
        }
        if (SameKey(KeyOf(m_positions[index]), key)) return index;
    }
}

void VertexWelder::Grow() {
    m_slots.assign(m_slots.size() * 2, EMPTY);
    m_mask = m_slots.size() - 1;
    for (uint32_t i = 0; i < m_positions.size(); ++i) {
        uint64_t slot = Hash(KeyOf(m_positions[i])) & m_mask;
        while (m_slots[slot] != EMPTY) slot = (slot + 1) & m_mask;
        m_slots[slot] = i;
    }
}
