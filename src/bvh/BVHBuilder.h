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

    const Triangle* TriangleOf(const BuildItem& item) const {
        const uint32_t index = IndexOf(item);
        return workItems ? workItems[index].triangle : triangles + index;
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

// A leaf over the items' triangles, in item order; null (and the context failed) without memory.
BVHLeaf* MakeLeaf(BuildContext& ctx, const BuildItem* items, int count);

// One node over items[0, count) with the given box, its children's items going to spare, built
// depth first (its big subtrees as OpenMP tasks in a parallel build). Null once the build failed.
BVHNode* BuildRange(BuildContext& ctx, BuildItem* items, BuildItem* spare, int count,
                    const Box4& box, float progressStart, int depth);

// The whole build in parallel: the top of the tree level by level, the subtrees below as tasks.
// The root node goes to *root. One team for the whole build, and no barrier inside it: every
// parallel step is a set of tasks that the running threads take, so a thread the system has not
// scheduled yet (on a busy machine) holds up no step it has not started.
void BuildBreadthFirst(BuildContext& ctx, BuildItem* items, BuildItem* spare, int count,
                       const Box4& box, float progressStart, int depth, BVHNode** root);
// The same from the one thread of a team's single construct, the others taking its tasks.
void BuildBreadthFirstInTeam(BuildContext& ctx, BuildItem* items, BuildItem* spare, int count,
                             const Box4& box, float progressStart, int depth, BVHNode** root);

// The first time in the calling thread, grows its allocator heap by about bytes ahead of the tree
// nodes it is about to allocate (the memory is given back; see BVHHeapWarmUp.cpp).
void WarmUpThreadHeap(size_t bytes);
// Has the allocator merge the blocks freed into the calling thread's heap now (BVHHeapWarmUp.cpp).
void MergeFreedBlocks();

// Sets a node's box; a node that a failed build left out is skipped.
inline void SetBoxIfBuilt(BVHNode* node, const Box4& box) {
    if (node) SetBox(node, box);
}

}  // namespace bvhbuild
