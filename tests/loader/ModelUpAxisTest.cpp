// --up: the model is turned at load so that the named file axis points up (+z).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Algebra.h"
#include "ModelUpAxis.h"
#include "Types.h"

namespace {
const UpAxis ALL_AXES[] = {UpAxis::PLUS_X,  UpAxis::PLUS_Y,  UpAxis::PLUS_Z,
                           UpAxis::MINUS_X, UpAxis::MINUS_Y, UpAxis::MINUS_Z};
// Every turn: each axis as the up of a Z-up format, and glTF's +y up with its front at +z.
const SceneTurn ALL_TURNS[] = {{UpAxis::PLUS_X},  {UpAxis::PLUS_Y},  {UpAxis::PLUS_Z},       {UpAxis::MINUS_X},
                               {UpAxis::MINUS_Y}, {UpAxis::MINUS_Z}, {UpAxis::PLUS_Y, true}};

// A one-triangle scene in the scene globals, restored afterwards.
class OneTriangleScene : public testing::Test {
protected:
    void SetUp() override {
        vertices = {{Vector3(1.f, 0.f, 0.f), Vector3(1.f, 0.f, 0.f), 1.f},
                    {Vector3(0.f, 1.f, 0.f), Vector3(0.f, 1.f, 0.f), 1.f},
                    {Vector3(0.f, 0.f, 1.f), Vector3(0.f, 0.f, 1.f), 1.f}};
        Triangle t{};
        t.idx1 = 0;
        t.idx2 = 1;
        t.idx3 = 2;
        t.center = Vector3(1.f, 2.f, 3.f);
        t.normal = Vector3(0.f, 0.f, 1.f);
        t.bottom = Vector3(-1.f, -2.f, -3.f);
        t.top = Vector3(4.f, 5.f, 6.f);
        triangles = {t};
        g_pVertices = vertices.data();
        g_verticesCount = 3;
        g_pTriangles = triangles.data();
        g_trianglesCount = 1;
    }
    void TearDown() override {
        g_pVertices = nullptr;
        g_verticesCount = 0;
        g_pTriangles = nullptr;
        g_trianglesCount = 0;
        g_sceneTurn = SceneTurn{};
    }
    std::vector<Vertex> vertices;
    std::vector<Triangle> triangles;
};
}  // namespace

TEST(ModelUpAxisTest, NamesParseAndPrintBack) {
    for (UpAxis axis : ALL_AXES) {
        UpAxis parsed = UpAxis::PLUS_Z;
        ASSERT_TRUE(ParseUpAxis(UpAxisName(axis), parsed)) << UpAxisName(axis);
        EXPECT_EQ(parsed, axis);
    }
    UpAxis parsed = UpAxis::PLUS_Z;
    EXPECT_TRUE(ParseUpAxis("+y", parsed));
    EXPECT_EQ(parsed, UpAxis::PLUS_Y);
    for (const char* bad : {"", "Y", "w", "--y", "+-y", "yz", "-"}) EXPECT_FALSE(ParseUpAxis(bad, parsed)) << bad;
}

// For every turn: the named axis ends up at +z, the turn is a rotation (the turned x and y
// axes still give the turned z axis by the right-hand rule, so windings are kept), and the
// triangle's fields move with it.
TEST_F(OneTriangleScene, TheNamedAxisPointsUpAndTheTurnIsARotation) {
    for (SceneTurn turn : ALL_TURNS) {
        SetUp();
        TurnSceneUp(turn);
        EXPECT_TRUE(g_sceneTurn == turn);
        const UpAxis axis = turn.up;
        const Vector3 x = vertices[0].position, y = vertices[1].position, z = vertices[2].position;
        const Vector3 turnedCross = cross(x, y);
        EXPECT_EQ(turnedCross.x, z.x) << UpAxisName(axis);  // == : signed zeros may differ
        EXPECT_EQ(turnedCross.y, z.y) << UpAxisName(axis);
        EXPECT_EQ(turnedCross.z, z.z) << UpAxisName(axis);
        const Vector3 named = axis == UpAxis::PLUS_X ? x : axis == UpAxis::MINUS_X ? x * -1.f
                            : axis == UpAxis::PLUS_Y ? y : axis == UpAxis::MINUS_Y ? y * -1.f
                            : axis == UpAxis::PLUS_Z ? z : z * -1.f;
        EXPECT_EQ(named.x, 0.f);
        EXPECT_EQ(named.y, 0.f);
        EXPECT_EQ(named.z, 1.f) << UpAxisName(axis);
        if (turn.frontZ) {  // glTF: the model's front (+z of the file) faces +x, the start camera
            EXPECT_EQ(z.x, 1.f);
            EXPECT_EQ(z.y, 0.f);
            EXPECT_EQ(z.z, 0.f);
            EXPECT_EQ(x.y, 1.f);  // (x, y, z) -> (z, x, y)
        } else if (axis == UpAxis::PLUS_Y) {  // the Z-up formats' +y: (x, y, z) -> (x, -z, y)
            EXPECT_EQ(z.y, -1.f);
            EXPECT_EQ(x.x, 1.f);
        }
        for (const Vertex& v : vertices) EXPECT_EQ(memcmp(&v.position, &v.normal, sizeof v.normal), 0);

        const Triangle& t = triangles[0];
        EXPECT_EQ(t.idx1, 0u);
        EXPECT_EQ(t.idx2, 1u);
        EXPECT_EQ(t.idx3, 2u);
        // The box is still sorted and holds the same extents.
        EXPECT_LE(t.bottom.x, t.top.x);
        EXPECT_LE(t.bottom.y, t.top.y);
        EXPECT_LE(t.bottom.z, t.top.z);
        const float volume = (t.top.x - t.bottom.x) * (t.top.y - t.bottom.y) * (t.top.z - t.bottom.z);
        EXPECT_EQ(volume, 5.f * 7.f * 9.f);
        TearDown();
    }
}

TEST_F(OneTriangleScene, UpZChangesNothingAndAnEmptyBoxStaysEmpty) {
    const std::vector<Vertex> before = vertices;
    TurnSceneUp(SceneTurn{UpAxis::PLUS_Z});
    EXPECT_EQ(memcmp(before.data(), vertices.data(), sizeof(Vertex) * 3), 0);

    SetEmptyBox(triangles[0].bottom, triangles[0].top);
    TurnSceneUp(SceneTurn{UpAxis::MINUS_Y});
    EXPECT_EQ(triangles[0].bottom.x, EMPTY_BOX_LIMIT);
    EXPECT_EQ(triangles[0].top.z, -EMPTY_BOX_LIMIT);
}

// glTF's own axes have a cache name of their own: a cache of the Z-up formats' +y turn (or of
// an older glTF start) is never read for them.
TEST(ModelUpAxisTest, EveryTurnHasItsOwnCacheTag) {
    std::vector<std::string> tags;
    for (SceneTurn turn : ALL_TURNS) {
        for (const std::string& seen : tags) EXPECT_NE(seen, UpAxisCacheTag(turn));
        tags.push_back(UpAxisCacheTag(turn));
    }
    EXPECT_EQ(std::string(UpAxisCacheTag(SceneTurn{UpAxis::PLUS_Y, true})), ".up+y+front");
    EXPECT_EQ(std::string(UpAxisCacheTag(SceneTurn{UpAxis::PLUS_Z, true})), "");  // a glTF as Z-up: no turn
}
