// Validation of cached hierarchy arrays over many threads: the same answer as one plain walk of
// the whole tree, for any number of threads and any cut of the tree into subtrees.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "BVHTestScenes.h"

namespace {

// The plain validator: one walk in pre-order over the whole tree on one thread.
namespace plain {

// The box a node must have, as the build folds it: a leaf's from its triangles' vertices in list
// order, an inner node's from its left child's, then its right child's.
struct Box {
    float lo[3], hi[3];
};

Box Empty() { return {{EMPTY_BOX_LIMIT, EMPTY_BOX_LIMIT, EMPTY_BOX_LIMIT}, {-EMPTY_BOX_LIMIT, -EMPTY_BOX_LIMIT, -EMPTY_BOX_LIMIT}}; }

void Fold(Box& box, const Vector3& lo, const Vector3& hi) {
    const float l[3] = {lo.x, lo.y, lo.z}, h[3] = {hi.x, hi.y, hi.z};
    for (int a = 0; a < 3; ++a) {
        box.lo[a] = BVHLaneMin(l[a], box.lo[a]);
        box.hi[a] = BVHLaneMax(h[a], box.hi[a]);
    }
}

bool Equal(const CacheFriendlyBVHNode& n, const Box& b) {
    const float lo[3] = {n.bottom.x, n.bottom.y, n.bottom.z}, hi[3] = {n.top.x, n.top.y, n.top.z};
    for (int a = 0; a < 3; ++a)
        if (!(lo[a] == b.lo[a] && hi[a] == b.hi[a])) return false;
    return true;
}

bool LeafIsItsTriangles(const CacheFriendlyBVHNode& leaf, const int32_t* entries, uint32_t count,
                        std::vector<unsigned char>& seen) {
    Box box = Empty();
    for (uint32_t k = 0; k < count; ++k) {
        const int32_t index = entries[k];
        if (index < 0 || (uint32_t)index >= g_trianglesCount || seen[(size_t)index]) return false;
        seen[(size_t)index] = 1;
        const Triangle& tri = g_pTriangles[index];
        for (uint32_t v : {tri.idx1, tri.idx2, tri.idx3}) {
            if (v >= g_verticesCount) return false;
            Fold(box, g_pVertices[v].position, g_pVertices[v].position);
        }
    }
    return Equal(leaf, box);
}

bool BuilderWouldLeaveLeaf(const int32_t* entries, uint32_t count, int depth) {
    if (count < 4) return true;
    std::vector<BVHWorkItem> items(count);
    for (uint32_t k = 0; k < count; ++k) GatherWorkItem(&items[k], g_pTriangles[entries[k]]);
    return !BuilderSplitsNode(items.data(), (int)count, depth);
}

bool Validate(const std::vector<CacheFriendlyBVHNode>& nodes, const std::vector<int32_t>& list) {
    const uint32_t nodeCount = (uint32_t)nodes.size(), listCount = (uint32_t)list.size();
    if (nodeCount == 0 || listCount != g_trianglesCount) return false;
    std::vector<unsigned char> seen(listCount);
    struct Pending {
        uint32_t node;
        int depth;
    };
    std::vector<Pending> stack{{0, 0}};
    uint32_t next = 0, listPos = 0;
    while (!stack.empty()) {
        const Pending p = stack.back();
        stack.pop_back();
        if (p.node != next || p.depth > BVH_MAX_DEPTH) return false;
        ++next;
        const CacheFriendlyBVHNode& n = nodes[p.node];
        if (n.leftOrCount & BVH_LEAF_FLAG) {
            const uint32_t count = n.leftOrCount & ~BVH_LEAF_FLAG;
            if (n.rightOrStart != listPos || count > listCount - listPos) return false;
            if (count == 0 && nodeCount != 1) return false;
            if (!LeafIsItsTriangles(n, list.data() + listPos, count, seen)) return false;
            if (!BuilderWouldLeaveLeaf(list.data() + listPos, count, p.depth)) return false;
            listPos += count;
            continue;
        }
        if (n.leftOrCount != p.node + 1 || n.rightOrStart <= n.leftOrCount || n.rightOrStart >= nodeCount)
            return false;
        Box box{{nodes[p.node + 1].bottom.x, nodes[p.node + 1].bottom.y, nodes[p.node + 1].bottom.z},
                {nodes[p.node + 1].top.x, nodes[p.node + 1].top.y, nodes[p.node + 1].top.z}};
        Fold(box, nodes[n.rightOrStart].bottom, nodes[n.rightOrStart].top);
        if (!Equal(n, box)) return false;
        stack.push_back({n.rightOrStart, p.depth + 1});
        stack.push_back({n.leftOrCount, p.depth + 1});
    }
    return next == nodeCount && listPos == listCount;
}

}  // namespace plain

// Threads and subtree size (0: the automatic one; 1: every leaf its own subtree, the whole top
// checked while cutting).
struct Setting {
    int threads;
    uint32_t subtreeNodes;
};
const Setting SETTINGS[] = {{1, 0}, {8, 0}, {4, 1}, {3, 5}, {6, 2}};

struct Flat {
    std::vector<CacheFriendlyBVHNode> nodes;
    std::vector<int32_t> list;
};

class BVHCacheValidation : public testing::Test {
protected:
    void SetUp() override {
        AddRandomTriangles(scene, 3000, 91, 0.08f);
        scene.Install();
        testing::internal::CaptureStdout();
        BuildFlatBVH();
        testing::internal::GetCapturedStdout();
        valid.nodes.assign(g_pCFBVH, g_pCFBVH + g_cfbvhNodeCount);
        valid.list.assign(g_triIdxList, g_triIdxList + g_triIdxListCount);
        FreeCFBVH();
    }
    void TearDown() override {
        g_cacheValidationSubtreeNodes = 0;
        omp_set_num_threads(savedThreads);
    }
    bool Validate(const Flat& f, const Setting& s) {
        omp_set_num_threads(s.threads);
        g_cacheValidationSubtreeNodes = s.subtreeNodes;
        const bool ok = ValidateBVHArrays(f.nodes.data(), (uint32_t)f.nodes.size(), f.list.data(),
                                          (uint32_t)f.list.size());
        g_cacheValidationSubtreeNodes = 0;
        omp_set_num_threads(savedThreads);
        return ok;
    }
    uint32_t Leaf(size_t k) const {  // the k-th leaf in record order
        for (uint32_t i = 0; i < valid.nodes.size(); ++i)
            if ((valid.nodes[i].leftOrCount & BVH_LEAF_FLAG) && k-- == 0) return i;
        return 0;
    }
    uint32_t LastInner() const {
        for (uint32_t i = (uint32_t)valid.nodes.size(); i-- > 0;)
            if (!(valid.nodes[i].leftOrCount & BVH_LEAF_FLAG)) return i;
        return 0;
    }

    const int savedThreads = omp_get_max_threads();
    TestScene scene;
    Flat valid;
};

TEST_F(BVHCacheValidation, TheBuiltTreeIsAcceptedInEverySetting) {
    ASSERT_GT(valid.nodes.size(), 1000u);
    ASSERT_TRUE(plain::Validate(valid.nodes, valid.list));
    for (const Setting& s : SETTINGS) EXPECT_TRUE(Validate(valid, s)) << s.threads << " threads, " << s.subtreeNodes;
}

// A corner with a coordinate that is not a number folds into no box, so the tree still passes;
// whether every corner is finite (then every leaf box holds its corners) is reported beside.
TEST_F(BVHCacheValidation, CornersThatAreNotFiniteAreReported) {
    const Vertex* leafCorner = &g_pVertices[g_pTriangles[valid.list[valid.nodes[Leaf(7)].rightOrStart]].idx2];
    const size_t corner = (size_t)(leafCorner - g_pVertices);
    const struct {
        const char* name;
        float y;
        bool finite;
    } cases[] = {{"as built", scene.vertices[corner].position.y, true},
                 {"not a number", std::numeric_limits<float>::quiet_NaN(), false},
                 {"negative not a number", -std::numeric_limits<float>::quiet_NaN(), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scene.vertices[corner].position.y = c.y;
        for (const Setting& s : SETTINGS) {
            omp_set_num_threads(s.threads);
            g_cacheValidationSubtreeNodes = s.subtreeNodes;
            bool finite = !c.finite;
            EXPECT_TRUE(ValidateBVHArrays(valid.nodes.data(), (uint32_t)valid.nodes.size(), valid.list.data(),
                                          (uint32_t)valid.list.size(), &finite));
            EXPECT_EQ(finite, c.finite) << s.threads << " threads, " << s.subtreeNodes;
        }
        g_cacheValidationSubtreeNodes = 0;
        omp_set_num_threads(savedThreads);
    }
}

// Faults where the cut or the chaining of subtrees could miss them: in the first and the last
// subtree, at the seams, and a triangle listed twice far apart (two threads reach it at once).
TEST_F(BVHCacheValidation, FaultsAtTheEndsAndSeamsAreFoundInEverySetting) {
    const uint32_t last = (uint32_t)valid.nodes.size() - 1, lastEntry = (uint32_t)valid.list.size() - 1;
    ASSERT_TRUE(valid.nodes[last].leftOrCount & BVH_LEAF_FLAG);
    const struct {
        const char* name;
        std::function<void(Flat&)> apply;
    } faults[] = {
        {"last leaf's box misses a vertex", [&](Flat& f) { f.nodes[last].top = f.nodes[last].bottom; }},
        {"last leaf one entry short", [&](Flat& f) { f.nodes[last].leftOrCount -= 1; }},
        {"last leaf one entry long", [&](Flat& f) { f.nodes[last].leftOrCount += 1; }},
        {"last entry out of range", [&](Flat& f) { f.list[lastEntry] = (int32_t)f.list.size(); }},
        {"first and last entry the same", [&](Flat& f) { f.list[lastEntry] = f.list[0]; }},
        {"first leaf's range starts at 1", [&](Flat& f) { f.nodes[Leaf(0)].rightOrStart = 1; }},
        {"last inner node's right child past the end", [&](Flat& f) { f.nodes[LastInner()].rightOrStart = last + 1; }},
        {"last inner node's right child one early",
         [&](Flat& f) {
             CacheFriendlyBVHNode& n = f.nodes[LastInner()];
             if (n.rightOrStart > n.leftOrCount + 1) n.rightOrStart -= 1;
             else n.leftOrCount = BVH_LEAF_FLAG | 1;
         }},
        {"root's right child one late", [](Flat& f) { f.nodes[0].rightOrStart += 1; }},
        {"two neighbouring leaves swap their ranges",
         [&](Flat& f) {
             const uint32_t a = Leaf(valid.nodes.size() / 4), b = Leaf(valid.nodes.size() / 4 + 1);
             std::swap(f.nodes[a].rightOrStart, f.nodes[b].rightOrStart);
         }},
        {"the record after the root made a leaf of everything",
         [](Flat& f) { f.nodes[1].leftOrCount = BVH_LEAF_FLAG | (uint32_t)f.list.size(); }},
        {"a child box outside the root on the last axis",
         [&](Flat& f) { f.nodes[last].top.z = std::nextafter(f.nodes[0].top.z, 10.f); }},
        // Boxes that hold what they should, but are not the tight boxes of the build.
        {"every box the root's",
         [](Flat& f) {
             for (CacheFriendlyBVHNode& n : f.nodes) {
                 n.bottom = f.nodes[0].bottom;
                 n.top = f.nodes[0].top;
             }
         }},
        {"last leaf's box grown to its parent's",
         [&](Flat& f) {
             f.nodes[last].bottom = f.nodes[LastInner()].bottom;
             f.nodes[last].top = f.nodes[LastInner()].top;
         }},
        {"root's box one step wider on the first axis",
         [](Flat& f) { f.nodes[0].bottom.x = std::nextafter(f.nodes[0].bottom.x, -10.f); }},
    };
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.name);
        Flat damaged = valid;
        fault.apply(damaged);
        ASSERT_FALSE(plain::Validate(damaged.nodes, damaged.list));
        for (const Setting& s : SETTINGS)
            for (int repeat = 0; repeat < 3; ++repeat)
                EXPECT_FALSE(Validate(damaged, s)) << s.threads << " threads, " << s.subtreeNodes;
    }
}

// Random damage of every kind, judged by the plain walk and by every setting alike. Some damage
// leaves a valid tree (two entries of one leaf swapped, a word set to its own value): those
// must be accepted as well.
TEST_F(BVHCacheValidation, RandomDamageIsJudgedAsByOnePlainWalk) {
    std::mt19937 rng(2024);
    const uint32_t nodeCount = (uint32_t)valid.nodes.size(), listCount = (uint32_t)valid.list.size();
    auto any = [&](uint32_t n) { return (uint32_t)(rng() % n); };
    int accepted = 0, rejected = 0;
    for (int trial = 0; trial < 200; ++trial) {
        Flat f = valid;
        const uint32_t i = any(nodeCount);
        CacheFriendlyBVHNode& n = f.nodes[i];
        switch (any(6)) {
            case 0: {  // a link word
                uint32_t& word = any(2) ? n.leftOrCount : n.rightOrStart;
                const uint32_t values[] = {0, i, i + 1, i + 2, word + 1, word - 1, nodeCount - 1, nodeCount,
                                           BVH_LEAF_FLAG | any(4), word ^ BVH_LEAF_FLAG, (uint32_t)rng()};
                word = values[any(sizeof values / sizeof values[0])];
                break;
            }
            case 1: {  // a box coordinate one step in or out, or not a number
                float* c = &n.bottom.x + any(6);
                const int how = (int)any(3);
                *c = how == 2 ? std::numeric_limits<float>::quiet_NaN() : std::nextafter(*c, how ? 10.f : -10.f);
                break;
            }
            case 2:  // a list entry duplicated, out of range, or negative
                f.list[any(listCount)] = any(3) == 0 ? -1 : any(2) ? f.list[any(listCount)] : (int32_t)listCount;
                break;
            case 3: {  // two list entries swapped, near or far
                const uint32_t a = any(listCount), b = any(2) ? (a + 1) % listCount : any(listCount);
                std::swap(f.list[a], f.list[b]);
                break;
            }
            case 4:  // two records swapped
                std::swap(f.nodes[i], f.nodes[any(nodeCount)]);
                break;
            default:  // a box grown on one side by a lot
                (&n.bottom.x)[any(3)] -= 0.05f;
                break;
        }
        const bool expected = plain::Validate(f.nodes, f.list);
        (expected ? accepted : rejected)++;
        for (const Setting& s : SETTINGS)
            ASSERT_EQ(Validate(f, s), expected) << "trial " << trial << ", " << s.threads << " threads, " << s.subtreeNodes;
    }
    // The damage must make both answers, or the comparison shows nothing.
    EXPECT_GT(accepted, 8);
    EXPECT_GT(rejected, 80);
}

}  // namespace
