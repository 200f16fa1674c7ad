// The check that lets the nearest-first engines run, made over all threads: the same answer as
// one walk of the whole tree on one thread, on the built tree and on damaged copies of it.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "CpuTraversal.h"
#include "RenderTestScene.h"

using namespace render_test;

namespace {

// The plain check: one walk from the root, then the boxes of every node reached.
namespace plain {

bool Holds(const PackedNodeLimits& box, float x, float y, float z) {
    return box.limits[0].x <= x && x <= box.limits[0].y && box.limits[1].x <= y &&
           y <= box.limits[1].y && box.limits[2].x <= z && z <= box.limits[2].y;
}

bool HoldsBox(const PackedNodeLimits& outer, const PackedNodeLimits& inner) {
    for (int a = 0; a < 3; ++a)
        if (!(outer.limits[a].x <= inner.limits[a].x && inner.limits[a].y <= outer.limits[a].y))
            return false;
    return true;
}

struct Arrays {
    std::vector<PackedNodeIndexes> nodes;
    std::vector<PackedNodeLimits> limits;
    std::vector<unsigned> list;
    std::vector<PackedVertex> vertices;
};

bool NodeBoxesHold(const Arrays& a, unsigned n) {
    const uint4& words = a.nodes[n].words;
    const PackedNodeLimits& box = a.limits[n];
    if (!(words.x & BVH_LEAF_FLAG)) return HoldsBox(box, a.limits[words.y]) && HoldsBox(box, a.limits[words.z]);
    const unsigned count = words.x & BVH_LEAF_COUNT_MASK;
    for (unsigned p = words.w; p < words.w + count; ++p) {
        const unsigned t = a.list[p];
        if (t >= g_trianglesCount) return false;
        for (unsigned v : {g_pTriangles[t].idx1, g_pTriangles[t].idx2, g_pTriangles[t].idx3}) {
            if (v >= a.vertices.size()) return false;
            const float4& position = a.vertices[v].positionAndAmbient;
            if (!Holds(box, position.x, position.y, position.z)) return false;
        }
    }
    return true;
}

bool IsExact(const Arrays& a) {
    const unsigned nodeCount = (unsigned)a.nodes.size(), listCount = (unsigned)a.list.size();
    struct Visit {
        unsigned node, leftTurns;
    };
    std::vector<Visit> pending{{0, 0}};
    std::vector<unsigned char> seen(nodeCount);
    while (!pending.empty()) {
        const Visit visit = pending.back();
        pending.pop_back();
        if (seen[visit.node]) return false;
        seen[visit.node] = 1;
        const uint4& words = a.nodes[visit.node].words;
        if (words.x & BVH_LEAF_FLAG) {
            const unsigned count = words.x & BVH_LEAF_COUNT_MASK;
            if (words.w > listCount || count > listCount - words.w) return false;
            continue;
        }
        if (visit.leftTurns + 2 > (unsigned)BVH_STACK_SIZE || words.y >= nodeCount || words.z >= nodeCount)
            return false;
        pending.push_back({words.y, visit.leftTurns});
        pending.push_back({words.z, visit.leftTurns + 1});
    }
    for (unsigned n = 0; n < nodeCount; ++n)
        if (seen[n] && !NodeBoxesHold(a, n)) return false;
    return true;
}

}  // namespace plain

template <typename T>
std::vector<T> Take(T* packed, size_t count) {
    std::vector<T> records(packed, packed + count);
    free(packed);
    return records;
}

// The check alone, and the check with the layouts built in the same passes: both must give the
// same answer.
bool IsExact(const plain::Arrays& a, const std::vector<PackedTriangle>& texels, int threads) {
    const int saved = omp_get_max_threads();
    omp_set_num_threads(threads);
    const bool exact = OrderedTraversalIsExact(a.nodes.data(), a.limits.data(), (unsigned)a.nodes.size(),
                                               a.list.data(), (unsigned)a.list.size(), g_pTriangles,
                                               g_trianglesCount, a.vertices.data(), (unsigned)a.vertices.size());
    OrderedLayouts layouts;
    const bool built = BuildOrderedLayouts(a.nodes.data(), a.limits.data(), (unsigned)a.nodes.size(), a.list.data(),
                                           (unsigned)a.list.size(), g_pTriangles, g_trianglesCount,
                                           a.vertices.data(), (unsigned)a.vertices.size(), texels.data(), layouts);
    omp_set_num_threads(saved);
    EXPECT_EQ(built, exact) << "building the layouts answers otherwise than the check";
    EXPECT_EQ(layouts.pairs != nullptr, built);
    FreeOrderedLayouts(layouts);
    return exact;
}

class OrderedTraversalCheck : public testing::Test {
protected:
    void SetUp() override {
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> at(-1.f, 1.f), size(-0.04f, 0.04f);
        TinyScene tiny;
        for (int i = 0; i < 4000; ++i) {
            const Vector3 c(at(rng), at(rng), at(rng));
            tiny.AddTriangle(c, c + Vector3(size(rng), size(rng), 0.f), c + Vector3(0.f, size(rng), size(rng)), 50, 50, 50);
        }
        LoadTinyScene(tiny);
        BuildHierarchy();
        valid.nodes = Take(PackNodeIndexes(), g_cfbvhNodeCount);
        valid.limits = Take(PackNodeLimits(), g_cfbvhNodeCount);
        valid.list.assign(g_triIdxList, g_triIdxList + g_triIdxListCount);
        valid.vertices = Take(PackVertices(), g_verticesCount);
        texels = Take(PackTriangles(), g_trianglesCount);
    }
    void TearDown() override {
        FreeCFBVH();
        ReleaseScene();
    }
    plain::Arrays valid;
    std::vector<PackedTriangle> texels;
};

TEST_F(OrderedTraversalCheck, MatchesOneWalkOnTheTreeAndOnDamagedCopies) {
    ASSERT_GT(valid.nodes.size(), 2047u);  // so deeper than the levels walked before the split
    ASSERT_TRUE(plain::IsExact(valid));
    for (int threads : {1, 4, 8}) EXPECT_TRUE(IsExact(valid, texels, threads)) << threads;

    std::mt19937 rng(11);
    const unsigned nodeCount = (unsigned)valid.nodes.size();
    auto any = [&](unsigned n) { return (unsigned)(rng() % n); };
    int exact = 0, refused = 0;
    for (int trial = 0; trial < 120; ++trial) {
        plain::Arrays a = valid;
        const unsigned i = any(nodeCount);
        uint4& words = a.nodes[i].words;
        switch (any(5)) {
            case 0: {  // a child or a leaf's start: another node, itself, its parent's, out of range
                unsigned& word = any(2) ? words.y : words.z;
                const unsigned values[] = {0, i, any(nodeCount), nodeCount, word + 1, (unsigned)rng()};
                word = values[any(6)];
                if (words.x & BVH_LEAF_FLAG) words.w = values[any(6)];
                break;
            }
            case 1:  // a leaf made inner or the reverse, or a count changed
                words.x = any(2) ? words.x ^ BVH_LEAF_FLAG : words.x + 1 - 2 * any(2);
                break;
            case 2: {  // a box limit one step in or out, or not a number
                float& limit = any(2) ? a.limits[i].limits[any(3)].x : a.limits[i].limits[any(3)].y;
                const int how = (int)any(3);
                limit = how == 2 ? std::numeric_limits<float>::quiet_NaN() : std::nextafter(limit, how ? 10.f : -10.f);
                break;
            }
            case 3:  // a list entry elsewhere or out of range
                a.list[any((unsigned)a.list.size())] = any(4) ? any(g_trianglesCount) : g_trianglesCount;
                break;
            default:  // the two children of an inner node swapped: the same tree, other left turns
                if (!(words.x & BVH_LEAF_FLAG)) std::swap(words.y, words.z);
                break;
        }
        const bool expected = plain::IsExact(a);
        (expected ? exact : refused)++;
        for (int threads : {1, 3, 8}) ASSERT_EQ(IsExact(a, texels, threads), expected) << "trial " << trial << ", " << threads;
    }
    // The damage must make both answers, or the comparison shows nothing.
    EXPECT_GT(exact, 10);
    EXPECT_GT(refused, 40);
}

// Built with the check: every inner node's pair holds its children's boxes, an inner child's
// index, a leaf child's first list position and record count; the records follow the list (the
// scene's triangles are all different, so every group is a single triangle).
TEST_F(OrderedTraversalCheck, LayoutsFollowTheTree) {
    for (int threads : {1, 4}) {
        const int saved = omp_get_max_threads();
        omp_set_num_threads(threads);
        OrderedLayouts layouts;
        const bool built = BuildOrderedLayouts(valid.nodes.data(), valid.limits.data(), (unsigned)valid.nodes.size(),
                                               valid.list.data(), (unsigned)valid.list.size(), g_pTriangles,
                                               g_trianglesCount, valid.vertices.data(),
                                               (unsigned)valid.vertices.size(), texels.data(), layouts);
        omp_set_num_threads(saved);
        ASSERT_TRUE(built);
        EXPECT_TRUE(layouts.boxesModerate);
        // Pairs by inner node, in node order (every node of this tree is reached).
        std::vector<unsigned> innerOf(valid.nodes.size(), ~0u);
        unsigned inner = 0;
        for (unsigned n = 0; n < valid.nodes.size(); ++n)
            if (!(valid.nodes[n].words.x & BVH_LEAF_FLAG)) innerOf[n] = inner++;
        EXPECT_EQ(layouts.innerCount, inner);
        unsigned leafChildren = 0;
        for (unsigned n = 0; n < valid.nodes.size(); ++n) {
            const uint4& words = valid.nodes[n].words;
            if (words.x & BVH_LEAF_FLAG) continue;
            const trivista_cpu::ChildPairBoxes& pair = layouts.pairs[innerOf[n]];
            const unsigned children[2] = {words.z, words.y};
            for (int c = 0; c < 2; ++c) {
                const PackedNodeLimits& box = valid.limits[children[c]];
                for (int a = 0; a < 3; ++a) {
                    EXPECT_EQ((&pair.axis[a].x)[c], box.limits[a].x) << n;
                    EXPECT_EQ((&pair.axis[a].x)[c + 2], box.limits[a].y) << n;
                }
                const uint4& child = valid.nodes[children[c]].words;
                if (!(child.x & BVH_LEAF_FLAG)) {
                    EXPECT_EQ(pair.child[c], innerOf[children[c]]) << n;
                    EXPECT_EQ(pair.words[c], 0u) << n;
                    continue;
                }
                ++leafChildren;
                EXPECT_EQ(pair.child[c], child.w) << n;
                ASSERT_EQ(pair.words[c], child.x) << n;  // the flag and the count: groups of one
                for (unsigned p = child.w; p < child.w + (child.x & BVH_LEAF_COUNT_MASK); ++p) {
                    const LeafTriangle& record = layouts.records[p];
                    EXPECT_EQ(layouts.ids[p], valid.list[p]);  // a group of one at its own position
                    const LeafMembers m = LeafTriangleMembers(LeafMemberArrays{layouts.ids, layouts.groups}, p);
                    EXPECT_EQ(m.triangle, valid.list[p]);
                    EXPECT_EQ(m.position, p);
                    EXPECT_EQ(m.secondTriangle, valid.list[p]);
                    EXPECT_EQ(m.secondPosition, p);
                    EXPECT_EQ(memcmp(record.texel, &texels[valid.list[p]], sizeof record.texel), 0) << p;
                }
            }
        }
        EXPECT_GT(leafChildren, 1000u);
        FreeOrderedLayouts(layouts);
    }
}

// The layouts straight from the host's node records and the scene's triangle records, as the
// upload builds them, check a leaf against its triangles' own boxes: the same answer as the
// corner check, on the built tree and on copies with a leaf box a step too small or too large,
// a limit not a number, a list entry or a corner index out of range.
TEST_F(OrderedTraversalCheck, HostRecordsAnswerAsTheCornerCheck) {
    const std::vector<CacheFriendlyBVHNode> built(g_pCFBVH, g_pCFBVH + g_cfbvhNodeCount);
    // The texel arrays the upload would pack from host records.
    const auto texelsOf = [&](const std::vector<CacheFriendlyBVHNode>& host, const std::vector<unsigned>& list) {
        plain::Arrays a = valid;
        for (size_t n = 0; n < host.size(); ++n) {
            const CacheFriendlyBVHNode& r = host[n];
            a.nodes[n].words = uint4{r.leftOrCount, r.rightOrStart, r.leftOrCount, r.rightOrStart};
            a.limits[n] = PackedNodeLimits{
                {float2{r.bottom.x, r.top.x}, float2{r.bottom.y, r.top.y}, float2{r.bottom.z, r.top.z}}};
        }
        a.list = list;
        return a;
    };
    const plain::Arrays same = texelsOf(built, valid.list);
    ASSERT_EQ(memcmp(same.nodes.data(), valid.nodes.data(), valid.nodes.size() * sizeof(PackedNodeIndexes)), 0);
    ASSERT_EQ(memcmp(same.limits.data(), valid.limits.data(), valid.limits.size() * sizeof(PackedNodeLimits)), 0);
    const auto fromHost = [&](const std::vector<CacheFriendlyBVHNode>& host, const std::vector<unsigned>& list,
                              int threads) {
        const int saved = omp_get_max_threads();
        omp_set_num_threads(threads);
        OrderedLayouts layouts;
        const bool exact = BuildOrderedLayoutsFromHost(host.data(), (unsigned)host.size(), list.data(),
                                                       (unsigned)list.size(), g_pTriangles, g_trianglesCount,
                                                       valid.vertices.data(), (unsigned)valid.vertices.size(),
                                                       layouts, nullptr, nullptr, nullptr, PairsRoom{});
        omp_set_num_threads(saved);
        EXPECT_EQ(layouts.records != nullptr, exact);
        FreeOrderedLayouts(layouts);
        return exact;
    };
    ASSERT_TRUE(fromHost(built, valid.list, 4));

    std::vector<unsigned> leaves;
    for (unsigned n = 0; n < built.size(); ++n)
        if (built[n].leftOrCount & BVH_LEAF_FLAG) leaves.push_back(n);
    std::mt19937 rng(23);
    auto any = [&](unsigned n) { return (unsigned)(rng() % n); };
    int exact = 0, refused = 0;
    for (int trial = 0; trial < 100; ++trial) {
        std::vector<CacheFriendlyBVHNode> host = built;
        std::vector<unsigned> list = valid.list;
        uint32_t* corner = nullptr;
        uint32_t savedCorner = 0;
        CacheFriendlyBVHNode& leaf = host[leaves[any((unsigned)leaves.size())]];
        Vector3& side = any(2) ? leaf.bottom : leaf.top;
        float& limit = any(3) == 0 ? side.x : any(2) ? side.y : side.z;
        switch (any(5)) {
            case 0:  // a step in: a corner on that face falls out
                limit = std::nextafter(limit, &side == &leaf.bottom ? 10.f : -10.f);
                break;
            case 1:  // a step out: still holds its triangles, may leave its parent's box
                limit = std::nextafter(limit, &side == &leaf.bottom ? -10.f : 10.f);
                break;
            case 2:
                limit = std::numeric_limits<float>::quiet_NaN();
                break;
            case 3:  // a list entry of this leaf elsewhere or out of range
                list[leaf.rightOrStart] = any(4) ? any(g_trianglesCount) : g_trianglesCount;
                break;
            default: {  // a corner index of one of its triangles out of range
                Triangle& t = g_pTriangles[list[leaf.rightOrStart]];
                corner = any(3) == 0 ? &t.idx1 : any(2) ? &t.idx2 : &t.idx3;
                savedCorner = *corner;
                *corner = g_verticesCount + any(3);
                break;
            }
        }
        const bool expected = plain::IsExact(texelsOf(host, list));
        (expected ? exact : refused)++;
        for (int threads : {1, 8}) EXPECT_EQ(fromHost(host, list, threads), expected) << "trial " << trial << ", " << threads;
        if (corner) *corner = savedCorner;
    }
    // The damage must make both answers, or the comparison shows nothing.
    EXPECT_GT(exact, 5);
    EXPECT_GT(refused, 50);
}

// A left chain of `inner` nodes, each with a leaf on its right, all boxes the scene's: the plain
// traversal's stack holds it up to 31 left turns.
plain::Arrays LeftChain(const plain::Arrays& valid, unsigned inner) {
    plain::Arrays a = valid;
    a.nodes.assign(2 * inner + 1, PackedNodeIndexes{});
    a.limits.assign(2 * inner + 1, valid.limits[0]);
    for (unsigned n = 0; n < inner; ++n)
        a.nodes[n].words = uint4{n + 1 < inner ? n + 1 : 2 * inner, inner + n, n + 1 < inner ? n + 1 : 2 * inner, inner + n};
    for (unsigned leaf = inner; leaf <= 2 * inner; ++leaf)
        a.nodes[leaf].words = uint4{BVH_LEAF_FLAG | 1u, 0, BVH_LEAF_FLAG | 1u, leaf - inner};
    return a;
}

// Shapes a damaged hierarchy can take: a node reached from two parents far apart in the tree,
// a cycle back to the root, more left turns than the plain traversal's stack allows.
TEST_F(OrderedTraversalCheck, SharedNodesCyclesAndDeepLeftChains) {
    unsigned lastInner = (unsigned)valid.nodes.size() - 1;
    while (valid.nodes[lastInner].words.x & BVH_LEAF_FLAG) --lastInner;
    plain::Arrays shared = valid, cycle = valid;
    shared.nodes[lastInner].words.z = valid.nodes[0].words.z;  // the root's left child, twice
    cycle.nodes[lastInner].words.y = 0;
    const plain::Arrays deepest = LeftChain(valid, 31), tooDeep = LeftChain(valid, 32);
    const struct {
        const char* name;
        const plain::Arrays& arrays;
        bool exact;
    } cases[] = {{"shared node", shared, false}, {"cycle", cycle, false},
                 {"31 left turns", deepest, true}, {"32 left turns", tooDeep, false}};
    for (const auto& c : cases) {
        ASSERT_EQ(plain::IsExact(c.arrays), c.exact) << c.name;
        for (int threads : {1, 4, 15}) EXPECT_EQ(IsExact(c.arrays, texels, threads), c.exact) << c.name << ", " << threads;
    }
}

}  // namespace
