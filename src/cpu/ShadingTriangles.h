// The CPU kernels' record of a triangle for the shading: what ShadeHit and ShadeLight read of the
// scene's 128-byte record, 20 bytes. The corners are kept; the normal is read where the
// triangle test has just read it, the five texels of a leaf record (or, before the layouts
// exist, the triangle's own texels), bit for bit the record's normal; the colour is an index
// into a palette of the scene's colours, bit for bit the record's colour. The kernels shade from
// them, so the scene's records can be freed after start-up.
#pragma once

#include <cstddef>
#include <cstdint>

#include "DeviceCompat.h"
#include "Types.h"

struct ShadingTriangle {
    uint32_t idx1, idx2, idx3;  // corners A, B, C
    uint32_t normalRecord;      // the leaf record whose texels are this triangle's (layouts on)
    uint32_t color;             // its colour in the palette
};
static_assert(sizeof(ShadingTriangle) == 20, "corners, normal record and colour");

// The records of a scene and their palette. The palette holds a slot per triangle, block by
// block of SHADING_BLOCK triangles (a block's colours in its own slots, each distinct colour
// once): a scene of few colours touches a page or so per block, a scene of as many colours as
// triangles at most 12 bytes per triangle.
constexpr unsigned SHADING_BLOCK = 16384;
struct ShadingRecords {
    ShadingTriangle* records = nullptr;
    Pixel* palette = nullptr;
    size_t paletteUsed = 0;  // slots written
};

// The records of the bound scene (CpuTraversal.cpp builds and frees them); null before.
inline const ShadingTriangle* g_pShadingTriangles = nullptr;
inline const Pixel* g_pShadingPalette = nullptr;
// Five texels per record, the second the normal and plane offset: the leaves' records (indexed
// by normalRecord) when g_shadingNormalsByRecord, else the bound triangle texels (by triangle).
inline const float4* g_pShadingNormals = nullptr;
inline bool g_shadingNormalsByRecord = false;

// The shading's reads of a record (TextureSampling.h has those of the scene's Triangle).
inline Vector3 ShadingNormal(const ShadingTriangle& triangle, int t) {
    const size_t index = g_shadingNormalsByRecord ? triangle.normalRecord : (size_t)(unsigned)t;
    const float4& texel = g_pShadingNormals[5 * index + 1];
    return Vector3(texel.x, texel.y, texel.z);
}
inline const Pixel& ShadingColor(const ShadingTriangle& triangle) { return g_pShadingPalette[triangle.color]; }

// The records of count triangles over all threads (normalRecord = the triangle's index), or
// false when memory runs out. Release with FreeShadingTriangles.
bool BuildShadingTriangles(const Triangle* triangles, unsigned count, ShadingRecords& out);

// The records of count triangles written over the triangles' own block, which becomes theirs
// (the Triangle records are gone), its pages past the first keepBytes (at least the records)
// given back to the system.
// normalRecord is recordOf[t], or t without recordOf; entries above recordLimit (a triangle no
// leaf holds, never hit) become 0. False (and nothing changed) for an empty scene or when the
// palette cannot be allocated.
bool CompactIntoShadingTriangles(Triangle* triangles, unsigned count, const unsigned* recordOf, unsigned recordLimit,
                                 size_t keepBytes, ShadingRecords& out);

void FreeShadingTriangles(ShadingRecords& records);
