#include "ShadingTriangles.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstring>

#include "LargeBlocks.h"

namespace {

ShadingTriangle ShadingRecordOf(const Triangle& from) {
    return ShadingTriangle{from.idx1, from.idx2, from.idx3, from.color, from.normal};
}

}  // namespace

ShadingTriangle* BuildShadingTriangles(const Triangle* triangles, unsigned count) {
    // One spare record, so that a scene without triangles still gets a valid array.
    auto* records = static_cast<ShadingTriangle*>(
        AllocateLargeBlock(((size_t)count + 1) * sizeof(ShadingTriangle), alignof(ShadingTriangle)));
    if (!records) return nullptr;
#pragma omp parallel for schedule(static)
    for (long long t = 0; t < (long long)count; ++t) records[t] = ShadingRecordOf(triangles[t]);
    return records;
}

// Record t moves from byte 128t to byte 36t. The records of one round [first, end) are written
// below byte 36 * end <= 128 * first, where only records of earlier rounds were read, so a round
// runs over all threads; each round is 128 / 36 times longer than the last.
ShadingTriangle* CompactIntoShadingTriangles(Triangle* triangles, unsigned count) {
    static_assert(sizeof(ShadingTriangle) < sizeof(Triangle), "the records shrink in place");
    if (!triangles || count == 0) return nullptr;
    char* const bytes = reinterpret_cast<char*>(triangles);
    unsigned long long first = 0;
    while (first < count) {
        unsigned long long end = first ? first * sizeof(Triangle) / sizeof(ShadingTriangle) : 1;
        if (end > count) end = count;
#pragma omp parallel for schedule(dynamic, 8192) if (end - first > 16384)
        for (long long t = (long long)first; t < (long long)end; ++t) {
            Triangle from;
            memcpy(&from, bytes + (size_t)t * sizeof(Triangle), sizeof from);
            const ShadingTriangle record = ShadingRecordOf(from);
            memcpy(bytes + (size_t)t * sizeof(ShadingTriangle), &record, sizeof record);
        }
        first = end;
    }
    // The pages past the records go back to the system now; the block is freed as a whole later.
    const size_t used = (size_t)count * sizeof(ShadingTriangle);
    const size_t keep = (used + HUGE_PAGE_BYTES - 1) / HUGE_PAGE_BYTES * HUGE_PAGE_BYTES;
    const size_t total = (size_t)count * sizeof(Triangle);
    if ((reinterpret_cast<uintptr_t>(bytes) & (HUGE_PAGE_BYTES - 1)) == 0 && total > keep)
        madvise(bytes + keep, (total - keep) & ~(HUGE_PAGE_BYTES - 1), MADV_DONTNEED);
    return reinterpret_cast<ShadingTriangle*>(triangles);
}
