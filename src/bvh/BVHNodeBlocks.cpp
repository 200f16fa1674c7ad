// The memory of the build tree's nodes: each thread carves the nodes it allocates one after the
// other from a block of its own.
//
// A build allocates about a million nodes from every thread at once, each a separate request to
// the allocator, and a freed tree leaves as many small blocks scattered through its heaps. Here a
// node costs a few instructions, the nodes a thread makes lie in the order it made them, and a
// freed tree leaves whole empty blocks, which later blocks are taken from before new memory is.
//
// A block counts its nodes: while its thread still carves from it, its balance is BIAS less the
// nodes deleted; once the thread has moved on (to a new block, or at its exit), the nodes carved
// less those deleted. Whoever brings it to zero, the last delete or the thread leaving it, hands
// the block on.
#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

#include "BVH.h"

namespace {

constexpr size_t NODE_BLOCK_BYTES = (size_t)2 << 20;  // aligned to its size: a node finds its block
constexpr size_t NODE_ALIGNMENT = 16;                 // as operator new aligns
constexpr int64_t BIAS = (int64_t)1 << 40;             // more nodes than a block can hold

struct alignas(64) BlockHeader {
    std::atomic<int64_t> balance;
};

// Empty blocks, kept for the next nodes of any thread: their pages are made already. Never
// destroyed, as nodes may still be deleted while the process exits.
struct EmptyBlocks {
    std::mutex lock;
    std::vector<void*> blocks;
};
EmptyBlocks& Empty() {
    static EmptyBlocks* empty = new EmptyBlocks;
    return *empty;
}

void HandOn(BlockHeader* block) noexcept {
    EmptyBlocks& e = Empty();
    std::lock_guard<std::mutex> hold(e.lock);
    try {
        e.blocks.push_back(block);
    } catch (const std::bad_alloc&) {
        free(block);  // no room to keep it
    }
}

void* TakeBlock() {
    {
        EmptyBlocks& e = Empty();
        std::lock_guard<std::mutex> hold(e.lock);
        if (!e.blocks.empty()) {
            void* block = e.blocks.back();
            e.blocks.pop_back();
            return block;
        }
    }
    void* block = aligned_alloc(NODE_BLOCK_BYTES, NODE_BLOCK_BYTES);
    if (!block) throw std::bad_alloc();
    madvise(block, NODE_BLOCK_BYTES, MADV_HUGEPAGE);  // one page fault per block, not 512
    return block;
}

// The calling thread's block: a plain thread-local record, so carving needs no initialisation
// check; the retirer's destructor gives the block up when the thread ends.
struct Carver {
    char* next;
    char* end;
    BlockHeader* block;
    int64_t carved;
};
thread_local Carver t_carver;

void Retire(Carver& c) {
    BlockHeader* block = c.block;
    if (!block) return;
    const int64_t carved = c.carved;
    c = Carver{};
    if (block->balance.fetch_add(carved - BIAS, std::memory_order_acq_rel) == BIAS - carved)
        HandOn(block);
}

struct CarverRetirer {
    ~CarverRetirer() { Retire(t_carver); }
};
thread_local CarverRetirer t_retirer;

void Refill(Carver& c) {
    (void)&t_retirer;  // constructed on first use: its destructor then runs at the thread's end
    Retire(c);
    void* memory = TakeBlock();
    BlockHeader* block = new (memory) BlockHeader;
    block->balance.store(BIAS, std::memory_order_relaxed);
    c.block = block;
    c.next = (char*)memory + sizeof(BlockHeader);
    c.end = (char*)memory + NODE_BLOCK_BYTES;
    c.carved = 0;
}

}  // namespace

void* AllocateBVHNode(size_t bytes) {
    bytes = (bytes + NODE_ALIGNMENT - 1) & ~(NODE_ALIGNMENT - 1);
    Carver& c = t_carver;
    if ((size_t)(c.end - c.next) < bytes) Refill(c);
    void* node = c.next;
    c.next += bytes;
    ++c.carved;
    return node;
}

void FreeBVHNode(void* node) noexcept {
    if (!node) return;
    BlockHeader* block = (BlockHeader*)((uintptr_t)node & ~(uintptr_t)(NODE_BLOCK_BYTES - 1));
    if (block->balance.fetch_sub(1, std::memory_order_acq_rel) == 1) HandOn(block);
}
