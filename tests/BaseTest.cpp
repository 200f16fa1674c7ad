// Vector maths, FatalError and CheckCudaCall, and the command line.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "Algebra.h"
#include "CommandLine.h"
#include "Fatal.h"
#include "Types.h"

namespace {

// Carries the message out of FatalError as an exception. The std::string holds its own copy, so
// the text stays valid while the stack unwinds.
struct FatalErrorThrown {
    std::string message;
};
// Throwing keeps FatalError from ending the test process and hands control to the test's catch
// block.
void ThrowFatalError(const char* message) { throw FatalErrorThrown{message}; }

// The handler outlives a single test, so it is cleared after each one: the death test below uses
// plain TEST and needs the real exit.
class WithFatalHandler : public ::testing::Test {
protected:
    void SetUp() override { SetFatalErrorHandler(ThrowFatalError); }
    void TearDown() override { SetFatalErrorHandler(nullptr); }
};

// The table's values are exact in binary floating point, so EXPECT_EQ needs no tolerance. The
// cross product works out to (2.5, -14, 8.5).
TEST(Vector3Test, Operations) {
    const Vector3 a(1, 2, 3), b(-4, 0.5f, 2);
    struct Case {
        const char* what;
        Vector3 got, expected;
    } cases[] = {
        {"a + b", a + b, {-3, 2.5f, 5}},
        {"a - b", a - b, {5, 1.5f, 1}},
        {"a * 2", a * 2.f, {2, 4, 6}},
        {"a / 2", a / 2.f, {0.5f, 1, 1.5f}},
        {"cross", cross(a, b), {2 * 2 - 3 * 0.5f, 3 * -4 - 1 * 2, 1 * 0.5f - 2 * -4}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.got.x, c.expected.x) << c.what;
        EXPECT_EQ(c.got.y, c.expected.y) << c.what;
        EXPECT_EQ(c.got.z, c.expected.z) << c.what;
    }
    // a + b - a leaves b, so the tripled result is (-12, 1.5, 6).
    Vector3 v = a;
    v += b;
    v -= a;
    v *= 3.f;
    EXPECT_EQ(v.x, -12.f);
    EXPECT_EQ(v.z, 6.f);
    EXPECT_EQ(dot(a, b), -4 + 1 + 6);
    EXPECT_EQ(Vector3(3, 4, 12).length(), 13.f);
    Vector3 n(0, 3, 4);
    n.normalize();
    EXPECT_EQ(n.y, 0.6f);
    EXPECT_EQ(n.z, 0.8f);
}

// The length is 0, so the components become NaN instead of staying 0; a caller that may hold a
// zero vector has to test for it first.
TEST(Vector3Test, NormalizeOfZeroIsNaN) {
    Vector3 zero;
    zero.normalize();
    EXPECT_TRUE(std::isnan(zero.x) && std::isnan(zero.y) && std::isnan(zero.z));
}

// An empty box is inside out, with bottom at the largest float and top at its negative, so the
// first point replaces both corners without a special case. The second point (0, 8, -1) widens the
// box to bottom (-1, 7, -1) and top (0, 8, 0.25).
TEST(Vector3Test, EmptyBoxTakesTheFirstPoint) {
    Vector3 bottom, top;
    SetEmptyBox(bottom, top);
    EXPECT_EQ(bottom.x, 3.4028235e38f);
    EXPECT_EQ(top.y, -3.4028235e38f);
    const Vector3 p(-1, 7, 0.25f);
    bottom.assignMin(p);
    top.assignMax(p);
    for (const Vector3& corner : {bottom, top}) {
        EXPECT_EQ(corner.x, p.x);
        EXPECT_EQ(corner.y, p.y);
        EXPECT_EQ(corner.z, p.z);
    }
    bottom.assignMin(Vector3(0, 8, -1));
    top.assignMax(Vector3(0, 8, -1));
    EXPECT_EQ(bottom.x, -1.f);
    EXPECT_EQ(bottom.z, -1.f);
    EXPECT_EQ(top.x, 0.f);
    EXPECT_EQ(top.y, 8.f);
}

// The fixed seed repeats the same vectors on each run. Rounding error grows with the lengths, so
// the tolerance does too; the added 1e-3 covers products near zero.
TEST(Vector3Test, CrossIsPerpendicular) {
    std::mt19937 random(3);
    std::uniform_real_distribution<float> u(-10, 10);
    for (int i = 0; i < 1000; ++i) {
        const Vector3 a(u(random), u(random), u(random)), b(u(random), u(random), u(random));
        const Vector3 c = cross(a, b);
        EXPECT_NEAR(dot(c, a), 0.f, 1e-3f * a.length() * c.length() + 1e-3f);
    }
}

class FatalErrorTest : public WithFatalHandler {};

TEST_F(FatalErrorTest, FormatsOnceAndCutsLongMessages) {
    try {
        // The argument's own percent signs must come through untouched; a second formatting pass
        // would read them as conversions.
        FatalError("Missing %s", "dir/50%s %d%%.ply");
        FAIL();
    } catch (const FatalErrorThrown& e) {
        EXPECT_EQ(e.message, "Missing dir/50%s %d%%.ply");
    }
    const std::string huge(200000, 'x');
    try {
        FatalError("%s", huge.c_str());
        FAIL();
    } catch (const FatalErrorThrown& e) {
        EXPECT_EQ(e.message.size(), 131071u);  // the 131,072-byte buffer with its terminator
    }
}

// Each statement runs in a child process, whose status and standard error are checked. Status 7
// can come only from the exit after CheckCudaCall(0), which proves that the call returned. The
// code 0x1f has to appear in hexadecimal.
TEST(FatalErrorDeathTest, ExitsWithStatusOne) {
    EXPECT_EXIT(FatalError("bad %s", "file"), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT({ CheckCudaCall(0); exit(7); }, ::testing::ExitedWithCode(7), "");  // 0 returns
    EXPECT_EXIT(CheckCudaCall(0x1f), ::testing::ExitedWithCode(1),
                "^Cuda driver error 1f in file '.*BaseTest.cpp' in line [0-9]+\\.\n$");
}

// "Sun Feb  6 11:45:24 2011": A = capital, a = small letter, 9 = digit, _ = blank or 1-3.
bool IsTimestamp(const std::string& text) {
    // Only the shape is checked, not the value: "99:99:99" would pass. The day is padded with a
    // blank, so "Feb 06" fails on its 0.
    const std::string form = "Aaa Aaa _9 99:99:99 9999";
    if (text.size() != form.size()) return false;
    for (size_t i = 0; i < form.size(); ++i) {
        const char c = text[i];
        const bool ok = form[i] == 'A'   ? (c >= 'A' && c <= 'Z')
                        : form[i] == 'a' ? (c >= 'a' && c <= 'z')
                        : form[i] == '9' ? (c >= '0' && c <= '9')
                        : form[i] == '_' ? (c == ' ' || (c >= '1' && c <= '3'))
                                         : c == form[i];
        if (!ok) return false;
    }
    return true;
}

class CommandLineTest : public WithFatalHandler {
protected:
    // "usage" when the usage text ended the parse, else the settings as text.
    std::string Parse(std::vector<std::string> args) {
        std::vector<char*> argv;
        // The pointers lead into args, Parse's own copy, so they hold until it returns.
        for (std::string& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        testing::internal::CaptureStdout();
        try {
            const CommandLine c = ParseCommandLine((int)args.size(), argv.data());
            printed = testing::internal::GetCapturedStdout();
            return std::string(c.benchmarkMode ? "bench " : "interactive ") + std::to_string(c.benchmarkFrames) +
                   " " + c.modelPath;
        } catch (const FatalErrorThrown& e) {
            // The capture has to end on this path too, as GoogleTest allows one stdout capture at
            // a time.
            printed = testing::internal::GetCapturedStdout();
            fatal = e.message;
            return "usage";
        }
    }
    std::string printed, fatal;
};

TEST_F(CommandLineTest, Arguments) {
    // The model path is the last argument, and -b counts only in first place and lower case:
    // "m.ply -b 5" is interactive with 5 as the model.
    struct Case {
        std::vector<std::string> args;
        const char* result;
    } cases[] = {
        {{"trivista", "model.ply"}, "interactive 0 model.ply"},
        {{"trivista", "-b", "100", "model.ply"}, "bench 100 model.ply"},
        {{"trivista", "-b", "100"}, "bench 100 100"},  // 100 is also the model path
        {{"trivista", "-b", "many", "model.ply"}, "bench 0 model.ply"},
        {{"trivista", "-b", " \t-12frames", "m.tri"}, "bench -12 m.tri"},  // atoi: blanks, sign, digits
        {{"trivista", "-b", "+7", "m.tri"}, "bench 7 m.tri"},
        {{"trivista", "-B", "5", "m.ply"}, "interactive 0 m.ply"},
        {{"trivista", "m.ply", "-b", "5"}, "interactive 0 5"},
        {{"trivista", "-b", "5", "ignored", "m.ply"}, "bench 5 m.ply"},
        {{"trivista"}, "usage"},
        {{"trivista", "-b"}, "usage"},  // no frame count: usage text, status 1
    };
    for (const Case& c : cases) EXPECT_EQ(Parse(c.args), c.result) << c.args.size();
}

// Percent signs in the model path and program name show that neither is used as a format string.
TEST_F(CommandLineTest, BannerAndUsageTexts) {
    const std::string banner = std::string("Trivista 2.x\nBuilt on: ") + g_buildTimestamp + "\n";
    EXPECT_TRUE(IsTimestamp(g_buildTimestamp)) << g_buildTimestamp;
    EXPECT_FALSE(IsTimestamp("Sun Feb 06 11:45:24 2011"));
    ASSERT_EQ(Parse({"trivista", "a%sb%d.ply"}), "interactive 0 a%sb%d.ply");
    EXPECT_EQ(printed, banner);
    ASSERT_EQ(Parse({"./build/trivista%s", "-b"}), "usage");
    EXPECT_EQ(printed, "");  // the usage text holds the banner itself
    EXPECT_EQ(fatal, banner + "Usage: ./build/trivista%s [-b frames] <filenameOf3dObject.ply>\n");
}

}  // namespace
