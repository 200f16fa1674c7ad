// The .3ds reader through lib3ds: soup layout, materials, normals and rejected files.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "LoaderFixtures.h"
#include "LoaderTestUtil.h"

using fixtures::Build3ds;
using fixtures::Material3ds;
using fixtures::Mesh3ds;
using loadertest::LoaderTest;
using loadertest::SameRecords;
using loadertest::WriteFile;

namespace {

// A strip of n triangles in the plane z = 0 over n + 2 points.
Mesh3ds Strip(const std::string& name, int n, const std::string& material) {
    Mesh3ds mesh;
    mesh.name = name;
    for (int i = 0; i < n + 2; ++i) mesh.points.insert(mesh.points.end(), {(float)(i / 2), (float)(i % 2), 0.f});
    for (int i = 0; i < n; ++i)
        mesh.faces.push_back(i % 2 ? Mesh3ds::Face{(uint16_t)(i + 1), (uint16_t)i, (uint16_t)(i + 2)}
                                   : Mesh3ds::Face{(uint16_t)i, (uint16_t)(i + 1), (uint16_t)(i + 2)});
    mesh.material = material;
    return mesh;
}

class Read3dsTest : public LoaderTest {
protected:
    std::string Read3dsBytes(const std::string& bytes) { return Read(Read3ds, WriteFile("model.3ds", bytes)); }
};

TEST_F(Read3dsTest, MeshesBecomeASoupInFileOrder) {
    ASSERT_EQ(Read3dsBytes(Build3ds({}, {Strip("a", 10, ""), Strip("b", 5, "")})), "ok");
    EXPECT_EQ(g_verticesCount, 45u);
    ASSERT_EQ(g_trianglesCount, 15u);
    const Triangle& t = g_pTriangles[10];  // first triangle of the second mesh
    EXPECT_EQ(t.idx1, 30u);
    EXPECT_EQ(t.idx2, 31u);
    EXPECT_EQ(t.idx3, 32u);
    // Corners follow the face: face 1 of a strip is (2, 1, 3).
    EXPECT_EQ(g_pVertices[3].position.x, 1.f);
    EXPECT_EQ(g_pVertices[3].position.y, 0.f);
    EXPECT_EQ(g_pVertices[4].position.x, 0.f);
    EXPECT_EQ(g_pVertices[4].position.y, 1.f);
    EXPECT_EQ(g_pVertices[7].ambientFactor, 60.f);
    EXPECT_NEAR(g_pTriangles[0].center.x, 1.f / 3, 1e-6);
    EXPECT_EQ(g_pTriangles[0].top.x, -EMPTY_BOX_LIMIT);
    // Normals come from the library: a flat strip of one smoothing group has unit normals along z.
    for (unsigned i = 0; i < g_verticesCount; ++i) EXPECT_NEAR(std::fabs(g_pVertices[i].normal.z), 1.f, 1e-5);
    // No material anywhere: white and one-sided.
    EXPECT_EQ(t.color.r, 255.f);
    EXPECT_EQ(t.color.g, 255.f);
    EXPECT_EQ(t.color.b, 255.f);
    EXPECT_EQ(t.twoSided, 0);
}

// lib3ds keeps its mesh list sorted by name; the meshes here are named in file order.
TEST_F(Read3dsTest, MaterialsGiveColourAndTwoSidedness) {
    Material3ds orange{"orange", 0, 0, 0, true, true, 1.f, 0.5f, 0.f};
    Material3ds first{"dup", 0, 0, 255, false};
    Material3ds second{"dup", 255, 0, 0, true};
    const std::string bytes =
        Build3ds({orange, first, second}, {Strip("a", 2, "orange"), Strip("b", 2, "dup"), Strip("c", 2, "undefined")});
    ASSERT_EQ(Read3dsBytes(bytes), "ok");
    ASSERT_EQ(g_trianglesCount, 6u);
    struct Expect {
        float red, green, blue;
        int twoSided;
    } expected[] = {{255, 127.5f, 0, 1}, {0, 0, 255, 0}, {255, 255, 255, 0}};
    for (int mesh = 0; mesh < 3; ++mesh) {
        const Triangle& t = g_pTriangles[2 * mesh + 1];
        EXPECT_EQ(t.color.r, expected[mesh].red) << mesh;
        EXPECT_EQ(t.color.g, expected[mesh].green) << mesh;
        EXPECT_EQ(t.color.b, expected[mesh].blue) << mesh;
        EXPECT_EQ(t.twoSided, expected[mesh].twoSided) << mesh;
    }
}

TEST_F(Read3dsTest, MeshMatrixDoesNotMovePoints) {
    Mesh3ds moved = Strip("m", 1, "");
    moved.matrix = {1, 0, 0, 0, 1, 0, 0, 0, 1, 10, 20, 30};
    ASSERT_EQ(Read3dsBytes(Build3ds({}, {moved})), "ok");
    EXPECT_EQ(g_pVertices[1].position.x, 0.f);
    EXPECT_EQ(g_pVertices[1].position.y, 1.f);
    EXPECT_EQ(g_pVertices[2].position.x, 1.f);
}

TEST_F(Read3dsTest, MeshWithFacesButNoPointsIsLeftOut) {
    Mesh3ds empty = Strip("e", 4, "");
    empty.writePoints = false;
    ASSERT_EQ(Read3dsBytes(Build3ds({}, {empty, Strip("s", 2, "")})), "ok");
    EXPECT_EQ(g_trianglesCount, 2u);
    EXPECT_EQ(g_verticesCount, 6u);
    EXPECT_EQ(g_pTriangles[1].idx1, 3u);
}

TEST_F(Read3dsTest, BadFilesAreRejected) {
    Mesh3ds outOfRange = Strip("x", 2, "");
    outOfRange.faces[1].c = 4;  // four points: 0..3
    Mesh3ds noFaces;
    noFaces.name = "n";
    struct Case {
        const char* what;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"corner index not below the point count", Build3ds({}, {outOfRange}), "Malformed 3D file"},
        {"no meshes", Build3ds({Material3ds{"m", 1, 2, 3}}, {}), "This .3ds file has no meshes"},
        {"not a .3ds file", "this is text, not chunks", "Lib3DS couldn't load this .3ds file"},
        {"empty file", "", "Lib3DS couldn't load this .3ds file"},
    };
    // Byte-level damage that lib3ds itself would not survive.
    const std::string good = fixtures::Cube3ds();
    const size_t points = good.find(std::string("\x10\x41", 2));  // POINT_ARRAY chunk id
    const size_t group = good.find(std::string("\x30\x41", 2));   // MSH_MAT_GROUP chunk id
    ASSERT_NE(points, std::string::npos);
    ASSERT_NE(group, std::string::npos);
    std::string tooManyPoints = good, groupBeyondFaces = good, longChunk = good;
    tooManyPoints[points + 6] = 9;                 // 9 points declared, 8 stored
    groupBeyondFaces[group + 6 + 4 + 2] = 12;      // first face of the group: 12 of 0..11
    longChunk[points + 4] = '\x10';                // point chunk longer than its mesh and the file
    struct Damage {
        const char* what;
        std::string bytes;
        const char* message;
    } damages[] = {
        {"point count beyond its chunk", tooManyPoints, "Lib3DS couldn't load this .3ds file"},
        {"material group naming a face that is not there", groupBeyondFaces, "Malformed 3D file"},
        {"inner chunk longer than the file", longChunk, "Lib3DS couldn't load this .3ds file"},
        {"truncated file", good.substr(0, good.size() - 10), "Lib3DS couldn't load this .3ds file"},
    };
    for (const Case& c : cases) EXPECT_EQ(Read3dsBytes(c.bytes), c.message) << c.what;
    for (const Damage& d : damages) EXPECT_EQ(Read3dsBytes(d.bytes), d.message) << d.what;
    const std::string path = loadertest::TempDir() + "/no%such.3ds";
    EXPECT_EQ(Read(Read3ds, path), "Lib3DS couldn't load this .3ds file");
}

// What lib3ds reads, the reader reads: the root chunk is all that counts.
TEST_F(Read3dsTest, BytesAroundTheRootChunkAsLib3dsReadsThem) {
    const std::string good = fixtures::Cube3ds();
    ASSERT_EQ(Read3dsBytes(good), "ok");
    const std::vector<Vertex> vertices(g_pVertices, g_pVertices + g_verticesCount);
    const std::vector<Triangle> triangles(g_pTriangles, g_pTriangles + g_trianglesCount);
    std::string overstated = good;
    overstated[4] = '\x01';  // root length 65536 bytes longer than the file
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"zero padding to a 512-byte block", good + std::string(512 - good.size() % 512, '\0')},
        {"text after the root chunk", good + "saved by some exporter"},
        {"root length beyond the end of the file", overstated},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(Read3dsBytes(c.bytes), "ok") << c.what;
        ASSERT_EQ(g_verticesCount, vertices.size()) << c.what;
        ASSERT_EQ(g_trianglesCount, triangles.size()) << c.what;
        EXPECT_TRUE(SameRecords(g_pVertices, vertices)) << c.what;
        EXPECT_TRUE(SameRecords(g_pTriangles, triangles)) << c.what;
    }
}

// The names of the materials and meshes of a checked copy, in the copy's order.
std::vector<std::string> CopyNames(const std::string& copy, uint16_t wanted) {
    std::vector<std::string> names;
    auto length = [&](size_t at) {
        uint32_t v;
        memcpy(&v, &copy[at + 2], 4);
        return (size_t)v;
    };
    auto id = [&](size_t at) { return (uint16_t)((unsigned char)copy[at] | (unsigned char)copy[at + 1] << 8); };
    const size_t mdataEnd = 6 + length(6);
    for (size_t at = 12; at < mdataEnd; at += length(at)) {
        if (id(at) != wanted) continue;
        // A mesh's name opens its object; a material's sits in its name chunk, the first one.
        names.push_back(copy.c_str() + at + (wanted == 0xAFFF ? 12 : 6));
    }
    return names;
}

// lib3ds inserts every material and mesh into a list sorted by name, walking from the head: the
// copy must make every walk stop at the first entry, and the scene must not change.
TEST_F(Read3dsTest, ManyMeshesInTheOrderLib3dsSortsThem) {
    std::vector<Mesh3ds> meshes;
    const char* names[] = {"c", "a", "b", "a", "", "B"};
    for (int i = 0; i < 6; ++i) {
        meshes.push_back(Strip(names[i], 1, i % 2 ? "m1" : "m0"));
        meshes.back().points[0] = (float)i;  // tells the meshes apart
    }
    const std::vector<Material3ds> materials = {{"m1", 0, 255, 0}, {"m0", 255, 0, 0}, {"m1", 0, 0, 255}};
    const std::string bytes = Build3ds(materials, meshes);
    ASSERT_EQ(Read3dsBytes(bytes), "ok");
    ASSERT_EQ(g_trianglesCount, 6u);
    // By name with equal names in file order: "", "B", "a" (1), "a" (3), "b", "c".
    const float expected[] = {4, 5, 1, 3, 2, 0};
    for (int t = 0; t < 6; ++t) {
        EXPECT_EQ(g_pVertices[g_pTriangles[t].idx1].position.x, expected[t]) << t;
        const bool odd = (int)expected[t] % 2 == 1;  // "m1": the first of the name, green
        EXPECT_EQ(g_pTriangles[t].color.g, odd ? 255.f : 0.f) << t;
    }
    const std::string copy = Checked3dsCopy(bytes.data(), bytes.data() + bytes.size());
    for (uint16_t kind : {(uint16_t)0x4000, (uint16_t)0xAFFF}) {
        const std::vector<std::string> inCopy = CopyNames(copy, kind);
        EXPECT_EQ(inCopy.size(), kind == 0x4000 ? 6u : 2u);
        for (size_t i = 1; i < inCopy.size(); ++i)
            EXPECT_LT(strcmp(inCopy[i].c_str(), inCopy[i - 1].c_str()), 0) << "entry " << i << " of " << kind;
    }
}

}  // namespace
