/*
 * Turns the host scene arrays into the texel records the device code fetches, and builds the table
 * that maps device threads to pixels. Each Pack function allocates one record per host record and
 * lets its Into counterpart fill it, which can equally write to memory the caller supplies. The
 * fills read the global scene arrays, so these must be complete and stay unchanged meanwhile.
 * Every iteration writes just the record of its own index, so the threads need no locking.
 */
#include "DeviceLayout.h"

#include <cstdint>
#include <cstdlib>

#include "BVH.h"
#include "Fatal.h"
#include "LargeBlocks.h"
#include "Types.h"

namespace {

// Staging arrays are filled over all threads (each touching the pages it fills) into huge pages.
template <typename T>
T* AllocateStaging(size_t count, const char* what) {
    // An empty array is not a failure: null comes back without an error, and the Pack functions
    // skip the fill.
    if (count == 0) return nullptr;
    // The division catches a count whose byte size would wrap around and yield a block far too
    // small; it takes the same fatal path as a failed allocation.
    T* records = count > SIZE_MAX / sizeof(T) ? nullptr : static_cast<T*>(AllocateLargeBlock(count * sizeof(T), 64));
    if (!records)
        FatalError("Out of memory: cannot allocate %zu bytes for the device copy of the %s\n",
                   count * sizeof(T), what);
    return records;
}

float4 Texel(const Vector3& v, float w) { return float4{v.x, v.y, v.z, w}; }

// Bits 0, 2, 4, ... of a Z-order code are x, bits 1, 3, 5, ... are y.
unsigned DeinterleaveEvenBits(unsigned code) {
    // Sixteen rounds cover all even bits of a 32-bit code. Code 13 (binary 1101) gives x = 3, and
    // shifted right by one, as callers do for y, it gives 2.
    unsigned value = 0;
    for (unsigned k = 0; k < 16; ++k) value |= ((code >> (2 * k)) & 1u) << k;
    return value;
}

}  // namespace

void PackVerticesInto(PackedVertex* packed) {
#pragma omp parallel for schedule(static)
    for (long long v = 0; v < (long long)g_verticesCount; ++v) {
        const Vertex& vertex = g_pVertices[v];
        packed[v].positionAndAmbient = Texel(vertex.position, vertex.ambientFactor);
        packed[v].normal = Texel(vertex.normal, 0.f);
    }
}

void PackTrianglesInto(PackedTriangle* packed) {
#pragma omp parallel for schedule(static)
    for (long long t = 0; t < (long long)g_trianglesCount; ++t) {
        const Triangle& triangle = g_pTriangles[t];
        packed[t].centerAndTwoSided = Texel(triangle.center, triangle.twoSided ? 1.f : 0.f);
        packed[t].normalAndD = Texel(triangle.normal, triangle.d);
        packed[t].e1AndD1 = Texel(triangle.e1, triangle.d1);
        packed[t].e2AndD2 = Texel(triangle.e2, triangle.d2);
        packed[t].e3AndD3 = Texel(triangle.e3, triangle.d3);
    }
}

void PackNodeLimitsInto(PackedNodeLimits* packed) {
#pragma omp parallel for schedule(static)
    for (long long n = 0; n < (long long)g_cfbvhNodeCount; ++n) {
        const CacheFriendlyBVHNode& node = g_pCFBVH[n];
        // Both limits of one axis share a texel, so a single fetch serves the test against that
        // axis.
        packed[n].limits[0] = float2{node.bottom.x, node.top.x};
        packed[n].limits[1] = float2{node.bottom.y, node.top.y};
        packed[n].limits[2] = float2{node.bottom.z, node.top.z};
    }
}

void PackNodeIndexesInto(PackedNodeIndexes* packed) {
#pragma omp parallel for schedule(static)
    for (long long n = 0; n < (long long)g_cfbvhNodeCount; ++n) {
        const CacheFriendlyBVHNode& node = g_pCFBVH[n];
        packed[n].words = uint4{node.leftOrCount, node.rightOrStart, node.leftOrCount, node.rightOrStart};
    }
}

PackedVertex* PackVertices() {
    PackedVertex* packed = AllocateStaging<PackedVertex>(g_verticesCount, "vertices");
    if (packed) PackVerticesInto(packed);
    return packed;
}

PackedTriangle* PackTriangles() {
    PackedTriangle* packed = AllocateStaging<PackedTriangle>(g_trianglesCount, "triangles");
    if (packed) PackTrianglesInto(packed);
    return packed;
}

PackedNodeLimits* PackNodeLimits() {
    PackedNodeLimits* packed = AllocateStaging<PackedNodeLimits>(g_cfbvhNodeCount, "hierarchy boxes");
    if (packed) PackNodeLimitsInto(packed);
    return packed;
}

PackedNodeIndexes* PackNodeIndexes() {
    PackedNodeIndexes* packed = AllocateStaging<PackedNodeIndexes>(g_cfbvhNodeCount, "hierarchy structure");
    if (packed) PackNodeIndexesInto(packed);
    return packed;
}

unsigned* BuildMortonTable(FrameSize size) {
    unsigned* table = AllocateStaging<unsigned>(FrameThreads(size), "pixel-order table");
    BuildMortonTableInto(table, size);
    return table;
}

void BuildMortonTableInto(unsigned* table, FrameSize size) {
    const unsigned tilesAcross = FrameTilesAcross(size), tilesDown = FrameTilesDown(size);
    const unsigned count = FrameThreads(size);
    // Computed once and reused for every tile; code 6 (binary 110), for instance, is x = 2, y = 1.
    unsigned inTile[FRAME_TILE_PIXELS];  // (y << 16) | x within a tile, in Z order
    for (unsigned code = 0; code < FRAME_TILE_PIXELS; ++code)
        inTile[code] = DeinterleaveEvenBits(code >> 1) << 16 | DeinterleaveEvenBits(code);
    // The tile grid's side: the smallest power of two not below the larger tile count (128 for
    // 800 x 600, as the 1024 of the pixel grid).
    unsigned side = (tilesAcross > tilesDown ? tilesAcross : tilesDown) - 1;
    // Copies the highest set bit into all lower ones, then adds one: 100 tiles give 99, then 127,
    // then 128. The one subtracted beforehand keeps an exact power such as 64 from doubling.
    side |= side >> 1;
    side |= side >> 2;
    side |= side >> 4;
    side |= side >> 8;
    side |= side >> 16;
    side += 1;
    unsigned entries = 0;
    // Walks the whole square grid in Z order, but ends as soon as the table is full.
    for (unsigned code = 0; code < side * side && entries < count; ++code) {
        const unsigned tx = DeinterleaveEvenBits(code);
        const unsigned ty = DeinterleaveEvenBits(code >> 1);
        // Tiles outside the frame take no entries, so the remaining ones stay contiguous and in Z
        // order.
        if (tx >= tilesAcross || ty >= tilesDown) continue;
        // The corner is a multiple of the tile side and the offsets are smaller than it, so one
        // addition sums x and y without a carry between the halves: tile (2, 1) with offset (3, 5)
        // gives pixel (19, 13).
        const unsigned corner = (ty * FRAME_TILE_SIDE) << 16 | tx * FRAME_TILE_SIDE;
        for (unsigned k = 0; k < FRAME_TILE_PIXELS; ++k) table[entries++] = corner + inTile[k];
    }
}
