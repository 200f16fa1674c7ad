// Where device memory is host memory, the upload packs records straight into device arrays and
// the device reads the scene's triangles where they are: the frames are those of an upload that
// copies every array.
#include <gtest/gtest.h>

#include <vector>

#include "RenderTestScene.h"

using namespace render_test;

namespace {

TEST(RenderUploadInPlace, FramesMatchAnUploadThatCopiesEveryArray) {
    // A fan of coloured triangles facing +x and a floor below them, seen from +x.
    TinyScene tiny;
    for (int i = 0; i < 12; ++i) {
        const float y = -1.f + i / 6.f;
        tiny.AddTriangle(Vector3(0.f, y, -0.5f), Vector3(0.f, y + 0.15f, -0.5f), Vector3(0.1f * i, y, 0.8f),
                         20.f * i, 200.f - 10.f * i, 90.f, i % 2 == 0);
    }
    tiny.AddTriangle(Vector3(-2, -2, -0.6f), Vector3(2, -2, -0.6f), Vector3(2, 2, -0.6f), 40, 40, 40);
    tiny.AddTriangle(Vector3(-2, -2, -0.6f), Vector3(2, 2, -0.6f), Vector3(-2, 2, -0.6f), 40, 40, 40);
    LoadTinyScene(tiny);
    BuildHierarchy();

    static DeviceRuntime copying = g_cpuRuntime;
    copying.hostMemory = false;
    KeepPlainTraversalArrays(true);  // both uploads from the one loaded scene
    const DeviceRuntime* runtimes[2] = {&copying, &g_cpuRuntime};
    const Camera camera(Vector3(4.8f, 0.3f, 0.4f), Vector3(0, 0, 0));
    for (const char* sprax : {"11110", "11111", "00000"}) {
        SCOPED_TRACE(sprax);
        SetToggles(FeaturesFromDigits(sprax));
        std::vector<unsigned> frames[2];
        for (int k = 0; k < 2; ++k) {
            SetRenderTarget(runtimes[k], 0, 0, nullptr);
            DeviceScene scene;
            UploadSceneFirstHalf(scene);
            UploadSceneSecondHalf(scene);
            EXPECT_EQ(scene.cudaTriangles == g_pTriangles, k == 1);
            UploadFrameInputs(scene, camera.eye, Vector3(3.f, 3.f, 4.f), camera.worldToCameraSpace);
            RenderFrame(scene);
            frames[k].resize(FRAME_PIXELS);
            ReadFrame(frames[k].data());
            FreeDeviceScene(scene);
            EXPECT_EQ(scene.cudaTriangles, nullptr);
            EXPECT_FALSE(scene.trianglesBorrowed);
        }
        size_t lit = 0;
        for (unsigned p : frames[1]) lit += p != 0;
        EXPECT_GT(lit, FRAME_PIXELS / 20) << "the scene is in view";
        EXPECT_TRUE(frames[0] == frames[1]);
    }
    SetRenderTarget(nullptr, 0, 0, nullptr);
    SetToggles(FeaturesFromDigits("11110"));
    FreeCFBVH();
    ReleaseScene();
}

}  // namespace
