// The depth-first build of a node range: split search, partition, children (as OpenMP tasks in a
// parallel build). Every decision is made from the node's own items. Each node writes its record
// into the build's record array at its slot, each leaf its triangles into the list at their final
// positions; subtrees of fewer than taskMinItems items are built on one thread, their records
// packed in pre-order from the subtree's slot on.
#include <algorithm>
#include <new>

#include "BVHBuilder.h"
#include "BVHPartition.h"
#include "BVHPhaseTiming.h"

namespace bvhbuild {

void WriteLeaf(BuildContext& ctx, uint32_t slot, int first, const BuildItem* items, int count,
               const Box4& box) {
    PhaseTimer timer(BVH_PHASE_LEAVES);
    ctx.records[slot] = Record(box, BVH_LEAF_FLAG | (uint32_t)count, (uint32_t)first);
    int32_t* list = ctx.list + first;
    for (int i = 0; i < count; ++i) list[i] = ctx.TriangleIndexOf(items[i]);
}

namespace {

// The node's items to spare by its split, left side first, with the sides' boxes: the sweep's
// where they are exact, else folded from the items in order.
bool PartitionNode(const BuildItem* items, BuildItem* spare, int count, const SplitChoice& best,
                   Box4& leftBox, Box4& rightBox) {
    const int lane = BVHAxisLane(best.axis);
    BuildItem* const middle = spare + best.countLeft;
    if (SweepBoxesExact(best)) {
        leftBox = best.leftBox;
        rightBox = best.rightBox;
        return PartitionItemsOnly(items, count, lane, best.split, spare, middle, middle, spare + count);
    }
    return PartitionItems(items, 0, count, lane, best.split, spare, middle, middle, spare + count,
                          leftBox, rightBox);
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

// Where a packed subtree's records go: the next free slot and the end of its slots; the depth
// of its deepest record.
struct Packing {
    uint32_t next, end;
    int rootDepth, maxDepth;
    // A slot for a child record; false (the build failed) when the subtree has used up its slots,
    // which a subtree of count items, at most count - 1 records, never does.
    bool Take(BuildContext& ctx, uint32_t& slot) {
        if (next >= end) {
            ctx.Fail(BUILD_PARTITION_MISMATCH);
            return false;
        }
        slot = next++;
        return true;
    }
};

// BuildRangeUnguarded's node, its decisions and its ticks, written at `at` with its subtree after
// it in pre-order. False once the build failed.
bool PackedNode(BuildContext& ctx, Packing& pack, uint32_t at, BuildItem* items, BuildItem* spare,
                int first, int count, const Box4& box, float progressStart, int depth) {
    const float progressStep = BVHProgressStep(depth);
    pack.maxDepth = std::max(pack.maxDepth, depth - pack.rootDepth);
    if (count < 4) {
        WriteLeaf(ctx, at, first, items, count, box);
        return true;
    }
    SplitChoice best;
    Box4 leftBox, rightBox;
    bool ticksTaken = false;
    if (!ChooseSplit(ctx, items, count, box, progressStart, depth, best, ticksTaken)) {
        WriteLeaf(ctx, at, first, items, count, box);
        return true;
    }
    if (!PartitionNode(items, spare, count, best, leftBox, rightBox)) {
        ctx.Fail(BUILD_PARTITION_MISMATCH);
        return false;
    }
    const int countLeft = best.countLeft, countRight = best.countRight;
    const float leftStart = 3 * progressStep + progressStart;
    const float rightStart = 6 * progressStep + progressStart;
    if (!ticksTaken)
        ChildTick(ctx.printer, ctx.printer.TakeTicks(1), leftStart);
    uint32_t left, right;
    if (!pack.Take(ctx, left) ||
        !PackedNode(ctx, pack, left, spare, items, first, countLeft, leftBox, leftStart, depth + 1))
        return false;
    if (!ticksTaken)
        ChildTick(ctx.printer, ctx.printer.TakeTicks(1), rightStart);
    if (!pack.Take(ctx, right) ||
        !PackedNode(ctx, pack, right, spare + countLeft, items + countLeft, first + countLeft,
                    countRight, rightBox, rightStart, depth + 1))
        return false;
    ctx.records[at] = Record(box, left, right);
    return true;
}

void BuildRangeUnguarded(BuildContext& ctx, uint32_t slot, BuildItem* items, BuildItem* spare,
                         int first, int count, const Box4& box, float progressStart, int depth);

// Builds both children from spare (left items first); the grandchildren use items as spare.
void BuildChildren(BuildContext& ctx, uint32_t slot, BuildItem* items, BuildItem* spare, int first,
                   int count, const SplitChoice& best, const Box4& box, const Box4& leftBox,
                   const Box4& rightBox, float progressStart, float progressStep, int depth,
                   bool ticksTaken) {
    const int countLeft = best.countLeft, countRight = best.countRight;
    const uint32_t left = ChildSlot(slot, 0, countLeft), right = ChildSlot(slot, 1, countLeft);
    ctx.records[slot] = Record(box, left, right);
    const float leftStart = 3 * progressStep + progressStart;
    const float rightStart = 6 * progressStep + progressStart;
    if (!ticksTaken)
        ChildTick(ctx.printer, ctx.printer.TakeTicks(1), leftStart);
    if (ctx.parallel && count >= ctx.taskMinItems) {
#pragma omp task default(shared) firstprivate(items, spare, first, countLeft, leftStart, depth, left)
        {
            BuildRange(ctx, left, spare, items, first, countLeft, leftBox, leftStart, depth + 1);
            FlushBatchedTicks(ctx.printer);
        }
        BuildRange(ctx, right, spare + countLeft, items + countLeft, first + countLeft, countRight,
                   rightBox, rightStart, depth + 1);
#pragma omp taskwait
        return;
    }
    BuildRange(ctx, left, spare, items, first, countLeft, leftBox, leftStart, depth + 1);
    if (!ticksTaken)
        ChildTick(ctx.printer, ctx.printer.TakeTicks(1), rightStart);
    BuildRange(ctx, right, spare + countLeft, items + countLeft, first + countLeft, countRight,
               rightBox, rightStart, depth + 1);
}

void BuildRangeUnguarded(BuildContext& ctx, uint32_t slot, BuildItem* items, BuildItem* spare,
                         int first, int count, const Box4& box, float progressStart, int depth) {
    const float progressStep = BVHProgressStep(depth);
    if (count < 4) {
        WriteLeaf(ctx, slot, first, items, count, box);
        return;
    }
    // A build on one thread packs the whole tree: its records then take consecutive slots, and
    // only the pages they fill are made, where slots left between subtrees would make pages too.
    if (count < ctx.taskMinItems || !ctx.parallel) {
        Packing pack{slot + 1, slot + (uint32_t)count - 1, depth, 0};
        if (PackedNode(ctx, pack, slot, items, spare, first, count, box, progressStart, depth))
            ctx.blocks[ctx.blockCount.fetch_add(1, std::memory_order_relaxed)] = {slot, pack.next - slot, pack.maxDepth};
        return;
    }
    SplitChoice best;
    Box4 leftBox, rightBox;
    bool takeChildTicks = false;
    if (!ChooseSplit(ctx, items, count, box, progressStart, depth, best, takeChildTicks)) {
        WriteLeaf(ctx, slot, first, items, count, box);
        return;
    }
    if (!PartitionNode(items, spare, count, best, leftBox, rightBox)) {
        ctx.Fail(BUILD_PARTITION_MISMATCH);
        return;
    }
    BuildChildren(ctx, slot, items, spare, first, count, best, box, leftBox, rightBox,
                  progressStart, progressStep, depth, takeChildTicks);
}

}  // namespace

// Running out of memory is caught here, on the thread (or task) that ran into it.
void BuildRange(BuildContext& ctx, uint32_t slot, BuildItem* items, BuildItem* spare, int first,
                int count, const Box4& box, float progressStart, int depth) {
    if (ctx.Failed()) return;
    try {
        BuildRangeUnguarded(ctx, slot, items, spare, first, count, box, progressStart, depth);
    } catch (const std::bad_alloc&) {
        ctx.Fail(BUILD_OUT_OF_MEMORY);
    }
}

}  // namespace bvhbuild
