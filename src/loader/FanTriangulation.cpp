/*
 * Sizes the scene's triangle array once from the final count, then fills it in parallel ranges.
 */
#include "FanTriangulation.h"

#include <cstdio>

#include "LoaderInternal.h"
#include "Types.h"
#include "Warning.h"

void StorePendingTriangles(const PendingTriangles& pending) {
    if (pending.skippedFaces()) {
        Warning("Skipped %llu faces with fewer than three corners", (unsigned long long)pending.skippedFaces());
    }
    const std::vector<PendingTriangle>& triangles = pending.triangles();
    AllocateTriangles(triangles.size());
    // Entry i goes to slot i, so the order in which the faces were added survives however the
    // ranges are split among threads.
    ParallelRanges(triangles.size(), g_loaderParallelMinRecords, [&](uint64_t first, uint64_t last) {
        for (uint64_t i = first; i < last; ++i) {
            const PendingTriangle& p = triangles[i];
            StoreTriangle(g_pTriangles[i], p.corners[0], p.corners[1], p.corners[2], p.red, p.green, p.blue, p.twoSided);
        }
    });
}
