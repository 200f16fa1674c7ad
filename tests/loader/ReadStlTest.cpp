// The .stl reader: binary and text files of one model, welding, and the files it refuses.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "LoaderTestUtil.h"
#include "StlWriter.h"

using loadertest::WriteFile;
using stlwriter::BinaryStl;
using stlwriter::Facet;
using stlwriter::TextStl;

namespace {

// Two triangles sharing the edge (1,0,0)-(0,1,0), one corner written as -0.
const std::vector<Facet> SQUARE = {
    {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}},
    {{{1, 0, 0}, {1, 1, 0}, {-0.f, 1, 0}}},
};

// Fixture for the reader's tests. A test writes a file, reads it, checks the returned string ("ok"
// or the full error message), and then looks at the scene left in g_pVertices and g_pTriangles
// with their counts. Those globals are shared between reads, so a test comparing two reads must
// copy the first result before starting the second.
class StlTest : public loadertest::LoaderTest {
protected:
    // Puts content in a file called name and hands its path to ReadStl through Read. The result is
    // "ok" or the message of a refused file; the scene itself comes back through the globals, not
    // through this return value.
    std::string ReadStlText(const std::string& content, const char* name = "model.stl") {
        const std::string result = Read(ReadStl, WriteFile(name, content));
        return result;
    }
};

// The trailing bytes in the binary cases stay below the 50 of one facet record (7, 2 and 49), so
// they count as padding. BadFilesAreRejected has the other side of that limit, with exactly 50. A
// header starting with "solid" must not by itself make a file text.
TEST_F(StlTest, EveryEncodingGivesTheWeldedSquare) {
    const struct Case {
        const char* what;
        std::string file;
    } cases[] = {
        {"binary", BinaryStl(SQUARE)},
        {"binary whose header starts with solid", BinaryStl(SQUARE, "solid exported by a tool")},
        {"binary with padding after the records", BinaryStl(SQUARE) + std::string(7, '\0')},
        {"binary whose header starts with solid, a line end after the records", BinaryStl(SQUARE, "solid x") + "\r\n"},
        {"binary whose header starts with solid, 49 bytes after the records", BinaryStl(SQUARE, "solid x") + std::string(49, ' ')},
        {"text", TextStl(SQUARE)},
        {"text after a UTF-8 byte-order mark", "\xEF\xBB\xBF" + TextStl(SQUARE)},
        {"text of a solid named in UTF-8", "solid fa\xC3\xA7" "ade \xE2\x9C\x93" + TextStl(SQUARE).substr(12)},
        {"text in capitals with CR LF", TextStl(SQUARE, true, "\r\n")},
        {"text of two solids", TextStl({SQUARE[0]}) + TextStl({SQUARE[1]})},
    };
    // The ASSERT checks end the whole test at the first bad encoding, because the element checks
    // below index the arrays and need the counts to be right first.
    for (const Case& c : cases) {
        ASSERT_EQ(ReadStlText(c.file), "ok") << c.what;
        // Four vertices in order of first appearance; -0 welds with +0.
        ASSERT_EQ(g_verticesCount, 4u) << c.what;
        ASSERT_EQ(g_trianglesCount, 2u) << c.what;
        // These comparisons are by value, so they hold for a zero of either sign. The corner
        // written as -0 is visible only through the count: without welding it to +0 there would be
        // five vertices.
        const float expected[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
        for (int v = 0; v < 4; ++v) {
            EXPECT_EQ(g_pVertices[v].position.x, expected[v][0]) << c.what;
            EXPECT_EQ(g_pVertices[v].position.y, expected[v][1]) << c.what;
            EXPECT_EQ(g_pVertices[v].position.z, expected[v][2]) << c.what;
            EXPECT_EQ(g_pVertices[v].normal.z, 1.f) << c.what;  // computed over the welded mesh
            EXPECT_EQ(g_pVertices[v].ambientFactor, 60.f);
        }
        // The second facet lists (1,0,0), (1,1,0), (-0,1,0). The first and last were already seen
        // as vertices 1 and 2, and (1,1,0) is new and becomes 3, hence {1, 3, 2} with the winding
        // of the file kept.
        const unsigned corners[2][3] = {{0, 1, 2}, {1, 3, 2}};
        for (int t = 0; t < 2; ++t) {
            EXPECT_EQ(g_pTriangles[t].idx1, corners[t][0]) << c.what;
            EXPECT_EQ(g_pTriangles[t].idx2, corners[t][1]) << c.what;
            EXPECT_EQ(g_pTriangles[t].idx3, corners[t][2]) << c.what;
            // SQUARE gives nothing but corners, so colour and twoSided are values the reader fills
            // in on its own, the same for binary and text.
            EXPECT_EQ(g_pTriangles[t].color.r, 255.f);
            EXPECT_EQ(g_pTriangles[t].color.b, 255.f);
            EXPECT_EQ(g_pTriangles[t].twoSided, 0);
        }
    }
}

// A binary grid of quads (corners shared a row apart and within a quad, signed zeros, a NaN
// corner, a facet of one point) welds on four threads exactly as on one: the same vertices in the
// same order, the same triangles and normals.
TEST_F(StlTest, BinaryWeldIsTheSameOnOneThreadAndOnMany) {
    // 30 rows of 40 quads at two facets each make 2400 facets, and the two odd ones added below
    // bring it to 2402.
    std::vector<Facet> facets;
    for (int j = 0; j < 30; ++j)
        for (int i = 0; i < 40; ++i) {
            // The height depends on u and v alone, so a grid point reached from neighbouring quads
            // gets identical coordinates and can weld. For example, (1, 0) gives 7 % 5 = 2 and a
            // height of 0.25.
            const auto at = [](int u, int v, float* p) {
                p[0] = (float)u;
                p[1] = (float)v;
                p[2] = (float)((u * 7 + v * 3) % 5) * 0.125f;
            };
            Facet a, b;
            at(i, j, a.corners[0]), at(i + 1, j, a.corners[1]), at(i + 1, j + 1, a.corners[2]);
            at(i, j, b.corners[0]), at(i + 1, j + 1, b.corners[1]), at(i, j + 1, b.corners[2]);
            // Walks the nine floats of the three corners as one run. Only facet b of quads with an
            // odd i + j is changed, so both signs of zero occur at shared points.
            for (float* p = &b.corners[0][0]; p < &b.corners[0][0] + 9; ++p)
                if (*p == 0.f && (i + j) % 2) *p = -0.f;  // welds with the +0 of the other facets
            facets.push_back(a);
            facets.push_back(b);
        }
    // Both NaN corners must end up as one vertex, which a plain float comparison would not give,
    // as NaN is unequal to itself. (1, 0, 0) is a new point too: the grid has height 0.25 there.
    facets.push_back({{{NAN, 0, 0}, {1, 0, 0}, {NAN, 0, 0}}});
    facets.push_back({{{5, 5, 5}, {5, 5, 5}, {5, 5, 5}}});
    const std::string path = WriteFile("grid.stl", BinaryStl(facets));
    UseThreads(1);
    ASSERT_EQ(Read(ReadStl, path), "ok");
    // Copies, because the second read refills the globals. The one-thread result is the reference
    // for the four-thread one.
    const std::vector<Vertex> vertices(g_pVertices, g_pVertices + g_verticesCount);
    const std::vector<Triangle> triangles(g_pTriangles, g_pTriangles + g_trianglesCount);
    EXPECT_EQ(vertices.size(), 31u * 41u + 3u);  // the grid's points, NaN, (1, 0, 0) and (5, 5, 5)
    UseThreads(4);
    ASSERT_EQ(Read(ReadStl, path), "ok");
    // Sizes come first: the record comparison gets a bare pointer and relies on the vector's
    // length.
    ASSERT_EQ(g_verticesCount, vertices.size());
    ASSERT_EQ(g_trianglesCount, triangles.size());
    EXPECT_TRUE(loadertest::SameRecords(g_pVertices, vertices));
    EXPECT_TRUE(loadertest::SameRecords(g_pTriangles, triangles));
}

// A facet of n corners gives n - 2 triangles around its first corner: 0, 1, 2, 3 becomes (0, 1, 2)
// and (0, 2, 3). The second facet has a single corner, so it adds no triangle, only the warning.
TEST_F(StlTest, TextFacetsOfMoreCornersAreFans) {
    const std::string quad = "solid q\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 1 1 0\n"
                             "vertex 0 1 0\nendloop\nendfacet\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nendloop\n"
                             "endfacet\nendsolid q\n";
    ASSERT_EQ(ReadStlText(quad), "ok");
    ASSERT_EQ(g_trianglesCount, 2u);
    EXPECT_EQ(g_pTriangles[1].idx1, 0u);
    EXPECT_EQ(g_pTriangles[1].idx2, 2u);
    EXPECT_EQ(g_pTriangles[1].idx3, 3u);
    EXPECT_NE(warnings.find("Skipped 1 faces with fewer than three corners"), std::string::npos);
}

// Facets as exporters write them, between facets of other shapes and spellings: corners keep the
// file's order, vertices their order of first appearance (also those of skipped facets).
TEST_F(StlTest, TextFacetsOfMixedShapesKeepTheirOrder) {
    // The shapes in turn: plain, one corner, tabs with four corners, capitals, a blank line inside
    // the loop, plain again, and a second solid that ends without a line end or endsolid.
    const std::string file =
        "solid mixed\n"
        "facet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\n"
        "facet normal 0 0 1\nouter loop\nvertex 5 5 5\nendloop\nendfacet\n"
        "\tfacet\tnormal 0 0 1\n\touter loop\n\tvertex 1 0 0\n\tvertex 2 0 0\n\tvertex 2 1 0\n"
        "\tvertex 0 1 0\n\tendloop\n\tendfacet\n"
        "FACET NORMAL 0 0 1\nOUTER LOOP\nVERTEX 2 0 0\nVERTEX 3 0 0\nVERTEX 2 1 0\nENDLOOP\nENDFACET\n"
        "facet normal 0 0 1\nouter loop\n\nvertex 3 0 0\nvertex 3 1 0\nvertex 2 1 0\nendloop\nendfacet\n"
        "facet normal 0 0 1\nouter loop\nvertex 0 1 0\nvertex 2 1 0\nvertex 1 2 0\nendloop\nendfacet\n"
        "endsolid mixed\n"
        "solid second\nfacet normal 0 0 1\nouter loop\nvertex 9 9 9\nvertex 1 0 0\nvertex 3 1 0\nendloop\nendfacet";
    ASSERT_EQ(ReadStlText(file), "ok");
    // (5,5,5) keeps index 3 although its facet is skipped and no triangle uses it. Dropping it
    // would shift the later indices.
    const float positions[][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}, {2, 0, 0},
                                  {2, 1, 0}, {3, 0, 0}, {3, 1, 0}, {1, 2, 0}, {9, 9, 9}};
    ASSERT_EQ(g_verticesCount, 10u);
    for (unsigned v = 0; v < 10; ++v) {
        EXPECT_EQ(g_pVertices[v].position.x, positions[v][0]) << v;
        EXPECT_EQ(g_pVertices[v].position.y, positions[v][1]) << v;
        EXPECT_EQ(g_pVertices[v].position.z, positions[v][2]) << v;
    }
    // The four-cornered facet gives the second and third entries, {1, 4, 5} and {1, 5, 2}. The
    // skipped facet has no entry, so seven facets still give seven triangles.
    const unsigned corners[][3] = {{0, 1, 2}, {1, 4, 5}, {1, 5, 2}, {4, 6, 5}, {6, 7, 5}, {2, 5, 8}, {9, 1, 7}};
    ASSERT_EQ(g_trianglesCount, 7u);
    for (unsigned t = 0; t < 7; ++t) {
        EXPECT_EQ(g_pTriangles[t].idx1, corners[t][0]) << t;
        EXPECT_EQ(g_pTriangles[t].idx2, corners[t][1]) << t;
        EXPECT_EQ(g_pTriangles[t].idx3, corners[t][2]) << t;
    }
    EXPECT_NE(warnings.find("Skipped 1 faces with fewer than three corners"), std::string::npos);
}

// Coordinates spelled as printf's %e writes them, across several blocks of corners, with shared
// corners, zeros of both signs and a few lines spaced otherwise: the same scene, bit for bit, as
// the binary file of the floats those spellings name.
TEST_F(StlTest, TextInExponentSpellingReadsAsBinary) {
    // Equal a and b give equal floats, which lets neighbouring facets share corners. Row b = 0 has
    // y = -0, since 0 times a negative number is -0. Where a * b is a multiple of 7, z is a zero
    // whose sign follows the parity of a + b.
    const auto point = [](int a, int b, float* p) {
        p[0] = (float)a * 0.37f - 3.f;
        p[1] = (float)b * -1.9e-3f;
        p[2] = (a * b) % 7 ? 5e4f / (float)(a + b + 1) : (a + b) % 2 ? -0.f : 0.f;
    };
    // 700 facets have 2100 corners, at 40 facets to a row.
    std::vector<Facet> facets(700);
    for (int i = 0; i < 700; ++i) {
        point(i % 40, i / 40, facets[i].corners[0]);
        point(i % 40 + 1, i / 40, facets[i].corners[1]);
        point(i % 40, i / 40 + 1, facets[i].corners[2]);
    }
    std::string text = TextStl(facets, false, "\n", "%.6e");
    // Facets here and there spelt otherwise than the rest, which the reader then reads another way.
    const struct {
        std::string from, to;
    } edits[] = {
        {"vertex -", "vertex  -"},  // a double space before a number
        {"    outer loop\n", "   outer loop\n"},
        {"      vertex", "\tvertex"},
        {"endloop\n", "endloop \n"},
        {"  endfacet\n", "  endfacet\n\n"},
        {"facet normal 0 0 1", "facet normal 0.000000e+00 -0.000000e+00 1.000000e+00 and words up to 64 bytes"},
        {"vertex 1", "VERTEX 1"},
    };
    // Each edit begins its search 301 bytes later than the previous one, then moves at least 1700
    // bytes past its last replacement. That scatters the odd spellings and leaves long runs of
    // ordinary facets between them. The jump also keeps a replacement from being matched again.
    size_t first = 0;
    for (const auto& e : edits)
        for (size_t at = first += 301; (at = text.find(e.from, at + 1700)) != std::string::npos;) text.replace(at, e.from.size(), e.to);
    // Six decimals do not preserve every float, so the binary file must hold the values the text
    // names, not the computed ones. At a = b = 1, z is 16666.666015625, printed as 1.666667e+04,
    // which reads back as 16666.669921875.
    std::vector<Facet> named = facets;
    for (Facet& f : named)
        for (auto& c : f.corners)
            for (float& v : c) {
                char number[32];
                snprintf(number, sizeof number, "%.6e", v);
                v = strtof(number, nullptr);
            }
    ASSERT_EQ(ReadStlText(BinaryStl(named)), "ok");
    const std::vector<Vertex> vertices(g_pVertices, g_pVertices + g_verticesCount);
    const std::vector<Triangle> triangles(g_pTriangles, g_pTriangles + g_trianglesCount);
    ASSERT_EQ(ReadStlText(text), "ok");
    ASSERT_EQ(g_verticesCount, vertices.size());
    ASSERT_EQ(g_trianglesCount, triangles.size());
    // a runs over 0 .. 40 and b over 0 .. 18, so there are at most 41 * 19 = 779 distinct points
    // against 2100 corners.
    EXPECT_LT(g_verticesCount, 900u);  // shared corners welded
    EXPECT_TRUE(loadertest::SameRecords(g_pVertices, vertices));
    EXPECT_TRUE(loadertest::SameRecords(g_pTriangles, triangles));
}

TEST_F(StlTest, BadFilesAreRejected) {
    std::string wrongCount = BinaryStl(SQUARE);
    // The triangle count follows the 80-byte header, low byte first, so byte 80 alone changes it
    // from 2 to 3. The size needed is 84 + 50 * count: 234 bytes, where the file has 184.
    wrongCount[80] = 3;
    // Three records under a count of one, with and without "solid" at the start of the header.
    const std::vector<Facet> three = {SQUARE[0], SQUARE[1], SQUARE[0]};
    std::string countBelowRecords = BinaryStl(three, "solid exported by a tool"), countBelowRecordsPlain = BinaryStl(three);
    // The opposite mismatch: the file holds 84 + 3 * 50 = 234 bytes, while a count of one accounts
    // for 134.
    countBelowRecords[80] = countBelowRecordsPlain[80] = 1;
    const std::string text = TextStl(SQUARE);
    // Six facets as printf's %e writes them; the third spelt wrongly in one place, after the
    // reader has taken the first two the quick way.
    std::vector<Facet> six;
    for (int i = 0; i < 3; ++i) six.insert(six.end(), SQUARE.begin(), SQUARE.end());
    const std::string printed = TextStl(six, false, "\n", "%.6e");
    // Position of the n-th occurrence in printed, counting from 1. The text must occur at least n
    // times, or the search yields no usable position.
    const auto nthAt = [&](const std::string& what, int n) {
        size_t at = printed.find(what);
        for (int i = 1; i < n; ++i) at = printed.find(what, at + 1);
        return at;
    };
    // Edits a copy, so printed stays intact and a case differs from it in one place only.
    const auto nth = [&](const std::string& from, int n, const std::string& to) {
        return std::string(printed).replace(nthAt(from, n), from.size(), to);
    };
    const auto third = [&](const std::string& from, const std::string& to) { return nth(from, 3, to); };
    // The 13 characters are the space and the 12 of "0.000000e+00", the z of the third facet's
    // last vertex. Two numbers remain on that line.
    const std::string lastNumberLost = std::string(printed).erase(nthAt("\n    endloop", 3) - 13, 13);
    const struct Case {
        const char* what;
        std::string file;
        std::string message;
    } cases[] = {
        {"binary count beyond the file", wrongCount, "Malformed 3D file (binary .stl of 3 triangles needs 234 bytes, the file has 184)"},
        {"binary cut short", BinaryStl(SQUARE).substr(0, 150), "Malformed 3D file (binary .stl of 2 triangles needs 184 bytes, the file has 150)"},
        {"binary cut short, header starting with solid", BinaryStl(SQUARE, "solid x").substr(0, 150),
         "Malformed 3D file (binary .stl of 2 triangles needs 184 bytes, the file has 150)"},
        {"binary count below its records, header starting with solid", countBelowRecords,
         "Malformed 3D file (binary .stl of 1 triangles needs 134 bytes, the file has 234: records beyond its count)"},
        {"binary count below its records", countBelowRecordsPlain,
         "Malformed 3D file (binary .stl of 1 triangles needs 134 bytes, the file has 234: records beyond its count)"},
        {"binary a whole record after the counted ones", BinaryStl(SQUARE, "solid x") + std::string(50, '\0'),
         "Malformed 3D file (binary .stl of 2 triangles needs 184 bytes, the file has 234: records beyond its count)"},
        {"shorter than a binary header", "hello", "Malformed 3D file (5 bytes: too short for a binary .stl)"},
        {"text vertex of two numbers", "solid x\nfacet normal 0 0 1\nouter loop\nvertex 0 0\n", "Malformed 3D file (line 4)"},
        {"text vertex outside a facet", "solid x\nvertex 0 0 0\n", "Malformed 3D file (line 2)"},
        {"text unknown line", "solid x\nfacet normal 0 0 1\nbend\n", "Malformed 3D file (line 3)"},
        {"text line after plain facets", text + "bend\n", "Malformed 3D file (line 17)"},
        {"text vertex of two numbers among plain facets", text.substr(0, text.find("vertex 1 0 0", text.find("vertex 0 1 0"))) + "vertex 1 0\n",
         "Malformed 3D file (line 11)"},
        {"text vertex with a fourth number", text.substr(0, text.find("vertex")) + "vertex 1 2 3 4\n", "Malformed 3D file (line 4)"},
        {"text facet never closed", text.substr(0, text.find("endfacet")), "Malformed 3D file (facet of line 2 has no endfacet)"},
        {"printed facet line misspelt", third("facet normal", "facets normal"), "Malformed 3D file (line 16)"},
        {"printed outer line misspelt", third("outer loop", "outre loop"), "Malformed 3D file (line 17)"},
        {"printed vertex misspelt", nth("vertex", 8, "vertez"), "Malformed 3D file (line 19)"},
        {"printed vertex of two numbers", lastNumberLost, "Malformed 3D file (line 20)"},
        {"printed endloop misspelt", third("endloop", "endlop"), "Malformed 3D file (line 21)"},
        {"printed endfacet misspelt", third("endfacet", "endfacex"), "Malformed 3D file (line 22)"},
    };
    // EXPECT rather than ASSERT, so one wrong message does not hide the results of the cases after
    // it.
    for (const Case& c : cases) EXPECT_EQ(ReadStlText(c.file), c.message) << c.what;
}

TEST_F(StlTest, ExtensionInAnyCase) {
    // Goes through Load, which is given only the path, instead of naming ReadStl. The contents are
    // the same for the three names, so only the case of the extension varies.
    for (const char* name : {"cube.stl", "cube.STL", "cube.Stl"}) EXPECT_EQ(Load(WriteFile(name, BinaryStl(SQUARE))), "ok") << name;
}

}  // namespace
