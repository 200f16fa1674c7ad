#include "ShadingTriangles.h"

#include <sys/mman.h>

#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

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

// Record t moves from byte 128t to byte 36t, in one pass over all threads: blocks of records are
// handed out in order, each block is read into a buffer of its thread, and written once every
// block whose records lie under its destination has been read (blocks about 128 / 36 times
// lower, long done: a thread rarely waits, and only on lower blocks, which wait on nothing
// before they are read).
ShadingTriangle* CompactIntoShadingTriangles(Triangle* triangles, unsigned count) {
    static_assert(sizeof(ShadingTriangle) < sizeof(Triangle), "the records shrink in place");
    if (!triangles || count == 0) return nullptr;
    char* const bytes = reinterpret_cast<char*>(triangles);
    constexpr size_t BLOCK = 16384;
    const size_t blocks = (count + BLOCK - 1) / BLOCK;
    std::unique_ptr<std::atomic<bool>[]> read(new std::atomic<bool>[blocks]);
    for (size_t k = 0; k < blocks; ++k) read[k].store(false, std::memory_order_relaxed);
#pragma omp parallel
    {
        std::vector<ShadingTriangle> buffer(BLOCK);
#pragma omp for schedule(dynamic, 1)
        for (long long k = 0; k < (long long)blocks; ++k) {
            const size_t first = (size_t)k * BLOCK, end = std::min(first + BLOCK, (size_t)count);
            for (size_t t = first; t < end; ++t) {
                Triangle from;
                memcpy(&from, bytes + t * sizeof(Triangle), sizeof from);
                buffer[t - first] = ShadingRecordOf(from);
            }
            read[k].store(true, std::memory_order_release);
            // The source records under this block's destination: blocks 0 .. last (this one at most).
            const size_t last = ((end * sizeof(ShadingTriangle) - 1) / sizeof(Triangle)) / BLOCK;
            for (size_t j = 0; j <= last; ++j)
                while (!read[j].load(std::memory_order_acquire)) _mm_pause();
            memcpy(bytes + first * sizeof(ShadingTriangle), buffer.data(), (end - first) * sizeof(ShadingTriangle));
        }
    }
    // The pages past the records go back to the system now; the block is freed as a whole later.
    const size_t used = (size_t)count * sizeof(ShadingTriangle);
    const size_t keep = (used + HUGE_PAGE_BYTES - 1) / HUGE_PAGE_BYTES * HUGE_PAGE_BYTES;
    const size_t total = (size_t)count * sizeof(Triangle);
    if ((reinterpret_cast<uintptr_t>(bytes) & (HUGE_PAGE_BYTES - 1)) == 0 && total > keep)
        madvise(bytes + keep, (total - keep) & ~(HUGE_PAGE_BYTES - 1), MADV_DONTNEED);
    return reinterpret_cast<ShadingTriangle*>(triangles);
}
