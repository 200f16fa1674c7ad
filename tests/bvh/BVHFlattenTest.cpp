// Flattening hand-built trees: record layout, pre-order, list order, fill and depth checks.
#include <gtest/gtest.h>

#include <string>

#include "BVH.h"
#include "Fatal.h"
#include "FatalCatcher.h"
#include "Types.h"

namespace {


// Scene of n triangles (their contents do not matter to the flattening).
struct Triangles {
    std::vector<Triangle> tris;
    // The global keeps a raw pointer into tris, so the vector must not be resized while a scene is
    // installed.
    explicit Triangles(int n) : tris((size_t)n) {
        g_pTriangles = tris.data();
        g_trianglesCount = (unsigned)n;
    }
    // Runs when the test body ends, before TearDown frees the tree, so the leaves then still hold
    // pointers into the destroyed array.
    ~Triangles() {
        g_pTriangles = nullptr;
        g_trianglesCount = 0;
    }
};

// Needs a live Triangles with more entries than the largest index, because the leaf stores
// addresses inside that array.
BVHLeaf* Leaf(std::initializer_list<int> indices) {
    BVHLeaf* leaf = new BVHLeaf;
    for (int i : indices) leaf->triangles.push_back(&g_pTriangles[i]);
    return leaf;
}

BVHInner* Inner(BVHNode* left, BVHNode* right) {
    BVHInner* inner = new BVHInner;
    inner->left = left;
    inner->right = right;
    return inner;
}

// A chain whose deepest leaf is `depth` levels below the root.
BVHNode* Chain(int depth) {
    // Each step puts the chain so far on the left and a new one-triangle leaf on the right:
    // Chain(2) is Inner(Inner(Leaf 0, Leaf 1), Leaf 2). It uses triangles 0 to depth.
    BVHNode* node = Leaf({0});
    for (int d = 0; d < depth; ++d) node = Inner(node, Leaf({d + 1}));
    return node;
}

std::string CreateExpectingFatal() {
    return testsupport::FatalMessageOf(CreateCFBVH);
}

class Flatten : public testing::Test {
protected:
    // Also runs after a failed ASSERT, so a test that stops early still releases its tree and
    // arrays.
    void TearDown() override {
        FreeBVHTree(g_pBVHRoot);
        g_pBVHRoot = nullptr;
        FreeCFBVH();
    }
};

TEST_F(Flatten, SingleLeafIsOneRecordAndTheListInLeafOrder) {
    // Triangle 3 is in no leaf, so the list has 5 entries although the scene has 6 triangles.
    Triangles t(6);
    g_pBVHRoot = Leaf({4, 0, 5, 2, 1});
    g_pBVHRoot->bottom = Vector3(-1, -2, -3);
    g_pBVHRoot->top = Vector3(1, 2, 3);
    CreateCFBVH();
    ASSERT_EQ(g_cfbvhNodeCount, 1u);
    // Top bit marks a leaf, the rest is its triangle count, 5.
    EXPECT_EQ(g_pCFBVH[0].leftOrCount, 0x80000005u);
    EXPECT_EQ(g_pCFBVH[0].rightOrStart, 0u);
    EXPECT_EQ(g_pCFBVH[0].bottom.y, -2.f);
    EXPECT_EQ(g_pCFBVH[0].top.z, 3.f);
    ASSERT_EQ(g_triIdxListCount, 5u);
    EXPECT_EQ(std::vector<int32_t>(g_triIdxList, g_triIdxList + 5),
              (std::vector<int32_t>{4, 0, 5, 2, 1}));
}

TEST_F(Flatten, InnerNodesLinkTheirChildrenInPreOrder) {
    Triangles t(9);
    // root(inner(leaf 2, leaf 3), leaf 4): the right child follows the left subtree.
    g_pBVHRoot = Inner(Inner(Leaf({7, 8}), Leaf({0, 1, 2})), Leaf({3, 4, 5, 6}));
    CreateCFBVH();
    ASSERT_EQ(g_cfbvhNodeCount, 5u);
    // Inner records hold the left and right child indices, leaves the flagged count and list
    // start. The root's left subtree fills records 1 to 3, putting its right child at 4; the
    // starts 0, 2, 5 add up the counts before them.
    const uint32_t expected[5][2] = {
        {1, 4}, {2, 3}, {0x80000002u, 0}, {0x80000003u, 2}, {0x80000004u, 5}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(g_pCFBVH[i].leftOrCount, expected[i][0]) << i;
        EXPECT_EQ(g_pCFBVH[i].rightOrStart, expected[i][1]) << i;
    }
    EXPECT_EQ(std::vector<int32_t>(g_triIdxList, g_triIdxList + g_triIdxListCount),
              (std::vector<int32_t>{7, 8, 0, 1, 2, 3, 4, 5, 6}));
}

TEST_F(Flatten, DepthLimitIs31LevelsBelowTheRoot) {
    Triangles t(40);
    g_pBVHRoot = Chain(31);
    CreateCFBVH();
    // 31 inner nodes and 32 leaves.
    EXPECT_EQ(g_cfbvhNodeCount, 63u);
    // TearDown frees only the last tree, so the first must go before the root is overwritten.
    FreeBVHTree(g_pBVHRoot);
    FreeCFBVH();

    g_pBVHRoot = Chain(32);
    EXPECT_EQ(CreateExpectingFatal(),
              "Max depth of BVH was 32\nRecompile with BVH_STACK_SIZE set to more than that...\n");
}

TEST_F(Flatten, MissingTreeIsAnInternalBug) {
    g_pBVHRoot = nullptr;
    EXPECT_EQ(CreateExpectingFatal(), "Internal bug in CreateCFBVH, please report it...\n");
}

TEST(FlattenDeathTest, TooDeepTreeEndsWithStatusOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Triangles t(40);
            g_pBVHRoot = Chain(33);
            CreateCFBVH();
        },
        testing::ExitedWithCode(1), "");
}

}  // namespace
