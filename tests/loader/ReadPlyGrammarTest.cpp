// The .ply reader beyond the positional layout: polygons, every header layout, property type and
// encoding, and the files it refuses.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "LoaderTestUtil.h"
#include "PlyWriter.h"

using loadertest::ExpectedTriangle;
using loadertest::ExpectTriangles;
using loadertest::SameRecords;
using loadertest::WriteFile;
using plywriter::Element;
using plywriter::Encoding;

namespace {

// Writes small .ply models to disk, reads them with ReadPly and compares either the resulting
// scene or the exact error message. A model is given as hand-written text, as raw bytes, or as
// element tables that the plywriter helper turns into text, little-endian or big-endian files.
// ReadPlyText returns "ok" or the message and leaves its other results in shared state: the
// g_pVertices and g_pTriangles arrays with their counts, and the fixture's console and warnings. A
// later read replaces that state, so tests that compare two reads copy the arrays first.
class PlyGrammarTest : public loadertest::LoaderThreadsTest {
protected:
    // The reader's result, its console output in `console`.
    std::string ReadPlyText(const std::string& text) {
        // The file name is the same on each call, so a test that reads several models has just the
        // latest one on disk and in the globals.
        const std::string result = Read(ReadPly, WriteFile("model.ply", text));
        return result;
    }
};

// A unit square in the plane z = 0, counter-clockwise seen from +z, plus vertex 4 at (2, 0, 1)
// outside that plane. Expected normals depend on this shape.
const std::string FIVE_VERTICES = "0 0 0\n1 0 0\n1 1 0\n0 1 0\n2 0 1\n";

std::string PositionalPly(const std::string& faces, unsigned faceCount) {
    return "ply\nformat ascii 1.0\nelement vertex 5\nproperty float x\nproperty float y\nproperty float z\n"
           "element face " + std::to_string(faceCount) +
           "\nproperty list uchar int vertex_indices\nend_header\n" + FIVE_VERTICES + faces;
}

// A polygon with corners c0, c1, c2, ... becomes the triangles (c0, c1, c2), (c0, c2, c3) and so
// on. The quad 3 2 1 4 gives (3, 2, 1) and (3, 1, 4), both with the face's colour, and the
// triangles of one face come before those of the next.
TEST_P(PlyGrammarTest, PolygonsAreFanTriangulatedInTheirOrder) {
    const struct Case {
        const char* faces;
        unsigned faceCount;
        std::vector<ExpectedTriangle> triangles;
    } cases[] = {
        {"4 0 1 2 3 255 0 0\n", 1, {{0, 1, 2, 255, 0, 0}, {0, 2, 3, 255, 0, 0}}},
        {"5 0 1 2 3 4\n", 1, {{0, 1, 2, 255, 255, 255}, {0, 2, 3, 255, 255, 255}, {0, 3, 4, 255, 255, 255}}},
        {"3 0 1 2\n4 3 2 1 4 10 20 30\n3 2 1 0 1 2 3\n", 3,
         {{0, 1, 2, 255, 255, 255}, {3, 2, 1, 10, 20, 30}, {3, 1, 4, 10, 20, 30}, {2, 1, 0, 1, 2, 3}}},
        {"2 0 1\n3 0 1 4\n0\n1 3 7 8 9\n", 4, {{0, 1, 4, 255, 255, 255}}},  // fewer than three corners: skipped
    };
    for (const Case& c : cases) {
        // ASSERT rather than EXPECT: after a refused file there is no scene for ExpectTriangles to
        // look at.
        ASSERT_EQ(ReadPlyText(PositionalPly(c.faces, c.faceCount)), "ok") << c.faces;
        ExpectTriangles(c.triangles, c.faces);
    }
    // The three skipped faces belong to the last case of the table: the lines with 2, 0 and 1
    // corners. A case added after it would change what this line sees.
    EXPECT_NE(warnings.find("Skipped 3 faces with fewer than three corners"), std::string::npos) << warnings;

    // The vertex normals are those of the triangles, whichever way the faces were read.
    ASSERT_EQ(ReadPlyText(PositionalPly("4 0 1 2 3\n", 1)), "ok");
    // Both triangles of the square, (0, 1, 2) and (0, 2, 3), have the normal (0, 0, 1), and
    // vertices 0 and 2 are corners of both, so the normalized sum is exactly 1 in z.
    EXPECT_EQ(g_pVertices[0].normal.z, 1.f);
    EXPECT_EQ(g_pVertices[2].normal.z, 1.f);
    EXPECT_EQ(g_pVertices[4].normal.x, 0.f);  // unused
}

TEST_P(PlyGrammarTest, BadPolygonLinesNameTheirLine) {
    const struct Case {
        const char* faces;
        unsigned faceCount;
        const char* message;
    } cases[] = {
        {"4 0 1 2\n", 1, "Malformed 3D file (line 15)"},              // fewer indices than corners
        {"3 0 1 2\n4 0 1 2 5\n", 2, "Malformed 3D file (line 16)"},  // an index past the vertices
        {"4 0 1 2 3\n", 2, "Malformed 3D file (ends at line 15)"},
        {"4000000000 0 1 2 3\n", 1, "Malformed 3D file (line 15)"},
    };
    // The whole message is compared, so a change to its wording or to the line counting shows up
    // here.
    for (const Case& c : cases) EXPECT_EQ(ReadPlyText(PositionalPly(c.faces, c.faceCount)), c.message) << c.faces;
}

// Elements without properties take no bytes, so their counts are not bounded by the file's size:
// billions of them cost neither memory nor time. (A one-byte element after them keeps the text
// files off the positional layout, which refuses such counts by its line sizes.)
TEST_P(PlyGrammarTest, ElementsWithoutPropertiesCostNothing) {
    // The header pieces below are joined in different orders. In a .ply file the records follow
    // the order of the element declarations, so each case must join its body pieces in that same
    // order.
    const std::string vertices = "element vertex 3\nproperty float x\nproperty float y\nproperty float z\n";
    const std::string faces = "element face 1\nproperty list uchar int vertex_indices\n";
    // 4000000000 is below 2^32 = 4294967296, so the count itself is legal. It is beyond a signed
    // 32-bit integer, which makes the loop and count types matter.
    const std::string noFaces = "element face 4000000000\n", empty = "element empty 4000000000\n";
    // This piece also closes the header, so it has to come last. Its one record is the final 7 of
    // each file, a line in text and the byte 0x07 in binary. It is reached only if the reader
    // passes the elements before it correctly.
    const std::string extra = "element extra 1\nproperty uchar id\nend_header\n";
    const float positions[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    // Copies the host's own float bytes, 9 * 4 = 36 of them, so the result matches the
    // little-endian header on a little-endian host.
    const std::string binaryVertices(reinterpret_cast<const char*>(positions), sizeof(positions));
    // One face record: a length byte 3, then the indices 0, 1 and 2 as 32-bit little-endian
    // integers, 1 + 3 * 4 = 13 bytes.
    const char face[13] = {3, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0};
    // The size is passed because the record contains zero bytes; built as a C string it would end
    // after the first byte.
    const std::string binaryFace(face, sizeof(face)), textVertices = "0 0 0\n1 0 0\n0 1 0\n";
    const std::string text = "ply\nformat ascii 1.0\n", binary = "ply\nformat binary_little_endian 1.0\n";
    // A face without properties has no corner list, so it counts as a face of fewer than three
    // corners and all 4000000000 are reported.
    const std::string skipped = "Skipped 4000000000 faces with fewer than three corners";
    const struct Case {
        const char* what;
        std::string file;
        std::vector<ExpectedTriangle> triangles;
        std::string console;
    } cases[] = {
        {"text, faces without properties", text + vertices + noFaces + extra + textVertices + "7\n", {}, skipped},
        {"binary, faces without properties", binary + vertices + noFaces + extra + binaryVertices + "\x07", {}, skipped},
        {"text, an empty element skipped", text + vertices + empty + faces + extra + textVertices + "3 0 1 2\n7\n",
         {{0, 1, 2, 255, 255, 255}}, ""},
        {"binary, an empty element skipped", binary + vertices + empty + faces + extra + binaryVertices + binaryFace + "\x07",
         {{0, 1, 2, 255, 255, 255}}, ""},
    };
    for (const Case& c : cases) {
        // A reader that looped over the records or reserved memory for them would show here as a
        // long run or a failed allocation.
        ASSERT_EQ(ReadPlyText(c.file), "ok") << c.what;
        ExpectTriangles(c.triangles, c.what);
        EXPECT_NE(warnings.find(c.console), std::string::npos) << c.what << ": " << warnings;
    }
}

// One model, a quad and a triangle over five vertices, in many header layouts.
struct Layout {
    const char* what;
    // Written to the file in this order, declarations and records alike.
    std::vector<Element> elements;
    // What the reader must give for all three encodings, polygons already split and colours on the
    // scene's scale of 0 to 255.
    std::vector<ExpectedTriangle> triangles;
    bool fileNormals = false;  // vertex normals (0, 0, 1) from the file
    // 60 is what a vertex gets when the file gives no ambient value.
    float ambient = 60.f;
};

// The same five points as FIVE_VERTICES. They are small whole numbers, exact as float and double,
// so the tests can compare positions with == after any encoding.
const double POSITIONS[5][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 1}};

// Builds one record per vertex: the coordinates in the order of the axis numbers in `order`, then
// the same `extra` values for each vertex. With order {2, 0, 1} and extra {-7}, vertex 4 at (2, 0,
// 1) becomes {1, 2, 0, -7}. The order must match the properties declared beside it.
std::vector<std::vector<double>> VertexRecords(const std::vector<int>& order, const std::vector<double>& extra) {
    std::vector<std::vector<double>> records;
    for (int v = 0; v < 5; ++v) {
        std::vector<double> record;
        for (int axis : order) record.push_back(POSITIONS[v][axis]);
        for (double e : extra) record.push_back(e);
        records.push_back(record);
    }
    return records;
}

// A property is written as type, name and length type; an empty length type means a plain scalar.
// In a record a list is its length followed by its values, so {4, 0, 1, 2, 3} is a quad.
std::vector<Layout> Layouts() {
    const std::vector<plywriter::Property> xyz = {{"float", "x", ""}, {"float", "y", ""}, {"float", "z", ""}};
    const Element faces = {"face", {{"int", "vertex_indices", "uchar"}}, {{4, 0, 1, 2, 3}, {3, 1, 4, 2}}};
    const float W = 255.f;
    // The quad 0 1 2 3 splits into (0, 1, 2) and (0, 2, 3), then comes the triangle (1, 4, 2).
    // Faces without any colour are white.
    const std::vector<ExpectedTriangle> white = {{0, 1, 2, W, W, W}, {0, 2, 3, W, W, W}, {1, 4, 2, W, W, W}};
    std::vector<Layout> layouts;
    layouts.push_back({"x y z and a list", {{"vertex", xyz, VertexRecords({0, 1, 2}, {})}, faces}, white});
    // Properties must be found by name and passed over by type. The face records vary in size
    // before the indices: the first has two texture values, the second an empty list, so the index
    // list has no fixed offset. The red of the material element must not colour anything, and the
    // expected triangles stay white. The index list is called vertex_index here and vertex_indices
    // elsewhere; both names are taken.
    layouts.push_back({"doubles in the order z x y, unused properties, other elements around",
                       {{"material", {{"uchar", "red", ""}, {"float", "shine", ""}}, {{9, 0.5}, {8, 0.25}}},
                        {"vertex",
                         {{"float64", "z", ""}, {"double", "x", ""}, {"float32", "y", ""}, {"int16", "confidence", ""}},
                         VertexRecords({2, 0, 1}, {-7})},
                        {"edge", {{"int", "vertex1", ""}, {"int", "vertex2", ""}}, {{0, 1}, {1, 2}, {2, 3}}},
                        {"face",
                         {{"float", "texcoord", "uint8"}, {"uint32", "vertex_index", "uint32"}, {"ushort", "flags", ""}},
                         {{2, 0.5, 0.5, 4, 0, 1, 2, 3, 7}, {0, 3, 1, 4, 2, 8}}},
                        {"camera", {{"char", "view", "int"}}, {{3, -1, 0, 1}}}},
                       white});
    // Signed 8-bit lengths and indices hold values up to 127, ample for five vertices.
    layouts.push_back({"small index types",
                       {{"vertex", xyz, VertexRecords({0, 1, 2}, {})},
                        {"face", {{"int8", "vertex_indices", "char"}}, {{4, 0, 1, 2, 3}, {3, 1, 4, 2}}}},
                       white});
    // The four extra values are nx, ny, nz and ambient, the same for all vertices. 0.5 is exact in
    // binary, so it can be compared with ==.
    layouts.push_back({"vertex normals and ambient",
                       {{"vertex",
                         {{"float", "x", ""}, {"float", "y", ""}, {"float", "z", ""}, {"float", "nx", ""},
                          {"float", "ny", ""}, {"float", "nz", ""}, {"float", "ambient", ""}},
                         VertexRecords({0, 1, 2}, {0, 0, 1, 0.5})},
                        faces},
                       white, true, 0.5f});
    // The alpha value ends the record and must be consumed, or the next face would start at the
    // wrong place. It does not affect the colour.
    layouts.push_back({"face colours, uchar",
                       {{"vertex", xyz, VertexRecords({0, 1, 2}, {})},
                        {"face",
                         {{"int", "vertex_indices", "uchar"}, {"uchar", "red", ""}, {"uchar", "green", ""},
                          {"uchar", "blue", ""}, {"uchar", "alpha", ""}},
                         {{4, 0, 1, 2, 3, 255, 0, 10, 1}, {3, 1, 4, 2, 1, 2, 3, 1}}}},
                       {{0, 1, 2, 255, 0, 10}, {0, 2, 3, 255, 0, 10}, {1, 4, 2, 1, 2, 3}}});
    // Floating-point face colours run from 0 to 1 and are scaled by 255. The first record is b =
    // 0, g = 0.5, r = 1, which gives red 255, green 127.5 and blue 0. The index list follows the
    // colours, so its place also varies from the other layouts.
    layouts.push_back({"face colours, float r g b",
                       {{"vertex", xyz, VertexRecords({0, 1, 2}, {})},
                        {"face",
                         {{"float", "b", ""}, {"float", "g", ""}, {"float", "r", ""}, {"int", "vertex_indices", "uchar"}},
                         {{0, 0.5, 1, 4, 0, 1, 2, 3}, {1, 0, 0, 3, 1, 4, 2}}}},
                       {{0, 1, 2, 255, 127.5f, 0}, {0, 2, 3, 255, 127.5f, 0}, {1, 4, 2, 0, 0, 255}}});
    // Vertex colours: each triangle gets the mean of its corners.
    std::vector<std::vector<double>> coloured = VertexRecords({0, 1, 2}, {});
    // The means come out whole and need no tolerance. Triangle (0, 1, 2) has red (0 + 30 + 60) / 3
    // = 30, green 6 / 3 = 2 and blue 3 / 3 = 1; triangle (1, 4, 2) has blue (3 + 255 + 0) / 3 =
    // 86.
    const double vertexColours[5][3] = {{0, 0, 0}, {30, 0, 3}, {60, 6, 0}, {90, 0, 0}, {0, 0, 255}};
    // The colours go after x, y and z, as the property list of the next layout declares them.
    for (int v = 0; v < 5; ++v)
        for (double c : vertexColours[v]) coloured[v].push_back(c);
    layouts.push_back({"vertex colours",
                       {{"vertex",
                         {{"float", "x", ""}, {"float", "y", ""}, {"float", "z", ""}, {"uchar", "red", ""},
                          {"uchar", "green", ""}, {"uchar", "blue", ""}},
                         coloured},
                        faces},
                       {{0, 1, 2, 30, 2, 1}, {0, 2, 3, 50, 2, 0}, {1, 4, 2, 30, 2, 86}}});
    // Faces before the vertices they use.
    layouts.push_back({"faces first", {faces, {"vertex", xyz, VertexRecords({0, 1, 2}, {})}}, white});
    return layouts;
}

// Checks each layout twice over: against its expected values, and against the scene from its text
// encoding, which also covers fields that have no expected value here, such as computed normals.
TEST_P(PlyGrammarTest, EveryLayoutAndEncodingGivesTheSameScene) {
    for (const Layout& layout : Layouts()) {
        // Declared inside the layout loop, so the reference starts empty for each layout.
        std::vector<Vertex> firstVertices;
        std::vector<Triangle> firstTriangles;
        for (Encoding encoding : {Encoding::ASCII, Encoding::LITTLE_ENDIAN_BINARY, Encoding::BIG_ENDIAN_BINARY}) {
            const std::string what = std::string(layout.what) + ", encoding " + std::to_string((int)encoding);
            ASSERT_EQ(ReadPlyText(plywriter::Write(layout.elements, encoding, "comment made in code\nobj_info x\n")), "ok")
                << what;
            ExpectTriangles(layout.triangles, what);
            // ASSERT guards the loop below, which reads five vertices from the array.
            ASSERT_EQ(g_verticesCount, 5u) << what;
            for (unsigned v = 0; v < 5; ++v) {
                EXPECT_EQ(g_pVertices[v].position.x, (float)POSITIONS[v][0]) << what;
                EXPECT_EQ(g_pVertices[v].position.y, (float)POSITIONS[v][1]) << what;
                EXPECT_EQ(g_pVertices[v].position.z, (float)POSITIONS[v][2]) << what;
                EXPECT_EQ(g_pVertices[v].ambientFactor, layout.ambient) << what;
            }
            if (layout.fileNormals) {
                // (0, 0, 1) as stored, although vertex 4 lies on a slanted triangle.
                EXPECT_EQ(g_pVertices[4].normal.x, 0.f) << what;
                EXPECT_EQ(g_pVertices[4].normal.z, 1.f) << what;
            } else {
                // Vertex 4 belongs to the triangle (1, 4, 2) alone. Its edges from vertex 1 are
                // (1, 0, 1) and (0, 1, 0), their cross product is (-1, 0, 1), so x must be
                // negative.
                EXPECT_LT(g_pVertices[4].normal.x, 0.f) << what;  // computed: the slanted triangle's
            }
            // True for the first encoding, ASCII, whose scene is copied as the reference. The
            // later encodings skip this branch and are compared with it.
            if (firstVertices.empty()) {
                firstVertices.assign(g_pVertices, g_pVertices + g_verticesCount);
                firstTriangles.assign(g_pTriangles, g_pTriangles + g_trianglesCount);
                continue;
            }
            EXPECT_TRUE(SameRecords(g_pVertices, firstVertices)) << what;
            EXPECT_TRUE(SameRecords(g_pTriangles, firstTriangles)) << what;
        }
    }
}

// A text file of the positional layout and the same model in binary (read by its properties)
// give the same scene bit for bit.
TEST_P(PlyGrammarTest, PositionalTextAndBinaryAgree) {
    const Element vertices = {"vertex", {{"float", "x", ""}, {"float", "y", ""}, {"float", "z", ""}},
                              VertexRecords({0, 1, 2}, {})};
    // The quad 0 2 3 4 with colour 1 2 3 adds two triangles to the first face's one, hence the
    // three expected below.
    const Element faces = {"face",
                           {{"int", "vertex_indices", "uchar"}, {"uchar", "red", ""}, {"uchar", "green", ""}, {"uchar", "blue", ""}},
                           {{3, 0, 1, 2, 255, 0, 0}, {4, 0, 2, 3, 4, 1, 2, 3}}};
    ASSERT_EQ(ReadPlyText(plywriter::Write({vertices, faces}, Encoding::ASCII)), "ok");
    // Copies, because the second read puts its own scene behind the same global pointers.
    const std::vector<Vertex> v(g_pVertices, g_pVertices + g_verticesCount);
    const std::vector<Triangle> t(g_pTriangles, g_pTriangles + g_trianglesCount);
    ASSERT_EQ(t.size(), 3u);
    ASSERT_EQ(ReadPlyText(plywriter::Write({vertices, faces}, Encoding::BIG_ENDIAN_BINARY)), "ok");
    // The counts must agree before the records are compared one against one.
    ASSERT_EQ(g_trianglesCount, t.size());
    EXPECT_TRUE(SameRecords(g_pVertices, v));
    EXPECT_TRUE(SameRecords(g_pTriangles, t));
}

// Little-endian files of all-triangle faces (8-bit lengths, 32-bit indices first) are stored
// straight into the scene; big-endian files of the same model go through the general path. Both
// give the same scene and the same message, also where the triangles stop: a polygon, a bad index,
// a short body, an index type the direct path does not take.
TEST_P(PlyGrammarTest, DirectTrianglePathMatchesTheGeneralPath) {
    const Element vertices = {"vertex", {{"float", "x", ""}, {"float", "y", ""}, {"float", "z", ""}},
                              VertexRecords({0, 1, 2}, {})};
    // The colours lengthen the vertex record from 12 to 15 bytes, so positions no longer lie back
    // to back.
    const Element verticesWithScalars = {"vertex",
                                         {{"float", "x", ""}, {"float", "y", ""}, {"float", "z", ""},
                                          {"uchar", "red", ""}, {"uchar", "green", ""}, {"uchar", "blue", ""}},
                                         {{0, 0, 0, 1, 2, 3}, {1, 0, 0, 4, 5, 6}, {1, 1, 0, 7, 8, 9},
                                          {0, 1, 0, 10, 11, 12}, {2, 0, 1, 13, 14, 15}}};
    // A 16-bit flags value stands between red and green. In the 18-byte triangle record red is at
    // offset 13, green at 16 and blue at 17, so colours cannot be taken as three neighbouring
    // bytes.
    const std::vector<plywriter::Property> colouredFace = {
        {"int", "vertex_indices", "uchar"}, {"uchar", "red", ""}, {"ushort", "flags", ""}, {"uchar", "green", ""},
        {"uchar", "blue", ""}};
    const struct Case {
        const char* what;
        std::vector<Element> elements;
        // The expected outcome on its own, needed because the two paths could agree on a wrong
        // one.
        bool ok;
    } cases[] = {
        {"plain triangles", {vertices, {"face", {{"int", "vertex_indices", "uchar"}}, {{3, 0, 1, 2}, {3, 1, 4, 2}}}}, true},
        {"uint indices, char lengths",
         {vertices, {"face", {{"uint", "vertex_indices", "char"}}, {{3, 0, 1, 2}, {3, 1, 4, 2}}}}, true},
        {"colours among other scalars",
         {vertices, {"face", colouredFace, {{3, 0, 1, 2, 200, 7, 100, 50}, {3, 1, 4, 2, 0, 65535, 255, 1}}}}, true},
        {"face colours win over vertex colours",
         {verticesWithScalars, {"face", colouredFace, {{3, 0, 1, 2, 200, 7, 100, 50}, {3, 1, 4, 2, 0, 1, 255, 1}}}}, true},
        {"vertex colours only",
         {verticesWithScalars, {"face", {{"int", "vertex_indices", "uchar"}}, {{3, 0, 1, 2}, {3, 1, 4, 2}}}}, true},
        {"float face colours",
         {vertices,
          {"face", {{"int", "vertex_indices", "uchar"}, {"float", "red", ""}, {"float", "green", ""}, {"float", "blue", ""}},
           {{3, 0, 1, 2, 0.5, 1, 0}, {3, 1, 4, 2, 0, 0.25, 1}}}},
         true},
        {"a quad after triangles",
         {vertices, {"face", {{"int", "vertex_indices", "uchar"}}, {{3, 0, 1, 2}, {4, 0, 1, 2, 3}, {3, 1, 4, 2}}}}, true},
        {"a face of two corners", {vertices, {"face", {{"int", "vertex_indices", "uchar"}}, {{3, 0, 1, 2}, {2, 0, 1}}}}, true},
        {"faces before vertices", {{"face", {{"int", "vertex_indices", "uchar"}}, {{3, 0, 1, 2}}}, vertices}, true},
        {"an element after the faces",
         {vertices, {"face", {{"int", "vertex_indices", "uchar"}}, {{3, 0, 1, 2}}}, {"edge", {{"int", "a", ""}}, {{1}}}}, true},
        {"no faces", {vertices, {"face", {{"int", "vertex_indices", "uchar"}}, {}}}, true},
        {"an index past the vertices",
         {vertices, {"face", {{"int", "vertex_indices", "uchar"}}, {{3, 0, 1, 2}, {3, 1, 5, 2}}}}, false},
        {"a negative index", {vertices, {"face", {{"int", "vertex_indices", "uchar"}}, {{3, 0, 1, 2}, {3, -1, 1, 2}}}}, false},
        {"a short body", {vertices, {"face", {{"int", "vertex_indices", "uchar"}}, {{3, 0, 1, 2}, {3, 1, 4}}}}, false},
    };
    for (const Case& c : cases) {
        // Comments of lengths that give both headers one length, so byte offsets compare.
        const std::string general = ReadPlyText(plywriter::Write(c.elements, Encoding::BIG_ENDIAN_BINARY, "comment be\n"));
        // Without this check a file refused by both paths for the same wrong reason would pass the
        // comparison below.
        EXPECT_EQ(general == "ok", c.ok) << c.what << ": " << general;
        const std::vector<Vertex> v(g_pVertices, g_pVertices + g_verticesCount);
        const std::vector<Triangle> t(g_pTriangles, g_pTriangles + g_trianglesCount);
        const std::string generalConsole = console;
        // "little" is three letters longer than "big", and "comment be" is three characters longer
        // than "comment", so both bodies start at the same offset. Refusals can then be compared
        // as whole messages, byte offset included.
        EXPECT_EQ(ReadPlyText(plywriter::Write(c.elements, Encoding::LITTLE_ENDIAN_BINARY, "comment\n")), general) << c.what;
        // Skipped-face notices and the like must not depend on the path taken either.
        EXPECT_EQ(console, generalConsole) << c.what;
        // For a refused file the message and console are the whole result; there is no scene to
        // compare.
        if (general != "ok") continue;
        ASSERT_EQ(g_verticesCount, v.size()) << c.what;
        ASSERT_EQ(g_trianglesCount, t.size()) << c.what;
        EXPECT_TRUE(SameRecords(g_pVertices, v)) << c.what;
        EXPECT_TRUE(SameRecords(g_pTriangles, t)) << c.what;
    }
}

TEST_P(PlyGrammarTest, BadFilesAreRejected) {
    const std::vector<plywriter::Property> xyz = {{"float", "x", ""}, {"float", "y", ""}, {"float", "z", ""}};
    // Three vertices of three 4-byte floats, 36 bytes in binary; atFace counts on that size.
    const Element threeVertices = {"vertex", xyz, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}};
    const auto binary = [&](const Element& faces) {
        return plywriter::Write({threeVertices, faces}, Encoding::LITTLE_ENDIAN_BINARY);
    };
    // Also the base of the cut files below. Its face record is the 13 bytes at the very end.
    const std::string goodBinary = binary({"face", {{"int", "vertex_indices", "uchar"}}, {{3, 0, 1, 2}}});
    // Binary failures name the byte offset of the value that is wrong: here, from the first face.
    const auto atFace = [](const std::string& file, size_t offset) {
        // 11 is the length of "end_header" with its line end and 36 the size of the vertices, so
        // offset 0 is the first byte of the face.
        return "Malformed 3D file (byte offset " + std::to_string(file.find("end_header\n") + 11 + 36 + offset) + ")";
    };
    // The length takes 4 bytes and the three indices 12, so the file ends at offset 16. That is
    // where the reader looks for a fourth index and finds nothing.
    const std::string longList = binary({"face", {{"int", "vertex_indices", "uint"}}, {{4000000000.0, 0, 1, 2}}});
    // Index 3 with three vertices is one too many. It is the third index, at 1 + 2 * 4 = 9.
    const std::string pastVertices = binary({"face", {{"int", "vertex_indices", "uchar"}}, {{3, 0, 1, 3}}});
    const std::string negative = binary({"face", {{"int", "vertex_indices", "uchar"}}, {{3, 0, -1, 2}}});
    // Float indices are not refused by their type: the 0 at offset 1 passes, and 1.5 at offset 1 +
    // 4 = 5 is the value reported.
    const std::string fractional = binary({"face", {{"float", "vertex_indices", "uchar"}}, {{3, 0, 1.5, 2}}});
    const std::string negativeLength = binary({"face", {{"int", "vertex_indices", "char"}}, {{-3}}});
    // A scalar before the list: read by the properties, not positionally.
    const std::string text = plywriter::Write(
        {threeVertices, {"face", {{"int", "id", ""}, {"int", "vertex_indices", "uchar"}}, {{7, 3, 0, 1, 2}}}}, Encoding::ASCII);
    const struct Case {
        const char* what;
        std::string text;
        std::string message;
    } cases[] = {
        {"first line not ply", "plyx\nelement vertex 0\nend_header\n", "Malformed 3D file (not a .ply file)"},
        {"a model of another format", "solid cube\nendsolid\n", "Malformed 3D file (not a .ply file)"},
        {"unknown format", "ply\nformat binary_middle_endian 1.0\nend_header\n",
         "Malformed 3D file (line 2: unknown format binary_middle_endian)"},
        {"property before any element", "ply\nformat ascii 1.0\nproperty float x\nend_header\n", "Malformed 3D file (line 3)"},
        {"unknown property type", "ply\nformat ascii 1.0\nelement vertex 1\nproperty half x\nend_header\n0\n",
         "Malformed 3D file (line 4)"},
        {"float list length", "ply\nformat ascii 1.0\nelement face 1\nproperty list float int vertex_indices\nend_header\n",
         "Malformed 3D file (line 4)"},
        {"vertices without z", "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\n"
                               "property float nx\nproperty float ny\nproperty float nz\nend_header\n0 0 0 0 1\n",
         "Malformed 3D file (line 3: vertices without x, y, z)"},
        // Counts the body cannot hold are refused before anything is allocated.
        {"binary body shorter than its vertices", goodBinary.substr(0, goodBinary.find("end_header") + 11 + 30),
         "Malformed 3D file (line 3: 3 vertex records need more than the 30 bytes after the header)"},
        {"binary cut inside a face", goodBinary.substr(0, goodBinary.size() - 2), atFace(goodBinary, 9)},
        {"binary list longer than the file", longList, atFace(longList, 16)},
        {"binary index past the vertices", pastVertices, atFace(pastVertices, 9)},
        {"binary negative index", negative, atFace(negative, 5)},
        {"binary fractional index", fractional, atFace(fractional, 5)},
        {"binary negative list length", negativeLength, atFace(negativeLength, 0)},
        {"text uchar out of range",
         plywriter::Write({{"vertex", {{"float", "x", ""}, {"float", "y", ""}, {"float", "z", ""}, {"uchar", "red", ""},
                                       {"uchar", "green", ""}}, {{0, 0, 0, 256, 0}}}}, Encoding::ASCII),
         "Malformed 3D file (line 10)"},
        {"text record cut short", text.substr(0, text.size() - 3) + "\n", "Malformed 3D file (ends at line 14)"},
        {"text word for a number", text.substr(0, text.size() - 2) + "x\n", "Malformed 3D file (line 14)"},
    };
    // The unaltered base files must be readable, so that the refusals below come from the cuts and
    // changed values.
    ASSERT_EQ(ReadPlyText(text), "ok");
    ASSERT_EQ(ReadPlyText(goodBinary), "ok");
    for (const Case& c : cases) EXPECT_EQ(ReadPlyText(c.text), c.message) << c.what;
}

// Runs each test above twice, with the fixture's parameter at 1 and at 4.
INSTANTIATE_TEST_SUITE_P(Threads, PlyGrammarTest, ::testing::Values(1u, 4u));

}  // namespace
