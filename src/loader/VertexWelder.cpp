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
    m_positions.reserve(expectedCorners / 4);  // beyond a sixth: the pages are only taken when used
}

VertexWelder::~VertexWelder() { free(m_slots); }

void VertexWelder::Resize(uint64_t slots) {
    if (slots > SIZE_MAX / sizeof(Slot)) throw std::bad_alloc();
    Slot* table = static_cast<Slot*>(AllocateLargeBlock(slots * sizeof(Slot), 64));
    if (!table) throw std::bad_alloc();
    memset(static_cast<void*>(table), 0, slots * sizeof(Slot));
    free(m_slots);
    m_slots = table;
    m_slotCount = slots;
    m_shift = 64 - __builtin_ctzll(slots);
    for (uint32_t v = 0; v < m_positions.size(); ++v) {
        const uint64_t h = Hash(KeyOf(&m_positions[v]));
        uint64_t slot = h >> m_shift;
        while (m_slots[slot].vertex != 0) slot = (slot + 1) & (slots - 1);
        m_slots[slot] = Slot{(uint32_t)h, v + 1};
    }
}
