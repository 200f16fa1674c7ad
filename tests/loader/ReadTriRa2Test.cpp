// The .tri reader (three variants) and the .ra2 reader.
#include <cmath>
#include <cstring>

#include "LoaderFixtures.h"
#include "LoaderTestUtil.h"

using fixtures::Bytes;
using loadertest::LoaderTest;
using loadertest::SameRecords;
using loadertest::WriteFile;

namespace {

// Builds small .tri and .ra2 files in memory, writes them to disk and runs the readers on them. A
// read comes back as a string, "ok" or the reader's message, while the geometry lands in global
// arrays that the tests look at only after an "ok". A second read replaces those arrays, so tests
// that compare two reads copy the first result. The .tri variants differ by their first word: BEEF
// adds a colour to each triangle, C0DE adds that and a normal to each vertex, and a file with
// neither starts at its vertex count.
constexpr uint32_t BEEF = 0xDEADBEEF, C0DE = 0xDEADC0DE;

class TriTest : public LoaderTest {
protected:
    std::string ReadTriBytes(const std::string& bytes) { return Read(ReadTri, WriteFile("model.tri", bytes)); }
};

// Two objects; the second object's triangle uses a vertex of the first (indices are absolute).
std::string TwoObjects(uint32_t magic, uint32_t secondIndex) {
    // With BEEF the first object takes 4 + 4 + 36 + 4 + 24 = 72 bytes and the second 4 + 12 + 4 +
    // 24 = 44, so 116 in all. The cuts and byte offsets in the tests below depend on this layout.
    Bytes b;
    if (magic) b.U32(magic);
    const bool normals = magic == C0DE, colours = magic != 0;
    b.U32(3);
    const float corners[3][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    for (const auto& c : corners) {
        b.Floats({c[0], c[1], c[2]});
        // Points against the +z that the corner order gives, so a stored normal can be told from a
        // computed one.
        if (normals) b.Floats({0.f, 0.f, -1.f});
    }
    b.U32(1).Words({0, 1, 2});
    if (colours) b.Floats({1.f, 0.5f, 0.f});
    b.U32(1).Floats({0, 0, 1});
    if (normals) b.Floats({0.f, 1.f, 0.f});
    b.U32(1).Words({secondIndex, 3, 1});
    if (colours) b.Floats({0.f, 0.f, 1.f});
    return b.data;
}

TEST_F(TriTest, VariantsGiveVerticesTrianglesAndColours) {
    for (uint32_t magic : {0u, BEEF, C0DE}) {
        SCOPED_TRACE(magic);
        ASSERT_EQ(ReadTriBytes(TwoObjects(magic, 0)), "ok");
        ASSERT_EQ(g_verticesCount, 4u);
        ASSERT_EQ(g_trianglesCount, 2u);
        EXPECT_EQ(g_pVertices[3].position.z, 1.f);
        EXPECT_EQ(g_pVertices[2].ambientFactor, 60.f);
        const Triangle& first = g_pTriangles[0];
        const Triangle& second = g_pTriangles[1];
        // Still 0, not 3: the reader must not add the first object's three vertices to the second
        // object's indices.
        EXPECT_EQ(second.idx1, 0u);
        EXPECT_EQ(second.idx2, 3u);
        EXPECT_EQ(second.idx3, 1u);
        if (magic) {  // colours on a 0..1 scale become 0..255
            EXPECT_EQ(first.color.r, 255.f);
            // 0.5 * 255 is kept as a fraction, not rounded to a whole step.
            EXPECT_EQ(first.color.g, 127.5f);
            EXPECT_EQ(first.color.b, 0.f);
            EXPECT_EQ(second.color.b, 255.f);
            EXPECT_EQ(second.color.r, 0.f);
        } else {
            EXPECT_EQ(first.color.r, 255.f);
            EXPECT_EQ(first.color.g, 255.f);
            EXPECT_EQ(first.color.b, 255.f);
        }
        EXPECT_EQ(first.twoSided, 0);
        EXPECT_NEAR(first.center.x, 1.f / 3, 1e-7);
        EXPECT_EQ(first.bottom.y, EMPTY_BOX_LIMIT);
        if (magic == C0DE) {  // stored normals, as they are
            // Computing would give this vertex a normal leaning to +z and +y, so -1 can only come
            // from the file.
            EXPECT_EQ(g_pVertices[0].normal.z, -1.f);
            EXPECT_EQ(g_pVertices[3].normal.y, 1.f);
        } else {  // computed: vertex 2 belongs to the first triangle only, facing +z
            EXPECT_NEAR(g_pVertices[2].normal.z, 1.f, 1e-6);
        }
    }
}

TEST_F(TriTest, NoMagicReadsLikeWhiteColours) {
    ASSERT_EQ(ReadTriBytes(fixtures::TetrahedronTri(0)), "ok");
    const std::vector<Vertex> plain(g_pVertices, g_pVertices + g_verticesCount);
    const std::vector<Triangle> plainTriangles(g_pTriangles, g_pTriangles + g_trianglesCount);
    // The same file with 0xDEADBEEF and white colours.
    Bytes white;
    // Takes over the vertex count, four 12-byte vertices and the triangle count; the triangles are
    // written again below because each now needs a colour after its indices. They must keep the
    // fixture's order, as records are compared one by one.
    white.U32(BEEF).Append(fixtures::TetrahedronTri(0).substr(0, 4 + 4 * 12 + 4));
    const uint32_t faces[4][3] = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
    for (const auto& f : faces) white.Words({f[0], f[1], f[2]}).Floats({1, 1, 1});
    ASSERT_EQ(ReadTriBytes(white.data), "ok");
    // SameRecords is handed a bare pointer, so the count has to match before the triangles are
    // compared.
    ASSERT_EQ(g_trianglesCount, plainTriangles.size());
    EXPECT_TRUE(SameRecords(g_pVertices, plain));
    EXPECT_TRUE(SameRecords(g_pTriangles, plainTriangles));
}

TEST_F(TriTest, BadFilesAreRejected) {
    // Cut points in these 116 bytes: 4 + 4 + 20 ends 8 bytes into the second vertex, 4 + 4 + 36
    // ends right before the triangle count, and size - 2 ends inside the last colour.
    const std::string good = TwoObjects(BEEF, 0);
    struct Case {
        const char* what;
        // An index must be below the number of vertices read so far, its own object's included:
        // with 3 + 1 vertices, 3 is the last valid one and 4 fails. An empty object is two zero
        // counts, 8 bytes, so 8 << 16 zeros make 65536 of them. Such a run is reported even when a
        // bad index comes before it.
        std::string bytes;
        const char* message;
    } cases[] = {
        {"index equal to the running vertex total", TwoObjects(BEEF, 4), "Malformed 3D file (idx1)"},
        {"second corner out of range", Bytes().U32(3).Floats({0, 0, 0, 1, 0, 0, 0, 1, 0}).U32(1).Words({0, 3, 1}).data,
         "Malformed 3D file (idx2)"},
        {"third corner out of range", Bytes().U32(3).Floats({0, 0, 0, 1, 0, 0, 0, 1, 0}).U32(1).Words({0, 1, 9}).data,
         "Malformed 3D file (idx3)"},
        {"index of a later object", Bytes().U32(1).Floats({0, 0, 0}).U32(1).Words({0, 0, 1}).U32(1).Floats({1, 1, 1}).U32(0).data,
         "Malformed 3D file (idx3)"},
        {"ends inside a vertex record", good.substr(0, 4 + 4 + 20), "Malformed 3D file"},
        {"ends inside a triangle record", good.substr(0, good.size() - 2), "Malformed 3D file"},
        {"ends before a triangle count", good.substr(0, 4 + 4 + 36), "Malformed 3D file"},
        {"vertex count the file cannot hold", Bytes().U32(0xFFFFFFFFu).Floats({0, 0, 0}).data, "Malformed 3D file"},
        {"triangle count the file cannot hold", Bytes().U32(0).U32(0x40000000u).data, "Malformed 3D file"},
        // Two faults: the first in file order is reported.
        {"bad index, then a cut object", TwoObjects(0, 0).substr(0, 4 + 36 + 4).append(Bytes().Words({7, 1, 2}).U32(2).Floats({1}).data),
         "Malformed 3D file (idx1)"},
        {"bad index before the cut in the same object",
         Bytes().U32(3).Floats({0, 0, 0, 1, 0, 0, 0, 1, 0}).U32(5).Words({0, 1, 2, 0, 8, 2}).Words({0}).data,
         "Malformed 3D file (idx2)"},
        {"cut object, then nothing more", Bytes().U32(3).Floats({0, 0, 0, 1, 0, 0, 0, 1, 0}).U32(2).Words({0, 1, 2, 0}).data,
         "Malformed 3D file"},
        // 65536 empty objects in a row are zeros, not a model; the run is refused before a bad index.
        {"a run of empty objects", std::string(8 << 16, '\0'), "Malformed 3D file (65536 empty objects in a row from byte 0)"},
        {"a run after an object", TwoObjects(BEEF, 0) + std::string(8 << 16, '\0'),
         "Malformed 3D file (65536 empty objects in a row from byte 116)"},
        {"a run after a bad index", TwoObjects(BEEF, 4) + std::string(8 << 16, '\0'),
         "Malformed 3D file (65536 empty objects in a row from byte 116)"},
    };
    for (const Case& c : cases) EXPECT_EQ(ReadTriBytes(c.bytes), c.message) << c.what;
}

TEST_F(TriTest, EndsAfterAWholeObjectOrAPartialCount) {
    struct Case {
        const char* what;
        // A file may end after a whole object, here at byte 72 of 116, or with one to three bytes
        // where the next vertex count would start. The limit on empty objects counts only
        // consecutive ones, so 65535 pass, and an object with content between two such runs starts
        // the count again.
        std::string bytes;
        unsigned vertices, triangles;
    } cases[] = {
        {"two whole objects", TwoObjects(BEEF, 0), 4, 2},
        {"one object of the two", TwoObjects(BEEF, 0).substr(0, 4 + 4 + 36 + 4 + 24), 3, 1},
        {"a cut vertex count after an object", TwoObjects(0, 0).substr(0, 4 + 36 + 4 + 12) + "\x01\x02", 3, 1},
        {"empty file", "", 0, 0},
        {"magic only", Bytes().U32(C0DE).data, 0, 0},
        {"three bytes", "abc", 0, 0},
        // Fewer empty objects in a row, or runs broken by an object, are allowed.
        {"65535 empty objects", std::string(8 * 65535, '\0'), 0, 0},
        {"two runs of empty objects", std::string(8 * 65535, '\0') + TwoObjects(0, 0) + std::string(8 * 65535, '\0'), 4, 2},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(ReadTriBytes(c.bytes), "ok") << c.what;
        EXPECT_EQ(g_verticesCount, c.vertices) << c.what;
        EXPECT_EQ(g_trianglesCount, c.triangles) << c.what;
    }
}

TEST_F(TriTest, MissingFile) {
    // The name holds printf conversions, which must come back unchanged: the message may not use
    // the path as a format.
    const std::string path = loadertest::TempDir() + "/100%s%d.tri";
    EXPECT_EQ(Read(ReadTri, path), "File '" + path + "' not found!\n");
}

class Ra2Test : public LoaderTest {};

TEST_F(Ra2Test, CornersAreRemappedAndTheTailIgnored) {
    // 100 bytes: two triangles, six vertices; the last 28 bytes are ignored.
    const std::string bytes = fixtures::TwoTrianglesRa2() + std::string(28, '\x7f');
    // There is no header: a triangle is three 12-byte corners, 36 bytes, so 100 bytes give 100 /
    // 36 = 2 triangles with 28 left over.
    ASSERT_EQ(Read(ReadRa2, WriteFile("soup.ra2", bytes)), "ok");
    ASSERT_EQ(g_verticesCount, 6u);
    ASSERT_EQ(g_trianglesCount, 2u);
    // Stored (s0, s1, s2) = (1, 0, 0) is the position (s2, s0, s1) = (0, 1, 0).
    EXPECT_EQ(g_pVertices[1].position.x, 0.f);
    EXPECT_EQ(g_pVertices[1].position.y, 1.f);
    EXPECT_EQ(g_pVertices[1].position.z, 0.f);
    EXPECT_EQ(g_pVertices[5].ambientFactor, 60.f);
    const Triangle& t = g_pTriangles[1];
    // Corners are not shared, so triangle 1 takes vertices 3 to 5.
    EXPECT_EQ(t.idx1, 3u);
    EXPECT_EQ(t.idx2, 4u);
    EXPECT_EQ(t.idx3, 5u);
    EXPECT_EQ(t.color.r, 255.f);
    EXPECT_EQ(t.color.b, 255.f);
    EXPECT_EQ(t.twoSided, 0);
}

TEST_F(Ra2Test, Ra2VariableReversesTheWinding) {
    const std::string path = WriteFile("wind.ra2", fixtures::TwoTrianglesRa2());
    ASSERT_EQ(Read(ReadRa2, path), "ok");
    const Vector3 plain = g_pVertices[0].normal;
    // Set only after the first read, which gives the normal winding to compare with.
    setenv("RA2", "", 1);  // any value, even empty
    ASSERT_EQ(Read(ReadRa2, path), "ok");
    // Corners two and three trade places: (0, 1, 2) becomes (0, 2, 1).
    EXPECT_EQ(g_pTriangles[0].idx2, 2u);
    EXPECT_EQ(g_pTriangles[0].idx3, 1u);
    const Vector3 reversed = g_pVertices[0].normal;
    EXPECT_NEAR(plain.x, -reversed.x, 1e-6);
    EXPECT_NEAR(plain.y, -reversed.y, 1e-6);
    EXPECT_NEAR(plain.z, -reversed.z, 1e-6);
    // Without this, two zero normals would pass the three comparisons above.
    EXPECT_NEAR(plain.length(), 1.f, 1e-6);
}

TEST_F(Ra2Test, ShortAndMissingFiles) {
    // One byte short of a triangle: an empty model, not an error.
    ASSERT_EQ(Read(ReadRa2, WriteFile("short.ra2", std::string(35, '\0'))), "ok");
    EXPECT_EQ(g_trianglesCount, 0u);
    const std::string path = loadertest::TempDir() + "/50%%off.ra2";
    EXPECT_EQ(Read(ReadRa2, path), "File '" + path + "' not found!");
}

}  // namespace
