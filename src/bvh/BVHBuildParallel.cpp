// The parallel build. The top of the tree goes level by level, each big node's sweep and
// partition cut into chunks over all threads (chunk boxes merge in chunk order, bit for bit the
// sequential fold); the subtrees below are built as OpenMP tasks. Every decision is made from the
// node's own items, so the tree does not depend on the thread count; only the progress ticks
// interleave.
#include <omp.h>

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "BVHBuilder.h"
#include "BVHPartition.h"

namespace bvhbuild {

namespace {

// The top of the tree, level by level: every node of at least chunkMinItems items is searched
// and partitioned in chunks spread over all threads (a parallel loop per step, so no thread
// waits inside a node), and the smaller subtrees are then built as independent jobs.
struct Job {
    BuildItem* items;
    BuildItem* spare;
    int count;
    Box4 box;
    float progressStart;
    int depth;
    BVHNode** slot;  // where the node goes; its box is set from `box` unless it is the root
    bool setBox;
};

struct BigNode {
    Job job;
    float progressStep;
    std::vector<float> planes[3];
    AxisPlan plan[3];
    int firstChunk = 0, chunkCount = 0;
    int axisAt[3] = {0, 0, 0};  // where each axis's buckets start in a bucket set
    int bucketCount = 0;        // buckets in one set: count + 1 for each active axis
    size_t totalAt = 0;         // the node's bucket totals in the level's arena
    SplitChoice best;
};

struct Chunk {
    int node;
    int begin, end;
    size_t bucketsAt;             // this chunk's bucket set in the level's arena
    int leftAt = 0, rightAt = 0;  // where this chunk's items go in the node's spare range
    Box4 leftBox, rightBox;
    bool mismatch = false;
};

// The bucket sets of a level's chunks and nodes, one arena that every level reuses. It grows
// without being written: each chunk clears its own set in the parallel fill, so the new pages are
// made by the threads that use them rather than all on the calling thread.
struct BucketArena {
    std::unique_ptr<int[]> counts;
    std::unique_ptr<Box4[]> boxes;
    size_t capacity = 0;

    void Reserve(size_t n) {
        if (n <= capacity) return;
        capacity = n + n / 2;
        counts.reset();
        boxes.reset();
        counts.reset(new int[capacity]);
        boxes.reset(new Box4[capacity]);
    }
    void Pointers(const BigNode& b, size_t at, int* counts3[3], Box4* boxes3[3]) {
        for (int axis = 0; axis < 3; ++axis) {
            counts3[axis] = counts.get() + at + b.axisAt[axis];
            boxes3[axis] = boxes.get() + at + b.axisAt[axis];
        }
    }
    void Clear(size_t at, int n) {
        std::fill_n(counts.get() + at, n, 0);
        std::fill_n(boxes.get() + at, n, EmptyBox4());
    }
};

// A run of one node's buckets whose totals one thread sums over the node's chunks.
struct MergeBlock {
    int node;
    int begin, end;
};
constexpr int MERGE_BLOCK_BUCKETS = 128;

void Place(const Job& job, BVHNode* node) {
    *job.slot = node;
    if (job.setBox) SetBoxIfBuilt(node, job.box);
}

// Runs one iteration of a parallel loop; running out of memory in it fails the build instead of
// sending an exception out of the OpenMP region.
template <typename Body>
void Guarded(BuildContext& ctx, Body&& body) {
    try {
        body();
    } catch (const std::bad_alloc&) {
        ctx.Fail(BUILD_OUT_OF_MEMORY);
    }
}

void BuildLevels(BuildContext& ctx, const Job& rootJob) {
    const int threads = omp_get_max_threads();
    std::vector<Job> level = {rootJob}, small;
    // Reused by every level, as are the nodes' plane arrays: a large allocation can make the
    // allocator first sort out every small block freed before it, on the calling thread.
    BucketArena arena;
    std::vector<BigNode> nodes;
    std::vector<Chunk> chunks;
    std::vector<MergeBlock> blocks;
    std::vector<Job> nextLevel;
    while (!level.empty()) {
        if (nodes.size() < level.size()) nodes.resize(level.size());
        chunks.clear();
        blocks.clear();
        size_t arenaSize = 0;
        for (size_t n = 0; n < level.size(); ++n) {
            BigNode& b = nodes[n];
            b.job = level[n];
            b.bucketCount = 0;
            b.best = SplitChoice();
            b.progressStep = BVHProgressStep(b.job.depth);
            PlanAxes(b.job.box, b.job.depth, b.job.progressStart, b.progressStep, b.planes, b.plan);
            for (int axis = 0; axis < 3; ++axis) {
                b.axisAt[axis] = b.bucketCount;
                if (b.plan[axis].active) b.bucketCount += b.plan[axis].count + 1;
            }
            b.totalAt = arenaSize;
            arenaSize += (size_t)b.bucketCount;
            for (int j = 0; j < b.bucketCount; j += MERGE_BLOCK_BUCKETS)
                blocks.push_back({(int)n, j, std::min(b.bucketCount, j + MERGE_BLOCK_BUCKETS)});
            const int size = std::max({16, ctx.chunkMinItems / 4, b.job.count / (4 * threads) + 1});
            b.firstChunk = (int)chunks.size();
            for (int begin = 0; begin < b.job.count; begin += size) {
                chunks.emplace_back();
                Chunk& ch = chunks.back();
                ch.node = (int)n;
                ch.begin = begin;
                ch.end = std::min(b.job.count, begin + size);
                ch.bucketsAt = arenaSize;
                arenaSize += (size_t)b.bucketCount;
            }
            b.chunkCount = (int)chunks.size() - b.firstChunk;
        }
        arena.Reserve(arenaSize);

#pragma omp parallel for schedule(dynamic, 1)
        for (size_t c = 0; c < chunks.size(); ++c) {
            const Chunk& ch = chunks[c];
            const BigNode& b = nodes[(size_t)ch.node];
            arena.Clear(ch.bucketsAt, b.bucketCount);
            int* counts[3];
            Box4* boxes[3];
            arena.Pointers(b, ch.bucketsAt, counts, boxes);
            FillBuckets(b.plan, b.job.items, ch.begin, ch.end, counts, boxes);
        }

        // Each node's bucket totals, summed over its chunks in chunk order, in runs of buckets.
#pragma omp parallel for schedule(dynamic, 1)
        for (size_t k = 0; k < blocks.size(); ++k) {
            const MergeBlock& m = blocks[k];
            const BigNode& b = nodes[(size_t)m.node];
            int* const counts = arena.counts.get();
            Box4* const boxes = arena.boxes.get();
            for (int j = m.begin; j < m.end; ++j) {
                int count = 0;
                Box4 box = EmptyBox4();
                for (int c = b.firstChunk; c < b.firstChunk + b.chunkCount; ++c) {
                    const size_t at = chunks[(size_t)c].bucketsAt + (size_t)j;
                    count += counts[at];
                    Merge(box, boxes[at]);
                }
                counts[b.totalAt + (size_t)j] = count;
                boxes[b.totalAt + (size_t)j] = box;
            }
        }

        // Each node's sweep and ticks, and where every chunk's items go.
#pragma omp parallel for schedule(dynamic, 1) if (level.size() > 1)
        for (size_t n = 0; n < level.size(); ++n) Guarded(ctx, [&] {
            BigNode& b = nodes[n];
            int* total[3];
            Box4* totalBoxes[3];
            arena.Pointers(b, b.totalAt, total, totalBoxes);
            b.best.cost = (float)b.job.count * HalfArea(b.job.box);
            SweepScratch& s = ThreadScratch();
            for (int axis = 0; axis < 3; ++axis)
                if (b.plan[axis].active)
                    SweepAxis(axis, b.plan[axis], total[axis], totalBoxes[axis], b.job.count, s.used,
                              s.suffix, b.best, false);
            const bool split = b.best.axis >= 0;
            const int32_t after = CandidateTicks(ctx.printer, b.plan, split ? 2 : 0);
            if (!split) return;
            ChildTick(ctx.printer, after, 3 * b.progressStep + b.job.progressStart);
            ChildTick(ctx.printer, after + 1, 6 * b.progressStep + b.job.progressStart);
            int leftAt = 0, rightAt = b.best.countLeft;
            for (int c = b.firstChunk; c < b.firstChunk + b.chunkCount; ++c) {
                Chunk& ch = chunks[(size_t)c];
                const int* counts = arena.counts.get() + ch.bucketsAt + b.axisAt[b.best.axis];
                int left = 0;
                for (int j = 0; j <= b.best.plane; ++j) left += counts[j];
                ch.leftAt = leftAt;
                ch.rightAt = rightAt;
                leftAt += left;
                rightAt += (ch.end - ch.begin) - left;
            }
            if (leftAt != b.best.countLeft || rightAt != b.job.count) ctx.Fail(BUILD_PARTITION_MISMATCH);
        });
        if (ctx.Failed()) return;

        // Stable partition, chunk by chunk; chunk boxes merged in order below.
#pragma omp parallel for schedule(dynamic, 1)
        for (size_t c = 0; c < chunks.size(); ++c) {
            Chunk& ch = chunks[c];
            const BigNode& b = nodes[(size_t)ch.node];
            if (b.best.axis < 0) continue;
            const Chunk* next = ch.node == chunks[std::min(c + 1, chunks.size() - 1)].node &&
                                        c + 1 < chunks.size()
                                    ? &chunks[c + 1]
                                    : nullptr;
            BuildItem* const out = b.job.spare;
            BuildItem* const left = out + ch.leftAt;
            BuildItem* const right = out + ch.rightAt;
            BuildItem* const leftEnd = out + (next ? next->leftAt : b.best.countLeft);
            BuildItem* const rightEnd = out + (next ? next->rightAt : b.job.count);
            ch.mismatch = !PartitionItems(b.job.items, ch.begin, ch.end, BVHAxisLane(b.best.axis),
                                          b.best.split, left, leftEnd, right, rightEnd, ch.leftBox,
                                          ch.rightBox);
        }

        nextLevel.clear();
        for (size_t n = 0; n < level.size(); ++n) {
            BigNode& b = nodes[n];
            const Job& job = b.job;
            if (b.best.axis < 0) {
                Place(job, MakeLeaf(ctx, job.items, job.count));
                continue;
            }
            Box4 leftBox = EmptyBox4(), rightBox = EmptyBox4();
            for (int c = b.firstChunk; c < b.firstChunk + b.chunkCount; ++c) {
                if (chunks[(size_t)c].mismatch) ctx.Fail(BUILD_PARTITION_MISMATCH);
                Merge(leftBox, chunks[(size_t)c].leftBox);
                Merge(rightBox, chunks[(size_t)c].rightBox);
            }
            if (ctx.Failed()) return;
            BVHInner* inner = new BVHInner;  // on the calling thread: BuildBreadthFirst catches
            Place(job, inner);
            const int countLeft = b.best.countLeft;
            const Job children[2] = {
                {job.spare, job.items, countLeft, leftBox, 3 * b.progressStep + job.progressStart,
                 job.depth + 1, &inner->left, true},
                {job.spare + countLeft, job.items + countLeft, job.count - countLeft, rightBox,
                 6 * b.progressStep + job.progressStart, job.depth + 1, &inner->right, true}};
            for (const Job& child : children)
                (child.count >= ctx.chunkMinItems ? nextLevel : small).push_back(child);
        }
        level.swap(nextLevel);
    }

    // The subtrees below, biggest first; tasks inside them keep idle threads busy at the end.
    std::sort(small.begin(), small.end(),
              [](const Job& a, const Job& b) { return a.count > b.count; });
#pragma omp parallel
#pragma omp single
    for (size_t s = 0; s < small.size(); ++s) {
#pragma omp task default(shared) firstprivate(s)
        {
            const Job& job = small[s];
            Place(job, BuildRange(ctx, job.items, job.spare, job.count, job.box,
                                  job.progressStart, job.depth));
            FlushBatchedTicks(ctx.printer);
        }
    }
}

}  // namespace

void BuildBreadthFirst(BuildContext& ctx, BuildItem* items, BuildItem* spare, int count,
                       const Box4& box, float progressStart, int depth, BVHNode** root) {
    try {
        BuildLevels(ctx, {items, spare, count, box, progressStart, depth, root, false});
    } catch (const std::bad_alloc&) {
        ctx.Fail(BUILD_OUT_OF_MEMORY);
    }
}

}  // namespace bvhbuild
