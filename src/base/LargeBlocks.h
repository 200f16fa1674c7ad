// Memory for the big arrays of a scene: blocks from 4 MiB on start on a 2 MiB boundary and are
// backed by transparent huge pages where the system allows, so that filling hundreds of
// megabytes costs hundreds of page faults instead of tens of thousands (and the threads that
// fill them do not queue on the kernel's page-fault lock). Smaller blocks come from
// aligned_alloc. Release with free().
#pragma once

#include <cstddef>

constexpr size_t HUGE_PAGE_BYTES = (size_t)2 << 20;
constexpr size_t LARGE_BLOCK_BYTES = (size_t)4 << 20;

// At least bytes usable bytes (1 for 0) at a multiple of alignment (a power of two up to
// HUGE_PAGE_BYTES); null when memory runs out or the size overflows.
void* AllocateLargeBlock(size_t bytes, size_t alignment);
