// Flattening the build tree into the cache-friendly node array (depth-first pre-order, left child
// next to its parent) and the triangle index list, with the fill and depth checks.
#include <algorithm>
#include <cstdlib>
#include <new>
#include <vector>

#include "BVH.h"
#include "BVHPhaseTiming.h"
#include "Fatal.h"
#include "LargeBlocks.h"

uint32_t g_cfbvhNodeCount = 0;
CacheFriendlyBVHNode* g_pCFBVH = nullptr;
uint32_t g_triIdxListCount = 0;
int32_t* g_triIdxList = nullptr;

uint32_t CountCFBVHTriangles(const BVHNode* node) {
    if (node->IsFlatSubtree()) return static_cast<const BVHFlatSubtree*>(node)->triangleCount;
    if (node->IsLeaf()) return (uint32_t)static_cast<const BVHLeaf*>(node)->triangles.size();
    const BVHInner* inner = static_cast<const BVHInner*>(node);
    return CountCFBVHTriangles(inner->left) + CountCFBVHTriangles(inner->right);
}

uint32_t CountCFBVHNodes(const BVHNode* node) {
    if (node->IsFlatSubtree()) return static_cast<const BVHFlatSubtree*>(node)->recordCount;
    if (node->IsLeaf()) return 1;
    const BVHInner* inner = static_cast<const BVHInner*>(node);
    return 1 + CountCFBVHNodes(inner->left) + CountCFBVHNodes(inner->right);
}

void MeasureBVHDepth(const BVHNode* node, int depth, int& maxDepth) {
    if (node->IsFlatSubtree()) depth += static_cast<const BVHFlatSubtree*>(node)->depth;
    if (maxDepth < depth) maxDepth = depth;
    if (node->IsFlatSubtree()) return;
    if (node->IsLeaf()) return;
    const BVHInner* inner = static_cast<const BVHInner*>(node);
    MeasureBVHDepth(inner->left, depth + 1, maxDepth);
    MeasureBVHDepth(inner->right, depth + 1, maxDepth);
}

namespace {

// A flat subtree's records and list entries, moved to nodeIndex and listIndex; the root record
// takes the node's box.
void CopyFlatSubtree(const Triangle* firstTriangle, const BVHFlatSubtree& sub, uint32_t& nodeIndex,
                     uint32_t& listIndex) {
    const uint32_t base = nodeIndex, listBase = listIndex;
    for (uint32_t r = 0; r < sub.recordCount; ++r) {
        CacheFriendlyBVHNode record = sub.records[r];
        if (record.leftOrCount & BVH_LEAF_FLAG) {
            record.rightOrStart += listBase;
        } else {
            record.leftOrCount += base;
            record.rightOrStart += base;
        }
        g_pCFBVH[base + r] = record;
    }
    g_pCFBVH[base].bottom = sub.bottom;
    g_pCFBVH[base].top = sub.top;
    (void)firstTriangle;  // the list holds indices already
    std::copy(sub.list, sub.list + sub.triangleCount, g_triIdxList + listBase);
    nodeIndex = base + sub.recordCount - 1;  // the last record written, as for a node
    listIndex = listBase + sub.triangleCount;
}

}  // namespace

void FillCFBVH(const Triangle* firstTriangle, const BVHNode* node, uint32_t& nodeIndex,
               uint32_t& listIndex) {
    if (node->IsFlatSubtree()) {
        CopyFlatSubtree(firstTriangle, *static_cast<const BVHFlatSubtree*>(node), nodeIndex, listIndex);
        return;
    }
    const uint32_t cur = nodeIndex;
    CacheFriendlyBVHNode& record = *new (&g_pCFBVH[cur]) CacheFriendlyBVHNode{node->bottom, node->top, 0, 0};
    if (node->IsLeaf()) {
        const BVHLeaf* leaf = static_cast<const BVHLeaf*>(node);
        record.leftOrCount = BVH_LEAF_FLAG | (uint32_t)leaf->triangles.size();
        record.rightOrStart = listIndex;
        for (const Triangle* tri : leaf->triangles)
            g_triIdxList[listIndex++] = (int32_t)(tri - firstTriangle);
        return;
    }
    const BVHInner* inner = static_cast<const BVHInner*>(node);
    const uint32_t leftIndex = ++nodeIndex;
    FillCFBVH(firstTriangle, inner->left, nodeIndex, listIndex);
    const uint32_t rightIndex = ++nodeIndex;
    FillCFBVH(firstTriangle, inner->right, nodeIndex, listIndex);
    g_pCFBVH[cur].leftOrCount = leftIndex;
    g_pCFBVH[cur].rightOrStart = rightIndex;
}

namespace {
// The node array, if g_pCFBVH is one from AllocateNodeRecords (CreateCFBVH, the cache reader):
// released with free. Arrays installed otherwise (tests) come from new[].
CacheFriendlyBVHNode* g_pMallocNodeRecords = nullptr;
}  // namespace

CacheFriendlyBVHNode* AllocateNodeRecords(uint32_t count, bool largePages) {
    const size_t bytes = (size_t)(count ? count : 1) * sizeof(CacheFriendlyBVHNode);
    void* p = largePages ? AllocateLargeBlock(bytes, alignof(CacheFriendlyBVHNode)) : malloc(bytes);
    return static_cast<CacheFriendlyBVHNode*>(p);
}

void InstallNodeRecords(CacheFriendlyBVHNode* nodes, uint32_t count) {
    g_pCFBVH = g_pMallocNodeRecords = nodes;
    g_cfbvhNodeCount = count;
}

namespace {

// The top levels of the tree are walked once to cut it into subtrees (in pre-order); the
// subtrees are counted, filled and measured in parallel with the walkers above.
constexpr int TOP_LEVELS = 8;

void CollectSubtrees(const BVHNode* node, int depth, std::vector<const BVHNode*>& subtrees,
                     std::vector<int>& depths) {
    if (depth == TOP_LEVELS || node->IsLeaf() || node->IsFlatSubtree()) {
        subtrees.push_back(node);
        depths.push_back(depth);
        return;
    }
    const BVHInner* inner = static_cast<const BVHInner*>(node);
    CollectSubtrees(inner->left, depth + 1, subtrees, depths);
    CollectSubtrees(inner->right, depth + 1, subtrees, depths);
}

// FillCFBVH for the top levels, reserving each subtree's records and list range in order.
void FillTop(const BVHNode* node, int depth, uint32_t& nodeIndex, uint32_t& listIndex,
             size_t& next, const std::vector<uint32_t>& nodes, const std::vector<uint32_t>& tris,
             std::vector<uint32_t>& nodeStart, std::vector<uint32_t>& listStart) {
    if (depth == TOP_LEVELS || node->IsLeaf() || node->IsFlatSubtree()) {
        nodeStart[next] = nodeIndex;
        listStart[next] = listIndex;
        nodeIndex += nodes[next] - 1;
        listIndex += tris[next];
        ++next;
        return;
    }
    const uint32_t cur = nodeIndex;
    new (&g_pCFBVH[cur]) CacheFriendlyBVHNode{node->bottom, node->top, 0, 0};
    const BVHInner* inner = static_cast<const BVHInner*>(node);
    const uint32_t leftIndex = ++nodeIndex;
    FillTop(inner->left, depth + 1, nodeIndex, listIndex, next, nodes, tris, nodeStart, listStart);
    const uint32_t rightIndex = ++nodeIndex;
    FillTop(inner->right, depth + 1, nodeIndex, listIndex, next, nodes, tris, nodeStart, listStart);
    g_pCFBVH[cur].leftOrCount = leftIndex;
    g_pCFBVH[cur].rightOrStart = rightIndex;
}

}  // namespace

namespace {

void CheckDepth(int depth) {
    if (depth >= BVH_STACK_SIZE)
        FatalError("Max depth of BVH was %d\nRecompile with BVH_STACK_SIZE set to more than that...\n",
                   depth);
}

// The arrays of a whole flat tree become the flat hierarchy as they are.
void AdoptFlatTree(BVHFlatSubtree& tree) {
    CheckDepth(tree.depth);
    tree.records[0].bottom = tree.bottom;
    tree.records[0].top = tree.top;
    InstallNodeRecords(tree.records, tree.recordCount);
    g_triIdxList = tree.list;
    g_triIdxListCount = tree.triangleCount;
    tree.records = nullptr;
    tree.list = nullptr;
}

}  // namespace

void CreateCFBVH() {
    bvhbuild::PhaseTimer timer(BVH_PHASE_FLATTENING);
    if (!g_pBVHRoot) FatalError("Internal bug in CreateCFBVH, please report it...\n");
    if (g_pBVHRoot->IsFlatSubtree()) {
        BVHFlatSubtree& tree = *static_cast<BVHFlatSubtree*>(g_pBVHRoot);
        if (!tree.records || !tree.list || tree.recordCount == 0)
            FatalError("Internal bug in CreateCFBVH, please report it...\n");
        AdoptFlatTree(tree);
        return;
    }

    std::vector<const BVHNode*> subtrees;
    std::vector<int> depths;
    CollectSubtrees(g_pBVHRoot, 0, subtrees, depths);
    const size_t count = subtrees.size();
    std::vector<uint32_t> nodes(count), tris(count), nodeStart(count), listStart(count);
    std::vector<int> maxDepth(count, 0);
    std::vector<char> mismatch(count, 0);
    // One team for both parallel steps, each a set of tasks the running threads take: no barrier
    // waits for a thread that a busy machine has not scheduled.
    uint32_t nodeIndex = 0, listIndex = 0;
#pragma omp parallel if (count > 16)
#pragma omp master  // the calling thread drives it, as in BuildBVH
    {
#pragma omp taskloop grainsize(1) default(shared)
        for (size_t i = 0; i < count; ++i) {
            tris[i] = CountCFBVHTriangles(subtrees[i]);
            nodes[i] = CountCFBVHNodes(subtrees[i]);
        }
        g_triIdxListCount = 0;
        g_cfbvhNodeCount = (uint32_t)count - 1;  // the inner nodes above the subtrees
        for (size_t i = 0; i < count; ++i) {
            g_triIdxListCount += tris[i];
            g_cfbvhNodeCount += nodes[i];
        }
        g_triIdxList = new (std::nothrow) int32_t[g_triIdxListCount ? g_triIdxListCount : 1];
        // Every record is written by the fill, so its pages are first touched by the threads that
        // fill them. Small pages: huge ones here would raise the peak of a large build.
        CacheFriendlyBVHNode* records = AllocateNodeRecords(g_cfbvhNodeCount, false);
        if (records) InstallNodeRecords(records, g_cfbvhNodeCount);
        if (records && g_triIdxList) {
            size_t next = 0;
            FillTop(g_pBVHRoot, 0, nodeIndex, listIndex, next, nodes, tris, nodeStart, listStart);
#pragma omp taskloop grainsize(1) default(shared)
            for (size_t i = 0; i < count; ++i) {
                uint32_t n = nodeStart[i], l = listStart[i];
                FillCFBVH(g_pTriangles, subtrees[i], n, l);
                mismatch[i] = n != nodeStart[i] + nodes[i] - 1 || l != listStart[i] + tris[i];
                MeasureBVHDepth(subtrees[i], depths[i], maxDepth[i]);
            }
        }
    }
    if (!g_triIdxList) FatalError("Not enough memory to flatten the BVH\n");
    if (!g_pCFBVH)
        FatalError("Not enough memory to flatten the BVH (%zu bytes requested)\n",
                   (size_t)g_cfbvhNodeCount * sizeof(CacheFriendlyBVHNode));
    bool consistent = nodeIndex == g_cfbvhNodeCount - 1 && listIndex == g_triIdxListCount;
    for (char m : mismatch) consistent = consistent && !m;
    if (!consistent) FatalError("Internal bug in CreateCFBVH, please report it...\n");

    int depth = 0;
    for (int d : maxDepth) depth = std::max(depth, d);
    CheckDepth(depth);
}

void FreeCFBVH() {
    FinishBVHCacheWrite();  // the cache writer reads the arrays
    FinishBVHTreeRelease();  // the scene's memory is all given back together
    if (g_pCFBVH == g_pMallocNodeRecords)
        free(g_pCFBVH);
    else
        delete[] g_pCFBVH;
    g_pMallocNodeRecords = nullptr;
    delete[] g_triIdxList;
    g_pCFBVH = nullptr;
    g_triIdxList = nullptr;
    g_cfbvhNodeCount = 0;
    g_triIdxListCount = 0;
}

FlatBVHArrays TakeFlatBVH() {
    FinishBVHCacheWrite();
    const FlatBVHArrays bvh{g_pCFBVH, g_cfbvhNodeCount, g_triIdxList, g_triIdxListCount,
                            g_pCFBVH && g_pCFBVH == g_pMallocNodeRecords};
    g_pCFBVH = g_pMallocNodeRecords = nullptr;
    g_triIdxList = nullptr;
    g_cfbvhNodeCount = g_triIdxListCount = 0;
    return bvh;
}

void PutFlatBVH(const FlatBVHArrays& bvh) {
    g_pCFBVH = bvh.nodes;
    g_pMallocNodeRecords = bvh.nodesFromAllocator ? bvh.nodes : nullptr;
    g_cfbvhNodeCount = bvh.nodeCount;
    g_triIdxList = bvh.list;
    g_triIdxListCount = bvh.listCount;
}
