// The .obj reader: corner forms, relative indices, normals, colours, materials and bad files.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "LoaderTestUtil.h"

using loadertest::ExpectedTriangle;
using loadertest::ExpectTriangles;
using loadertest::SameRecords;
using loadertest::WriteFile;

namespace {

// Adds one helper to the shared loader fixture. The tests below read the loaded scene from the g_
// globals and the messages from the fixture's own members, so each check refers to the latest read
// only.
class ObjTest : public loadertest::LoaderTest {
protected:
    // Goes through a real file, because ReadObj takes a path. The return value is "ok" or the full
    // refusal message. A test that loads material libraries passes a name with a directory, since
    // libraries are looked up beside the model.
    std::string ReadObjText(const std::string& text, const std::string& name = "model.obj") {
        const std::string result = Read(ReadObj, WriteFile(name, text));
        return result;
    }
};

const std::string SQUARE = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n";
// One colour channel of a white face, which is what a face gets when neither its vertices nor a
// material that was read give it a colour.
const float W = 255.f;

// The file counts corners from 1 and the scene from 0, so the quad 1 2 3 4 becomes (0, 1, 2) and
// (0, 2, 3), a fan from its first corner. A relative index counts back from the vertices read so
// far: after four of them, -4 is 4 - 4 = 0, the first one.
TEST_F(ObjTest, CornerFormsAndRelativeIndicesGiveTheSameFaces) {
    const std::vector<ExpectedTriangle> quad = {{0, 1, 2, W, W, W}, {0, 2, 3, W, W, W}};
    const struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"plain", SQUARE + "f 1 2 3 4\n"},
        {"with texture indices", SQUARE + "vt 0 0\nvt 1 0\nf 1/1 2/2 3/1 4/2\n"},
        {"with texture and normal", SQUARE + "vt 0 0\nvn 0 0 1\nvn 0 0 1\nf 1/1/1 2/1/2 3/1/1 4/1/1\n"},
        {"relative", SQUARE + "f -4 -3 -2 -1\n"},
        {"relative with normals", SQUARE + "vn 0 0 1\nf -4//-1 -3//-1 -2//-1 -1//-1\n"},
        {"w, groups, smoothing, comments, CR LF",
         "# square\r\no thing\r\ng part\r\ns 1\r\nv 0 0 0 1\r\nv 1 0 0 1\r\nv 1 1 0\r\nv 0 1 0\r\n\r\nf 1 2 3 4\r\n"},
        {"forward references", "f 1 2 3 4\n" + SQUARE},
        {"lines and points ignored", SQUARE + "l 1 2\np 3\nf 1 2 3 4\n"},
        {"after a UTF-8 byte-order mark", "\xEF\xBB\xBF" + SQUARE + "f 1 2 3 4\n"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(ReadObjText(c.text), "ok") << c.what;
        ExpectTriangles(quad, c.what);
        // Texture indices do not split a vertex. Nor do the normals here, even where corner 2
        // names another one than its neighbours, since each position is used with a single normal.
        ASSERT_EQ(g_verticesCount, 4u) << c.what;
        EXPECT_EQ(g_pVertices[2].position.x, 1.f) << c.what;
        EXPECT_EQ(g_pVertices[2].position.y, 1.f) << c.what;
        // The corners run anticlockwise in the x-y plane, so a computed normal is (0, 0, 1), the
        // same as the file's normals in the cases that have them.
        EXPECT_EQ(g_pVertices[2].normal.z, 1.f) << c.what;
        EXPECT_EQ(g_pVertices[2].ambientFactor, 60.f);
    }
}

TEST_F(ObjTest, FileNormalsOnlyWhenEveryCornerHasOne) {
    // The file's normal (0, 1, 0) is not the face's (0, 0, 1): which one a vertex gets shows
    // where it came from.
    ASSERT_EQ(ReadObjText(SQUARE + "vn 0 1 0\nf 1//1 2//1 3//1\n"), "ok");
    EXPECT_EQ(g_pVertices[0].normal.y, 1.f);
    // A single face without normals makes the reader drop the file's normals. Vertex 0 then gets
    // the computed (0, 0, 1), although its corner in the first face names (0, 1, 0).
    ASSERT_EQ(ReadObjText(SQUARE + "vn 0 1 0\nf 1//1 2//1 3//1\nf 1 3 4\n"), "ok");
    EXPECT_EQ(g_pVertices[0].normal.z, 1.f);  // computed
    EXPECT_EQ(g_pVertices[0].normal.y, 0.f);

    // A position used with two normals becomes two vertices, numbered by first use.
    ASSERT_EQ(ReadObjText(SQUARE + "vn 0 1 0\nvn 1 0 0\nf 1//1 2//1 3//1\nf 1//2 3//2 4//2\n"), "ok");
    // Three position and normal pairs from the first face and three from the second. Positions 1
    // and 3 are in both faces but with different normals, so neither is shared.
    ASSERT_EQ(g_verticesCount, 6u);
    ExpectTriangles({{0, 1, 2, W, W, W}, {3, 4, 5, W, W, W}}, "split");
    // Vertex 3 is file position 1 again, now with the second normal, and vertex 4 is file position
    // 3, at (1, 1, 0).
    EXPECT_EQ(g_pVertices[3].position.x, 0.f);
    EXPECT_EQ(g_pVertices[3].normal.x, 1.f);
    EXPECT_EQ(g_pVertices[4].position.x, 1.f);
    EXPECT_EQ(g_pVertices[4].position.y, 1.f);
}

TEST_F(ObjTest, ColoursFromVerticesAndMaterials) {
    // The second "red" is green, so a reader that let the last definition win would fail the test.
    // The indented Kd checks that leading blanks are skipped.
    WriteFile("colours.mtl", "# library\nnewmtl red\nKd 1 0 0\nnewmtl half\n  Kd 0.5 0.5 1\nnewmtl red\nKd 0 1 0\n");
    const struct Case {
        const char* what;
        std::string text;
        // Channels run from 0 to 255, so Kd 0.5 gives 127.5. A triangle takes the mean of its
        // three vertex colours: red, green and blue give 255 / 3 = 85 in each channel, and red,
        // blue and white give (170, 85, 170).
        std::vector<ExpectedTriangle> triangles;
        const char* console;
    } cases[] = {
        {"vertex colours, mean per triangle",
         "v 0 0 0 1 0 0\nv 1 0 0 0 1 0\nv 1 1 0 0 0 1\nv 0 1 0 1 1 1\nf 1 2 3 4\n",
         {{0, 1, 2, 85, 85, 85}, {0, 2, 3, 170, 85, 170}}, ""},
        {"materials by name, the first definition wins",
         "mtllib colours.mtl\n" + SQUARE + "usemtl red\nf 1 2 3\nusemtl half\nf 1 3 4\nusemtl unknown\nf 2 3 4\n",
         {{0, 1, 2, 255, 0, 0}, {0, 2, 3, 127.5f, 127.5f, 255}, {1, 2, 3, W, W, W}}, ""},
        {"a missing library is one warning",
         "mtllib nowhere.mtl colours.mtl\n" + SQUARE + "usemtl red\nf 1 2 3\n",
         {{0, 1, 2, 255, 0, 0}}, "Material library nowhere.mtl is missing: its materials are white\n"},
        {"a library outside the model's directory is not read",
         "mtllib ../colours.mtl\n" + SQUARE + "usemtl red\nf 1 2 3\n",
         {{0, 1, 2, W, W, W}}, "Material library ../colours.mtl is not a file inside the model's directory: its materials are white\n"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(ReadObjText(c.text), "ok") << c.what;
        ExpectTriangles(c.triangles, c.what);
        // The whole text is compared, so an extra or repeated warning fails as well as a lost one.
        EXPECT_EQ(warnings, c.console) << c.what;
    }
}

// Material libraries are opened under the rules of every file a model names: a regular file
// inside the model's directory, without blocking, at most 64 MiB, each read once. A refused one
// is one warning and white faces, never the end of the program.
TEST_F(ObjTest, MaterialLibrariesAreGuardedFilesBesideTheModel) {
    const std::string dir = loadertest::TempDir() + "/library";
    mkdir(dir.c_str(), 0755);
    WriteFile("library/red.mtl", "newmtl red\nKd 1 0 0\n");
    WriteFile("outside.mtl", "newmtl red\nKd 1 0 0\n");
    // The old entry is removed first because mkfifo and symlink fail on a path that exists, as it
    // would after an earlier run. The makers capture nothing, which lets them convert to a plain
    // function pointer. ASSERT_EQ leaves only this lambda, not the test.
    const auto make = [&](const char* name, int (*maker)(const std::string&)) {
        unlink((dir + "/" + name).c_str());
        ASSERT_EQ(maker(dir + "/" + name), 0) << name;
    };
    // Nothing ever writes to this FIFO, so a reader that opened it in blocking mode would hang
    // here.
    make("fifo.mtl", [](const std::string& p) { return mkfifo(p.c_str(), 0644); });
    make("zero.mtl", [](const std::string& p) { return symlink("/dev/zero", p.c_str()); });
    // The target is resolved from the link's own directory and is a valid library that defines
    // "red". Only the refusal makes the face white.
    make("out.mtl", [](const std::string& p) { return symlink("../outside.mtl", p.c_str()); });
    make("in.mtl", [](const std::string& p) { return symlink("red.mtl", p.c_str()); });
    WriteFile("library/big.mtl", "");
    ASSERT_EQ(truncate((dir + "/big.mtl").c_str(), ((off_t)64 << 20) + 1), 0);  // sparse: nothing is written
    const std::string outside = " is not a file inside the model's directory: its materials are white\n";
    std::string repeated;
    // 60,000 references to two files, one of them under two spellings. The missing one must still
    // give one warning.
    for (int i = 0; i < 20000; ++i) repeated += "mtllib missing.mtl red.mtl ./red.mtl\n";
    const struct Case {
        const char* what;
        std::string libraries;
        float greenAndBlue;  // of the face that uses "red": 0 when the library was read, else white
        std::string warnings;
    } cases[] = {
        {"a FIFO", "mtllib fifo.mtl\n", W, "Material library fifo.mtl is not a regular file: its materials are white\n"},
        {"a link to /dev/zero", "mtllib zero.mtl\n", W, "Material library zero.mtl" + outside},
        {"a link out of the directory", "mtllib out.mtl\n", W, "Material library out.mtl" + outside},
        {"a link inside the directory", "mtllib in.mtl\n", 0, ""},
        {"over 64 MiB", "mtllib big.mtl\n", W, "Material library big.mtl is larger than 64 MiB: its materials are white\n"},
        {"20,000 lines naming the same libraries", repeated, 0, "Material library missing.mtl is missing: its materials are white\n"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(ReadObjText(c.libraries + SQUARE + "usemtl red\nf 1 2 3\n", "library/model.obj"), "ok") << c.what;
        // Red is 255 in both white and the material's colour, so only green and blue show whether
        // the library was read.
        ExpectTriangles({{0, 1, 2, 255, c.greenAndBlue, c.greenAndBlue}}, c.what);
        EXPECT_EQ(warnings, c.warnings) << c.what;
    }
}

// Files whose faces are all triangles are stored straight into the scene; the same file with one
// more face of two corners (skipped) takes the fan-triangulation path. Both give the same scene.
TEST_F(ObjTest, TriangleFilesMatchTheFanPath) {
    const std::string mtl = "newmtl red\nKd 1 0 0.5\n";
    WriteFile("tri.mtl", mtl);
    const struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"plain", SQUARE + "v 2 0 1\nf 1 2 3\nf 1 3 4\nf 2 5 3\n"},
        {"relative and forward", "f 1 2 3\n" + SQUARE + "f -4 -2 -1\n"},
        {"vertex colours", "v 0 0 0 1 0 0\nv 1 0 0 0 1 0\nv 1 1 0 0 0 1\nv 0 1 0\nf 1 2 3\nf 1 3 4\n"},
        {"materials", "mtllib tri.mtl\n" + SQUARE + "f 1 2 3\nusemtl red\nf 1 3 4\nusemtl none\nf 4 3 2\n"},
        {"materials switched back", "mtllib tri.mtl\n" + SQUARE +
                                        "usemtl red\nf 1 2 3\nusemtl none\nf 1 3 4\nusemtl red\nf 4 3 2\nf 2 3 4\nusemtl red\nf 1 2 4\n"},
        {"file normals", SQUARE + "vn 0 0 1\nvn 0 1 0\nf 1//1 2//1 3//2\nf 1//2 3//2 4//1\n"},
    };
    for (unsigned threads : {1u, 4u})
    for (const Case& c : cases) {
        UseThreads(threads);
        ASSERT_EQ(ReadObjText(c.text, "tri.obj"), "ok") << c.what;
        // Copied, because the next read replaces the global arrays.
        const std::vector<Vertex> v(g_pVertices, g_pVertices + g_verticesCount);
        const std::vector<Triangle> t(g_pTriangles, g_pTriangles + g_trianglesCount);
        // The added short face must have normals when the file has them. Without them it would
        // trigger the rule that drops the file's normals, and the two scenes would differ for that
        // reason alone. It names only corners already in use, so it adds no vertex.
        const bool fileNormals = c.text.find("//") != std::string::npos;
        ASSERT_EQ(ReadObjText(c.text + (fileNormals ? "f 1//1 2//1\n" : "f 1 2\n"), "tri.obj"), "ok") << c.what;
        ASSERT_EQ(g_verticesCount, v.size()) << c.what;
        ASSERT_EQ(g_trianglesCount, t.size()) << c.what;
        EXPECT_TRUE(SameRecords(g_pVertices, v)) << c.what;
        EXPECT_TRUE(SameRecords(g_pTriangles, t)) << c.what;
    }
}

TEST_F(ObjTest, PolygonsAndShortFaces) {
    ASSERT_EQ(ReadObjText(SQUARE + "v 2 0 0\nf 1 2 5 3 4\nf 1 2\nf 3\n"), "ok");
    // The fan keeps the order of the corners: 1 2 5 3 4 gives (1, 2, 5), (1, 5, 3) and (1, 3, 4),
    // less one each. Without normals the vertices keep the file's numbering, so position 5 stays
    // index 4 rather than being numbered by first use.
    ExpectTriangles({{0, 1, 4, W, W, W}, {0, 4, 2, W, W, W}, {0, 2, 3, W, W, W}}, "pentagon");
    EXPECT_NE(warnings.find("Skipped 2 faces with fewer than three corners"), std::string::npos) << warnings;
    ASSERT_EQ(ReadObjText(SQUARE + "vp 0.5\ncurv 0 1 1 2\nf 1 2 3\n"), "ok");
    // Unknown statements are counted and skipped; they do not refuse the file.
    EXPECT_NE(warnings.find("Ignored 2 lines"), std::string::npos) << warnings;
}

TEST_F(ObjTest, BadFilesAreRejected) {
    const struct Case {
        const char* what;
        // A std::string built with an explicit length where needed: the UTF-16 text contains NUL
        // bytes, at which a plain C string would end.
        std::string text;
        // An error that shows on its own line is reported by line number, such as -5 after four
        // vertices, which gives 4 - 5 = -1. A positive index may point forward, so it can be
        // checked only against the final counts, and its message names the index and the count
        // instead.
        const char* message;
    } cases[] = {
        {"index 0", SQUARE + "f 0 1 2\n", "Malformed 3D file (line 5)"},
        {"relative index before the first vertex", SQUARE + "f -5 1 2\n", "Malformed 3D file (line 5)"},
        {"relative normal before the first one", SQUARE + "vn 0 0 1\nf 1//-2 2//1 3//1\n", "Malformed 3D file (line 6)"},
        {"index past the vertices", SQUARE + "f 1 2 5\n", "Malformed 3D file (a face names vertex 5 of 4)"},
        {"normal past the normals", SQUARE + "vn 0 0 1\nf 1//1 2//2 3//1\n", "Malformed 3D file (a face names normal 2 of 1)"},
        {"normal past the normals after corners without", SQUARE + "vn 0 0 1\nf 1 2 3\nf 1//1 2//2 3//1\n",
         "Malformed 3D file (a face names normal 2 of 1)"},
        {"texture coordinate past the coordinates", SQUARE + "vt 0 0\nf 1/1 2/2 3/1\n",
         "Malformed 3D file (a face names texture coordinate 2 of 1)"},
        {"relative texture coordinate before the first one", SQUARE + "vt 0 0\nf 1/-2 2/1 3/1\n", "Malformed 3D file (line 6)"},
        {"texture coordinate without numbers", SQUARE + "vt\nf 1 2 3\n", "Malformed 3D file (line 5)"},
        {"index beyond 32 bits", SQUARE + "f 1 2 99999999999\n", "Malformed 3D file (line 5)"},
        {"word in a face", SQUARE + "f 1 2 three\n", "Malformed 3D file (line 5)"},
        {"text after a corner", SQUARE + "f 1 2 3/1/1x\n", "Malformed 3D file (line 5)"},
        {"vertex of two numbers", "v 0 0\n", "Malformed 3D file (line 1)"},
        {"vertex with a word", "v 0 0 0 red\n", "Malformed 3D file (line 1)"},
        {"normal of two numbers", "vn 0 1\n", "Malformed 3D file (line 1)"},
        {"UTF-16", std::string("\xFF\xFEv\0 \0" "0\0", 8), "Malformed 3D file (UTF-16 text: .obj files are read as ASCII or UTF-8)"},
        {"binary bytes", SQUARE + std::string("f 1 2 3\n\x01\x02", 10), "Malformed 3D file (binary bytes: .obj files are text)"},
    };
    for (const Case& c : cases) EXPECT_EQ(ReadObjText(c.text), c.message) << c.what;
}

// Lines split into their numbers at once read exactly as number by number: same message, or the
// same records and console. Each line is tried first, amid and last (the padded end-of-file split).
TEST_F(ObjTest, SplitLinesReadAsNumberByNumber) {
    // A mix of lines that are accepted, ignored and refused: signs, missing digits on either side
    // of the point, exponents, many digits, tabs, carriage returns and trailing comments. Refused
    // ones belong here too, since both ways must give the same message.
    const char* const lines[] = {
        "v 1 2 3", "v -0.998000 -0.500000 -0.041842", "v +1.5 -.5 7.", "v 12345678.12345678 -1 0.00000001",
        "v 123456789.5 1 1", "v 1e5 2 3", "v nan inf -0", "v 1 2 3 1", "v 1 2 3 0.5 0.25 1", "v 1-2 3 4",
        "v 1 2", "vn 0 0 1", "v\t1\t2\t3\r", "  v 1 2 3  ", "vt 1 2 3", "v 1 2 3 # note",
        "f 1 2 3", "f 00000001 2 3", "f 1 2 0", "f 1 2 99", "f -1 -2 -3", "f 1/1 2/2 3/3", "f 1//1 2//1 3//1",
        "f 1 2 3 4", "f 1 2", "f 1 2 123456789", "f +1 2 3", "f  1\t2 3\r", "ff 1 2 3", "f 1 2 3 # note",
    };
    // Supplies vertices, a normal and a texture coordinate for the face lines to name. A relative
    // face is still refused, because its first copy comes before any vertex.
    const std::string around = "v 0.25 -1 2\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nvt 0 0\nf 1 2 3\nf 3 2 1\n";
    for (const char* line : lines) {
        const std::string text = std::string(line) + "\n" + around + around + line + "\n" + around + line + "\n";
        g_loaderSplitLines = false;
        const std::string expected = ReadObjText(text);
        const std::string expectedConsole = console;
        const std::vector<Vertex> vertices(g_pVertices, g_pVertices + g_verticesCount);
        const std::vector<Triangle> triangles(g_pTriangles, g_pTriangles + g_trianglesCount);
        // Set before the first ASSERT_EQ, so a failing line cannot leave the flag off for later
        // tests.
        g_loaderSplitLines = true;
        ASSERT_EQ(ReadObjText(text), expected) << line;
        EXPECT_EQ(console, expectedConsole) << line;
        if (expected != "ok") continue;  // a refused file's arrays are released unread
        ASSERT_EQ(g_verticesCount, vertices.size()) << line;
        ASSERT_EQ(g_trianglesCount, triangles.size()) << line;
        EXPECT_TRUE(SameRecords(g_pVertices, vertices)) << line;
        EXPECT_TRUE(SameRecords(g_pTriangles, triangles)) << line;
    }
}

// Uses Load, because ReadObjText calls ReadObj itself and would not show how a reader is chosen by
// extension.
TEST_F(ObjTest, ExtensionInAnyCase) {
    for (const char* name : {"square.obj", "square.OBJ", "square.Obj"})
        EXPECT_EQ(Load(WriteFile(name, SQUARE + "f 1 2 3 4\n")), "ok") << name;
}

}  // namespace
