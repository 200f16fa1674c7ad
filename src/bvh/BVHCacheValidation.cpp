// Validation of hierarchy arrays read from a cache, against the loaded scene, over all threads.
//
// The checks are those of one pre-order walk of the whole tree: each record reached must be the
// next one, every box exactly the build's, leaves taking the list in order, every triangle once,
// depth within the device stack. The walk splits cleanly: the subtree of a node is the
// contiguous range of records from the node to its right sibling (or to the end of its parent's
// range), so the top of the tree is cut into subtrees walked in parallel, each confined to its
// range, and their list ranges are chained in tree order afterwards.
//
// Boxes: a box that merely contains its triangles or its children would pass a cache whose every
// box is the root's, and that makes every ray visit every node. So a leaf's box must be the fold
// of its triangles' vertex positions, and an inner node's the union of its children's boxes, with
// the build's lane operations (a coordinate enters only when strictly beyond the box: not-a-number
// never does). By induction every box is then the box of the triangles below it, as built. Boxes
// are compared as numbers: the build's zeros may differ in sign from a union taken child by
// child (its folds run in triangle order across both children), which changes no ray's answer.
#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

#include "BVH.h"

namespace {

struct Box {
    Vector3 bottom, top;
};

inline Box EmptyBox() {
    return {Vector3(EMPTY_BOX_LIMIT, EMPTY_BOX_LIMIT, EMPTY_BOX_LIMIT),
            Vector3(-EMPTY_BOX_LIMIT, -EMPTY_BOX_LIMIT, -EMPTY_BOX_LIMIT)};
}

// The build's fold of a point (or a later box's corners) into a box.
inline void Grow(Box& box, const Vector3& bottom, const Vector3& top) {
    box.bottom = Vector3(BVHLaneMin(bottom.x, box.bottom.x), BVHLaneMin(bottom.y, box.bottom.y),
                         BVHLaneMin(bottom.z, box.bottom.z));
    box.top = Vector3(BVHLaneMax(top.x, box.top.x), BVHLaneMax(top.y, box.top.y), BVHLaneMax(top.z, box.top.z));
}

inline bool IsBox(const CacheFriendlyBVHNode& n, const Box& box) {
    return n.bottom.x == box.bottom.x && n.bottom.y == box.bottom.y && n.bottom.z == box.bottom.z &&
           n.top.x == box.top.x && n.top.y == box.top.y && n.top.z == box.top.z;
}

// An inner node's box is the union of its children's, the later (right) child folded into the
// earlier one as the build's ordered merges do.
inline bool IsUnionOfChildren(const CacheFriendlyBVHNode& n, const CacheFriendlyBVHNode& left,
                              const CacheFriendlyBVHNode& right) {
    Box box{left.bottom, left.top};
    Grow(box, right.bottom, right.top);
    return IsBox(n, box);
}

// A leaf's triangles are in the scene and listed once, and its box is the fold of their vertex
// positions. seen is shared by all threads: the mark is an atomic exchange, so of two leaves that
// list one triangle, exactly one finds it marked, whichever thread gets there second.
bool LeafIsItsTriangles(const CacheFriendlyBVHNode& leaf, const int32_t* entries, uint32_t count,
                        unsigned char* seen, bool& finite) {
    Box box = EmptyBox();
    for (uint32_t k = 0; k < count; ++k) {
        const int32_t index = entries[k];
        if (index < 0 || (uint32_t)index >= g_trianglesCount) return false;
        if (__atomic_exchange_n(&seen[index], (unsigned char)1, __ATOMIC_RELAXED)) return false;
        const Triangle& tri = g_pTriangles[index];
        for (uint32_t v : {tri.idx1, tri.idx2, tri.idx3}) {
            if (v >= g_verticesCount) return false;
            const Vector3& p = g_pVertices[v].position;
            finite = finite && std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
            Grow(box, p, p);
        }
    }
    return IsBox(leaf, box);
}

// A leaf of more triangles than the builder leaves unsplit must be one the builder could not
// split (a pile of triangles on one centre), or sit at the deepest level the traversal stack
// allows, where the builder stops splitting; a planted leaf of a whole scene would make every ray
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
    std::atomic<bool>* nonFinite;  // set when a corner has a coordinate that is not finite
};

// The records [root, end), a subtree in pre-order whose root sits at depth.
struct Subtree {
    uint32_t root, end;
    int depth;
};

// The list range a subtree's leaves take: [start, start + count).
struct SubtreeList {
    uint32_t start = 0, count = 0;
};

// The checks of an inner node inside a subtree ending at end: its left child is the next record,
// its right child inside the subtree, and its box their union.
bool InnerNodeFits(const Arrays& a, const CacheFriendlyBVHNode& n, uint32_t node, uint32_t end) {
    return n.leftOrCount == node + 1 && n.rightOrStart > n.leftOrCount && n.rightOrStart < end &&
           IsUnionOfChildren(n, a.nodes[n.leftOrCount], a.nodes[n.rightOrStart]);
}

// Cuts the top of the tree into subtrees of at most grain records (or leaves), in tree order,
// checking the inner nodes above them as the walk does.
bool CutTop(const Arrays& a, const Subtree& s, uint32_t grain, std::vector<Subtree>& out) {
    const CacheFriendlyBVHNode& n = a.nodes[s.root];
    if (s.end - s.root <= grain || (n.leftOrCount & BVH_LEAF_FLAG)) {
        out.push_back(s);
        return true;
    }
    if (s.depth > BVH_MAX_DEPTH || !InnerNodeFits(a, n, s.root, s.end)) return false;
    return CutTop(a, Subtree{s.root + 1, n.rightOrStart, s.depth + 1}, grain, out) &&
           CutTop(a, Subtree{n.rightOrStart, s.end, s.depth + 1}, grain, out);
}

// The walk of one subtree with an explicit stack: each node popped must be the next record, so the
// left child sits at i + 1 and the right child right after the left subtree, and the walk must end
// exactly at the subtree's end. Its leaves must take consecutive list ranges. Depth is bounded by
// the device stack, hence so is this stack. Gives up early once another subtree has failed.
bool WalkSubtree(const Arrays& a, const Subtree& s, SubtreeList& taken, const std::atomic<bool>& failed) {
    struct Pending {
        uint32_t node;
        int depth;
    };
    Pending stack[BVH_STACK_SIZE + 2];
    int top = 0;
    stack[top++] = {s.root, s.depth};
    uint32_t next = s.root, listPos = 0;
    bool firstLeaf = true;
    while (top > 0) {
        const Pending p = stack[--top];
        if (p.node != next || p.depth > BVH_MAX_DEPTH) return false;
        ++next;
        const CacheFriendlyBVHNode& n = a.nodes[p.node];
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
            bool finite = true;
            if (!LeafIsItsTriangles(n, a.list + listPos, count, a.seen, finite)) return false;
            if (!finite) a.nonFinite->store(true, std::memory_order_relaxed);
            if (!BuilderWouldLeaveLeaf(a.list + listPos, count, p.depth)) return false;
            listPos += count;
            continue;
        }
        if (!InnerNodeFits(a, n, p.node, s.end)) return false;
        stack[top++] = {n.rightOrStart, p.depth + 1};
        stack[top++] = {n.leftOrCount, p.depth + 1};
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
                       uint32_t listCount, bool* cornersFinite) {
    if (cornersFinite) *cornersFinite = false;
    if (nodeCount == 0 || nodeCount > BVH_LEAF_COUNT_MASK || listCount != g_trianglesCount) return false;
    std::unique_ptr<unsigned char[]> seen(new unsigned char[listCount ? listCount : 1]());
    std::atomic<bool> nonFinite{false};
    const Arrays a{nodes, nodeCount, list, listCount, seen.get(), &nonFinite};

    uint32_t grain = g_cacheValidationSubtreeNodes;
    if (grain == 0)
        grain = nodeCount / SUBTREES_PER_TREE > MIN_SUBTREE_NODES ? nodeCount / SUBTREES_PER_TREE : MIN_SUBTREE_NODES;
    std::vector<Subtree> subtrees;
    if (!CutTop(a, Subtree{0, nodeCount, 0}, grain, subtrees)) return false;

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
    if (listPos != listCount) return false;
    if (cornersFinite) *cornersFinite = !nonFinite.load();
    return true;
}
