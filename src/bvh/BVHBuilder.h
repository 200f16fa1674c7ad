// What the sequential and the parallel build share: the build's settings and state, and the
// builders of a node range. Inside OpenMP regions nothing ends the process: a failure is recorded
// in the context, and the caller on the calling thread reports it once the regions are done.
#pragma once

#include <algorithm>
#include <atomic>

#include "BVHBuildItem.h"
#include "BVHProgress.h"
#include "BVHSplit.h"

namespace bvhbuild {

enum BuildFailure : int {
    BUILD_OK = 0,
    BUILD_OUT_OF_MEMORY,
    BUILD_PARTITION_MISMATCH,  // a partition disagreed with its counts: a bug
};

struct BuildContext {
    bool parallel;
    int taskMinItems;
    int chunkMinItems;
    ProgressPrinter printer;
    std::atomic<int> failure{BUILD_OK};  // the first failure recorded
    // What an item's index names: a work item of the caller's array, or else a scene triangle.
    const BVHWorkItem* workItems = nullptr;
    const Triangle* triangles = nullptr;
    // Where the build writes. A node of count items at slot s has at most count - 1 records in
    // its subtree (every child of a split has at least two items): its left child takes slot
    // s + 1, its right one s + countLeft (ChildSlot), or a subtree built on one thread packs its
    // records from s on. Links name slots; the compaction at the end makes them dense pre-order indices.
    // A leaf's triangles go to the list from the position of its first item, where the stable
    // partitions have put them for good.
    CacheFriendlyBVHNode* records = nullptr;
    int32_t* list = nullptr;
    // The packed subtrees, in the order they were finished: room for one per four items (a
    // packed subtree has at least four), the entries taken by an atomic count.
    struct Block {
        uint32_t slot, records;
        int depth;  // of its deepest record below its root
    };
    Block* blocks = nullptr;
    std::atomic<uint32_t> blockCount{0};

    int32_t TriangleIndexOf(const BuildItem& item) const {
        const uint32_t index = IndexOf(item);
        return workItems ? (int32_t)(workItems[index].triangle - triangles) : (int32_t)index;
    }

    explicit BuildContext(bool par)
        : parallel(par),
          taskMinItems(std::max(4, g_bvhBuildSettings.taskMinItems)),
          chunkMinItems(std::max(64, g_bvhBuildSettings.chunkMinItems)),
          printer(!par) {}

    void Fail(BuildFailure f) {
        int expected = BUILD_OK;
        failure.compare_exchange_strong(expected, f);
    }
    bool Failed() const { return failure.load(std::memory_order_relaxed) != BUILD_OK; }
};

inline CacheFriendlyBVHNode Record(const Box4& box, uint32_t word0, uint32_t word1) {
    return CacheFriendlyBVHNode{CornerOf(box.bottom), CornerOf(box.top), word0, word1};
}

// The slot of a child (side 0: left) of the node at slot, countLeft items going left.
inline uint32_t ChildSlot(uint32_t slot, int side, int countLeft) {
    return side ? slot + (uint32_t)countLeft : slot + 1;
}

// The leaf record at slot over the items' triangles, in item order, first being the position of
// items[0] in the build (and so of its triangles in the list).
void WriteLeaf(BuildContext& ctx, uint32_t slot, int first, const BuildItem* items, int count,
               const Box4& box);

// The subtree at slot over items[0, count) (at position first) with the given box, its
// children's items going to spare, built depth first (its big subtrees as OpenMP tasks in a
// parallel build). Does nothing once the build failed.
void BuildRange(BuildContext& ctx, uint32_t slot, BuildItem* items, BuildItem* spare, int first,
                int count, const Box4& box, float progressStart, int depth);

// The whole build in parallel: the top of the tree level by level, the subtrees below as tasks.
// The root goes to slot 0. One team for the whole build, and no barrier inside it: every
// parallel step is a set of tasks that the running threads take, so a thread the system has not
// scheduled yet (on a busy machine) holds up no step it has not started.
void BuildBreadthFirst(BuildContext& ctx, BuildItem* items, BuildItem* spare, int count,
                       const Box4& box, float progressStart, int depth);
// The same from the one thread of a team's single construct, the others taking its tasks.
void BuildBreadthFirstInTeam(BuildContext& ctx, BuildItem* items, BuildItem* spare, int count,
                             const Box4& box, float progressStart, int depth);

// Has the allocator merge the blocks freed into the calling thread's heap now (BVHHeapWarmUp.cpp).
void MergeFreedBlocks();

}  // namespace bvhbuild
