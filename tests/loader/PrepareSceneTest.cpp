// LoadObject's extension table and console lines, ComputeVertexNormals and the preparation passes.
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "Algebra.h"
#include "LoaderFixtures.h"
#include "LoaderTestUtil.h"
#include "StlWriter.h"

using loadertest::LoaderTest;
using loadertest::WriteFile;

namespace {

// Sets up a scene directly: positions, and triangles as reader records.
void MakeScene(const std::vector<Vector3>& positions, const std::vector<std::array<unsigned, 3>>& triangles) {
    // Only the loader's global arrays are filled here; centring, boxes and intersection data are
    // left to the passes under test. Every index in triangles must be below positions.size(),
    // since nothing here checks it.
    AllocateScene(positions.size(), triangles.size());
    for (size_t i = 0; i < positions.size(); ++i) {
        g_pVertices[i].position = positions[i];
        // The normals test with an unused vertex expects to read zero there, so the records must
        // not start with leftover values.
        g_pVertices[i].normal = Vector3(0, 0, 0);
        g_pVertices[i].ambientFactor = 60.f;
    }
    for (size_t i = 0; i < triangles.size(); ++i)
        StoreTriangle(g_pTriangles[i], triangles[i][0], triangles[i][1], triangles[i][2], 255, 255, 255, false);
}

class LoadObjectTest : public LoaderTest {};

// The bytes behind .ply, .PLY and .Ply are the same, so a different result can only come from the
// extension. The spellings accepted differ by format: .3ds passes in both cases and .tri only in
// lower case, while the .stl names get as far as the reader and fail there on their empty content.
TEST_F(LoadObjectTest, ExtensionsChooseTheReader) {
    const std::string ply = fixtures::TetrahedronPly();
    const std::string dir = loadertest::TempDir();
    // Because dotted.dir is a regular file, dotted.dir/model cannot be opened. The expected
    // message is still the one about the extension, so the extension has to be judged before the
    // file is opened.
    WriteFile("dotted.dir", "");  // a file whose name is only used as a directory name below
    const std::string unknown = "Unknown extension (only .tri .ra2 .3ds .ply .obj .stl .gltf or .glb accepted)";
    // The newer formats take their extension in any case; an empty file of theirs is malformed.
    const std::string empty = "Malformed 3D file (0 bytes: too short for a binary .stl)";
    // All the files are written while this array is initialised, before the first Load. Only the
    // text after the last dot counts: "i.ply.bak" is judged as "bak", and "trailing." has an empty
    // extension, which is reported as unknown and not as absent.
    struct Case {
        std::string path;
        std::string result;
    } cases[] = {
        {WriteFile("a.ply", ply), "ok"},
        {WriteFile("b.PLY", ply), "ok"},
        {WriteFile("c.Ply", ply), unknown},
        {WriteFile("d.tri", fixtures::TetrahedronTri()), "ok"},
        {WriteFile("e.TRI", fixtures::TetrahedronTri()), unknown},
        {WriteFile("f.ra2", fixtures::TwoTrianglesRa2()), "ok"},
        {WriteFile("g.3ds", fixtures::Cube3ds()), "ok"},
        {WriteFile("h.3DS", fixtures::Cube3ds()), "ok"},
        {WriteFile("noextension", ply), "No extension in filename (only .tri .ra2 .3ds .ply .obj .stl .gltf or .glb accepted)"},
        {dir + "/dotted.dir/model", unknown},  // "dir/model"
        {WriteFile("trailing.", ply), unknown},
        {WriteFile("i.ply.bak", ply), unknown},
        {WriteFile("j.Stl", ""), empty},
        {WriteFile("k.STL", ""), empty},
    };
    for (const Case& c : cases) EXPECT_EQ(Load(c.path), c.result) << c.path;
}

// Every format: a triangle with a corner at infinity is skipped, the finite one is shown.
TEST_F(LoadObjectTest, NonFiniteCornersAreSkippedInEveryFormat) {
    const std::string triangles = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv inf 0 0\n";
    const std::string ply = "ply\nformat ascii 1.0\nelement vertex 4\nelement face 2\nend_header\n"
                            "0 0 0\n1 0 0\n0 1 0\n-inf 0 0\n3 0 1 2\n3 1 3 2\n";
    std::string stl = stlwriter::BinaryStl({{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}},
                                            {{{1, 0, 0}, {std::numeric_limits<float>::infinity(), 0, 0}, {0, 1, 0}}}});
    const struct {
        const char* name;
        std::string content;
    } cases[] = {
        {"inf.obj", triangles + "f 1 2 3\nf 2 4 3\n"},
        {"inf.ply", ply},
        {"inf.stl", stl},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(Load(WriteFile(c.name, c.content)), "ok") << c.name;
        EXPECT_EQ(warnings, "Skipped 1 triangles with a corner at infinity or not a number\n") << c.name;
        ASSERT_EQ(g_trianglesCount, 1u) << c.name;
        EXPECT_EQ(g_pTriangles[0].top.x, 1.2f) << c.name;
        EXPECT_EQ(g_pTriangles[0].normal.z, 1.f) << c.name;
        EXPECT_EQ(g_pVertices[g_pTriangles[0].idx2].normal.z, 1.f) << c.name;
    }
}

TEST_F(LoadObjectTest, ConsoleLinesInOrder) {
    ASSERT_EQ(Load(WriteFile("tetra.ply", fixtures::TetrahedronPly())), "ok");
    EXPECT_EQ(console,
              "Loading object...\n"
              "Vertexes: 4 Triangles: 4\n"
              "Centering and scaling vertices...\n"
              "Centering and scaling triangles...\n"
              "Updating triangle bounding boxes (used by BVH)...\n"
              "Pre-computing triangle intersection data (used by raytracer)...\n");
    // A failure leaves the first line and nothing after the message.
    EXPECT_EQ(Load(loadertest::TempDir() + "/missing%s%n.ply"), "Missing " + loadertest::TempDir() + "/missing%s%n.ply");
    // The path holds %s and %n, which printf would take for conversions if it were ever passed as
    // the format, so the message above must repeat it unchanged. The console text belongs to the
    // latest Load alone: none of the tetrahedron's lines remain.
    EXPECT_EQ(console, "Loading object...\n");
}

TEST_F(LoadObjectTest, PreparedSceneMeetsItsInvariants) {
    ASSERT_EQ(Load(WriteFile("cube.3ds", fixtures::Cube3ds())), "ok");
    for (unsigned i = 0; i < g_trianglesCount; ++i) {
        const Triangle& t = g_pTriangles[i];
        const Vector3 corners[3] = {g_pVertices[t.idx1].position, g_pVertices[t.idx2].position,
                                    g_pVertices[t.idx3].position};
        for (const Vector3& p : corners) {
            // The widest axis is scaled to end at exactly plus and minus 1.2, and the comparison
            // has no tolerance, so even an outward rounding error of one bit fails here.
            EXPECT_LE(std::fabs(p.x), 1.2f);
            EXPECT_LE(std::fabs(p.y), 1.2f);
            EXPECT_LE(std::fabs(p.z), 1.2f);
            EXPECT_LE(t.bottom.x, p.x);
            EXPECT_GE(t.top.z, p.z);
        }
        // The triangle's centre is stored separately from its corners and is moved by its own
        // pass. It matches the mean of the moved corners only if both passes used the same frame.
        const Vector3 mean = (corners[0] + corners[1] + corners[2]) / 3.f;
        EXPECT_NEAR(t.center.x, mean.x, 1e-6);
        EXPECT_NEAR(t.center.y, mean.y, 1e-6);
        // A NaN fails EXPECT_NEAR, so these lines also show that no triangle of the cube was
        // treated as degenerate.
        EXPECT_NEAR(t.normal.length(), 1.f, 1e-6);
        EXPECT_NEAR(t.e1.length(), 1.f, 1e-6);
        EXPECT_NEAR(t.e3.length(), 1.f, 1e-6);
        EXPECT_EQ(t.twoSided, 1);  // the cube's material is two-sided
    }
}

// Each TEST_P of this suite runs twice, with the thread counts 1 and 4 given at the end of the
// file, and has to meet the same expectations both times.
class VertexNormalsTest : public loadertest::LoaderThreadsTest {};

TEST_P(VertexNormalsTest, SharedCornerOfPerpendicularTrianglesIsAt45Degrees) {
    // Triangle 0 in the plane z = 0 (normal +z), triangle 1 in the plane y = 0 (normal +y),
    // sharing vertex 0. Vertex 4 is used by no triangle.
    MakeScene({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {5, 5, 5}}, {{0, 1, 2}, {0, 3, 1}});
    ComputeVertexNormals();
    // Vertex 0 collects (0, 0, 1) and (0, 1, 0). The sum (0, 1, 1) has length sqrt(2), so both
    // components become 1 / sqrt(2) = sqrt(0.5).
    const float h = std::sqrt(0.5f);
    EXPECT_NEAR(g_pVertices[0].normal.x, 0.f, 1e-6);
    EXPECT_NEAR(g_pVertices[0].normal.y, h, 1e-6);
    EXPECT_NEAR(g_pVertices[0].normal.z, h, 1e-6);
    EXPECT_NEAR(g_pVertices[2].normal.z, 1.f, 1e-6);
    EXPECT_NEAR(g_pVertices[3].normal.y, 1.f, 1e-6);
    // A vertex without triangles has to be skipped by the normalisation: dividing its zero sum by
    // its zero length would give NaN.
    EXPECT_EQ(g_pVertices[4].normal.x, 0.f);
    EXPECT_EQ(g_pVertices[4].normal.z, 0.f);
}

// Triangle (1, 3, 3) has two equal edges, so its cross product is zero and normalising it gives
// NaN. The NaN enters the sums of vertices 1 and 3, and vertex 1 thereby loses the good normal it
// had from triangle 0. Vertex 0 belongs to triangle 0 alone and keeps (0, 0, 1).
TEST_P(VertexNormalsTest, DegenerateTriangleSpreadsNaN) {
    MakeScene({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 1}}, {{0, 1, 2}, {1, 3, 3}});
    ComputeVertexNormals();
    EXPECT_TRUE(std::isnan(g_pVertices[1].normal.x));
    EXPECT_TRUE(std::isnan(g_pVertices[3].normal.y));
    EXPECT_NEAR(g_pVertices[0].normal.z, 1.f, 1e-6);
}

// The plain algorithm: sum unit face normals per corner, then normalise every corner of every
// triangle in array order.
std::vector<Vector3> ReferenceVertexNormals() {
    std::vector<Vector3> normals(g_verticesCount);
    for (unsigned i = 0; i < g_trianglesCount; ++i) {
        const Triangle& t = g_pTriangles[i];
        const Vector3& a = g_pVertices[t.idx1].position;
        Vector3 n = cross(g_pVertices[t.idx2].position - a, g_pVertices[t.idx3].position - a);
        n.normalize();
        normals[t.idx1] += n;
        normals[t.idx2] += n;
        normals[t.idx3] += n;
    }
    // A vertex is normalised once for each corner that names it, not once in all. Repeating the
    // step can still change the last bit, so the function under test must arrive at the result of
    // the same number of repeats. Vertices without triangles are not touched.
    for (unsigned i = 0; i < g_trianglesCount; ++i) {
        const Triangle& t = g_pTriangles[i];
        normals[t.idx1].normalize();
        normals[t.idx2].normalize();
        normals[t.idx3].normalize();
    }
    return normals;
}

TEST_P(VertexNormalsTest, MatchesThePlainAlgorithmBitForBit) {
    // The fixed seed makes a failure repeatable. The order in which the three coordinate calls
    // below are evaluated is left to the compiler, which does no harm, as both algorithms read the
    // same positions.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> coordinate(-3.f, 3.f);
    std::vector<Vector3> positions(300);
    for (Vector3& p : positions) p = Vector3(coordinate(random), coordinate(random), coordinate(random));
    std::uniform_int_distribution<unsigned> vertex(0, 299);
    // 6000 corners over 300 vertices make about 20 additions per vertex. Float addition depends on
    // its order, so threads that summed in another order would show up in the last bits. About one
    // triangle in a hundred repeats an index, which puts NaNs into the comparison.
    std::vector<std::array<unsigned, 3>> triangles(2000);
    for (auto& t : triangles) t = {vertex(random), vertex(random), vertex(random)};  // some degenerate
    MakeScene(positions, triangles);
    const std::vector<Vector3> expected = ReferenceVertexNormals();
    ComputeVertexNormals();
    // Bytes are compared because == would call two equal NaNs different and would take -0 and +0
    // for the same.
    for (unsigned i = 0; i < g_verticesCount; ++i)
        EXPECT_EQ(memcmp(&g_pVertices[i].normal, &expected[i], sizeof(Vector3)), 0) << i;
}

class PrepareTest : public loadertest::LoaderThreadsTest {};

TEST_P(PrepareTest, CentreAndScaleFromTheUsedCorners) {
    // Used corners span x 0..10, y 0..2, z 0..1; vertex 3 is unused and far away.
    MakeScene({{0, 0, 0}, {10, 2, 0}, {0, 2, 1}, {100, -50, 7}}, {{0, 1, 2}});
    // The frame has to be taken before PrepareScene, which moves the vertices it is computed from.
    // The longest side is 10, hence the half-extent 5 and the scale 1.2 / 5 = 0.24 behind the
    // numbers below.
    const ModelFrame frame = ComputeModelFrame();
    EXPECT_EQ(frame.center.x, 5.f);
    EXPECT_EQ(frame.center.y, 1.f);
    EXPECT_EQ(frame.center.z, 0.5f);
    EXPECT_EQ(frame.halfExtent, 5.f);
    // PrepareScene prints its progress lines; they are captured and dropped to keep them out of
    // the test log.
    testing::internal::CaptureStdout();
    PrepareScene();
    testing::internal::GetCapturedStdout();
    EXPECT_FLOAT_EQ(g_pVertices[0].position.x, -1.2f);
    EXPECT_FLOAT_EQ(g_pVertices[1].position.x, 1.2f);
    // (2 - 1) * 0.24 = 0.24, and for the z of vertex 2, (1 - 0.5) * 0.24 = 0.12. One scale serves
    // all axes, so the shorter sides stay well inside the cube.
    EXPECT_FLOAT_EQ(g_pVertices[1].position.y, 0.24f);
    EXPECT_FLOAT_EQ(g_pVertices[2].position.z, 0.12f);
    EXPECT_FLOAT_EQ(g_pVertices[3].position.x, 22.8f);  // moved and scaled, outside the cube
    const Triangle& t = g_pTriangles[0];
    EXPECT_FLOAT_EQ(t.bottom.x, -1.2f);
    EXPECT_FLOAT_EQ(t.top.x, 1.2f);
    EXPECT_FLOAT_EQ(t.bottom.y, -0.24f);
    EXPECT_FLOAT_EQ(t.top.z, 0.12f);
    // The corners lie at x = -1.2, 1.2 and -1.2, so the mean is -0.4. The tolerance is there
    // because the stored centre is rounded along a different path.
    EXPECT_NEAR(t.center.x, (-1.2f + 1.2f - 1.2f) / 3, 1e-6);
}

TEST_P(PrepareTest, EmptyAndCoincidentModelsAreNotGuarded) {
    MakeScene({{3, 4, 5}}, {});
    const ModelFrame empty = ComputeModelFrame();
    // With no triangles there are no used corners, so vertex 0 does not count and the frame keeps
    // its empty-box values. Scaling by 1.2 over that huge limit squeezes x = 3 to almost nothing.
    EXPECT_EQ(empty.center.x, 0.f);
    EXPECT_EQ(empty.halfExtent, EMPTY_BOX_LIMIT);
    CenterAndScaleVertices(empty);
    EXPECT_LT(std::fabs(g_pVertices[0].position.x), 1e-37f);

    MakeScene({{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, {{0, 1, 2}});
    const ModelFrame point = ComputeModelFrame();
    // Three equal corners make a box without size: the scale 1.2 / 0 is infinite, and the centred
    // coordinate it multiplies is 0.
    EXPECT_EQ(point.halfExtent, 0.f);
    CenterAndScaleVertices(point);
    EXPECT_TRUE(std::isnan(g_pVertices[0].position.x));  // 0 * infinity
}

// Triangles with a corner at infinity or NaN are skipped with one warning; the rest prepares to
// the very records of the model without them, vertex normals included, and a vertex that only
// skipped triangles use does not move the centre.
TEST_P(PrepareTest, TrianglesWithNonFiniteCornersAreSkipped) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<Vector3> positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-inf, 0, 0}, {0, nan, 0}, {1, 1, 0}, {50, 50, 50}};
    const std::vector<std::array<unsigned, 3>> kept = {{0, 1, 2}, {1, 5, 2}};
    const std::vector<std::array<unsigned, 3>> all = {{0, 1, 2}, {1, 3, 2}, {4, 0, 1}, {1, 5, 2}, {6, 3, 0}, {2, 6, 4}};
    const auto prepare = [&](const std::vector<std::array<unsigned, 3>>& triangles) {
        MakeScene(positions, triangles);
        ComputeVertexNormals();  // as the readers do, over the triangles they read
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        PrepareScene();
        testing::internal::GetCapturedStdout();
        return testing::internal::GetCapturedStderr();
    };
    EXPECT_EQ(prepare(kept), "");
    const std::vector<Vertex> vertices(g_pVertices, g_pVertices + g_verticesCount);
    const std::vector<Triangle> records(g_pTriangles, g_pTriangles + g_trianglesCount);
    EXPECT_EQ(prepare(all), "Skipped 4 triangles with a corner at infinity or not a number\n");
    ASSERT_EQ(g_trianglesCount, 2u);
    EXPECT_EQ(memcmp(records.data(), g_pTriangles, records.size() * sizeof(Triangle)), 0);
    for (unsigned v : {0u, 1u, 2u, 5u}) EXPECT_EQ(memcmp(&vertices[v], &g_pVertices[v], sizeof(Vertex)), 0) << v;
    // The kept corners span 0..1: the far vertex of skipped triangles lies outside the cube.
    EXPECT_EQ(g_pVertices[1].position.x, 1.2f);
    EXPECT_EQ(g_pVertices[6].position.x, (50.f - 0.5f) * 2.4f);
    EXPECT_EQ(g_pVertices[0].normal.z, 1.f);
}

TEST_P(PrepareTest, IntersectionDataOfTheUnitTriangle) {
    Triangle t;
    memset(static_cast<void*>(&t), 0, sizeof t);
    const Vector3 a(0, 0, 0), b(1, 0, 0), c(0, 1, 0);
    ComputeIntersectionData(t, a, b, c);
    const float h = std::sqrt(0.5f);
    // Each plane is a unit normal with the offset of a point on it. e1 belongs to edge AB (y = 0),
    // e2 to BC (x + y = 1) and e3 to CA (x = 0), all pointing into the triangle. For e2, B gives
    // the offset -h * 1 - h * 0 = -h.
    EXPECT_EQ(t.normal.z, 1.f);
    EXPECT_EQ(t.d, 0.f);
    EXPECT_FLOAT_EQ(t.e1.y, 1.f);
    EXPECT_EQ(t.d1, 0.f);
    EXPECT_FLOAT_EQ(t.e2.x, -h);
    EXPECT_FLOAT_EQ(t.e2.y, -h);
    EXPECT_FLOAT_EQ(t.d2, -h);
    EXPECT_FLOAT_EQ(t.e3.x, 1.f);
    EXPECT_EQ(t.d3, 0.f);
    // A point of the triangle's plane is inside when no edge plane has it on its negative side.
    // For (0.8, 0.8) the second value is -1.6h + h = -0.6h, so only BC rejects it.
    auto inside = [&](const Vector3& p) {
        return std::vector<bool>{dot(t.e1, p) - t.d1 >= 0, dot(t.e2, p) - t.d2 >= 0, dot(t.e3, p) - t.d3 >= 0};
    };
    EXPECT_EQ(inside({0.2f, 0.2f, 0}), (std::vector<bool>{true, true, true}));
    EXPECT_EQ(inside({0.8f, 0.8f, 0}), (std::vector<bool>{true, false, true}));

    // B and C swapped: the normal flips, the edge planes still point inward.
    Triangle s;
    ComputeIntersectionData(s, a, c, b);
    EXPECT_EQ(s.normal.z, -1.f);
    const Vector3 inner(0.2f, 0.2f, 0);
    EXPECT_GT(dot(s.e1, inner) - s.d1, 0);
    EXPECT_GT(dot(s.e2, inner) - s.d2, 0);
    EXPECT_GT(dot(s.e3, inner) - s.d3, 0);

    Triangle degenerate;
    // With B equal to C the cross product is zero and the unit normal is NaN, which carries over
    // into the offset and the edge planes derived from it.
    ComputeIntersectionData(degenerate, a, b, b);
    EXPECT_TRUE(std::isnan(degenerate.normal.x));
    EXPECT_TRUE(std::isnan(degenerate.d));
    EXPECT_TRUE(std::isnan(degenerate.e2.y));
}

// PrepareScene's joint sweep over the triangles gives the records of the five passes run one
// after the other.
TEST_P(PrepareTest, PrepareSceneEqualsThePassesInOrder) {
    std::mt19937 random(5);
    std::uniform_real_distribution<float> coordinate(-40.f, 90.f);
    std::vector<Vector3> positions(500);
    for (Vector3& p : positions) p = Vector3(coordinate(random), coordinate(random), coordinate(random));
    std::uniform_int_distribution<unsigned> vertex(0, 499);
    std::vector<std::array<unsigned, 3>> triangles(1000);
    for (auto& t : triangles) t = {vertex(random), vertex(random), vertex(random)};
    MakeScene(positions, triangles);
    // The order matters: the frame comes from unmoved vertices, both centring passes need that
    // same frame, and the boxes and intersection data are built from the moved corners.
    const ModelFrame frame = ComputeModelFrame();
    CenterAndScaleVertices(frame);
    CenterAndScaleTriangles(frame);
    UpdateTriangleBoxes();
    ComputeTriangleIntersectionData();
    // The results are copied out because the next MakeScene refills the global arrays.
    // PrepareScene must start from the original positions, not from those already scaled.
    const std::vector<Vertex> vertices(g_pVertices, g_pVertices + g_verticesCount);
    const std::vector<Triangle> records(g_pTriangles, g_pTriangles + g_trianglesCount);
    MakeScene(positions, triangles);
    testing::internal::CaptureStdout();
    PrepareScene();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Centering and scaling vertices...\nCentering and scaling triangles...\n"
              "Updating triangle bounding boxes (used by BVH)...\n"
              "Pre-computing triangle intersection data (used by raytracer)...\n");
    // Whole records are compared, so fields that no pass writes, such as the colour, must also
    // come through unchanged.
    EXPECT_EQ(memcmp(vertices.data(), g_pVertices, vertices.size() * sizeof(Vertex)), 0);
    EXPECT_EQ(memcmp(records.data(), g_pTriangles, records.size() * sizeof(Triangle)), 0);
}

// The pass over the whole array (four triangles at a time where the processor allows) gives the
// same bits as the plain per-triangle computation, NaNs of degenerate triangles included.
TEST_P(PrepareTest, IntersectionPassMatchesThePlainComputationBitForBit) {
    std::mt19937 random(11);
    std::uniform_real_distribution<float> coordinate(-1.2f, 1.2f);
    std::vector<Vector3> positions(200);
    for (Vector3& p : positions) p = Vector3(coordinate(random), coordinate(random), coordinate(random));
    positions[7] = positions[8];  // coincident corners
    std::uniform_int_distribution<unsigned> vertex(0, 199);
    // 1003 is 250 groups of four and three left over, so the leftover path runs as well. Triangle
    // 1002, the last one, is degenerate; 5 and 6 lie among ordinary triangles, where their NaNs
    // must not reach the neighbours.
    std::vector<std::array<unsigned, 3>> triangles(1003);
    for (auto& t : triangles) t = {vertex(random), vertex(random), vertex(random)};
    triangles[5] = {7, 8, 9};
    triangles[6] = {3, 3, 3};
    triangles[1002] = {1, 2, 1};
    MakeScene(positions, triangles);
    ComputeTriangleIntersectionData();
    for (unsigned i = 0; i < g_trianglesCount; ++i) {
        // The copy of the finished record already agrees in indices, colour and box, so the
        // comparison can fail only in what ComputeIntersectionData writes.
        Triangle expected = g_pTriangles[i];
        ComputeIntersectionData(expected, g_pVertices[expected.idx1].position, g_pVertices[expected.idx2].position,
                                g_pVertices[expected.idx3].position);
        EXPECT_EQ(memcmp(&expected, &g_pTriangles[i], sizeof(Triangle)), 0) << i;
    }
    EXPECT_TRUE(std::isnan(g_pTriangles[6].normal.x));
}

// The model box folded in ranges on several threads equals the fold in array order, also for
// NaN corners and ties between -0 and +0, where the comparisons make the order matter.
TEST_F(LoadObjectTest, ModelFrameDoesNotDependOnTheThreadCount) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<std::vector<Vector3>> models = {
        {{0, 0, 0}, {-0.f, 1, 2}, {3, -0.f, 0}, {-0.f, -0.f, -0.f}, {0, 5, 0}, {1, 1, 1}},
        {{1, 2, 3}, {nan, 0, 0}, {4, 5, 6}, {-1, nan, 2}, {7, 8, 9}, {2, 2, nan}},
        {{1, 1, 1}, {2, 2, 2}, {3, 3, nan}, {4, 4, 4}, {5, 5, 5}, {6, 6, 6}},
    };
    // The pass with m equal to models.size() builds the extra scene in the else branch.
    for (size_t m = 0; m <= models.size(); ++m) {
        std::vector<Vector3> positions;
        std::vector<std::array<unsigned, 3>> triangles;
        if (m < models.size()) {
            positions = models[m];
            // Twelve triangles give four threads three each. The formulas visit all six vertices
            // in mixed order, starting with (0, 1, 2), (1, 0, 3), (2, 5, 4), and repeat after six
            // triangles.
            for (unsigned i = 0; i < 12; ++i) triangles.push_back({i % 6, (i * 5 + 1) % 6, (i * 7 + 2) % 6});
        } else {
            // A NaN corner opening the second of four ranges: in array order the fold forgets the
            // corners before it, a fold of range boxes would not.
            positions = {{0, 0, 0}, {nan, 1, 1}, {5, 5, 5}};
            for (unsigned i = 0; i < 12; ++i) triangles.push_back(i < 3 ? std::array<unsigned, 3>{0, 0, 0}
                                                              : i == 3 ? std::array<unsigned, 3>{1, 2, 2}
                                                                       : std::array<unsigned, 3>{2, 2, 2});
        }
        MakeScene(positions, triangles);
        // Both runs read the same scene, since computing the frame moves nothing.
        UseThreads(1);
        const ModelFrame serial = ComputeModelFrame();
        UseThreads(4);
        const ModelFrame split = ComputeModelFrame();
        EXPECT_EQ(memcmp(&serial.center, &split.center, sizeof(Vector3)), 0);
        EXPECT_EQ(memcmp(&serial.halfExtent, &split.halfExtent, sizeof(float)), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Threads, VertexNormalsTest, ::testing::Values(1u, 4u));
INSTANTIATE_TEST_SUITE_P(Threads, PrepareTest, ::testing::Values(1u, 4u));

}  // namespace
