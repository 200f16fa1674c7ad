// A failed device allocation or copy during the upload names the array and its size.
#include <gtest/gtest.h>

#include <string>

#include "RenderTestScene.h"

using namespace render_test;

namespace {

// The CPU runtime, except that the n-th allocation or the n-th host-to-device copy fails.
int g_failMallocAt = 0, g_failCopyAt = 0, g_mallocs = 0, g_copies = 0;
int FailingMalloc(void** p, size_t bytes) {
    if (++g_mallocs == g_failMallocAt) return 2;  // out of memory
    return g_cpuRuntime.Malloc(p, bytes);
}
int FailingCopy(void* dst, const void* src, size_t bytes) {
    if (++g_copies == g_failCopyAt) return 1;  // invalid argument
    return g_cpuRuntime.MemcpyHostToDevice(dst, src, bytes);
}

TEST(RenderUploadErrorDeathTest, NamesTheArrayAndItsSize) {
    TinyScene tiny;
    for (int i = 0; i < 5; ++i)
        tiny.AddTriangle(Vector3((float)i, 0.f, 0.f), Vector3((float)i + 1.f, 0.f, 0.f), Vector3((float)i, 1.f, 0.f), 9, 9, 9);
    LoadTinyScene(tiny);
    BuildHierarchy();
    static DeviceRuntime failing = g_cpuRuntime;
    failing.Malloc = FailingMalloc;
    failing.MemcpyHostToDevice = FailingCopy;
    // A device of its own memory gets every array by a copy; where device memory is host memory,
    // records are packed in place (the pixel-order table too) and the triangles are read where
    // they are; a runtime that derives its layouts from the host arrays gets the vertices, the
    // frame inputs and the pixel-order table only.
    const struct {
        bool hostMemory;
        int malloc, copy;
        const char* message;
        bool fromHost = false;
    } cases[] = {
        {true, 1, 0, "\\(cudaPackedVertices, 480 bytes\\)", true},
        {true, 2, 0, "\\(cudaWorldToCameraSpace, 36 bytes\\)", true},
        {true, 5, 0, "\\(cudaMortonTable, 1920000 bytes\\)", true},
        {true, 0, 1, "\\(cudaEyePosInWorldSpace, 12 bytes\\)", true},  // the first per-frame copy
        {true, 0, 2, "\\(cudaLightPosInWorldSpace, 12 bytes\\)", true},
        {false, 1, 0, "Cuda driver error 2 in file '.*' in line [0-9]+ \\(cudaPackedVertices, 480 bytes\\)\\.\n"},
        {false, 2, 0, "Cuda driver error 2 in file '.*' in line [0-9]+ \\(cudaPackedTriangles, 400 bytes\\)\\.\n"},
        {false, 0, 3, "Cuda driver error 1 in file '.*' in line [0-9]+ \\(cudaTriangles, 640 bytes\\)\\.\n"},
        {false, 5, 0, "\\(cudaEyePosInWorldSpace, 12 bytes\\)"},
        {false, 0, 5, "\\(cudaCFBVHlimits, [0-9]+ bytes\\)"},
        {false, 10, 0, "\\(cudaMortonTable, 1920000 bytes\\)"},
        {false, 0, 8, "\\(cudaEyePosInWorldSpace, 12 bytes\\)"},  // the first per-frame copy
        {true, 1, 0, "Cuda driver error 2 in file '.*' in line [0-9]+ \\(cudaPackedVertices, 480 bytes\\)\\.\n"},
        {true, 2, 0, "\\(cudaPackedTriangles, 400 bytes\\)"},
        {true, 3, 0, "\\(cudaWorldToCameraSpace, 36 bytes\\)"},
        {true, 7, 0, "\\(cudaCFBVHlimits, [0-9]+ bytes\\)"},
        {true, 9, 0, "\\(cudaMortonTable, 1920000 bytes\\)"},
        {true, 0, 1, "Cuda driver error 1 in file '.*' in line [0-9]+ \\(cudaTriIdxList, 20 bytes\\)\\.\n"},
        {true, 0, 2, "\\(cudaEyePosInWorldSpace, 12 bytes\\)"},  // the first per-frame copy
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const auto& c : cases) {
        EXPECT_EXIT(
            {
                g_failMallocAt = c.malloc;
                g_failCopyAt = c.copy;
                failing.hostMemory = c.hostMemory;
                failing.PrepareFromHost = c.fromHost ? g_cpuRuntime.PrepareFromHost : nullptr;
                SetRenderTarget(&failing, 0, 0, nullptr);
                DeviceScene scene;
                UploadSceneFirstHalf(scene);
                UploadSceneSecondHalf(scene);
                UploadFrameInputs(scene, Vector3(0, -4, 0), Vector3(1, 1, 1), Matrix3());
                exit(0);
            },
            ::testing::ExitedWithCode(1), c.message)
            << c.hostMemory << " " << c.malloc << " " << c.copy << " " << c.fromHost;
    }
    FreeCFBVH();
    ReleaseScene();
}

}  // namespace
