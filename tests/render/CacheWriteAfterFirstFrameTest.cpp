// The cache of a freshly built hierarchy is written once the first frame is done, not beside the
// upload; the write still completes when the flat arrays are released before it starts, and when
// the process ends first.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BVH.h"
#include "Camera.h"
#include "CpuRuntime.h"
#include "Model.h"
#include "Render.h"
#include "RenderTestScene.h"

namespace {

const FrameSize FRAME = {64, 48};

// A height field of n x n quads, two triangles each, so that the hierarchy has inner nodes.
std::string HeightField(unsigned n) {
    std::string ply = "ply\nformat ascii 1.0\nelement vertex " + std::to_string((n + 1) * (n + 1)) +
                      "\nproperty float x\nproperty float y\nproperty float z\nelement face " +
                      std::to_string(2 * n * n) + "\nproperty list uchar int vertex_indices\nend_header\n";
    for (unsigned j = 0; j <= n; ++j)
        for (unsigned i = 0; i <= n; ++i)
            ply += std::to_string(i) + " " + std::to_string(j) + " " + std::to_string((i * 7 + j * 3) % 5 * 0.1) + "\n";
    for (unsigned j = 0; j < n; ++j)
        for (unsigned i = 0; i < n; ++i) {
            const unsigned a = j * (n + 1) + i, b = a + 1, c = a + n + 2, d = a + n + 1;
            ply += "3 " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) + "\n";
            ply += "3 " + std::to_string(a) + " " + std::to_string(c) + " " + std::to_string(d) + "\n";
        }
    return ply;
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

class CacheWriteAfterFirstFrame : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("TRIVISTA_CACHE");
        unsetenv("TRIVISTA_CACHE_DIR");
        // A directory of the test's own (the shared one is removed by whichever process exits),
        // handed to the death test's child, which runs the test again from the start.
        if (const char* parents = getenv(DIR_VARIABLE)) {
            dir = parents;
        } else {
            char pattern[] = "/tmp/trivista-cache-write-XXXXXX";
            ASSERT_NE(mkdtemp(pattern), nullptr);
            dir = pattern;
            setenv(DIR_VARIABLE, pattern, 1);
        }
        model = dir + "/model.ply";
        cache = model + ".bvh";
        FILE* out = fopen(model.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        const std::string ply = HeightField(24);
        fwrite(ply.data(), 1, ply.size(), out);
        fclose(out);
        SetRenderTarget(&g_cpuRuntime, 0, 0, nullptr, FRAME);
    }
    void TearDown() override {
        ReleaseModel(scene);
        SetRenderTarget(nullptr, 0, 0, nullptr);
        remove(cache.c_str());
        remove(model.c_str());
        rmdir(dir.c_str());
        unsetenv(DIR_VARIABLE);
    }
    static constexpr const char* DIR_VARIABLE = "TRIVISTA_CACHE_WRITE_TEST_DIR";
    // Standard output of the model's start: whether the cache was read shows there.
    std::string Start() {
        testing::internal::CaptureStdout();
        StartModel(model.c_str(), UpAxis::PLUS_Z);
        return testing::internal::GetCapturedStdout();
    }
    void Upload() {
        UploadSceneFirstHalf(scene);
        UploadSceneSecondHalf(scene);
    }
    std::vector<unsigned> Frame() {
        CameraControl control;
        InitCameraControl(control, 1.2f);
        PlaceLight(control);
        return render_test::RenderView(scene, control.eye, control.lookAt, control.lightPos, FramePixels(FRAME));
    }
    std::string dir, model, cache;
    DeviceScene scene;
};

}  // namespace

TEST_F(CacheWriteAfterFirstFrame, TheFirstFrameStartsTheWriteOfTheBuiltHierarchy) {
    EXPECT_EQ(Start().find("Cache exists"), std::string::npos);
    EXPECT_TRUE(BVHCacheWriteWaiting());
    Upload();  // the layouts take over and the flat arrays go to the waiting writer
    EXPECT_TRUE(BVHCacheWriteWaiting());
    EXPECT_FALSE(Exists(cache));
    const std::vector<unsigned> built = Frame();
    EXPECT_FALSE(BVHCacheWriteWaiting());
    FinishBVHCacheWrite();
    ASSERT_TRUE(Exists(cache));

    // The file is whole and valid: the next start reads it and draws the same frame.
    ReleaseModel(scene);
    EXPECT_NE(Start().find("Cache exists"), std::string::npos);
    EXPECT_FALSE(BVHCacheWriteWaiting());
    Upload();
    EXPECT_EQ(Frame(), built);
}

// A process that ends before its first frame still leaves the whole cache.
TEST_F(CacheWriteAfterFirstFrame, AnEndBeforeTheFirstFrameStillWritesTheCache) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: no thread pools to fork
    EXPECT_EXIT(
        {
            Start();
            Upload();
            exit(BVHCacheWriteWaiting() ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
    ASSERT_TRUE(Exists(cache));
    EXPECT_NE(Start().find("Cache exists"), std::string::npos);
}
