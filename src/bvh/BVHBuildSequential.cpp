// The depth-first build of a node range: split search, partition, children (as OpenMP tasks in a
// parallel build). Every decision is made from the node's own items. Subtrees of fewer than
// taskMinItems items are built on one thread straight into the flat layout (BVHFlatSubtree).
#include <algorithm>
#include <memory>
#include <new>
#include <vector>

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

// The records and list entries of the flat subtree being built on this thread. Nothing inside
// such a build is a task scheduling point, so one scratch per thread serves.
struct FlatScratch {
    std::vector<CacheFriendlyBVHNode> records;
    std::vector<const Triangle*> triangles;
};
thread_local FlatScratch t_flat;

CacheFriendlyBVHNode Record(const Box4& box, uint32_t word0, uint32_t word1) {
    return CacheFriendlyBVHNode{CornerOf(box.bottom), CornerOf(box.top), word0, word1};
}

// A leaf record over the items' triangles, in item order.
void FlatLeaf(BuildContext& ctx, FlatScratch& f, uint32_t at, const BuildItem* items, int count) {
    PhaseTimer timer(BVH_PHASE_LEAVES);
    f.records[at].leftOrCount = BVH_LEAF_FLAG | (uint32_t)count;
    f.records[at].rightOrStart = (uint32_t)f.triangles.size();
    for (int i = 0; i < count; ++i) f.triangles.push_back(ctx.TriangleOf(items[i]));
}

// The node's split (best.axis < 0: it stays a leaf) and its candidate ticks; in a parallel
// build the two child ticks of a split are taken with them (returned true in ticksTaken).
bool ChooseSplit(BuildContext& ctx, const BuildItem* items, int count, const Box4& box, float progressStart,
                 int depth, SplitChoice& best, bool& ticksTaken) {
    SweepScratch& s = ThreadScratch();
    AxisPlan plan[3];
    PlanAxes(box, depth, progressStart, BVHProgressStep(depth), s.planes, plan);
    best.cost = (float)count * HalfArea(box);
    SearchNode(plan, items, count, s, best);
    LimitDepth(best, depth);
    const bool split = best.axis >= 0;
    // A parallel build takes the two child ticks with the candidate ticks, in its thread's
    // batch. A sequential one takes them in their places around the left subtree.
    ticksTaken = split && ctx.parallel;
    if (ctx.parallel)
        TakeBatchedTicks(ctx.printer, CountCandidateTicks(plan) + (split ? 2 : 0), progressStart);
    else
        CandidateTicks(ctx.printer, plan, 0);
    return split;
}

// BuildRangeUnguarded's node, its decisions and its ticks, written as record `at` (its box set
// already) with its subtree after it in pre-order. False once the build failed.
bool FlatNode(BuildContext& ctx, FlatScratch& f, uint32_t at, BuildItem* items, BuildItem* spare,
              int count, const Box4& box, float progressStart, int depth, int localDepth,
              int& maxDepth) {
    maxDepth = std::max(maxDepth, localDepth);
    const float progressStep = BVHProgressStep(depth);
    if (count < 4) {
        FlatLeaf(ctx, f, at, items, count);
        return true;
    }
    SplitChoice best;
    Box4 leftBox, rightBox;
    bool ticksTaken = false;
    if (!ChooseSplit(ctx, items, count, box, progressStart, depth, best, ticksTaken)) {
        FlatLeaf(ctx, f, at, items, count);
        return true;
    }
    if (!PartitionItems(items, 0, count, BVHAxisLane(best.axis), best.split, spare,
                        spare + best.countLeft, spare + best.countLeft, spare + count, leftBox,
                        rightBox)) {
        ctx.Fail(BUILD_PARTITION_MISMATCH);
        return false;
    }
    const int countLeft = best.countLeft, countRight = best.countRight;
    const float leftStart = 3 * progressStep + progressStart;
    const float rightStart = 6 * progressStep + progressStart;
    if (!ticksTaken)
        ChildTick(ctx.printer, ctx.printer.TakeTicks(1), leftStart);
    const uint32_t left = (uint32_t)f.records.size();
    f.records.push_back(Record(leftBox, 0, 0));
    f.records[at].leftOrCount = left;
    if (!FlatNode(ctx, f, left, spare, items, countLeft, leftBox, leftStart, depth + 1,
                  localDepth + 1, maxDepth))
        return false;
    if (!ticksTaken)
        ChildTick(ctx.printer, ctx.printer.TakeTicks(1), rightStart);
    const uint32_t right = (uint32_t)f.records.size();
    f.records.push_back(Record(rightBox, 0, 0));
    f.records[at].rightOrStart = right;
    return FlatNode(ctx, f, right, spare + countLeft, items + countLeft, countRight, rightBox,
                    rightStart, depth + 1, localDepth + 1, maxDepth);
}

// The subtree over the items as one flat subtree: built depth first into this thread's
// scratch, then copied to arrays of its exact size.
BVHNode* BuildFlatSubtree(BuildContext& ctx, BuildItem* items, BuildItem* spare, int count,
                          const Box4& box, float progressStart, int depth) {
    FlatScratch& f = t_flat;
    f.records.clear();
    f.triangles.clear();
    f.records.push_back(Record(box, 0, 0));
    int maxDepth = 0;
    if (!FlatNode(ctx, f, 0, items, spare, count, box, progressStart, depth, 0, maxDepth)) return nullptr;
    std::unique_ptr<BVHFlatSubtree> sub(new BVHFlatSubtree);
    sub->recordCount = (uint32_t)f.records.size();
    sub->records = new CacheFriendlyBVHNode[sub->recordCount];
    std::copy(f.records.begin(), f.records.end(), sub->records);
    sub->triangleCount = (uint32_t)f.triangles.size();
    sub->triangles = new const Triangle*[std::max<size_t>(1, f.triangles.size())];
    std::copy(f.triangles.begin(), f.triangles.end(), sub->triangles);
    sub->depth = maxDepth;
    return sub.release();
}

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
        ChildTick(ctx.printer, ctx.printer.TakeTicks(1), leftStart);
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
        ChildTick(ctx.printer, ctx.printer.TakeTicks(1), rightStart);
    inner->right = BuildRange(ctx, spare + countLeft, items + countLeft, countRight, rightBox,
                              rightStart, depth + 1);
    SetBoxIfBuilt(inner->right, rightBox);
    return inner;
}

BVHNode* BuildRangeUnguarded(BuildContext& ctx, BuildItem* items, BuildItem* spare, int count,
                             const Box4& box, float progressStart, int depth) {
    const float progressStep = BVHProgressStep(depth);
    if (count < 4) return MakeLeaf(ctx, items, count);
    if (count < ctx.taskMinItems)
        return BuildFlatSubtree(ctx, items, spare, count, box, progressStart, depth);

    SplitChoice best;
    Box4 leftBox, rightBox;
    bool takeChildTicks = false;
    if (!ChooseSplit(ctx, items, count, box, progressStart, depth, best, takeChildTicks))
        return MakeLeaf(ctx, items, count);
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
