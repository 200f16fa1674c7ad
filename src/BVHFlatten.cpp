// Flattening the build tree into the cache-friendly node array (depth-first pre-order, left child
// next to its parent) and the triangle index list, with the fill and depth checks.
#include "BVH.h"
#include "Fatal.h"

uint32_t g_cfbvhNodeCount = 0;
CacheFriendlyBVHNode* g_pCFBVH = nullptr;
uint32_t g_triIdxListCount = 0;
int32_t* g_triIdxList = nullptr;

// Sums the lengths of the leaf lists rather than distinct triangles, so one held by two leaves
// counts twice and gets two slots in g_triIdxList.
uint32_t CountCFBVHTriangles(const BVHNode* node) {
    if (node->IsLeaf()) return (uint32_t)dynamic_cast<const BVHLeaf*>(node)->triangles.size();
    const BVHInner* inner = dynamic_cast<const BVHInner*>(node);
    return CountCFBVHTriangles(inner->left) + CountCFBVHTriangles(inner->right);
}

uint32_t CountCFBVHNodes(const BVHNode* node) {
    if (node->IsLeaf()) return 1;
    const BVHInner* inner = dynamic_cast<const BVHInner*>(node);
    return 1 + CountCFBVHNodes(inner->left) + CountCFBVHNodes(inner->right);
}

void MeasureBVHDepth(const BVHNode* node, int depth, int& maxDepth) {
    if (maxDepth < depth) maxDepth = depth;
    if (node->IsLeaf()) return;
    const BVHInner* inner = dynamic_cast<const BVHInner*>(node);
    MeasureBVHDepth(inner->left, depth + 1, maxDepth);
    MeasureBVHDepth(inner->right, depth + 1, maxDepth);
}

void FillCFBVH(const Triangle* firstTriangle, const BVHNode* node, uint32_t& nodeIndex,
               uint32_t& listIndex) {
    // nodeIndex is the last slot handed out, not the next free one, so on entry it is this node's
    // own slot; cur keeps it, since the calls below move nodeIndex on.
    const uint32_t cur = nodeIndex;
    CacheFriendlyBVHNode& record = g_pCFBVH[cur];
    record.bottom = node->bottom;
    record.top = node->top;
    if (node->IsLeaf()) {
        const BVHLeaf* leaf = dynamic_cast<const BVHLeaf*>(node);
        record.leftOrCount = BVH_LEAF_FLAG | (uint32_t)leaf->triangles.size();
        // Taken before the loop moves listIndex on: leaves of 2 and 3 triangles start at 0 and 2
        // and leave listIndex at 5.
        record.rightOrStart = listIndex;
        for (const Triangle* tri : leaf->triangles)
            g_triIdxList[listIndex++] = (int32_t)(tri - firstTriangle);
        return;
    }
    const BVHInner* inner = dynamic_cast<const BVHInner*>(node);
    const uint32_t leftIndex = ++nodeIndex;
    FillCFBVH(firstTriangle, inner->left, nodeIndex, listIndex);
    // The left subtree has used up its slots by now, so the right child goes after the last of
    // them: under a root at 0, a left inner node with two leaves takes 1 to 3 and the right child
    // 4.
    const uint32_t rightIndex = ++nodeIndex;
    FillCFBVH(firstTriangle, inner->right, nodeIndex, listIndex);
    g_pCFBVH[cur].leftOrCount = leftIndex;
    g_pCFBVH[cur].rightOrStart = rightIndex;
}

void CreateCFBVH() {
    if (!g_pBVHRoot) FatalError("Internal bug in CreateCFBVH, please report it...\n");

    g_triIdxListCount = CountCFBVHTriangles(g_pBVHRoot);
    g_triIdxList = new int32_t[g_triIdxListCount ? g_triIdxListCount : 1];
    g_cfbvhNodeCount = CountCFBVHNodes(g_pBVHRoot);
    g_pCFBVH = new CacheFriendlyBVHNode[g_cfbvhNodeCount];  // boxes start at (0, 0, 0)

    uint32_t nodeIndex = 0, listIndex = 0;
    FillCFBVH(g_pTriangles, g_pBVHRoot, nodeIndex, listIndex);
    // nodeIndex ends on the last slot used, hence the minus one; listIndex ends one past the last
    // entry.
    if (nodeIndex != g_cfbvhNodeCount - 1 || listIndex != g_triIdxListCount)
        FatalError("Internal bug in CreateCFBVH, please report it...\n");

    int maxDepth = 0;
    MeasureBVHDepth(g_pBVHRoot, 0, maxDepth);
    // The root is at depth 0, so with a stack size of 32 the deepest leaf accepted is at 31.
    if (maxDepth >= BVH_STACK_SIZE)
        FatalError("Max depth of BVH was %d\nRecompile with BVH_STACK_SIZE set to more than that...\n",
                   maxDepth);
}

void FreeCFBVH() {
    delete[] g_pCFBVH;
    delete[] g_triIdxList;
    g_pCFBVH = nullptr;
    g_triIdxList = nullptr;
    g_cfbvhNodeCount = 0;
    g_triIdxListCount = 0;
}
