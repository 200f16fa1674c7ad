#include "ShadingTriangles.h"

#include <sys/mman.h>

#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "LargeBlocks.h"

namespace {

size_t Blocks(unsigned count) { return ((size_t)count + SHADING_BLOCK - 1) / SHADING_BLOCK; }

// Slots for every triangle, block by block; small pages (no huge-page advice), so that a block of
// one colour keeps one page resident. At least one slot.
Pixel* AllocatePalette(unsigned count) {
    const size_t slots = std::max<size_t>(1, Blocks(count) * SHADING_BLOCK);
    return static_cast<Pixel*>(malloc(slots * sizeof(Pixel)));
}

// The colours of one block of triangles in the block's own palette slots, each distinct colour
// (compared bit for bit) once: the last colour seen, then a small hash table; once the table
// is three quarters full, new colours take a slot each (there is a slot per triangle).
class BlockPalette {
public:
    BlockPalette(Pixel* palette, size_t block) : slots_(palette + block * SHADING_BLOCK), base_(block * SHADING_BLOCK) {
        std::fill(table_, table_ + TABLE, EMPTY);
    }

    uint32_t Index(const Pixel& color) {
        uint32_t w[3];
        memcpy(w, &color, sizeof w);
        if (used_ && w[0] == last_[0] && w[1] == last_[1] && w[2] == last_[2]) return lastIndex_;
        memcpy(last_, w, sizeof w);
        uint32_t h = (w[0] * 0x9E3779B1u) ^ (w[1] * 0x85EBCA77u) ^ (w[2] * 0xC2B2AE3Du);
        h = (h ^ (h >> 15)) & (TABLE - 1);
        for (;; h = (h + 1) & (TABLE - 1)) {
            const uint32_t slot = table_[h];
            if (slot == EMPTY) break;
            if (memcmp(&slots_[slot], w, sizeof w) == 0) return lastIndex_ = (uint32_t)base_ + slot;
        }
        const uint32_t slot = used_++;
        memcpy(&slots_[slot], w, sizeof w);
        if (inTable_ < TABLE / 4 * 3) {
            table_[h] = slot;
            ++inTable_;
        }
        return lastIndex_ = (uint32_t)base_ + slot;
    }

    unsigned Used() const { return used_; }

private:
    static constexpr unsigned TABLE = 1024;
    static constexpr uint32_t EMPTY = 0xFFFFFFFFu;
    Pixel* slots_;
    size_t base_;
    uint32_t table_[TABLE];
    uint32_t last_[3] = {0, 0, 0};
    uint32_t lastIndex_ = 0;
    unsigned used_ = 0, inTable_ = 0;
};

ShadingTriangle ShadingRecordOf(const Triangle& from, uint32_t record, BlockPalette& palette) {
    return ShadingTriangle{from.idx1, from.idx2, from.idx3, record, palette.Index(from.color)};
}

}  // namespace

bool BuildShadingTriangles(const Triangle* triangles, unsigned count, ShadingRecords& out) {
    out = ShadingRecords();
    // One spare record, so that a scene without triangles still gets a valid array.
    auto* records = static_cast<ShadingTriangle*>(
        AllocateLargeBlock(((size_t)count + 1) * sizeof(ShadingTriangle), alignof(ShadingTriangle)));
    Pixel* palette = AllocatePalette(count);
    if (!records || !palette) {
        free(records);
        free(palette);
        return false;
    }
    memset(static_cast<void*>(&records[count]), 0, sizeof(ShadingTriangle));
    memset(static_cast<void*>(palette), 0, sizeof(Pixel));  // the spare record's colour
    size_t used = 0;
#pragma omp parallel for schedule(dynamic, 1) reduction(+ : used)
    for (long long k = 0; k < (long long)Blocks(count); ++k) {
        BlockPalette colors(palette, (size_t)k);
        const size_t first = (size_t)k * SHADING_BLOCK, end = std::min(first + SHADING_BLOCK, (size_t)count);
        for (size_t t = first; t < end; ++t) records[t] = ShadingRecordOf(triangles[t], (uint32_t)t, colors);
        used += colors.Used();
    }
    out = ShadingRecords{records, palette, std::max<size_t>(used, 1)};
    return true;
}

// Record t moves from byte 128t to byte 20t, in one pass over all threads: blocks of records are
// handed out in order, each read piece by piece into a buffer on its thread's stack (no fresh
// pages to fault in), a piece written once every piece whose records lie under its destination
// has been read (pieces about 128 / 20 times lower, long done: a thread rarely waits, and only on
// lower pieces, which wait on nothing before they are read).
bool CompactIntoShadingTriangles(Triangle* triangles, unsigned count, const unsigned* recordOf, unsigned recordLimit,
                                 size_t keepBytes, ShadingRecords& out) {
    static_assert(sizeof(ShadingTriangle) < sizeof(Triangle), "the records shrink in place");
    out = ShadingRecords();
    if (!triangles || count == 0) return false;
    Pixel* palette = AllocatePalette(count);
    if (!palette) return false;
    char* const bytes = reinterpret_cast<char*>(triangles);
    const size_t blocks = Blocks(count);
    constexpr size_t PIECE = 1024;  // records per piece: 20 KB of buffer
    const size_t pieces = ((size_t)count + PIECE - 1) / PIECE;
    std::unique_ptr<std::atomic<bool>[]> read(new std::atomic<bool>[pieces]);
    for (size_t q = 0; q < pieces; ++q) read[q].store(false, std::memory_order_relaxed);
    size_t used = 0;
#pragma omp parallel reduction(+ : used)
    {
        // The pieces below this one found read already: a thread's blocks come in rising order.
        size_t checked = 0;
#pragma omp for schedule(dynamic, 1)
        for (long long k = 0; k < (long long)blocks; ++k) {
            BlockPalette colors(palette, (size_t)k);
            const size_t blockEnd = std::min((size_t)(k + 1) * SHADING_BLOCK, (size_t)count);
            for (size_t first = (size_t)k * SHADING_BLOCK; first < blockEnd; first += PIECE) {
                ShadingTriangle buffer[PIECE];
                const size_t end = std::min(first + PIECE, blockEnd);
                for (size_t t = first; t < end; ++t) {
                    Triangle from;
                    memcpy(&from, bytes + t * sizeof(Triangle), sizeof from);
                    uint32_t record = (uint32_t)t;
                    if (recordOf) {
                        record = recordOf[t];
                        if (record > recordLimit) record = 0;
                    }
                    buffer[t - first] = ShadingRecordOf(from, record, colors);
                }
                read[first / PIECE].store(true, std::memory_order_release);
                // The source records under this piece's destination: pieces 0 .. last (this one at most).
                const size_t last = ((end * sizeof(ShadingTriangle) - 1) / sizeof(Triangle)) / PIECE;
                for (; checked <= last; ++checked)
                    while (!read[checked].load(std::memory_order_acquire)) _mm_pause();
                memcpy(bytes + first * sizeof(ShadingTriangle), buffer, (end - first) * sizeof(ShadingTriangle));
            }
            used += colors.Used();
        }
    }
    // The pages past the records go back to the system now; the block is freed as a whole later.
    const size_t kept = std::max(keepBytes, (size_t)count * sizeof(ShadingTriangle));
    const size_t keep = (kept + HUGE_PAGE_BYTES - 1) / HUGE_PAGE_BYTES * HUGE_PAGE_BYTES;
    const size_t total = (size_t)count * sizeof(Triangle);
    if ((reinterpret_cast<uintptr_t>(bytes) & (HUGE_PAGE_BYTES - 1)) == 0 && total > keep)
        madvise(bytes + keep, (total - keep) & ~(HUGE_PAGE_BYTES - 1), MADV_DONTNEED);
    out = ShadingRecords{reinterpret_cast<ShadingTriangle*>(triangles), palette, used};
    return true;
}

void FreeShadingTriangles(ShadingRecords& records) {
    free(records.records);
    free(records.palette);
    records = ShadingRecords();
}
