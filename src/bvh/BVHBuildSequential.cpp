// The depth-first build of a node range: split search, partition, children (as OpenMP tasks in a
// parallel build). Every decision is made from the node's own items.
#include <new>

#include "BVHBuilder.h"
#include "BVHPartition.h"
#include "BVHPhaseTiming.h"

namespace bvhbuild {

BVHLeaf* MakeLeaf(BuildContext& ctx, const BuildItem* items, int count) {
    PhaseTimer timer(BVH_PHASE_LEAVES);
    BVHLeaf* leaf = nullptr;
    try {
        leaf = new BVHLeaf;
        leaf->triangles.reserve((uint32_t)count);
        for (int i = 0; i < count; ++i) leaf->triangles.push_back(ctx.TriangleOf(items[i]));
    } catch (const std::bad_alloc&) {
        delete leaf;
        ctx.Fail(BUILD_OUT_OF_MEMORY);
        return nullptr;
    }
    return leaf;
}

namespace {

BVHNode* BuildRangeUnguarded(BuildContext& ctx, BuildItem* items, BuildItem* spare, int count,
                             const Box4& box, float progressStart, int depth);

// Builds both children from spare (left items first); the grandchildren use items as spare.
BVHInner* BuildChildren(BuildContext& ctx, BuildItem* items, BuildItem* spare, int count,
                        const SplitChoice& best, const Box4& leftBox, const Box4& rightBox,
                        float progressStart, float progressStep, int depth, bool ticksTaken) {
    BVHInner* inner = new BVHInner;  // std::bad_alloc goes to the BuildRange that called us
    const int countLeft = best.countLeft, countRight = best.countRight;
    const float leftStart = 3 * progressStep + progressStart;
    const float rightStart = 6 * progressStep + progressStart;
    if (!ticksTaken)
        ChildTick(ctx.printer, g_buildProgressCounter.fetch_add(1, std::memory_order_relaxed), leftStart);
    if (ctx.parallel && count >= ctx.taskMinItems) {
#pragma omp task default(shared) firstprivate(inner, items, spare, countLeft, leftStart, depth)
        {
            inner->left = BuildRange(ctx, spare, items, countLeft, leftBox, leftStart, depth + 1);
            SetBoxIfBuilt(inner->left, leftBox);
            FlushBatchedTicks(ctx.printer);
        }
        inner->right = BuildRange(ctx, spare + countLeft, items + countLeft, countRight, rightBox,
                                  rightStart, depth + 1);
        SetBoxIfBuilt(inner->right, rightBox);
#pragma omp taskwait
        return inner;
    }
    inner->left = BuildRange(ctx, spare, items, countLeft, leftBox, leftStart, depth + 1);
    SetBoxIfBuilt(inner->left, leftBox);
    if (!ticksTaken)
        ChildTick(ctx.printer, g_buildProgressCounter.fetch_add(1, std::memory_order_relaxed), rightStart);
    inner->right = BuildRange(ctx, spare + countLeft, items + countLeft, countRight, rightBox,
                              rightStart, depth + 1);
    SetBoxIfBuilt(inner->right, rightBox);
    return inner;
}

BVHNode* BuildRangeUnguarded(BuildContext& ctx, BuildItem* items, BuildItem* spare, int count,
                             const Box4& box, float progressStart, int depth) {
    const float progressStep = BVHProgressStep(depth);
    if (count < 4) return MakeLeaf(ctx, items, count);

    SplitChoice best;
    Box4 leftBox, rightBox;

    SweepScratch& s = ThreadScratch();
    AxisPlan plan[3];
    PlanAxes(box, depth, progressStart, progressStep, s.planes, plan);
    best.cost = (float)count * HalfArea(box);
    SearchNode(plan, items, count, s, best);
    LimitDepth(best, depth);
    const bool split = best.axis >= 0;
    // A parallel build takes the two child ticks with the candidate ticks, in its thread's
    // batch. A sequential one takes them in their places around the left subtree.
    const bool takeChildTicks = split && ctx.parallel;
    if (ctx.parallel)
        TakeBatchedTicks(ctx.printer, CountCandidateTicks(plan) + (split ? 2 : 0), progressStart);
    else
        CandidateTicks(ctx.printer, plan, 0);
    if (!split) return MakeLeaf(ctx, items, count);
    if (!PartitionItems(items, 0, count, BVHAxisLane(best.axis), best.split, spare,
                        spare + best.countLeft, spare + best.countLeft, spare + count, leftBox,
                        rightBox)) {
        ctx.Fail(BUILD_PARTITION_MISMATCH);
        return nullptr;
    }
    return BuildChildren(ctx, items, spare, count, best, leftBox, rightBox, progressStart,
                         progressStep, depth, takeChildTicks);
}

}  // namespace

// Running out of memory is caught here, on the thread (or task) that ran into it.
BVHNode* BuildRange(BuildContext& ctx, BuildItem* items, BuildItem* spare, int count,
                    const Box4& box, float progressStart, int depth) {
    if (ctx.Failed()) return nullptr;
    try {
        return BuildRangeUnguarded(ctx, items, spare, count, box, progressStart, depth);
    } catch (const std::bad_alloc&) {
        ctx.Fail(BUILD_OUT_OF_MEMORY);
        return nullptr;
    }
}

}  // namespace bvhbuild
