// The glTF reader: embedded, external and binary buffers, transforms and the turn to +Z up,
// strips and fans, colours and sidedness, and the references it refuses.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "GltfWriter.h"
#include "LoaderTestUtil.h"

using gltfwriter::Mesh;
using loadertest::WriteFile;

namespace {

class GltfTest : public loadertest::LoaderTest {
protected:
    std::string ReadGltfText(const std::string& content, const std::string& name = "model.gltf") {
        const std::string result = Read(ReadGltf, WriteFile(name, content));
        return result;
    }
};

// A quad in the glTF x-y plane (y up): corners (0,0,0) (1,0,0) (1,1,0) (0,1,0).
Mesh Quad() {
    Mesh mesh;
    mesh.positions = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    mesh.indices = {0, 1, 2, 0, 2, 3};
    return mesh;
}

void ExpectCorners(const std::vector<std::vector<unsigned>>& expected, const std::string& what) {
    ASSERT_EQ(g_trianglesCount, expected.size()) << what;
    for (size_t t = 0; t < expected.size(); ++t) {
        EXPECT_EQ(g_pTriangles[t].idx1, expected[t][0]) << what << " triangle " << t;
        EXPECT_EQ(g_pTriangles[t].idx2, expected[t][1]) << what << " triangle " << t;
        EXPECT_EQ(g_pTriangles[t].idx3, expected[t][2]) << what << " triangle " << t;
    }
}

TEST_F(GltfTest, EveryBufferKindGivesTheQuadTurnedToZUp) {
    std::string bin;
    const std::string external = gltfwriter::ExternalGltf(Quad(), "quad%20data.bin", bin);
    WriteFile("quad data.bin", bin);
    const struct Case {
        const char* what;
        std::string file;
        const char* name;
    } cases[] = {
        {"data URI", gltfwriter::EmbeddedGltf(Quad()), "model.gltf"},
        {"file beside the model, percent-encoded name", external, "model.gltf"},
        {"binary .glb", gltfwriter::Glb(Quad()), "model.glb"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(ReadGltfText(c.file, c.name), "ok") << c.what;
        ASSERT_EQ(g_verticesCount, 4u) << c.what;
        ExpectCorners({{0, 1, 2}, {0, 2, 3}}, c.what);
        // (x, y, z) -> (x, -z, y): glTF's y becomes z.
        const Vertex& v = g_pVertices[2];
        EXPECT_EQ(v.position.x, 1.f) << c.what;
        EXPECT_EQ(v.position.y, 0.f) << c.what;
        EXPECT_EQ(v.position.z, 1.f) << c.what;
        // Computed normals: glTF's +z (towards the viewer) becomes -y.
        EXPECT_EQ(v.normal.y, -1.f) << c.what;
        EXPECT_EQ(g_pTriangles[0].color.r, 255.f);
        EXPECT_EQ(g_pTriangles[0].twoSided, 0);
    }
}

TEST_F(GltfTest, NodesPlaceMeshesWithTheirTransforms) {
    Mesh mesh = Quad();
    // Node 0 moves by (10, 0, 0) and holds node 1, which scales by 2 and also shows the mesh.
    mesh.nodes = R"([{"mesh":0,"translation":[10,0,0],"children":[1]},{"mesh":0,"scale":[2,2,2]}])";
    ASSERT_EQ(ReadGltfText(gltfwriter::EmbeddedGltf(mesh)), "ok");
    ASSERT_EQ(g_verticesCount, 8u);
    ExpectCorners({{0, 1, 2}, {0, 2, 3}, {4, 5, 6}, {4, 6, 7}}, "two instances");
    EXPECT_EQ(g_pVertices[2].position.x, 11.f);
    EXPECT_EQ(g_pVertices[6].position.x, 12.f);  // translated, then scaled by its child
    EXPECT_EQ(g_pVertices[6].position.z, 2.f);

    // A matrix that mirrors x turns the winding back, so the face still points the same way.
    mesh.nodes = R"([{"mesh":0,"matrix":[-1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1]}])";
    ASSERT_EQ(ReadGltfText(gltfwriter::EmbeddedGltf(mesh)), "ok");
    ExpectCorners({{0, 2, 1}, {0, 3, 2}}, "mirrored");
    EXPECT_EQ(g_pVertices[1].position.x, -1.f);
    EXPECT_EQ(g_pVertices[0].normal.y, -1.f);

    // A node that is its own descendant is refused, not followed for ever.
    mesh.nodes = R"([{"mesh":0,"children":[1]},{"children":[0]}])";
    EXPECT_EQ(ReadGltfText(gltfwriter::EmbeddedGltf(mesh)), "Malformed 3D file (glTF nodes nested deeper than 256: a cycle?)");
}

TEST_F(GltfTest, StripsAndFansBecomeTriangles) {
    Mesh mesh = Quad();
    mesh.positions.insert(mesh.positions.end(), {2, 0, 0});
    const struct Case {
        int mode;
        std::vector<uint16_t> indices;
        std::vector<std::vector<unsigned>> triangles;
    } cases[] = {
        {5, {0, 1, 3, 2, 4}, {{0, 1, 3}, {3, 1, 2}, {3, 2, 4}}},  // strip: every other one turned
        {6, {0, 1, 2, 3}, {{0, 1, 2}, {0, 2, 3}}},                 // fan
        {4, {0, 1, 2, 3}, {{0, 1, 2}}},                            // a partial last triangle is dropped
    };
    for (const Case& c : cases) {
        mesh.mode = c.mode;
        mesh.indices = c.indices;
        ASSERT_EQ(ReadGltfText(gltfwriter::EmbeddedGltf(mesh)), "ok") << c.mode;
        ExpectCorners(c.triangles, "mode " + std::to_string(c.mode));
    }
    mesh.mode = 1;  // lines: not triangles
    ASSERT_EQ(ReadGltfText(gltfwriter::EmbeddedGltf(mesh)), "ok");
    EXPECT_EQ(g_trianglesCount, 0u);
    EXPECT_EQ(warnings, "glTF: not used: point and line primitives\n");
}

TEST_F(GltfTest, NormalsColoursAndSidedness) {
    Mesh mesh = Quad();
    mesh.normals = {0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0};  // glTF +y: up
    mesh.colours = {1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1, 1, 1, 1, 1};
    mesh.material = R"({"pbrMetallicRoughness":{"baseColorFactor":[1,0.5,1,1]},"doubleSided":true})";
    ASSERT_EQ(ReadGltfText(gltfwriter::EmbeddedGltf(mesh)), "ok");
    EXPECT_EQ(g_pVertices[0].normal.z, 1.f);  // the file's normal, turned to +Z up
    EXPECT_EQ(g_pVertices[0].normal.y, 0.f);
    // Triangle (0, 1, 2): mean colour (1/3, 1/3, 1/3) times the factor.
    EXPECT_FLOAT_EQ(g_pTriangles[0].color.r, 85.f);
    EXPECT_FLOAT_EQ(g_pTriangles[0].color.g, 42.5f);
    EXPECT_FLOAT_EQ(g_pTriangles[0].color.b, 85.f);
    EXPECT_EQ(g_pTriangles[0].twoSided, 1);
}

TEST_F(GltfTest, ReferencesOutsideTheModelAreRefused) {
    std::string bin;
    gltfwriter::ExternalGltf(Quad(), "x", bin);
    WriteFile("outside.bin", bin);
    const std::string dir = loadertest::TempDir();
    mkdir((dir + "/inner").c_str(), 0755);
    unlink((dir + "/inner/link.bin").c_str());
    if (symlink((dir + "/outside.bin").c_str(), (dir + "/inner/link.bin").c_str()) != 0) FAIL() << "symlink";
    const std::string refused = "Malformed 3D file (glTF refers to '%s': only files inside the model's directory and data URIs are read)";
    const struct Case {
        std::string uri;
        std::string shown;  // as refused, after percent-decoding
    } cases[] = {
        {"../outside.bin", "../outside.bin"},
        {"%2E%2E/outside.bin", "../outside.bin"},
        {dir + "/outside.bin", dir + "/outside.bin"},
        {"http://example.com/outside.bin", "http://example.com/outside.bin"},
        {"file:///etc/passwd", "file:///etc/passwd"},
        {"link.bin", "link.bin"},  // a symbolic link that leads out of the directory
    };
    for (const Case& c : cases) {
        std::string ignored;
        const std::string json = gltfwriter::ExternalGltf(Quad(), c.uri, ignored);
        char expected[512];
        snprintf(expected, sizeof expected, refused.c_str(), c.shown.c_str());
        EXPECT_EQ(ReadGltfText(json, "inner/model.gltf"), expected) << c.uri;
    }
}

TEST_F(GltfTest, BadFilesAreRejected) {
    const std::string good = gltfwriter::EmbeddedGltf(Quad());
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string s = good;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    const struct Case {
        const char* what;
        std::string file;
        const char* message;
    } cases[] = {
        {"not JSON", "{\"asset\":", nullptr},
        {"accessor count past its view", replaced(R"("count":4,)", R"("count":4000000000,)"),
         "Malformed 3D file (glTF accessor 0 reaches past its buffer view)"},
        {"index past the vertices", replaced(R"("count":6,)", R"("count":6,"byteOffset":2,)"), nullptr},
        {"mesh that does not exist", replaced(R"("nodes":[{"mesh":0}])", R"("nodes":[{"mesh":7}])"),
         "Malformed 3D file (glTF mesh 7 does not exist)"},
        {"missing buffer file", replaced(good.substr(good.find("data:"), good.find('"', good.find("data:")) - good.find("data:")), "gone.bin"),
         "Malformed 3D file (glTF: File not found : gone.bin)"},
    };
    for (const Case& c : cases) {
        const std::string result = ReadGltfText(c.file);
        if (c.message)
            EXPECT_EQ(result, c.message) << c.what;
        else
            EXPECT_EQ(result.rfind("Malformed 3D file (glTF", 0), 0u) << c.what << ": " << result;
    }
    EXPECT_EQ(ReadGltfText("glTF\2\0\0\0\xff\xff\xff\xff", "bad.glb").rfind("Malformed 3D file (glTF", 0), 0u);
}

TEST_F(GltfTest, ExtensionInAnyCase) {
    for (const char* name : {"quad.gltf", "quad.GLTF"}) EXPECT_EQ(Load(WriteFile(name, gltfwriter::EmbeddedGltf(Quad()))), "ok") << name;
    for (const char* name : {"quad.glb", "quad.GLB"}) EXPECT_EQ(Load(WriteFile(name, gltfwriter::Glb(Quad()))), "ok") << name;
}

}  // namespace
