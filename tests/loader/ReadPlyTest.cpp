// The .ply reader: header counts, vertex and face lines, number syntax, and every rejected file.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "LoaderFixtures.h"
#include "LoaderTestUtil.h"

using loadertest::LoaderTest;
using loadertest::SameRecords;
using loadertest::WriteFile;

namespace {

// Feeds the reader hand-built text files and checks the stored vertices and triangles field by
// field or bit by bit, or the exact message for a refused file. Ply and Counts assemble a file,
// PlyTest writes it and calls ReadPly, and the outcome is a string plus the scene in the global
// arrays. Numbers are held against strtof, summed normals against ComputeVertexNormals, and line
// splitting against reading number by number. Tests that compare two reads copy the arrays in
// between, because the next read replaces them.
std::string Ply(const std::string& counts, const std::string& body) {
    return "ply\nformat ascii 1.0\n" + counts + "property float x\nend_header\n" + body;
}
std::string Counts(unsigned vertices, unsigned faces) {
    return "element vertex " + std::to_string(vertices) + "\nelement face " + std::to_string(faces) + "\n";
}
// The shortest form of a vertex line, 6 bytes with its line end, leaves the file-size check no
// room to spare.
const char* const THREE_VERTICES = "0 0 0\n1 0 0\n0 1 0\n";
// Long enough lines that the declared counts pass the file-size check.
const std::string LONG_VERTICES = "0.000000 0.000000 0.000000\n1.000000 0.000000 0.000000\n0.000000 1.000000 0.000000\n";

class PlyTest : public loadertest::LoaderThreadsTest {
protected:
    // Returns "ok" or the reader's message; the scene itself is left in the globals.
    std::string ReadPlyText(const std::string& text, const char* name = "model.ply") {
        return Read(ReadPly, WriteFile(name, text));
    }
};

// The header made by Ply declares one property, x, and yet three coordinates are read: here the
// values go by their place on the line. A fourth number is the ambient factor, and 60 stands in
// when there is none.
TEST_P(PlyTest, VertexLinesGivePositionZeroNormalAndAmbientFactor) {
    struct Case {
        const char* line;
        Vector3 position;
        float ambient;
    } cases[] = {
        {"1 2 3", {1, 2, 3}, 60.f},
        {"1 2 3 0.5", {1, 2, 3}, 0.5f},
        {"1 2 3 x", {1, 2, 3}, 60.f},          // a fourth token that is no number
        {"1 2 3 0.5x", {1, 2, 3}, 0.5f},       // a number ends where its syntax ends
        {"  -1\t2.5   3e1  ", {-1, 2.5f, 30}, 60.f},
        {"1 2 3 0.25 99", {1, 2, 3}, 0.25f},  // numbers beyond the fourth are ignored
    };
    for (const Case& c : cases) {
        // The vertex is unused, so no triangle (and no normal) touches it.
        ASSERT_EQ(ReadPlyText(Ply(Counts(1, 0), std::string(c.line) + "\n")), "ok") << c.line;
        // Must hold before element 0 is read below.
        ASSERT_EQ(g_verticesCount, 1u);
        const Vertex& v = g_pVertices[0];
        EXPECT_EQ(v.position.x, c.position.x) << c.line;
        EXPECT_EQ(v.position.y, c.position.y) << c.line;
        EXPECT_EQ(v.position.z, c.position.z) << c.line;
        EXPECT_EQ(v.ambientFactor, c.ambient) << c.line;
        EXPECT_EQ(v.normal.x, 0.f);
        EXPECT_EQ(v.normal.y, 0.f);
        EXPECT_EQ(v.normal.z, 0.f);
    }
}

// The colour is taken whole or not at all: with 10 20 and no third number it is white, not (10,
// 20, 255). Values are kept as floats, so 300 and -4 survive.
TEST_P(PlyTest, FaceLinesGiveCornersAndColour) {
    struct Case {
        const char* line;
        unsigned i1, i2, i3;
        float red, green, blue;
    } cases[] = {
        {"3 0 1 2", 0, 1, 2, 255, 255, 255},
        {"3 0 1 2 255 0 0", 0, 1, 2, 255, 0, 0},
        {"3 2 1 0 10 20 30", 2, 1, 0, 10, 20, 30},
        {"3 0 1 2 0.5 300 -4", 0, 1, 2, 0.5f, 300, -4},  // stored as read, no scaling or clamping
        {"3 0 1 2 10 20", 0, 1, 2, 255, 255, 255},        // a missing blue makes the whole colour white
        {"3 0 1 2 1 2 3 4 5", 0, 1, 2, 1, 2, 3},
        {"+3 +0 1 2", 0, 1, 2, 255, 255, 255},
        {"3 000000000000000000003 0000002 1", 3, 2, 1, 255, 255, 255},  // leading zeros
        {"3 3 2 1 12345678 123456789 0.123456789", 3, 2, 1, 12345678.f, 123456789.f, 0.123456789f},
    };
    // Four vertices, so that index 3 is valid in the cases that use it.
    const std::string vertices = "0 0 0\n1 0 0\n0 1 0\n0 0 1\n";
    for (const Case& c : cases) {
        ASSERT_EQ(ReadPlyText(Ply(Counts(4, 1), vertices + c.line + "\n")), "ok") << c.line;
        // Guards the access to the first triangle.
        ASSERT_EQ(g_trianglesCount, 1u);
        const Triangle& t = g_pTriangles[0];
        EXPECT_EQ(t.idx1, c.i1) << c.line;
        EXPECT_EQ(t.idx2, c.i2) << c.line;
        EXPECT_EQ(t.idx3, c.i3) << c.line;
        EXPECT_EQ(t.color.r, c.red) << c.line;
        EXPECT_EQ(t.color.g, c.green) << c.line;
        EXPECT_EQ(t.color.b, c.blue) << c.line;
        // The format has no such flag on a face line, so the reader must set it to 0 itself.
        EXPECT_EQ(t.twoSided, 0);
    }
    // Red is stored at offset 20 and blue at offset 12.
    ASSERT_EQ(ReadPlyText(Ply(Counts(3, 1), std::string(THREE_VERTICES) + "3 0 1 2 1 2 3\n")), "ok");
    // Reads the raw bytes of the record rather than its members, which pins the memory layout. For
    // the colour 1 2 3 the float at offset 20 is 1 and the one at offset 12 is 3.
    float red, blue;
    memcpy(&red, reinterpret_cast<const char*>(g_pTriangles) + 20, 4);
    memcpy(&blue, reinterpret_cast<const char*>(g_pTriangles) + 12, 4);
    EXPECT_EQ(red, 1.f);
    EXPECT_EQ(blue, 3.f);
}

TEST_P(PlyTest, TriangleRecordHasCenterAndEmptyBox) {
    ASSERT_EQ(ReadPlyText(Ply(Counts(3, 1), "0 0 0\n3 0 0\n0 3 6\n3 0 1 2\n")), "ok");
    const Triangle& t = g_pTriangles[0];
    // The centre is the mean of the corners (0, 0, 0), (3, 0, 0) and (0, 3, 6): x = 3 / 3, y = 3 /
    // 3, z = 6 / 3.
    EXPECT_EQ(t.center.x, 1.f);
    EXPECT_EQ(t.center.y, 1.f);
    EXPECT_EQ(t.center.z, 2.f);
    // The empty box is inside out, its bottom at the positive limit and its top at the negative
    // one. Taking minima and maxima over points then works from the first point on, without a
    // special case.
    EXPECT_EQ(t.bottom.x, EMPTY_BOX_LIMIT);
    EXPECT_EQ(t.bottom.z, EMPTY_BOX_LIMIT);
    EXPECT_EQ(t.top.y, -EMPTY_BOX_LIMIT);
    // The OR is zero only if the three padding values all are.
    EXPECT_EQ(t.pad[0] | t.pad[1] | t.pad[2], 0);
    // The reader ends with the vertex normals: normalize(cross(B - A, C - A)) at each corner.
    const Vector3 n = g_pVertices[0].normal;
    // The edges from corner A are (3, 0, 0) and (0, 3, 6). Their cross product is (0, -18, 9) with
    // length 9 * sqrt(5), which gives (0, -2, 1) / sqrt(5).
    EXPECT_NEAR(n.x, 0.f, 1e-6);
    EXPECT_NEAR(n.y, -2.f / std::sqrt(5.f), 1e-6);
    EXPECT_NEAR(n.z, 1.f / std::sqrt(5.f), 1e-6);
}

TEST_P(PlyTest, HeaderAndLineEndVariantsReadTheSame) {
    const std::string reference = fixtures::TetrahedronPly();
    ASSERT_EQ(ReadPlyText(reference), "ok");
    // Copies of the reference scene, since each variant below is read into the same globals.
    const std::vector<Vertex> vertices(g_pVertices, g_pVertices + g_verticesCount);
    const std::vector<Triangle> triangles(g_pTriangles, g_pTriangles + g_trianglesCount);

    std::string crlf;
    // Puts a carriage return before each line feed, in the header as well as in the body.
    for (char c : reference) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    // The last variant declares the faces first while its body still has the vertices first:
    // without properties the counts are matched by name and the body order is fixed. It also shows
    // that a line which merely starts with end_header closes the header. The 11 skips "end_header"
    // and its line end in the reference.
    const std::string variants[] = {
        crlf,
        reference + "trailing lines\nare ignored\n",
        reference.substr(0, reference.size() - 1),  // no line end after the last line
        // face count declared before the vertex count; extra header lines skipped
        "ply\ncomment x\nelement face 4\nelement vertex 4\nelement normal 7\nend_header_and_more\n" +
            reference.substr(reference.find("end_header\n") + 11),
    };
    for (const std::string& text : variants) {
        ASSERT_EQ(ReadPlyText(text), "ok");
        // Equal counts first, so that the record comparisons run over arrays of one length.
        ASSERT_EQ(g_verticesCount, vertices.size());
        ASSERT_EQ(g_trianglesCount, triangles.size());
        EXPECT_TRUE(SameRecords(g_pVertices, vertices));
        EXPECT_TRUE(SameRecords(g_pTriangles, triangles));
    }
}

// Out-of-range numbers are not errors: 1e50 becomes infinity and 1e-60 becomes zero, as strtof
// returns them.
TEST_P(PlyTest, NumbersFollowStrtofSyntax) {
    struct Case {
        const char* token;
        float value;
    } cases[] = {
        {"+1.5", 1.5f}, {"-2e1", -20.f}, {".5", 0.5f}, {"7.", 7.f}, {"1E+2", 100.f}, {"-0", -0.f},
        {"0x1p3", 8.f},                     // hexadecimal, as strtof reads it
        {"1e50", INFINITY}, {"-1e50", -INFINITY}, {"1e-60", 0.f},  // out of range: strtof's result
        {"inf", INFINITY}, {"-Infinity", -INFINITY},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(ReadPlyText(Ply(Counts(1, 0), std::string(c.token) + " 0 0\n")), "ok") << c.token;
        EXPECT_EQ(g_pVertices[0].position.x, c.value) << c.token;
        // -0 == 0 holds, so the comparison above cannot tell a lost sign; signbit can.
        EXPECT_EQ(std::signbit(g_pVertices[0].position.x), std::signbit(c.value)) << c.token;
    }
    ASSERT_EQ(ReadPlyText(Ply(Counts(1, 0), "nan 0 0\n")), "ok");
    // NaN is unequal to itself, which is why it has no place in the table.
    EXPECT_TRUE(std::isnan(g_pVertices[0].position.x));
    for (const char* bad : {"+-1", "+", "-", "e5", "x", "3.5abc"})
        EXPECT_EQ(ReadPlyText(Ply(Counts(1, 0), std::string(bad) + " 0 0\n")), "Malformed 3D file (line 7)") << bad;
}

// The fast parse gives exactly strtof's float for every token in many spellings.
TEST_P(PlyTest, FastNumberParsingMatchesStrtofOnRandomTokens) {
    // A fixed seed, so one library gives the same tokens on each run and a failure can be
    // repeated.
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> style(0, 6);
    std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
    // The powers of ten span the range of a float, from its subnormal numbers near 1e-44 up to
    // 1e38, so rounding and underflow both come into play.
    std::uniform_int_distribution<int> exponent(-44, 38);
    std::vector<std::string> tokens;
    // The longest output is a fixed-point number near -1e38: a sign, 39 digits, a point and 3
    // decimals make 44 characters, which fits.
    char buffer[64];
    for (int i = 0; i < 3000; ++i) {
        const double value = mantissa(random) * std::pow(10.0, exponent(random));
        switch (style(random)) {
            case 0: snprintf(buffer, sizeof buffer, "%g", value); break;
            case 1: snprintf(buffer, sizeof buffer, "%.9e", value); break;
            case 2: snprintf(buffer, sizeof buffer, "%+.17g", value); break;
            case 3: snprintf(buffer, sizeof buffer, "%.3f", value); break;
            case 4: snprintf(buffer, sizeof buffer, "%.12E", value); break;
            // value * 1e6 can reach 1e44, far past a long long, and converting that would be
            // undefined. fmod brings it below 1e15 first.
            case 5: snprintf(buffer, sizeof buffer, "%lld", (long long)std::fmod(value * 1e6, 1e15)); break;
            default: snprintf(buffer, sizeof buffer, "%.25g", value); break;
        }
        tokens.push_back(buffer);
    }
    std::string body;
    // 3000 tokens are divisible by three, so i + 2 stays inside the vector. One separator is a
    // blank and the other a tab.
    for (size_t i = 0; i < tokens.size(); i += 3)
        body += tokens[i] + " " + tokens[i + 1] + "\t" + tokens[i + 2] + "\n";
    ASSERT_EQ(ReadPlyText(Ply(Counts((unsigned)tokens.size() / 3, 0), body)), "ok");
    for (size_t i = 0; i < tokens.size(); ++i) {
        const Vector3& p = g_pVertices[i / 3].position;
        // Undoes the packing: token i is in vertex i / 3, and i % 3 selects the coordinate.
        const float got = i % 3 == 0 ? p.x : i % 3 == 1 ? p.y : p.z;
        const float expected = strtof(tokens[i].c_str(), nullptr);
        uint32_t a, b;
        // The bits are compared as integers, which tells -0 from 0 and names the token that
        // differs.
        memcpy(&a, &got, 4);
        memcpy(&b, &expected, 4);
        EXPECT_EQ(a, b) << tokens[i];
    }
}

// Decimals of every shape the line split takes (0 to 9 digits before and after the point, with and
// without sign or point, leading zeros), three to a line, read as strtof reads them.
TEST_P(PlyTest, SplitDecimalsOfEveryShapeAreExact) {
    // A fixed seed keeps the digits the same from run to run.
    std::mt19937 random(21);
    std::uniform_int_distribution<int> digit(0, 9), sign(0, 2);
    std::vector<std::string> tokens;
    for (int integer = 0; integer <= 9; ++integer)
        for (int fraction = -1; fraction <= 9; ++fraction)  // -1: no point
            for (int copy = 0; copy < 6; ++copy) {
                // "-" comes with chance 1/3; otherwise a second draw gives "+" with chance 1/3. So
                // 2/9 of the tokens have a plus and 4/9 no sign.
                std::string token = sign(random) == 0 ? "-" : sign(random) == 0 ? "+" : "";
                for (int i = 0; i < integer; ++i) token += (char)('0' + digit(random));
                if (fraction >= 0) token += ".";
                for (int i = 0; i < fraction; ++i) token += (char)('0' + digit(random));
                // Shapes without a digit, such as "." or a lone sign, are no numbers and are
                // dropped. That removes 2 of the 110 combinations; the other 108, six times each,
                // make 648 tokens or 216 lines.
                if (integer + std::max(fraction, 0) > 0) tokens.push_back(token);
            }
    while (tokens.size() % 3) tokens.push_back("1");
    std::string body;
    for (size_t i = 0; i < tokens.size(); i += 3) body += tokens[i] + " " + tokens[i + 1] + " " + tokens[i + 2] + "\n";
    ASSERT_EQ(ReadPlyText(Ply(Counts((unsigned)tokens.size() / 3, 0), body)), "ok");
    for (size_t i = 0; i < tokens.size(); ++i) {
        const Vector3& p = g_pVertices[i / 3].position;
        const float got = i % 3 == 0 ? p.x : i % 3 == 1 ? p.y : p.z;
        const float expected = strtof(tokens[i].c_str(), nullptr);
        // memcmp demands the same bits, so an error in the last place or a lost sign of zero
        // fails.
        EXPECT_EQ(memcmp(&got, &expected, sizeof got), 0) << tokens[i] << ": " << got << " against " << expected;
    }
}

// The reader sums the vertex normals while it stores the faces; the result is the same bits as
// ComputeVertexNormals over the finished arrays.
TEST_P(PlyTest, VertexNormalsEqualComputeVertexNormals) {
    // A fixed seed makes the same mesh on each run with one library.
    std::mt19937 random(99);
    std::uniform_int_distribution<int> coordinate(-50, 50);
    // Corners are drawn independently, so a face may name one vertex twice and have no area. Such
    // faces must be handled alike by both computations.
    std::uniform_int_distribution<unsigned> vertex(0, 99);
    std::string body;
    // Sevenths and thirds are not exact in binary, so adding the face normals in another order can
    // change the last bits. On several threads the reader therefore has to keep to the order of
    // the serial sum.
    for (int i = 0; i < 100; ++i)
        body += std::to_string(coordinate(random) / 7.0) + " " + std::to_string(coordinate(random) / 3.0) + " " +
                std::to_string(coordinate(random)) + "\n";
    for (int i = 0; i < 400; ++i)
        body += "3 " + std::to_string(vertex(random)) + " " + std::to_string(vertex(random)) + " " +
                std::to_string(vertex(random)) + "\n";
    ASSERT_EQ(ReadPlyText(Ply(Counts(100, 400), body)), "ok");
    std::vector<Vector3> read(g_verticesCount);
    for (unsigned i = 0; i < g_verticesCount; ++i) {
        // Saves the reader's normal and clears the stored one, so the comparison cannot succeed on
        // values left over from the reader.
        read[i] = g_pVertices[i].normal;
        g_pVertices[i].normal = Vector3(0, 0, 0);
    }
    ComputeVertexNormals();
    for (unsigned i = 0; i < g_verticesCount; ++i)
        EXPECT_EQ(memcmp(&read[i], &g_pVertices[i].normal, sizeof(Vector3)), 0) << i;
}

// Indices in many spellings (1 to 6 digits after up to 5 leading zeros, '+') read exactly; the
// tokens cross the 8-byte blocks of the digit scan in every way.
TEST_P(PlyTest, IndicesOfEveryLengthAreExact) {
    std::mt19937 random(4);
    // Valid indices run to 99999. Many vertices are needed just so that long indices can be valid.
    const unsigned vertexCount = 100000;
    std::string body;
    // The positions play no part here, so the vertices are all the same short line.
    for (unsigned i = 0; i < vertexCount; ++i) body += "0 0 0\n";
    std::uniform_int_distribution<unsigned> index(0, vertexCount - 1), digits(0, 5), zeros(0, 5);
    std::vector<std::array<unsigned, 3>> expected;
    for (int f = 0; f < 3000; ++f) {
        std::array<unsigned, 3> corners;
        body += "3";
        for (unsigned& c : corners) {
            // The remainder cuts the index to a random number of digits: 51234 modulo 100 is 34.
            // It can only make the value smaller, so it stays below vertexCount.
            c = index(random) % (unsigned)std::pow(10.0, digits(random) + 1);
            // The zeros distribution serves twice, in separate draws: a 0 in the first, one chance
            // in six, adds a plus sign, and the second gives the number of leading zeros. An index
            // 34 may come out as "+00034".
            body += " " + std::string(zeros(random) == 0 ? "+" : "") + std::string(zeros(random), '0') + std::to_string(c);
        }
        body += "\n";
        expected.push_back(corners);
    }
    // The count in the header must match the number of faces generated above.
    ASSERT_EQ(ReadPlyText(Ply(Counts(vertexCount, (unsigned)expected.size()), body)), "ok");
    for (size_t f = 0; f < expected.size(); ++f) {
        EXPECT_EQ(g_pTriangles[f].idx1, expected[f][0]) << f;
        EXPECT_EQ(g_pTriangles[f].idx2, expected[f][1]) << f;
        EXPECT_EQ(g_pTriangles[f].idx3, expected[f][2]) << f;
    }
}

// Lines split into their numbers at once read exactly as number by number: same message, or the
// same records. Each line is tried first, amid and last among the vertex or face lines,
// so both the in-place and the padded end-of-file split see it.
TEST_P(PlyTest, SplitLinesReadAsNumberByNumber) {
    // 3 + 70 + 3 = 76 characters, with a long run of blanks between the first number and the
    // second.
    const std::string longLine = "1.5" + std::string(70, ' ') + "2 3";
    // Valid and malformed lines are mixed on purpose of the comparison: no outcome is written
    // down, since the slower reading supplies it. Several numbers have more digits than a float
    // can hold, where a different way of rounding would show.
    const char* const vertexLines[] = {
        "1 2 3", "-0.998000 -0.500000 -0.041842", "1 2 3 0.5", "+1.5 -.5 7.", "12345678.12345678 -87654321.1 0.00000001",
        "123456789.5 1 1", "1.123456789 1 1", "16777217 16777216.5 0.3", "1e5 2 3", "0x1p3 0 0", "nan inf -0",
        "1 2 3 4 5", "1-2 3 4", "1.2.3 4 5", "-.5 -. 1", "- 1 2 3", "\t1\t2\t3\r", "  1 2 3   ", "1 2",
        "0.1 0.2 0.30000001192092896", "9007199254740993 1 1", longLine.c_str(), "1 2 3 0.5x", "1 2 3 x",
        "1677721.7 3355443.3 -9999999.9", "1234567. .1234567 -1.234567"};
    // Besides plain triangles the list has partial, extra and fractional colours, a quad, an index
    // past the vertices and lines with too few numbers. Both ways of reading must accept or refuse
    // them alike.
    const char* const faceLines[] = {"3 0 1 2", "3 0 1 2 255 128 0", "3 00000001 2 0 1 1 1", "3 0 1 2 255 128",
                                     "3 0 1 2 255 128 0 9", "3 0 1 2 1.5 2 3", "3 +1 0 2", "4 0 1 2 3", "3 0 1 99",
                                     "3 0 1 2 123456789 0 0", "3  0\t1 2\r", "3 0 1", "33 0 1 2", "3 012345678 0 1",
                                     "3 0 1 2 -1 0 0", "2 0 1"};
    // Known good lines that fill the places around the line under test.
    const std::string plainVertex = "0.25 -1 2\n", plainFace = "3 2 1 0 10 20 30\n";
    std::vector<std::string> texts;
    for (const char* line : vertexLines) {
        std::string body = std::string(line) + "\n";
        for (int i = 0; i < 4; ++i) body += plainVertex;
        // The tested line is now vertex 0, 5 and 7 of the eight declared, and one face ends the
        // file.
        body += std::string(line) + "\n" + plainVertex + line + "\n" + plainFace;
        texts.push_back(Ply(Counts(8, 1), body));
    }
    for (const char* line : faceLines) {
        // The tested line is face 0, 3 and 5 of six, so its last copy ends the file. LONG_VERTICES
        // keeps short face lines from being refused by the size check before they are parsed.
        std::string body = LONG_VERTICES + std::string(line) + "\n" + plainFace + plainFace + line + "\n" + plainFace + line + "\n";
        texts.push_back(Ply(Counts(3, 6), body));
    }
    for (const std::string& text : texts) {
        // A global switch of the reader: off means number by number, which gives the reference
        // result.
        g_loaderSplitLines = false;
        const std::string expected = ReadPlyText(text);
        // Copied before the second read, which replaces the arrays.
        const std::vector<Vertex> vertices(g_pVertices, g_pVertices + g_verticesCount);
        const std::vector<Triangle> triangles(g_pTriangles, g_pTriangles + g_trianglesCount);
        // Switched back on before the ASSERT, so a failure that leaves the test early does not
        // leave it off for the tests that follow.
        g_loaderSplitLines = true;
        ASSERT_EQ(ReadPlyText(text), expected) << text;
        if (expected != "ok") continue;  // a refused file's arrays are released unread
        // Checked before the records, so that arrays of different lengths are not compared.
        ASSERT_EQ(g_verticesCount, vertices.size()) << text;
        ASSERT_EQ(g_trianglesCount, triangles.size()) << text;
        EXPECT_TRUE(SameRecords(g_pVertices, vertices)) << text;
        EXPECT_TRUE(SameRecords(g_pTriangles, triangles)) << text;
    }
}

TEST_P(PlyTest, BadFilesAreRejected) {
    struct Case {
        const char* what;
        std::string text;
        std::string message;
    } cases[] = {
        {"face index equal to the vertex count", Ply(Counts(3, 1), std::string(THREE_VERTICES) + "3 0 1 3\n"),
         "Malformed 3D file (line 10)"},
        {"index of eleven digits", Ply(Counts(3, 1), LONG_VERTICES + "3 10000000000 1 2\n"), "Malformed 3D file (line 10)"},
        {"huge face index", Ply(Counts(3, 1), std::string(THREE_VERTICES) + "3 4294967295 1 2\n"),
         "Malformed 3D file (line 10)"},
        {"index beyond 32 bits", Ply(Counts(3, 1), std::string(THREE_VERTICES) + "3 4294967296 1 2\n"),
         "Malformed 3D file (line 10)"},
        {"negative index", Ply(Counts(3, 1), std::string(THREE_VERTICES) + "3 0 -1 2\n"), "Malformed 3D file (line 10)"},
        {"three integers only", Ply(Counts(3, 1), LONG_VERTICES + "3 0 1\n"), "Malformed 3D file (line 10)"},
        {"face line of words", Ply(Counts(3, 1), std::string(THREE_VERTICES) + "three 0 1 2\n"),
         "Malformed 3D file (line 10)"},
        {"empty face line", Ply(Counts(3, 2), LONG_VERTICES + "3 0 1 2\n\n"), "Malformed 3D file (line 11)"},
        {"vertex line of two numbers", Ply(Counts(3, 1), "0.0 0.0 0.0\n1 0\n0.0 1.0 0.0\n3 0 1 2\n"), "Malformed 3D file (line 8)"},
        {"empty vertex line", Ply(Counts(3, 1), "0.0 0.0 0.0\n\n0.0 1.0 0.0\n3 0 1 2\n"), "Malformed 3D file (line 8)"},
        {"body ends inside the vertices", Ply(Counts(4, 1), LONG_VERTICES), "Malformed 3D file (ends at line 9)"},
        {"body ends inside the faces", Ply(Counts(3, 2), LONG_VERTICES + "3 0 1 2\n"),
         "Malformed 3D file (ends at line 10)"},
        {"no end_header", "ply\nelement vertex 3\n0 0 0\n1 0 0\n0 1 0\n", "Malformed 3D file (no end_header)"},
        {"element line without count", Ply("element vertex\nelement face 0\n", ""), "Malformed 3D file (line 3)"},
        {"element count not a number", Ply("element vertex many\n", ""),
         "Malformed 3D file (line 3: element count many is not a decimal number below 2^32)"},
        {"element count beyond 32 bits", Ply("element vertex 4294967296\n", "0 0 0\n"),
         "Malformed 3D file (line 3: element count 4294967296 is not a decimal number below 2^32)"},
        // Only all of the token is the count: "0x10" is not 0 vertices, "3k" not 3 faces.
        {"element count in hexadecimal", Ply("element vertex 0x10\n", ""),
         "Malformed 3D file (line 3: element count 0x10 is not a decimal number below 2^32)"},
        {"element count with a suffix", Ply("element vertex 3\nelement face 1k\n", "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n"),
         "Malformed 3D file (line 4: element count 1k is not a decimal number below 2^32)"},
        // Counts the file cannot hold are refused before anything is allocated.
        {"vertex count larger than the body", Ply(Counts(4000000000u, 0), "0 0 0\n"), "Malformed 3D file (line 3)"},
        {"face count larger than the body", Ply(Counts(3, 4294967295u), std::string(THREE_VERTICES) + "3 0 1 2\n"),
         "Malformed 3D file (line 4)"},
        {"two blanks between element and its name", Ply("element  vertex 3\nelement face 1\n", "1 0 0\n0 1 0\n0 0 1\n3 0 1 2\n"),
         "Malformed 3D file (line 7)"},  // no vertex declared, so the first body line is a face
    };
    // EXPECT lets the remaining cases run after a mismatch and names the one that failed.
    for (const Case& c : cases) EXPECT_EQ(ReadPlyText(c.text), c.message) << c.what;
}

// Three vertices of 6 bytes and two faces of 8, less the final line end, are 3 * 6 + 2 * 8 - 1 =
// 33 bytes. If the size check asked for one byte more, this valid file would be refused.
TEST_P(PlyTest, SmallestLinesStillFitTheSizeCheck) {
    // Exactly the shortest body the declared counts allow, with no final line end.
    ASSERT_EQ(ReadPlyText(Ply(Counts(3, 2), "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n3 2 1 0")), "ok");
    EXPECT_EQ(g_trianglesCount, 2u);
    // The last line, the one without a line end, must be read in full.
    EXPECT_EQ(g_pTriangles[1].idx1, 2u);
}

TEST_P(PlyTest, EmptyModelsGiveRealArrays) {
    // A file with nothing but its first line is accepted as an empty model, like one that declares
    // zero vertices and faces.
    for (const std::string& text : {Ply(Counts(0, 0), ""), std::string("ply\n"), std::string()}) {
        ASSERT_EQ(ReadPlyText(text), "ok");
        EXPECT_EQ(g_verticesCount, 0u);
        EXPECT_EQ(g_trianglesCount, 0u);
        // An empty model is recognised by its counts; the pointers are set even so.
        EXPECT_NE(g_pVertices, nullptr);
        EXPECT_NE(g_pTriangles, nullptr);
    }
}

// Several bad lines far apart, so that on many threads they lie in chunks parsed by different
// threads, in different passes: the first in file order is reported.
TEST_P(PlyTest, FirstMalformedLineInFileOrderIsReported) {
    constexpr unsigned VERTICES = 300, FACES = 300, FIRST_BODY_LINE = 7;
    const struct {
        const char* name;
        // Must be in ascending order, because the expected message is built from the first entry.
        std::vector<unsigned> bad;  // body lines (0-based), vertices first
    } cases[] = {
        {"two vertices", {40, 280}},
        {"a vertex before a face", {250, 310}},
        {"two faces", {320, 590}},
    };
    for (const auto& c : cases) {
        std::string body;
        for (unsigned line = 0; line < VERTICES + FACES; ++line) {
            // The bad vertex has a word for y, and the bad face lacks its third index.
            const bool bad = std::find(c.bad.begin(), c.bad.end(), line) != c.bad.end();
            if (line < VERTICES)
                body += bad ? "0.0 zero 0.0\n" : "0.25 0.5 0.75\n";
            else
                body += bad ? "3 0 1\n" : "3 0 1 2\n";
        }
        EXPECT_EQ(ReadPlyText(Ply(Counts(VERTICES, FACES), body)),
                  "Malformed 3D file (line " + std::to_string(FIRST_BODY_LINE + c.bad[0]) + ")")
            << c.name;
    }
}

TEST_P(PlyTest, MissingFileNamesThePathUnchanged) {
    // The name holds printf conversions and a doubled percent sign, and no file is written under
    // it. Used as a format string, the path would come out changed, with %% shortened to %, or
    // would read arguments that do not exist.
    const std::string path = loadertest::TempDir() + "/no%s such%d%%file.ply";
    EXPECT_EQ(Read(ReadPly, path), "Missing " + path);
}

// Runs each test with the fixture's parameter at 1, 4 and 7. Counts that are no multiple of 7 give
// uneven shares of the lines.
INSTANTIATE_TEST_SUITE_P(Threads, PlyTest, ::testing::Values(1u, 4u, 7u));

}  // namespace
