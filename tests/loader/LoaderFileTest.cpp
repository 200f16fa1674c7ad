// Model input that is not a regular file: pipes still load; endless devices end with a message.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "LoaderFile.h"
#include "LoaderTestUtil.h"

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
    g_loaderStreamLimitBytes = (uint64_t)1 << 20;
    for (const char* device : {"/dev/zero", "/dev/urandom"}) {
        // The character is converted as an integer, 'z' giving device122.ply and 'u'
        // device117.ply, so the two links do not collide.
        const std::string path = TempDir() + "/device" + std::to_string(device[5]) + ".ply";
        ASSERT_EQ(symlink(device, path.c_str()), 0);
        EXPECT_EQ(Load(path), "Malformed 3D file (larger than 1 MiB)") << device;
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

}  // namespace
