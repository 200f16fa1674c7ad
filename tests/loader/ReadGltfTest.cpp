// The glTF reader: embedded, external and binary buffers, transforms, the turn of glTF's axes,
// strips and fans, colours and sidedness, and the references it refuses.
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <cmath>
#include <cstdlib>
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
    // Both triangles run counterclockwise seen from +z and share the diagonal from corner 0 to
    // corner 2.
    mesh.indices = {0, 1, 2, 0, 2, 3};
    return mesh;
}

void ExpectCorners(const std::vector<std::vector<unsigned>>& expected, const std::string& what) {
    // The ASSERT ends only this helper, not the calling test, but it keeps the loop from reading
    // triangles that are not there.
    ASSERT_EQ(g_trianglesCount, expected.size()) << what;
    for (size_t t = 0; t < expected.size(); ++t) {
        EXPECT_EQ(g_pTriangles[t].idx1, expected[t][0]) << what << " triangle " << t;
        EXPECT_EQ(g_pTriangles[t].idx2, expected[t][1]) << what << " triangle " << t;
        EXPECT_EQ(g_pTriangles[t].idx3, expected[t][2]) << what << " triangle " << t;
    }
}

TEST_F(GltfTest, EveryBufferKindGivesTheQuadInTheFileAxes) {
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
        // The reader keeps the file's axes (LoadObject turns them).
        const Vertex& v = g_pVertices[2];
        EXPECT_EQ(v.position.x, 1.f) << c.what;
        EXPECT_EQ(v.position.y, 1.f) << c.what;
        EXPECT_EQ(v.position.z, 0.f) << c.what;
        // Computed normals: the front face, towards glTF's +z.
        EXPECT_EQ(v.normal.z, 1.f) << c.what;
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
    EXPECT_EQ(g_pVertices[6].position.y, 2.f);

    // A matrix that mirrors x turns the winding back, so the face still points the same way.
    mesh.nodes = R"([{"mesh":0,"matrix":[-1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0,0,1]}])";
    ASSERT_EQ(ReadGltfText(gltfwriter::EmbeddedGltf(mesh)), "ok");
    ExpectCorners({{0, 2, 1}, {0, 3, 2}}, "mirrored");
    EXPECT_EQ(g_pVertices[1].position.x, -1.f);
    EXPECT_EQ(g_pVertices[0].normal.z, 1.f);
}

// glTF puts +y up and the model's front at +z: loaded, (x, y, z) become (z, x, y), so the front
// faces +x, the start camera, and up is +z. --up y is the format's own (the same scene); --up z
// takes the file as Z-up (no turn); other axes turn as for every format.
TEST_F(GltfTest, TheFrontFacesTheStartCameraAndUpNamesTheFileAxis) {
    Mesh mesh = Quad();  // x 0..1, y 0..1 (up) at z = 0, facing +z (the front)
    mesh.positions = {0, 0, 0, 1, 0, 0, 1, 2, 0, 0, 2, 0};  // taller than wide, to tell y from x
    const std::string path = WriteFile("front.gltf", gltfwriter::EmbeddedGltf(mesh));
    const struct Case {
        std::optional<UpAxis> up;
        Vector3 normal;     // of the front face, loaded
        Vector3 tallAxis;   // the file's y (the longer side), loaded
        const char* tag;
    } cases[] = {
        {std::nullopt, {1, 0, 0}, {0, 0, 1}, ".up+y+front"},
        {UpAxis::PLUS_Y, {1, 0, 0}, {0, 0, 1}, ".up+y+front"},
        {UpAxis::PLUS_Z, {0, 0, 1}, {0, 1, 0}, ""},
        {UpAxis::PLUS_X, {-1, 0, 0}, {0, 1, 0}, ".up+x"},
    };
    for (const Case& c : cases) {
        const std::string what = c.up ? UpAxisName(*c.up) : "default";
        ASSERT_EQ(Load(path, c.up), "ok") << what;
        const Vertex& v = g_pVertices[0];
        EXPECT_EQ(v.normal.x, c.normal.x) << what;
        EXPECT_EQ(v.normal.y, c.normal.y) << what;
        EXPECT_EQ(v.normal.z, c.normal.z) << what;
        const Vector3 tall = g_pVertices[3].position - g_pVertices[0].position;  // file (0, 2, 0)
        const Vector3 wide = g_pVertices[1].position - g_pVertices[0].position;  // file (1, 0, 0)
        EXPECT_FLOAT_EQ(tall.x * c.tallAxis.x + tall.y * c.tallAxis.y + tall.z * c.tallAxis.z, 2 * wide.length()) << what;
        EXPECT_EQ(std::string(UpAxisCacheTag(g_sceneTurn)), c.tag) << what;
        ReleaseScene();
    }
    // Another format's +y keeps its turn, (x, y, z) -> (x, -z, y).
    const std::string obj = WriteFile("front.obj", "v 0 0 0\nv 1 0 0\nv 1 2 0\nv 0 2 0\nf 1 2 3 4\n");
    ASSERT_EQ(Load(obj, UpAxis::PLUS_Y), "ok");
    EXPECT_EQ(g_pVertices[0].normal.y, -1.f);
    EXPECT_EQ(std::string(UpAxisCacheTag(g_sceneTurn)), ".up+y");
}

TEST_F(GltfTest, NodesFormStrictTrees) {
    // Each of 40 nodes lists the next one twice: 2^40 paths to the last if followed.
    std::string doubled = "[";
    for (int n = 0; n < 40; ++n) doubled += "{\"children\":[" + std::to_string(n + 1) + "," + std::to_string(n + 1) + "]},";
    doubled += "{\"mesh\":0}]";
    const struct Case {
        const char* what;
        std::string nodes;
        const char* message;
    } cases[] = {
        {"a child listed twice", R"([{"children":[1,1]},{"mesh":0}])", "glTF node 1 is listed twice by node 0"},
        {"40 levels that list the next node twice", doubled, "glTF node 1 is listed twice by node 0"},
        {"a child of two nodes", R"([{"children":[1,2]},{"children":[2]},{"mesh":0}])", "glTF node 2 has two parents: node 0 and node 1"},
        {"a scene root that is also a child", R"([{"mesh":0,"children":[1]},{"children":[0]}])",
         "glTF node 0 has two parents: node 1 and the scene"},
        {"a cycle away from the scene", R"([{"mesh":0},{"children":[2]},{"children":[1]}])", "glTF node 1 is its own ancestor"},
        {"a node that is its own child", R"([{"mesh":0},{"children":[1]}])", "glTF node 1 is its own ancestor"},
        {"a child that does not exist", R"([{"mesh":0,"children":[5]}])", "glTF node 5 does not exist"},
    };
    Mesh mesh = Quad();
    for (const Case& c : cases) {
        mesh.nodes = c.nodes;
        EXPECT_EQ(ReadGltfText(gltfwriter::EmbeddedGltf(mesh)), "Malformed 3D file (" + std::string(c.message) + ")") << c.what;
    }

    // A strict tree may be as deep as it likes: a chain of 5,000 nodes, the last one with the mesh.
    mesh.nodes = "[";
    for (int n = 0; n < 5000; ++n) mesh.nodes += "{\"translation\":[1,0,0],\"children\":[" + std::to_string(n + 1) + "]},";
    mesh.nodes += "{\"mesh\":0}]";
    ASSERT_EQ(ReadGltfText(gltfwriter::EmbeddedGltf(mesh)), "ok");
    ASSERT_EQ(g_verticesCount, 4u);
    EXPECT_EQ(g_pVertices[0].position.x, 5000.f);
}

TEST_F(GltfTest, DeepJsonIsRefusedBeforeParsing) {
    // The root object is the first level: `extras` nested n - 1 deep makes n levels.
    const auto extras = [](int levels) { return ",\"extras\":" + std::string(levels - 1, '[') + std::string(levels - 1, ']'); };
    std::string objects = ",\"extensions\":{\"x\":";
    for (int i = 0; i < 1000; ++i) objects += "{\"a\":";
    objects += "1" + std::string(1001, '}');
    const std::string refused = "Malformed 3D file (glTF JSON nested deeper than 1000 levels)";
    const struct Case {
        const char* what;
        std::string members;
        bool glb;
        std::string result;
    } cases[] = {
        {"1,000 levels", extras(1000), false, "ok"},
        {"1,001 levels", extras(1001), false, refused},
        {"1,001 levels in a .glb", extras(1001), true, refused},
        {"15,000 levels, which overflowed the parser's stack", extras(15000), false, refused},
        {"objects in extensions", objects, false, refused},
        {"brackets inside strings do not count", ",\"extras\":\"" + std::string(5000, '[') + "\\\"{\"", false, "ok"},
    };
    for (const Case& c : cases) {
        Mesh mesh = Quad();
        mesh.rootMembers = c.members;
        EXPECT_EQ(c.glb ? ReadGltfText(gltfwriter::Glb(mesh), "deep.glb") : ReadGltfText(gltfwriter::EmbeddedGltf(mesh)), c.result)
            << c.what;
    }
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
    EXPECT_EQ(g_pVertices[0].normal.y, 1.f);  // the file's normal, in the file's axes
    EXPECT_EQ(g_pVertices[0].normal.z, 0.f);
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
    unlink((dir + "/inner/fifo.bin").c_str());
    if (mkfifo((dir + "/inner/fifo.bin").c_str(), 0644) != 0) FAIL() << "mkfifo";
    const std::string outside = "is not a file inside the model's directory";
    const struct Case {
        std::string uri;
        std::string shown;  // as refused, after percent-decoding
        std::string reason;
    } cases[] = {
        {"../outside.bin", "../outside.bin", outside},
        {"%2E%2E/outside.bin", "../outside.bin", outside},
        {dir + "/outside.bin", dir + "/outside.bin", outside},
        {"http://example.com/outside.bin", "http://example.com/outside.bin", outside},
        {"file:///etc/passwd", "file:///etc/passwd", outside},
        {"link.bin", "link.bin", outside},  // a symbolic link that leads out of the directory
        {"evil\\u0000.bin", "evil\\x00.bin", outside},  // a NUL, shown rather than ending the message
        {"fifo.bin", "fifo.bin", "is not a regular file"},  // refused without waiting for a writer
    };
    for (const Case& c : cases) {
        std::string ignored;
        const std::string json = gltfwriter::ExternalGltf(Quad(), c.uri, ignored);
        EXPECT_EQ(ReadGltfText(json, "inner/model.gltf"), "Malformed 3D file (glTF buffer 0: '" + c.shown + "' " + c.reason + ")")
            << c.uri;
    }
}

// An image that no material's base colour uses is never opened: whatever it names refuses
// nothing and says nothing.
TEST_F(GltfTest, UnusedImagesRefuseNothing) {
    for (const char* uri : {"../outside.png", "/etc/passwd", "http://example.com/a.png", "data:image/png;base64,AAAA"}) {
        Mesh mesh = Quad();
        mesh.rootMembers = R"(,"images":[{"uri":")" + std::string(uri) + R"("}],"textures":[{"source":0}])";
        EXPECT_EQ(ReadGltfText(gltfwriter::EmbeddedGltf(mesh)), "ok") << uri;
        EXPECT_EQ(g_trianglesCount, 2u) << uri;
        EXPECT_EQ(warnings, "") << uri;
        EXPECT_TRUE(g_sceneTextures.empty()) << uri;
    }
}

}  // namespace

// Bytes requested through operator new, to see what a read copies (replaces the global
// operator new of this test program; it forwards to malloc).
static std::atomic<uint64_t> s_newBytes{0};
void* operator new(size_t size) {
    s_newBytes.fetch_add(size, std::memory_order_relaxed);
    if (void* p = malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// The nothrow form too: a sanitizer's own would pair its allocation with this free().
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    s_newBytes.fetch_add(size, std::memory_order_relaxed);
    return malloc(size ? size : 1);
}
// Not inlined: the compiler would then see free() on what operator new returned.
__attribute__((noinline)) void operator delete(void* p) noexcept { free(p); }
__attribute__((noinline)) void operator delete(void* p, size_t) noexcept { free(p); }
__attribute__((noinline)) void operator delete(void* p, const std::nothrow_t&) noexcept { free(p); }

namespace {

// Buffer entries that name one source share its bytes: 64 entries of a 1 MiB source cost
// nowhere near 64 MiB.
TEST_F(GltfTest, BufferEntriesShareTheirSource) {
    constexpr size_t MIB = (size_t)1 << 20;
    constexpr int ENTRIES = 64;
    Mesh chunk = Quad();
    for (int i = 1; i < ENTRIES; ++i) chunk.moreBuffers.push_back(R"({"byteLength":1048576})");
    Mesh files = Quad();
    // One file under three spellings.
    for (int i = 1; i < ENTRIES; ++i)
        files.moreBuffers.push_back(R"({"byteLength":1048576,"uri":")" + std::string(i % 3 == 0 ? "big.bin" : i % 3 == 1 ? "./big.bin" : "%62ig.bin") + "\"}");
    std::string bin;
    const std::string filesJson = gltfwriter::ExternalGltf(files, "quad.bin", bin);
    WriteFile("quad.bin", bin);
    WriteFile("big.bin", std::string(MIB, '\1'));
    const struct Case {
        const char* what;
        std::string path;
    } cases[] = {
        {"the .glb's binary chunk", WriteFile("shared.glb", gltfwriter::Glb(chunk, MIB))},
        {"one file beside the model", WriteFile("shared.gltf", filesJson)},
    };
    for (const Case& c : cases) {
        const uint64_t before = s_newBytes.load();
        ASSERT_EQ(Read(ReadGltf, c.path), "ok") << c.what;
        EXPECT_LT(s_newBytes.load() - before, 8 * MIB) << c.what;
        EXPECT_EQ(g_trianglesCount, 2u) << c.what;
    }
}

TEST_F(GltfTest, BuffersHoldNoMoreThanTheirSources) {
    std::string bin;
    gltfwriter::Json(Quad(), "", bin);
    WriteFile("sixty.bin", bin);
    Mesh glb = Quad(), file = Quad(), data = Quad(), none = Quad();
    glb.moreBuffers = {R"({"byteLength":61})"};
    file.moreBuffers = {R"({"byteLength":61,"uri":"sixty.bin"})"};
    data.moreBuffers = {R"({"byteLength":4,"uri":"data:application/octet-stream;base64,AAAA"})"};
    none.moreBuffers = {R"({"byteLength":4})"};
    std::string ignored;
    const struct Case {
        const char* what;
        std::string path;
        const char* message;
    } cases[] = {
        {"past the binary chunk", WriteFile("long.glb", gltfwriter::Glb(glb)),
         "glTF buffer 1 declares 61 bytes, the .glb binary chunk holds 60"},
        {"past the file", WriteFile("long.gltf", gltfwriter::ExternalGltf(file, "sixty.bin", ignored)),
         "glTF buffer 1 declares 61 bytes, 'sixty.bin' holds 60"},
        {"past the data URI", WriteFile("data.gltf", gltfwriter::EmbeddedGltf(data)), "glTF buffer 1 declares 4 bytes, its data URI holds 3"},
        {"no uri outside a .glb", WriteFile("none.gltf", gltfwriter::EmbeddedGltf(none)),
         "glTF buffer 1 has no uri, and no .glb binary chunk holds it"},
    };
    for (const Case& c : cases) EXPECT_EQ(Read(ReadGltf, c.path), "Malformed 3D file (" + std::string(c.message) + ")") << c.what;
}

TEST_F(GltfTest, BadFilesAreRejected) {
    const std::string good = gltfwriter::EmbeddedGltf(Quad());
    const auto replace = [](std::string s, const std::string& from, const std::string& to) {
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    const auto replaced = [&](const std::string& from, const std::string& to) { return replace(good, from, to); };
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
         "Malformed 3D file (glTF buffer 0: 'gone.bin' is missing)"},
        {"primitives not an array", replace(replaced(R"("primitives":[{)", R"("primitives":{"not an array":{)"), "}]}]", "}}}]"),
         "Malformed 3D file (glTF mesh 0 has no primitives)"},
        {"no primitives", replaced(R"("primitives":[{)", R"("primitives":[],"x":[{)"), "Malformed 3D file (glTF mesh 0 has no primitives)"},
        {"buffers not an array", replaced(R"("buffers":[)", R"("buffers":7,"y":[)"), "Malformed 3D file (glTF buffers is not an array)"},
        {"buffers in an object", replace(replaced(R"("buffers":[)", R"("buffers":{"b":)"), "\"}]}", "\"}}}"),
         "Malformed 3D file (glTF buffers in an object, as in glTF 1.0: only glTF 2.0 is read)"},
        {"buffers twice", replaced(R"("buffers":[)", R"("buffers":[],"buffers":[)"), "Malformed 3D file (glTF buffers given twice)"},
        {"a buffer that is not an object", replaced(R"("buffers":[)", R"("buffers":[1,)"), "Malformed 3D file (glTF buffer 0 is not an object)"},
        {"a byteLength that is not a count", replaced(R"({"byteLength":60,)", R"({"byteLength":-60,)"),
         "Malformed 3D file (glTF buffer 0: its byteLength is not a whole number of bytes)"},
        {"a uri that is not a string", replaced(R"("uri":"data)", R"("uri":5,"z":"data)"),
         "Malformed 3D file (glTF buffer 0: its uri is not a string)"},
    };
    for (const Case& c : cases) {
        const std::string result = ReadGltfText(c.file);
        if (c.message)
            EXPECT_EQ(result, c.message) << c.what;
        else
            EXPECT_EQ(result.rfind("Malformed 3D file (glTF", 0), 0u) << c.what << ": " << result;
    }
    EXPECT_EQ(ReadGltfText("glTF\2\0\0\0\xff\xff\xff\xff", "bad.glb").rfind("Malformed 3D file (glTF", 0), 0u);
    const std::string directory = loadertest::TempDir() + "/folder.gltf";
    mkdir(directory.c_str(), 0700);
    EXPECT_EQ(Read(ReadGltf, directory), "Missing " + directory + " (a directory)");
}

TEST_F(GltfTest, OtherVersionsAndUnreadExtensionsAreNamed) {
    const auto requiring = [](const std::string& extensions) {
        Mesh mesh = Quad();
        mesh.rootMembers = R"(,"extensionsUsed":[)" + extensions + R"(],"extensionsRequired":[)" + extensions + "]";
        return gltfwriter::EmbeddedGltf(mesh);
    };
    std::string draco = requiring(R"("KHR_draco_mesh_compression","EXT_other")");
    draco.replace(draco.find(R"({"bufferView":1,)"), 16, "{");  // compressed indices have no buffer view
    std::string version1 = gltfwriter::EmbeddedGltf(Quad());
    version1.replace(version1.find("\"2.0\""), 5, "\"1.0\"");
    const struct Case {
        const char* what;
        std::string file;
        const char* name;
        const char* result;
    } cases[] = {
        {"a glTF 1.0 .glb", gltfwriter::PackGlb(R"({"asset":{"version":"1.0"}})", "", 1), "v1.glb",
         "Malformed 3D file (glTF 1.0 binary: only glTF 2.0 is read)"},
        {"a glTF 1.0 .gltf", version1, "v1.gltf", "Malformed 3D file (glTF version 1.0: only glTF 2.0 is read)"},
        {"Draco and another", draco, "draco.gltf",
         "Malformed 3D file (glTF requires extensions that are not read: KHR_draco_mesh_compression, EXT_other)"},
        {"texture transforms are read", requiring(R"("KHR_texture_transform")"), "transform.gltf", "ok"},
        {"quantized attributes are read", requiring(R"("KHR_mesh_quantization")"), "quantized.gltf", "ok"},
    };
    for (const Case& c : cases) EXPECT_EQ(ReadGltfText(c.file, c.name), c.result) << c.what;
}

TEST_F(GltfTest, ExtensionInAnyCase) {
    // Unlike the other tests here, this one goes through Load, so the choice of reader by
    // extension is part of what is checked.
    for (const char* name : {"quad.gltf", "quad.GLTF"}) EXPECT_EQ(Load(WriteFile(name, gltfwriter::EmbeddedGltf(Quad()))), "ok") << name;
    for (const char* name : {"quad.glb", "quad.GLB"}) EXPECT_EQ(Load(WriteFile(name, gltfwriter::Glb(Quad()))), "ok") << name;
}

}  // namespace
