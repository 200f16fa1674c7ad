// Growing a thread's allocator heap ahead of the build's tree nodes.
//
// A thread's fresh heap grows a page at a time as its top is used up, and every step is an
// mprotect, which takes the process's memory-map lock for writing: fifteen threads allocating a
// million tree nodes and list nodes from fresh heaps spend much of the build queueing on that
// lock. Allocating blocks of the expected total in each thread, then freeing them, grows its heap
// in a few large steps; the freed pages go back to the system, but the heap keeps its size, so
// the nodes allocated later only fault their pages in.
#include <cstdlib>

#include "BVHBuilder.h"

namespace bvhbuild {

namespace {
// Below the size from which the allocator maps a block of its own instead of using the heap.
constexpr size_t WARM_UP_BLOCK_BYTES = (size_t)120 << 10;
constexpr int WARM_UP_MAX_BLOCKS = 1024;
}  // namespace

// Whether this thread's heap was grown already. A heap keeps its size when its pages are given
// back, so the first build's warm-up serves every later one; warming up again would only touch
// more pages and make the allocator merge the last tree's freed nodes, which the next tree
// otherwise reuses as they are.
thread_local bool t_warmedUp = false;

void WarmUpThreadHeap(size_t bytes) {
    if (t_warmedUp) return;
    t_warmedUp = true;
    void* blocks[WARM_UP_MAX_BLOCKS];
    int n = 0;
    for (size_t got = 0; got < bytes && n < WARM_UP_MAX_BLOCKS; got += WARM_UP_BLOCK_BYTES) {
        blocks[n] = malloc(WARM_UP_BLOCK_BYTES);
        if (!blocks[n]) break;
        ++n;
    }
    // In allocation order: the blocks merge into one free run, given back once at the end.
    for (int i = 0; i < n; ++i) free(blocks[i]);
}

// A request of a page or more makes the allocator first merge the small blocks freed into the
// thread's heap since its last such request (the nodes of a tree built and freed before). That
// takes milliseconds for a million nodes, and would otherwise fall on the build's first large
// allocation on the calling thread while every other thread waits for it.
void MergeFreedBlocks() {
    void* volatile block = malloc(4096);
    free(block);
}

}  // namespace bvhbuild
