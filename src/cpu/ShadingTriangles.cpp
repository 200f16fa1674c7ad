#include "ShadingTriangles.h"

#include "LargeBlocks.h"

ShadingTriangle* BuildShadingTriangles(const Triangle* triangles, unsigned count) {
    // One spare record, so that a scene without triangles still gets a valid array.
    auto* records = static_cast<ShadingTriangle*>(
        AllocateLargeBlock(((size_t)count + 1) * sizeof(ShadingTriangle), alignof(ShadingTriangle)));
    if (!records) return nullptr;
#pragma omp parallel for schedule(static)
    for (long long t = 0; t < (long long)count; ++t) {
        const Triangle& from = triangles[t];
        records[t] = ShadingTriangle{from.idx1, from.idx2, from.idx3, from.color, from.normal};
    }
    return records;
}
