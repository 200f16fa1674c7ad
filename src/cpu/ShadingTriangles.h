// The CPU kernels' record of a triangle for the shading: what ShadeHit and ShadeLight read of the
// scene's 128-byte record (corners, colour, normal), 36 bytes, copied bit for bit once per
// binding. The kernels shade from it, so the scene's records can be freed after start-up.
#pragma once

#include <cstdint>

#include "Types.h"

struct ShadingTriangle {
    uint32_t idx1, idx2, idx3;  // corners A, B, C
    Pixel color;
    Vector3 normal;
};
static_assert(sizeof(ShadingTriangle) == 36, "corners, colour and normal");

// The records of the bound scene (CpuTraversal.cpp builds and frees them); null before.
inline const ShadingTriangle* g_pShadingTriangles = nullptr;

// The records of count triangles over all threads, or null when memory runs out; free() them.
ShadingTriangle* BuildShadingTriangles(const Triangle* triangles, unsigned count);

// The records of count triangles written over the triangles' own block, which becomes theirs
// (free() it; the Triangle records are gone), its pages past the records given back to the
// system. Null (and nothing changed) for an empty scene.
ShadingTriangle* CompactIntoShadingTriangles(Triangle* triangles, unsigned count);
