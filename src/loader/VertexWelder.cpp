#include "VertexWelder.h"

#include <cstring>

namespace {

// The position's bits, with -0 as +0 so that equal coordinates weld.
inline void KeyOf(const Vector3& p, uint32_t key[3]) {
    const float coordinates[3] = {p.x == 0.f ? 0.f : p.x, p.y == 0.f ? 0.f : p.y, p.z == 0.f ? 0.f : p.z};
    memcpy(key, coordinates, 12);
}

inline uint64_t Hash(const uint32_t key[3]) {
    uint64_t h = (uint64_t)key[0] * 0x9E3779B97F4A7C15ull;
    h ^= (uint64_t)key[1] * 0xC2B2AE3D27D4EB4Full + (h >> 29);
    h ^= (uint64_t)key[2] * 0x165667B19E3779F9ull + (h >> 32);
    return h ^ (h >> 31);
}

uint64_t SlotsFor(uint64_t vertices) {
    uint64_t slots = 1024;
    while (slots < 2 * vertices) slots *= 2;
    return slots;
}

}  // namespace

VertexWelder::VertexWelder(uint64_t expectedCorners) {
    // Meshes share most corners among about six triangles: a quarter of the corners is ample at
    // first, and the table grows when it is not.
    m_slots.assign(SlotsFor(expectedCorners / 4), Slot{{0, 0, 0}, EMPTY});
    m_mask = m_slots.size() - 1;
    m_positions.reserve(expectedCorners / 4);
}

uint32_t VertexWelder::Add(const Vector3& position) {
    if (2 * (m_positions.size() + 1) > m_slots.size()) Grow();
    uint32_t key[3];
    KeyOf(position, key);
    for (uint64_t slot = Hash(key) & m_mask;; slot = (slot + 1) & m_mask) {
        Slot& s = m_slots[slot];
        if (s.index == EMPTY) {
            memcpy(s.key, key, sizeof key);
            s.index = (uint32_t)m_positions.size();
            m_positions.push_back(position);
            return s.index;
        }
        if (memcmp(s.key, key, sizeof key) == 0) return s.index;
    }
}

void VertexWelder::Grow() {
    std::vector<Slot> old(m_slots.size() * 2, Slot{{0, 0, 0}, EMPTY});
    old.swap(m_slots);
    m_mask = m_slots.size() - 1;
    for (const Slot& s : old) {
        if (s.index == EMPTY) continue;
        uint64_t slot = Hash(s.key) & m_mask;
        while (m_slots[slot].index != EMPTY) slot = (slot + 1) & m_mask;
        m_slots[slot] = s;
    }
}
