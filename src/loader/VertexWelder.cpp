#include "VertexWelder.h"

#include <cstdlib>
#include <new>

#include "LargeBlocks.h"

VertexWelder::VertexWelder(uint64_t expectedCorners) {
    // A closed mesh of F triangles (3F corners) has about F / 2 vertices: a sixth of the corners,
    // at most half the slots used; the table doubles when a file shares fewer corners.
    uint64_t slots = 1024;
    while (slots < expectedCorners / 3) slots *= 2;
    Resize(slots);
    // Beyond a sixth of the corners: only the pages used are taken.
    m_positionCapacity = expectedCorners / 4 > 1024 ? expectedCorners / 4 : 1024;
    m_positions = static_cast<Vector3*>(AllocateLargeBlock(m_positionCapacity * sizeof(Vector3), 64));
    if (!m_positions) throw std::bad_alloc();
}

VertexWelder::~VertexWelder() {
    free(m_slots);
    free(m_positions);
}

void VertexWelder::GrowPositions() {
    if (m_positionCapacity > SIZE_MAX / 2 / sizeof(Vector3)) throw std::bad_alloc();
    Vector3* grown = static_cast<Vector3*>(AllocateLargeBlock(2 * m_positionCapacity * sizeof(Vector3), 64));
    if (!grown) throw std::bad_alloc();
    memcpy(static_cast<void*>(grown), m_positions, m_vertexCount * sizeof(Vector3));
    free(m_positions);
    m_positions = grown;
    m_positionCapacity *= 2;
}

void VertexWelder::Resize(uint64_t slots) {
    if (slots > SIZE_MAX / sizeof(Slot)) throw std::bad_alloc();
    Slot* table = static_cast<Slot*>(AllocateLargeBlock(slots * sizeof(Slot), 64));
    if (!table) throw std::bad_alloc();
    memset(static_cast<void*>(table), 0, slots * sizeof(Slot));
    free(m_slots);
    m_slots = table;
    m_slotCount = slots;
    m_shift = 64 - __builtin_ctzll(slots);
    for (uint32_t v = 0; v < m_vertexCount; ++v) {
        uint32_t key[3];
        memcpy(key, &m_positions[v], 12);
        for (uint32_t& b : key) b = KeyBits(b);
        const uint64_t buckets = slots / 4;
        uint64_t bucket = (Hash(key[0], key[1], key[2]) >> m_shift) / 4;
        for (;; bucket = (bucket + 1) & (buckets - 1)) {
            Slot* b = m_slots + 4 * bucket;
            int i = 0;
            while (i < 4 && b[i].vertex != 0) ++i;
            if (i < 4) {
                b[i] = Slot{{key[0], key[1], key[2]}, v + 1};
                break;
            }
        }
    }
}
