// Texel packing and the pixel-order table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "RenderTestScene.h"

using namespace render_test;

// Each entry packs a pixel as y in the upper 16 bits and x in the lower 16. Within a block the
// bits of the index alternate between the two: index 6 is binary 110, so x takes bits 0 and 2 and
// becomes 2, y takes bit 1 and becomes 1, giving 0x10002.
TEST(RenderLayout, MortonTableCoversTheFrameInAlignedTiles) {
    unsigned* table = BuildMortonTable(DEFAULT_FRAME_SIZE);
    ASSERT_NE(table, nullptr);
    const unsigned firstEight[] = {0x00000, 0x00001, 0x10000, 0x10001,
                                   0x00002, 0x00003, 0x10002, 0x10003};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(table[i], firstEight[i]) << "entry " << i;
    // Full size of the set means no pixel is listed twice; with the range checks below, the table
    // visits every pixel of the frame exactly once.
    std::set<unsigned> distinct(table, table + FRAME_PIXELS);
    EXPECT_EQ(distinct.size(), FRAME_PIXELS);
    // Each run of 64 entries must stay in one 8x8 tile whose corner is its first entry. As the
    // entries are distinct, the run fills that tile.
    for (unsigned b = 0; b < FRAME_PIXELS / 64; ++b) {
        const unsigned x0 = table[64 * b] & 0xFFFF, y0 = table[64 * b] >> 16;
        ASSERT_EQ(x0 % 8, 0u);
        ASSERT_EQ(y0 % 8, 0u);
        for (unsigned i = 0; i < 64; ++i) {
            const unsigned x = table[64 * b + i] & 0xFFFF, y = table[64 * b + i] >> 16;
            ASSERT_LT(x, FRAME_WIDTH);
            ASSERT_LT(y, FRAME_HEIGHT);
            ASSERT_TRUE(x >= x0 && x < x0 + 8 && y >= y0 && y < y0 + 8) << "block " << b;
        }
    }
    free(table);
}

TEST(RenderLayout, VerticesAndTriangles) {
    TinyScene tiny;
    tiny.AddTriangle(Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(0, 1, 0), 10, 20, 30, true);
    tiny.AddTriangle(Vector3(0, 0, 1), Vector3(1, 0, 1), Vector3(0, 1, 1), 10, 20, 30, false);
    // Six different values, so an ambient factor packed with the wrong vertex shows up.
    tiny.ambient = {60, 61, 62, 63, 64, 65};
    LoadTinyScene(tiny);
    PackedVertex* vertices = PackVertices();
    for (unsigned v = 0; v < g_verticesCount; ++v) {
        const Vertex& src = g_pVertices[v];
        EXPECT_EQ(vertices[v].positionAndAmbient.x, src.position.x);
        EXPECT_EQ(vertices[v].positionAndAmbient.y, src.position.y);
        EXPECT_EQ(vertices[v].positionAndAmbient.z, src.position.z);
        EXPECT_EQ(vertices[v].positionAndAmbient.w, src.ambientFactor);
        EXPECT_EQ(vertices[v].normal.x, src.normal.x);
        EXPECT_EQ(vertices[v].normal.y, src.normal.y);
        EXPECT_EQ(vertices[v].normal.z, src.normal.z);
        EXPECT_EQ(vertices[v].normal.w, 0.f);
    }
    // The fourth component of each texel carries a scalar: the two-sided flag as 1 or 0, then d,
    // d1, d2 and d3.
    PackedTriangle* triangles = PackTriangles();
    for (unsigned t = 0; t < g_trianglesCount; ++t) {
        const Triangle& src = g_pTriangles[t];
        const PackedTriangle& p = triangles[t];
        EXPECT_EQ(p.centerAndTwoSided.x, src.center.x);
        EXPECT_EQ(p.centerAndTwoSided.z, src.center.z);
        EXPECT_EQ(p.centerAndTwoSided.w, t == 0 ? 1.f : 0.f);  // the two-sided flag
        EXPECT_EQ(p.normalAndD.z, src.normal.z);
        EXPECT_EQ(p.normalAndD.w, src.d);
        EXPECT_EQ(p.e1AndD1.x, src.e1.x);
        EXPECT_EQ(p.e1AndD1.w, src.d1);
        EXPECT_EQ(p.e2AndD2.y, src.e2.y);
        EXPECT_EQ(p.e2AndD2.w, src.d2);
        EXPECT_EQ(p.e3AndD3.z, src.e3.z);
        EXPECT_EQ(p.e3AndD3.w, src.d3);
    }
    free(vertices);
    free(triangles);
}

TEST(RenderLayout, NodeTexels) {
    FreeCFBVH();
    g_cfbvhNodeCount = 2;
    g_pCFBVH = new CacheFriendlyBVHNode[2];
    // Child index 40 lies outside this two-node array, which is harmless here because packing
    // copies the words and does not follow them.
    g_pCFBVH[0] = {Vector3(-1, -2, -3), Vector3(4, 5, 6), 1, 40};
    g_pCFBVH[1] = {Vector3(0, 0, 0), Vector3(1, 1, 1), 0x80000003u, 17};
    PackedNodeLimits* limits = PackNodeLimits();
    PackedNodeIndexes* indexes = PackNodeIndexes();
    // Bounds are regrouped by axis: limits[0] holds the lowest and highest x, here -1 and 4, then
    // y and z follow.
    EXPECT_EQ(limits[0].limits[0].x, -1.f);
    EXPECT_EQ(limits[0].limits[0].y, 4.f);
    EXPECT_EQ(limits[0].limits[1].x, -2.f);
    EXPECT_EQ(limits[0].limits[1].y, 5.f);
    EXPECT_EQ(limits[0].limits[2].x, -3.f);
    EXPECT_EQ(limits[0].limits[2].y, 6.f);
    // The two index words are stored twice, in x, y and again in z, w; a leaf keeps its top bit
    // unchanged.
    const uint4 inner = indexes[0].words, leaf = indexes[1].words;
    EXPECT_EQ(inner.x, 1u);
    EXPECT_EQ(inner.y, 40u);
    EXPECT_EQ(inner.z, 1u);
    EXPECT_EQ(inner.w, 40u);
    EXPECT_EQ(leaf.x, 0x80000003u);
    EXPECT_EQ(leaf.y, 17u);
    EXPECT_EQ(leaf.z, 0x80000003u);
    EXPECT_EQ(leaf.w, 17u);
    free(limits);
    free(indexes);
    // The hand-made nodes must not stay in the globals for a later test.
    FreeCFBVH();
}

TEST(RenderLayout, EmptySceneGivesEmptyArrays) {
    ReleaseScene();
    FreeCFBVH();
    EXPECT_EQ(PackVertices(), nullptr);
    EXPECT_EQ(PackTriangles(), nullptr);
    EXPECT_EQ(PackNodeLimits(), nullptr);
    EXPECT_EQ(PackNodeIndexes(), nullptr);
    // The table depends on the frame size alone, so it exists even without a scene.
    unsigned* table = BuildMortonTable(DEFAULT_FRAME_SIZE);
    EXPECT_NE(table, nullptr);
    free(table);
}
