// Validation of hierarchy arrays read from a cache, against the loaded scene, over all threads.
//
// The checks are those of one pre-order walk of the whole tree: each record reached must be the
// next one, children inside their parent's box, leaves taking the list in order, every triangle
// once, depth within the device stack. The walk splits cleanly: the subtree of a node is the
// contiguous range of records from the node to its right sibling (or to the end of its parent's
// range), so the top of the tree is cut into subtrees walked in parallel, each confined to its
// range, and their list ranges are chained in tree order afterwards.
#include <atomic>
#include <memory>
#include <vector>

#include "BVH.h"

namespace {

// Not-a-number coordinates never enter a box (the builder ignores them), so they pass.
inline bool BoxHoldsPoint(const CacheFriendlyBVHNode& n, const Vector3& p) {
    return (p.x != p.x || (n.bottom.x <= p.x && p.x <= n.top.x)) &&
           (p.y != p.y || (n.bottom.y <= p.y && p.y <= n.top.y)) &&
           (p.z != p.z || (n.bottom.z <= p.z && p.z <= n.top.z));
}

inline bool BoxHoldsBox(const CacheFriendlyBVHNode& outer, const CacheFriendlyBVHNode& inner) {
    return outer.bottom.x <= inner.bottom.x && outer.bottom.y <= inner.bottom.y &&
           outer.bottom.z <= inner.bottom.z && inner.top.x <= outer.top.x &&
           inner.top.y <= outer.top.y && inner.top.z <= outer.top.z;
}

// seen is shared by all threads: the mark is an atomic exchange, so of two leaves that list one
// triangle, exactly one finds it marked, whichever thread gets there second.
bool LeafHoldsTriangles(const CacheFriendlyBVHNode& leaf, const int32_t* entries, uint32_t count,
                        unsigned char* seen) {
    for (uint32_t k = 0; k < count; ++k) {
        const int32_t index = entries[k];
        if (index < 0 || (uint32_t)index >= g_trianglesCount) return false;
        if (__atomic_exchange_n(&seen[index], (unsigned char)1, __ATOMIC_RELAXED)) return false;
        const Triangle& tri = g_pTriangles[index];
        for (uint32_t v : {tri.idx1, tri.idx2, tri.idx3})
            if (v >= g_verticesCount || !BoxHoldsPoint(leaf, g_pVertices[v].position)) return false;
    }
    return true;
}

// A leaf of more triangles than the builder leaves unsplit must be one the builder could not
// split (a pile of triangles on one centre); a planted leaf of a whole scene would make every ray
// test every triangle.
bool BuilderWouldLeaveLeaf(const int32_t* entries, uint32_t count, int depth) {
    if (count < 4) return true;
    static thread_local std::vector<BVHWorkItem> items;  // one allocation per thread, not per leaf
    if (items.size() < count) items.resize(count);
    for (uint32_t k = 0; k < count; ++k) GatherWorkItem(&items[k], g_pTriangles[entries[k]]);
    return !BuilderSplitsNode(items.data(), (int)count, depth);
}

struct Arrays {
    const CacheFriendlyBVHNode* nodes;
    uint32_t nodeCount;
    const int32_t* list;
    uint32_t listCount;
    unsigned char* seen;  // one mark per triangle
};

// The records [root, end), a subtree in pre-order whose root sits at depth below parent (the
// root of the whole tree is its own parent and has no box to fit into).
struct Subtree {
    uint32_t root, end, parent;
    int depth;
};

// The list range a subtree's leaves take: [start, start + count).
struct SubtreeList {
    uint32_t start = 0, count = 0;
};

// The checks of an inner node inside a subtree ending at end; its left child is the next record.
bool InnerLinksFit(const CacheFriendlyBVHNode& n, uint32_t node, uint32_t end) {
    return n.leftOrCount == node + 1 && n.rightOrStart > n.leftOrCount && n.rightOrStart < end;
}

// Cuts the top of the tree into subtrees of at most grain records (or leaves), in tree order,
// checking the inner nodes above them as the walk does.
bool CutTop(const Arrays& a, const Subtree& s, uint32_t grain, std::vector<Subtree>& out) {
    const CacheFriendlyBVHNode& n = a.nodes[s.root];
    if (s.end - s.root <= grain || (n.leftOrCount & BVH_LEAF_FLAG)) {
        out.push_back(s);
        return true;
    }
    if (s.depth >= BVH_STACK_SIZE) return false;
    if (s.root != 0 && !BoxHoldsBox(a.nodes[s.parent], n)) return false;
    if (!InnerLinksFit(n, s.root, s.end)) return false;
    return CutTop(a, Subtree{s.root + 1, n.rightOrStart, s.root, s.depth + 1}, grain, out) &&
           CutTop(a, Subtree{n.rightOrStart, s.end, s.root, s.depth + 1}, grain, out);
}

// The walk of one subtree with an explicit stack: each node popped must be the next record, so the
// left child sits at i + 1 and the right child right after the left subtree, and the walk must end
// exactly at the subtree's end. Its leaves must take consecutive list ranges. Depth is bounded by
// the device stack, hence so is this stack. Gives up early once another subtree has failed.
bool WalkSubtree(const Arrays& a, const Subtree& s, SubtreeList& taken, const std::atomic<bool>& failed) {
    struct Pending {
        uint32_t node, parent;
        int depth;
    };
    Pending stack[BVH_STACK_SIZE + 2];
    int top = 0;
    stack[top++] = {s.root, s.parent, s.depth};
    uint32_t next = s.root, listPos = 0;
    bool firstLeaf = true;
    while (top > 0) {
        const Pending p = stack[--top];
        if (p.node != next || p.depth >= BVH_STACK_SIZE) return false;
        ++next;
        const CacheFriendlyBVHNode& n = a.nodes[p.node];
        if (p.node != 0 && !BoxHoldsBox(a.nodes[p.parent], n)) return false;
        if (n.leftOrCount & BVH_LEAF_FLAG) {
            const uint32_t count = n.leftOrCount & ~BVH_LEAF_FLAG;
            if (firstLeaf) {  // where the subtree's range starts is checked by the chaining
                firstLeaf = false;
                taken.start = listPos = n.rightOrStart;
                if (listPos > a.listCount) return false;
            }
            if (n.rightOrStart != listPos || count > a.listCount - listPos) return false;
            if (count == 0 && a.nodeCount != 1) return false;  // only an empty scene has one
            if (failed.load(std::memory_order_relaxed)) return false;
            if (!LeafHoldsTriangles(n, a.list + listPos, count, a.seen)) return false;
            if (!BuilderWouldLeaveLeaf(a.list + listPos, count, p.depth)) return false;
            listPos += count;
            continue;
        }
        if (!InnerLinksFit(n, p.node, s.end)) return false;
        stack[top++] = {n.rightOrStart, p.node, p.depth + 1};
        stack[top++] = {n.leftOrCount, p.node, p.depth + 1};
    }
    taken.count = listPos - taken.start;
    return next == s.end;
}

// Subtrees of about 1/256 of the tree: enough to spread over the threads with a dynamic
// schedule, few enough that cutting and chaining them costs nothing.
constexpr uint32_t SUBTREES_PER_TREE = 256;
constexpr uint32_t MIN_SUBTREE_NODES = 64;

}  // namespace

uint32_t g_cacheValidationSubtreeNodes = 0;

bool ValidateBVHArrays(const CacheFriendlyBVHNode* nodes, uint32_t nodeCount, const int32_t* list,
                       uint32_t listCount) {
    if (nodeCount == 0 || nodeCount > BVH_LEAF_COUNT_MASK || listCount != g_trianglesCount) return false;
    std::unique_ptr<unsigned char[]> seen(new unsigned char[listCount ? listCount : 1]());
    const Arrays a{nodes, nodeCount, list, listCount, seen.get()};

    uint32_t grain = g_cacheValidationSubtreeNodes;
    if (grain == 0)
        grain = nodeCount / SUBTREES_PER_TREE > MIN_SUBTREE_NODES ? nodeCount / SUBTREES_PER_TREE : MIN_SUBTREE_NODES;
    std::vector<Subtree> subtrees;
    if (!CutTop(a, Subtree{0, nodeCount, 0, 0}, grain, subtrees)) return false;

    std::vector<SubtreeList> taken(subtrees.size());
    std::atomic<bool> failed{false};
#pragma omp parallel for schedule(dynamic, 1)
    for (long long k = 0; k < (long long)subtrees.size(); ++k)
        if (!failed.load(std::memory_order_relaxed) && !WalkSubtree(a, subtrees[k], taken[k], failed))
            failed.store(true, std::memory_order_relaxed);
    if (failed.load()) return false;

    // The subtrees' leaves, in tree order, must tile the list from its start to its end.
    uint32_t listPos = 0;
    for (const SubtreeList& t : taken) {
        if (t.start != listPos) return false;
        listPos += t.count;
    }
    return listPos == listCount;
}
