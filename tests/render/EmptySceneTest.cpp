// Scenes without triangles (point clouds, empty files) and their zero-sized device arrays: black
// frames when ray tracing, the points in points mode, on the CPU runtime.
#include <gtest/gtest.h>

#include <algorithm>

#include "RenderTestScene.h"

using namespace render_test;

namespace {

struct EmptyCase {
    const char* what;
    unsigned points;
};

// Toggles, hierarchy and scene are global, so each case puts the toggles back to 11110 and
// releases both structures for the next test.
class RenderEmptyScene : public ::testing::TestWithParam<EmptyCase> {
protected:
    void TearDown() override {
        SetToggles(FeaturesFromDigits("11110"));
        FreeCFBVH();
        ReleaseScene();
    }
};

TEST_P(RenderEmptyScene, BlackFramesAndItsPoints) {
    TinyScene tiny;
    // Three points land at x = -0.3, 0 and 0.3, close to the origin the camera looks at.
    for (unsigned i = 0; i < GetParam().points; ++i) tiny.AddVertex(Vector3(0.3f * (float)i - 0.3f, 0.f, 0.1f));
    LoadTinyScene(tiny);
    BuildHierarchy();
    ASSERT_EQ(g_trianglesCount, 0u);
    UploadedScene uploaded;
    const Vector3 eye(0.f, -4.8f, 0.f), lookAt(0.f, 0.f, 0.f), light(2.f, -3.f, 4.f);
    for (const char* features : {"11110", "11111", "00000"}) {
        const std::vector<unsigned> frame = RenderScene(uploaded, eye, lookAt, light, FeaturesFromDigits(features));
        EXPECT_EQ(std::count(frame.begin(), frame.end(), 0u), (long)FRAME_PIXELS) << features;
    }
    const std::vector<unsigned> points = RenderScene(uploaded, eye, lookAt, light, 0, true);
    // Points mode clears each byte to 0x40, so an untouched pixel reads 0x40404040.
    const long grey = std::count(points.begin(), points.end(), 0x40404040u);
    // An upper bound, because points may share a pixel. With no points it requires the whole frame
    // to be grey.
    EXPECT_LE(FRAME_PIXELS - grey, (long)GetParam().points) << "at most one pixel per point";
    if (GetParam().points) {
        EXPECT_LT(grey, (long)FRAME_PIXELS) << "the points are drawn";
    }
}

// The test name suffix comes from the point count, as the descriptions contain a space, which test
// names do not allow.
INSTANTIATE_TEST_SUITE_P(, RenderEmptyScene,
                         ::testing::Values(EmptyCase{"nothing", 0}, EmptyCase{"three points", 3}),
                         [](const auto& info) { return std::string(info.param.points ? "PointCloud" : "Empty"); });

}  // namespace
