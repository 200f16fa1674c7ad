// Replacing the model at run time: a model that fails to load leaves the one on screen as it
// was; one that loads replaces it completely, as if it had been started alone. And the watch that
// asks for a reload once a changed file has settled.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "BVH.h"
#include "Camera.h"
#include "CpuRuntime.h"
#include "FileWatch.h"
#include "LoaderTestUtil.h"
#include "Model.h"
#include "Render.h"
#include "RenderTestScene.h"

namespace {

const FrameSize FRAME = {96, 72};

// A coloured square, two triangles, at this height above the floor plane.
std::string Square(const char* colour, float z) {
    std::string ply = "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\nproperty float z\n"
                      "element face 2\nproperty list uchar int vertex_indices\nproperty uchar red\n"
                      "property uchar green\nproperty uchar blue\nend_header\n";
    for (const char* corner : {"-1 -1 ", "1 -1 ", "1 1 ", "-1 1 "}) ply += corner + std::to_string(z) + "\n";
    return ply + "3 0 1 2 " + colour + "\n3 0 2 3 " + colour + "\n";
}

class ModelReplace : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TRIVISTA_CACHE", "off", 1);
        SetRenderTarget(&g_cpuRuntime, 0, 0, nullptr, FRAME);
    }
    void TearDown() override {
        ReleaseModel(scene);
        SetRenderTarget(nullptr, 0, 0, nullptr);
        unsetenv("TRIVISTA_CACHE");
    }
    std::vector<unsigned> Frame() {
        CameraControl control;
        InitCameraControl(control, 1.2f);
        PlaceLight(control);
        control.eye = Vector3(1.f, -2.f, 4.f);
        control.lookAt = Vector3(0.f, 0.f, 0.f);
        return render_test::RenderView(scene, control.eye, control.lookAt, control.lightPos, FramePixels(FRAME));
    }
    void Start(const std::string& path) {
        StartModel(path.c_str(), UpAxis::PLUS_Z);
        UploadSceneFirstHalf(scene);
        UploadSceneSecondHalf(scene);
    }
    DeviceScene scene;
};

}  // namespace

TEST_F(ModelReplace, AFailedModelLeavesTheCurrentOneAndAGoodOneReplacesIt) {
    const std::string red = loadertest::WriteFile("red.ply", Square("255 0 0", 0.f));
    const std::string blue = loadertest::WriteFile("blue.ply", Square("0 0 255", 0.5f));
    const std::string broken = loadertest::WriteFile("broken.ply", Square("0 0 255", 0.f).substr(0, 200));
    Start(red);
    const std::vector<unsigned> redFrame = Frame();
    const Triangle* redTriangles = g_pTriangles;

    StartedModel model;
    std::string error;
    for (const std::string& bad : {broken, loadertest::TempDir() + "/missing.ply"}) {
        EXPECT_FALSE(ReplaceModel(bad.c_str(), UpAxis::PLUS_Z, scene, model, &error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
        EXPECT_EQ(g_pTriangles, redTriangles);
        EXPECT_EQ(g_trianglesCount, 2u);
        EXPECT_EQ(Frame(), redFrame) << bad;
    }

    ASSERT_TRUE(ReplaceModel(blue.c_str(), UpAxis::PLUS_Z, scene, model, &error)) << error;
    const std::vector<unsigned> replaced = Frame();
    EXPECT_NE(replaced, redFrame);
    EXPECT_FLOAT_EQ(model.radius, 1.2f * sqrtf(2.f));
    // The same frame as the blue model started on its own.
    ReleaseModel(scene);
    Start(blue);
    EXPECT_EQ(Frame(), replaced);
}

TEST(FileWatchTest, ASettledChangeAsksForOneReload) {
    const std::string path = loadertest::WriteFile("watched.ply", "first");
    FileWatch watch;
    uint32_t now = 1000;
    StartFileWatch(watch, path.c_str(), now);
    EXPECT_FALSE(FileChangeSettled(watch, path.c_str(), now += 1000));  // unchanged
    loadertest::WriteFile("watched.ply", "second, longer");
    EXPECT_FALSE(FileChangeSettled(watch, path.c_str(), now += 10));   // not polled yet
    EXPECT_FALSE(FileChangeSettled(watch, path.c_str(), now += 100));  // the change is seen
    EXPECT_FALSE(FileChangeSettled(watch, path.c_str(), now += 300));  // not settled
    loadertest::WriteFile("watched.ply", "third, as long.");           // still being written
    EXPECT_FALSE(FileChangeSettled(watch, path.c_str(), now += 300));
    EXPECT_FALSE(FileChangeSettled(watch, path.c_str(), now += 400));
    EXPECT_TRUE(FileChangeSettled(watch, path.c_str(), now += 200));   // 600 ms unchanged
    EXPECT_FALSE(FileChangeSettled(watch, path.c_str(), now += 1000)); // once
    // A file replaced under its name (gone for a moment) waits until it is back and settled.
    unlink(path.c_str());
    EXPECT_FALSE(FileChangeSettled(watch, path.c_str(), now += 200));
    EXPECT_FALSE(FileChangeSettled(watch, path.c_str(), now += 1000));
    loadertest::WriteFile("watched.ply", "back");
    EXPECT_FALSE(FileChangeSettled(watch, path.c_str(), now += 200));
    EXPECT_TRUE(FileChangeSettled(watch, path.c_str(), now += 600));
}
