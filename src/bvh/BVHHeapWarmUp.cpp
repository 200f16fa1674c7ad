// Sorting out a thread's allocator heap before the build's large allocations.
#include <cstdlib>

#include "BVHBuilder.h"

namespace bvhbuild {

// A request of a page or more makes the allocator first merge the small blocks freed into the
// thread's heap since its last such request (a hand-built tree freed before, what the loader
// freed). That takes milliseconds for a million blocks, and would otherwise fall on the build's first large
// allocation on the calling thread while every other thread waits for it.
void MergeFreedBlocks() {
    void* volatile block = malloc(4096);
    free(block);
}

}  // namespace bvhbuild
