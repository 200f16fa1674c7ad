/*
 * Chooses the alignment from the requested size, then rounds the size up to it: 5 MiB becomes 6
 * MiB.
 */
#include "LargeBlocks.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

void* AllocateLargeBlock(size_t bytes, size_t alignment) {
    if (bytes == 0) bytes = 1;
    const bool large = bytes >= LARGE_BLOCK_BYTES;
    const size_t align = large ? HUGE_PAGE_BYTES : alignment;
    if (bytes > SIZE_MAX - align) return nullptr;
    const size_t rounded = (bytes + align - 1) / align * align;  // aligned_alloc wants a multiple
    void* block = aligned_alloc(align, rounded);
    // Only a hint: if refused, the block still works with ordinary pages.
    if (block && large) madvise(block, rounded, MADV_HUGEPAGE);
    return block;
}
