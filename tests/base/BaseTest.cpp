// Vector maths, FatalError and CheckCudaCall.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "Algebra.h"
#include "Fatal.h"
#include "FatalCatcher.h"
#include "Types.h"

namespace {

using testsupport::FatalErrorThrown;
using testsupport::ThrowFatalError;

// The throwing handler lets a test catch a fatal error in its own process. TearDown removes it
// again, because the tests that expect a real exit with status 1 run without it.
class WithFatalHandler : public ::testing::Test {
protected:
    void SetUp() override { SetFatalErrorHandler(ThrowFatalError); }
    void TearDown() override { SetFatalErrorHandler(nullptr); }
};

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
    // Adding b and taking a away again leaves b, so tripling gives (-12, 1.5, 6). The inputs are
    // small binary fractions, which keeps exact comparison valid.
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

// The length is 0, so each component becomes 0 / 0. Callers that may hold a zero vector get NaN
// back, not an unchanged vector.
TEST(Vector3Test, NormalizeOfZeroIsNaN) {
    Vector3 zero;
    zero.normalize();
    EXPECT_TRUE(std::isnan(zero.x) && std::isnan(zero.y) && std::isnan(zero.z));
}

// The empty box is inverted: bottom starts at the largest finite float and top at its negative, so
// the first point replaces both corners without a special case.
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
    // The second point moves only some sides: bottom goes from (-1, 7, 0.25) to (-1, 7, -1) and
    // top to (0, 8, 0.25).
    bottom.assignMin(Vector3(0, 8, -1));
    top.assignMax(Vector3(0, 8, -1));
    EXPECT_EQ(bottom.x, -1.f);
    EXPECT_EQ(bottom.z, -1.f);
    EXPECT_EQ(top.x, 0.f);
    EXPECT_EQ(top.y, 8.f);
}

TEST(Vector3Test, CrossIsPerpendicular) {
    std::mt19937 random(3);
    std::uniform_real_distribution<float> u(-10, 10);
    for (int i = 0; i < 1000; ++i) {
        const Vector3 a(u(random), u(random), u(random)), b(u(random), u(random), u(random));
        const Vector3 c = cross(a, b);
        // Rounding error grows with the size of the operands, so the tolerance scales with both
        // lengths; the constant term covers a cross product close to zero.
        EXPECT_NEAR(dot(c, a), 0.f, 1e-3f * a.length() * c.length() + 1e-3f);
    }
}

class FatalErrorTest : public WithFatalHandler {};

// The argument itself holds %s, %d and %%, which must come out untouched: formatting the finished
// message a second time would change them.
TEST_F(FatalErrorTest, FormatsOnceAndCutsLongMessages) {
    try {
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

TEST(FatalErrorDeathTest, ExitsWithStatusOne) {
    EXPECT_EXIT(FatalError("bad %s", "file"), ::testing::ExitedWithCode(1), "^bad file");  // on standard error
    // Status 7 can come only from the exit after the call, which proves that CheckCudaCall(0)
    // returned.
    EXPECT_EXIT({ CheckCudaCall(0); exit(7); }, ::testing::ExitedWithCode(7), "");  // 0 returns
    EXPECT_EXIT(CheckCudaCall(0x1f), ::testing::ExitedWithCode(1),
                "^Cuda driver error 1f in file '.*BaseTest.cpp' in line [0-9]+\\.\n$");
}

// What a process that ends with FatalError(message) leaves on its standard error, when that is
// a regular file, a pipe or a terminal.
enum class Output { File, Pipe, Terminal };

// Forks a child whose standard error is the chosen kind of output and returns what it wrote. A
// failed setup or an unexpected exit status comes back as text too, so the caller's comparison
// fails and shows the reason.
std::string FatalOutput(Output kind, const char* message) {
    int readEnd = -1, writeEnd = -1;
    std::string filePath;
    if (kind == Output::File) {
        char pattern[] = "/tmp/trivista-fatal-XXXXXX";
        writeEnd = mkstemp(pattern);
        filePath = pattern;
        // A second open has its own file offset, so reading starts at the beginning although the
        // child's writes advance the offset of writeEnd.
        readEnd = open(pattern, O_RDONLY);
    } else if (kind == Output::Pipe) {
        int ends[2];
        if (pipe(ends) != 0) return "no pipe";
        readEnd = ends[0];
        writeEnd = ends[1];
    } else {
        // The parent reads the master side while the child writes to the slave as its terminal.
        // O_NOCTTY keeps either from becoming the controlling terminal of the test process.
        readEnd = posix_openpt(O_RDWR | O_NOCTTY);
        if (readEnd < 0 || grantpt(readEnd) != 0 || unlockpt(readEnd) != 0) return "no pty";
        writeEnd = open(ptsname(readEnd), O_RDWR | O_NOCTTY);
        termios raw;
        tcgetattr(writeEnd, &raw);
        raw.c_oflag &= ~(tcflag_t)OPOST;  // line ends unchanged, no CR added
        tcsetattr(writeEnd, TCSANOW, &raw);
    }
    // Text still buffered at the fork would be copied into the child and could be printed twice.
    fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        dup2(writeEnd, STDERR_FILENO);
        FatalError("%s", message);
    }
    // A pipe reports its end only once every write end is closed, so the read loop would hang if
    // the parent kept this one.
    close(writeEnd);
    int status = 0;
    // Reading starts only after the child has ended, so the message must fit into the pipe's or
    // terminal's buffer; a longer one would block both processes.
    waitpid(child, &status, 0);
    std::string out;
    char buffer[256];
    for (ssize_t got; (got = read(readEnd, buffer, sizeof buffer)) > 0;) {
        out.append(buffer, (size_t)got);
        if (kind == Output::Terminal) break;  // a pty reports an error, not the end, when drained
    }
    close(readEnd);
    if (!filePath.empty()) unlink(filePath.c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 1) return "status " + std::to_string(status);
    return out;
}

// The shell prompt starts on a line of its own after a fatal message; a pipe receives the message
// exactly as it is.
TEST(FatalErrorOutputTest, EndsTheLineOnTerminalsAndFiles) {
    // A newline is added on terminals and files only where the message lacks one, so both "Usage:
    // x\n" and the file-not-found message keep a single line end.
    const struct {
        Output kind;
        const char* message;
        const char* expected;
    } cases[] = {
        {Output::Terminal, "Malformed 3D file (line 13)", "Malformed 3D file (line 13)\n"},
        {Output::File, "Malformed 3D file (line 13)", "Malformed 3D file (line 13)\n"},
        {Output::Pipe, "Malformed 3D file (line 13)", "Malformed 3D file (line 13)"},
        {Output::File, "File 'x.tri' not found!\n", "File 'x.tri' not found!\n"},  // one line end
        {Output::Terminal, "Usage: x\n", "Usage: x\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FatalOutput(c.kind, c.message), c.expected) << (int)c.kind << " " << c.message;
}

}  // namespace
