// Corners welded into vertices by exact position, for formats that store every triangle's corners
// on their own (STL): a corner whose three coordinates equal an earlier one's (bit for bit, with
// -0 taken as +0) gets that vertex, so neighbouring triangles share vertices and vertex normals
// are interpolated across them. Vertices are numbered in order of first appearance.
#pragma once

#include <cstdint>
#include <vector>

#include "Base3d.h"

class VertexWelder {
public:
    explicit VertexWelder(uint64_t expectedCorners = 0);
    uint32_t Add(const Vector3& position);
    const std::vector<Vector3>& positions() const { return m_positions; }

private:
    static constexpr uint32_t EMPTY = UINT32_MAX;
    // Open addressing with linear probing. The key is kept in the slot, so a lookup touches one
    // cache line, not the slot and then the position.
    struct Slot {
        uint32_t key[3];
        uint32_t index;  // EMPTY or a vertex index
    };
    void Grow();
    std::vector<Vector3> m_positions;
    std::vector<Slot> m_slots;
    uint64_t m_mask = 0;
};
