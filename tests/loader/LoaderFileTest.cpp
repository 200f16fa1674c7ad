// Model input that is not a regular file: pipes still load; endless devices end with a message,
// early where the format shows that the bytes are none of its files. Paths that cannot be opened
// are named with the reason.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "LoaderFile.h"
#include "LoaderFixtures.h"
#include "LoaderTestUtil.h"
#include "StlWriter.h"

namespace {

using loadertest::LoaderTest;
using loadertest::TempDir;

// Feeds the loader a symlink to an endless device and a named pipe under .ply paths; each test
// sets the global byte limit before calling Load, and TearDown resets it so it cannot leak into
// later tests.
class StreamInputTest : public LoaderTest {
protected:
    void TearDown() override {
        g_loaderStreamLimitBytes = 0;
        LoaderTest::TearDown();
    }
};

TEST_F(StreamInputTest, EndlessDevicesStopAtTheLimit) {
    // Any bytes are a .ra2 triangle soup: only the limit ends it.
    g_loaderStreamLimitBytes = (uint64_t)1 << 20;
    for (const char* device : {"/dev/zero", "/dev/urandom"}) {
        const std::string path = TempDir() + "/device" + std::to_string(device[5]) + ".ra2";
        ASSERT_EQ(symlink(device, path.c_str()), 0);
        EXPECT_EQ(Load(path), "Malformed 3D file (larger than 1 MiB)") << device;
    }
}

// Zeros are no .ply, .obj, .stl or .3ds file, and a .tri of nothing but empty objects: the reader
// says so after the first block, far below the limit.
TEST_F(StreamInputTest, EndlessZerosAreRefusedByTheirFirstBytes) {
    g_loaderStreamLimitBytes = (uint64_t)64 << 20;
    const struct {
        const char* extension;
        const char* message;
    } cases[] = {
        {"ply", "Malformed 3D file (not a .ply file)"},
        {"obj", "Malformed 3D file (binary bytes: .obj files are text)"},
        {"stl", "Malformed 3D file (binary .stl of 0 triangles needs 84 bytes, the file has 584: records beyond its count)"},
        {"3ds", "Lib3DS couldn't load this .3ds file"},
        {"tri", "Malformed 3D file (65536 empty objects in a row from byte 0)"},
    };
    for (const auto& c : cases) {
        const std::string path = TempDir() + "/zeros." + c.extension;
        ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0);
        EXPECT_EQ(Load(path), c.message) << c.extension;
    }
}

TEST_F(StreamInputTest, PipeLoadsLikeAFile) {
    const std::string path = TempDir() + "/pipe.ply";
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    const std::string model =
        "ply\nelement vertex 3\nelement face 1\nend_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n";
    // Opening a FIFO for writing blocks until a reader opens it, so the writer needs its own
    // thread while Load reads here.
    std::thread writer([&] {
        FILE* f = fopen(path.c_str(), "wb");
        if (!f) return;
        fwrite(model.data(), 1, model.size(), f);
        fclose(f);
    });
    g_loaderStreamLimitBytes = model.size();  // exactly at the limit is still accepted
    EXPECT_EQ(Load(path), "ok");
    writer.join();
    EXPECT_EQ(g_verticesCount, 3u);
    EXPECT_EQ(g_trianglesCount, 1u);
}

// A binary .stl through a pipe, larger than the first block: all of its records are read, and a
// count below the records is refused as from a file (the writer then meets a closed pipe).
TEST_F(StreamInputTest, BinaryStlThroughAPipe) {
    std::vector<stlwriter::Facet> facets(120000);
    for (size_t i = 0; i < facets.size(); ++i)
        facets[i] = {{{(float)i, 0, 0}, {(float)i + 1, 0, 0}, {(float)i, 1, 0}}};
    std::string tooFew = stlwriter::BinaryStl(facets, "solid piped");
    tooFew[80] = 7;
    tooFew[81] = tooFew[82] = tooFew[83] = 0;
    const struct {
        const char* what;
        std::string bytes, result;
    } cases[] = {
        {"whole", stlwriter::BinaryStl(facets, "solid piped") + "\r\n", "ok"},
        {"count below the records", tooFew,
         "Malformed 3D file (binary .stl of 7 triangles needs 434 bytes, the file has 584: records beyond its count)"},
    };
    void (*previous)(int) = signal(SIGPIPE, SIG_IGN);
    int made = 0;
    for (const auto& c : cases) {
        const std::string path = TempDir() + "/pipe" + std::to_string(made++) + ".stl";
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        std::thread writer([&] {
            FILE* f = fopen(path.c_str(), "wb");
            if (!f) return;
            fwrite(c.bytes.data(), 1, c.bytes.size(), f);
            fclose(f);
        });
        EXPECT_EQ(Load(path), c.result) << c.what;
        writer.join();
        if (c.result == "ok") {
            EXPECT_EQ(g_trianglesCount, facets.size()) << c.what;
        }
    }
    signal(SIGPIPE, previous);
}

// Writes `bytes` into the named pipe, then zeros until the reader closes it: an endless stream
// that only a bound from its first bytes ends before the limit.
void FeedThenZeros(const std::string& path, const std::string& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return;
    const std::string zeros(1 << 16, '\0');
    if (fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size())
        while (fwrite(zeros.data(), 1, zeros.size(), f) == zeros.size()) {
        }
    fclose(f);
}

// A .3ds root chunk states the file's size, a .tri count the size of its block: a model followed
// by endless bytes loads, and a block larger than the limit is refused at the first bytes.
TEST_F(StreamInputTest, TriAnd3dsStreamsAreBoundByTheirFirstBytes) {
    g_loaderStreamLimitBytes = (uint64_t)64 << 20;
    fixtures::Mesh3ds mesh;
    mesh.name = "one";
    mesh.points = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    mesh.faces = {{0, 1, 2}};
    const std::string hugeBlock = fixtures::Bytes().U32(100000000).Floats({0, 0, 0}).data;  // 1.2 GB of vertices
    const struct {
        const char* name;
        std::string bytes, result;
        unsigned triangles;
    } cases[] = {
        {"model.3ds", fixtures::Build3ds({}, {mesh}), "ok", 1},
        {"huge.tri", hugeBlock, "Malformed 3D file", 0},
    };
    void (*previous)(int) = signal(SIGPIPE, SIG_IGN);
    for (const auto& c : cases) {
        const std::string path = TempDir() + "/endless-" + c.name;
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        std::thread writer(FeedThenZeros, path, c.bytes);
        EXPECT_EQ(Load(path), c.result) << c.name;
        writer.join();
        if (c.result == "ok") {
            EXPECT_EQ(g_trianglesCount, c.triangles) << c.name;
        }
    }
    signal(SIGPIPE, previous);
}

// Every reader that names a missing file says why an existing one cannot be read; the .tri and
// .ra2 readers keep their not-found message for paths that do not exist.
TEST_F(LoaderTest, PathsThatCannotBeOpenedAreNamedWithTheReason) {
    const std::string dir = TempDir() + "/open-failures";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    loadertest::WriteFile("open-failures/plain", "x");
    const struct {
        const char* name;  // under dir; "%" marks the extension
        const char* reason;  // null: does not exist
    } situations[] = {
        {"/absent.%", nullptr},
        {"/directory.%", "a directory"},
        {"/plain/inside.%", "Not a directory"},
    };
    for (const char* extension : {"ply", "obj", "stl", "tri", "ra2"}) {
        ASSERT_EQ(mkdir((dir + "/directory." + extension).c_str(), 0700), 0);
        for (const auto& s : situations) {
            std::string path = dir + s.name;
            path.replace(path.find('%'), 1, extension);
            std::string expected;
            const std::string ext = extension;
            if (ext == "tri" || ext == "ra2") {
                expected = s.reason ? "File '" + path + "' cannot be read (" + s.reason + ")" : "File '" + path + "' not found!";
                if (ext == "tri") expected += "\n";
            } else {
                expected = "Missing " + path + (s.reason ? std::string(" (") + s.reason + ")" : "");
            }
            EXPECT_EQ(Load(path), expected) << path;
        }
    }
}

TEST_F(LoaderTest, UnreadableFileIsNamedAsSuch) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads files of any mode";
    const std::string path = loadertest::WriteFile("unreadable.obj", "v 0 0 0\n");
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    EXPECT_EQ(Load(path), "Missing " + path + " (permission denied)");
}

}  // namespace
