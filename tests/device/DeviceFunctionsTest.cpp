// Device functions called directly: colour packing, the box and triangle tests, the stack
// overflow rule, points-mode projection; and the CPU runtime's error codes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "CpuRuntime.h"
#include "RenderTestScene.h"
#include "CpuDeviceCode.h"

using namespace render_test;
namespace dev = trivista_cpu;



TEST(RenderDevice, ColourPacking) {
    // getColor: blue in bits 16-23, green 8-15, red 0-7.
    EXPECT_EQ(dev::getColor(Pixel{1.f, 2.f, 3.f}), 0x010203);
    EXPECT_EQ(dev::getColor(Pixel{255.9f, 0.5f, -4.f}), 0xFF0000);
    const struct {
        float value;
        unsigned packed;
    } cases[] = {{255.9f, 255}, {300.f, 255}, {-4.f, 0}, {150.f, 150}, {0.99f, 0}, {NAN, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // The same channel in each of the three positions: no carry into a neighbour.
        EXPECT_EQ((unsigned)dev::PackClamped(Pixel{c.value, 0.f, 0.f}), c.packed << 16);
        EXPECT_EQ((unsigned)dev::PackClamped(Pixel{0.f, c.value, 0.f}), c.packed << 8);
        EXPECT_EQ((unsigned)dev::PackClamped(Pixel{0.f, 0.f, c.value}), c.packed);
    }
}

TEST(RenderDevice, PrimaryRays) {
    const Camera camera(Vector3(4.8f, 0.f, 0.f), Vector3(0.f, 0.f, 0.f));
    const Matrix3& m = camera.worldToCameraSpace;
    const Vector3 axis = dev::PrimaryRay(400.f, 300.f, m, DEFAULT_FRAME_SIZE);  // the forward row exactly
    EXPECT_EQ(axis.x, m.m[2][0]);
    EXPECT_EQ(axis.y, m.m[2][1]);
    EXPECT_EQ(axis.z, m.m[2][2]);
    const Vector3 corner = dev::PrimaryRay(0.f, 0.f, m, DEFAULT_FRAME_SIZE);  // upper left: up (+z) and left (-y)
    EXPECT_GT(corner.z, 0.f);
    EXPECT_LT(corner.y, 0.f);
    EXPECT_NEAR(corner.y / -corner.x, -400.f / 1200.f, 1e-6);
    EXPECT_NEAR(corner.z / -corner.x, 300.f / 1200.f, 1e-6);
    EXPECT_NEAR(corner.length(), 1.f, 1e-6);
}

namespace {

// One triangle in x = 0 facing +x, under a hand-made chain of inner nodes: node i has node i + 1
// as its left child and an empty leaf as its right one; the last left child is the leaf of the
// triangle. The deepest inner node is depth - 1 levels below the root.
void BuildChain(unsigned depth, bool twoSided = false) {
    TinyScene tiny;
    tiny.AddTriangle(Vector3(0, -2, -2), Vector3(0, 2, -2), Vector3(0, 0, 2), 200, 200, 200, twoSided);
    LoadTinyScene(tiny);
    FreeCFBVH();
    g_cfbvhNodeCount = 2 * depth + 1;
    g_pCFBVH = new CacheFriendlyBVHNode[g_cfbvhNodeCount];
    const Vector3 lo(-1, -3, -3), hi(1, 3, 3);
    for (unsigned i = 0; i < depth; ++i) g_pCFBVH[i] = {lo, hi, i + 1, depth + 1 + i};
    g_pCFBVH[depth] = {lo, hi, BVH_LEAF_FLAG | 1u, 0};
    for (unsigned i = depth + 1; i < g_cfbvhNodeCount; ++i) g_pCFBVH[i] = {lo, hi, BVH_LEAF_FLAG, 0};
    g_triIdxListCount = 1;
    g_triIdxList = new int32_t[1]{0};
}

bool Nearest(const Vector3& origin, const Vector3& ray, unsigned avoidSelf, Vector3* hit = nullptr) {
    int index = 7;
    Vector3 point(9, 9, 9);
    float kAB = 0, kBC = 0, kCA = 0;
    const bool found =
        dev::BVH_IntersectTriangles<false>(origin, ray, avoidSelf, index, point, kAB, kBC, kCA);
    if (!found) {
        EXPECT_EQ(index, -1);
    }
    if (hit) *hit = point;
    return found;
}

bool Occluded(const Vector3& origin, const Vector3& ray, const Vector3& light) {
    int index = 7;
    Vector3 carrier = light;
    float kAB = 0, kBC = 0, kCA = 0;
    const bool occluded =
        dev::BVH_IntersectTriangles<true>(origin, ray, ~0u, index, carrier, kAB, kBC, kCA);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(carrier.x, light.x);  // the light is carried in, never written
    return occluded;
}

const Vector3 EYE(4.8f, 0.f, 0.f), MINUS_X(-1.f, 0.f, 0.f), PLUS_X(1.f, 0.f, 0.f);

}  // namespace

// Pushing the children of an inner node that would leave more than 32 entries ends the traversal
// as a miss (nearest) or as unoccluded (shadow). 30 left turns down to the deepest inner node fit.
TEST(RenderDevice, StackOverflowRule) {
    for (unsigned depth : {31u, 32u}) {
        SCOPED_TRACE(depth);
        BuildChain(depth, true);
        UploadedScene uploaded;
        const auto frame = RenderScene(uploaded, EYE, Vector3(0, 0, 0), EYE, 0);
        const bool fits = depth == 31;
        // The runtime keeps the plain traversal on a tree where it could overflow.
        EXPECT_EQ(CpuRuntimeUsesOrderedTraversal(), fits);
        EXPECT_EQ(At(frame, 400, 300) == (Rgb{0, 0, 0}), !fits);
        EXPECT_EQ(Nearest(EYE, MINUS_X, ~0u), fits);
        EXPECT_EQ(Occluded(EYE, MINUS_X, Vector3(-3.f, 0.f, 0.f)), fits);
        // Where it cannot overflow, the nearest-first traversal gives the same answers.
        if (fits) {
            int index;
            Vector3 point;
            float kAB, kBC, kCA;
            EXPECT_TRUE(dev::BVH_IntersectTrianglesOrdered<false>(EYE, MINUS_X, ~0u, index, point,
                                                                  kAB, kBC, kCA));
            EXPECT_EQ(index, 0);
        }
    }
}

TEST(RenderDevice, TriangleTest) {
    BuildChain(1);
    UploadedScene uploaded;
    RenderScene(uploaded, EYE, Vector3(0, 0, 0), EYE, 0);  // binds the textures
    Vector3 hit;
    EXPECT_TRUE(Nearest(EYE, MINUS_X, ~0u, &hit));
    EXPECT_EQ(hit.x, 0.f);
    // The triangle itself when passed as avoidSelf, and hits no further than 0.00001 away.
    EXPECT_FALSE(Nearest(EYE, MINUS_X, 0));
    EXPECT_FALSE(Nearest(Vector3(0.000005f, 0.f, 0.f), MINUS_X, ~0u));
    EXPECT_TRUE(Nearest(Vector3(0.00002f, 0.f, 0.f), MINUS_X, ~0u));
    EXPECT_FALSE(Nearest(Vector3(0.f, 0.f, 0.f), MINUS_X, ~0u));  // origin on the surface
    // One-sided: invisible from behind, for every kind of ray.
    EXPECT_FALSE(Nearest(Vector3(-3.f, 0.f, 0.f), PLUS_X, ~0u));
    EXPECT_FALSE(Occluded(Vector3(-3.f, 0.f, 0.f), PLUS_X, Vector3(3.f, 0.f, 0.f)));
    EXPECT_TRUE(Occluded(EYE, MINUS_X, Vector3(-3.f, 0.f, 0.f)));
    // Parallel to the plane.
    EXPECT_FALSE(Nearest(Vector3(1.f, 0.f, 0.f), Vector3(0.f, 1.f, 0.f), ~0u));
    // A point on an edge is inside: the edge AB lies at z = -2.
    Vector3 edge;
    EXPECT_TRUE(Nearest(Vector3(3.f, 0.f, -2.f), MINUS_X, ~0u, &edge));
    EXPECT_EQ(edge.z, -2.f);
    EXPECT_FALSE(Nearest(Vector3(3.f, 0.f, -2.0001f), MINUS_X, ~0u));
}

TEST(RenderDevice, BoxTest) {
    BuildChain(1);  // node 0 spans x -1..1, y and z -3..3
    UploadedScene uploaded;
    RenderScene(uploaded, EYE, Vector3(0, 0, 0), EYE, 0);
    const struct {
        const char* name;
        Vector3 origin, ray;
        bool meets;
    } cases[] = {
        {"head-on", EYE, MINUS_X, true},
        {"parallel to x, on the upper y boundary", Vector3(4, 3, 0), MINUS_X, true},
        {"parallel to x, just outside y", Vector3(4, 3.0001f, 0), MINUS_X, false},
        {"parallel to x, on the lower z boundary", Vector3(4, 0, -3), MINUS_X, true},
        {"box behind the origin", EYE, PLUS_X, false},
        {"origin inside", Vector3(0.5f, 1, 1), PLUS_X, true},
        {"diagonal miss", Vector3(4.8f, 0, 0), Vector3(-0.6f, 0.8f, 0.f), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dev::RayIntersectsBox(c.origin, c.ray, 0), c.meets) << c.name;
}

TEST(RenderDevice, PointsProjectionBounds) {
    std::vector<int> pixels(FRAME_PIXELS, 0);
    const int white = 16777215;
    struct Case {
        const char* name;
        Vector3 q;  // camera space: up, right, depth
        int row, column;  // -1: dropped
    };
    const float z = 1.f;
    const Case cases[] = {
        {"on the axis", Vector3(0, 0, z), 300, 400},
        {"depth exactly 0.2", Vector3(0, 0, 0.2f), -1, -1},
        {"depth just above 0.2", Vector3(0, 0, nextafterf(0.2f, 1.f)), 300, 400},
        {"at the eye", Vector3(0, 0, 0), -1, -1},
        {"behind", Vector3(0, 0, -1), -1, -1},
        {"row -0.5 truncates to 0", Vector3(300.5f / 1024.f, 0, z), 0, 400},
        {"row -1 dropped", Vector3(301.f / 1024.f, 0, z), -1, -1},
        {"row 599", Vector3(-299.f / 1024.f, 0, z), 599, 400},
        {"row 600 dropped", Vector3(-300.f / 1024.f, 0, z), -1, -1},
        {"column -0.5 truncates to 0", Vector3(0, -400.5f / 1024.f, z), 300, 0},
        {"column -1 dropped", Vector3(0, -401.f / 1024.f, z), -1, -1},
        {"column 799", Vector3(0, 399.f / 1024.f, z), 300, 799},
        {"column 800 dropped", Vector3(0, 400.f / 1024.f, z), -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::fill(pixels.begin(), pixels.end(), 0);
        dev::ProjectAndPlot(c.q, DEFAULT_FRAME_SIZE, pixels.data(), white);
        size_t written = 0;
        for (size_t i = 0; i < FRAME_PIXELS; ++i)
            if (pixels[i]) {
                ++written;
                EXPECT_EQ(pixels[i], white);
                EXPECT_EQ((int)(i / FRAME_WIDTH), c.row);
                EXPECT_EQ((int)(i % FRAME_WIDTH), c.column);
            }
        EXPECT_EQ(written, c.row < 0 ? 0u : 1u);
    }
}

// Points mode through RenderFrame: a dark grey frame with white dots; two vertices on one pixel
// make one white pixel; thread indices past the vertex count draw nothing.
TEST(RenderDevice, PointsModeFrame) {
    TinyScene tiny;
    // (0,0,0), (-3,0,0) and (1,0,0) lie on the viewing axis: one dot at the frame centre.
    tiny.AddTriangle(Vector3(0, 0, 0), Vector3(0, 0.5f, -0.3f), Vector3(-3, 0, 0), 1, 1, 1);
    tiny.AddTriangle(Vector3(1, 0, 0), Vector3(0, 0, -0.2f), Vector3(0, -0.5f, 0.3f), 1, 1, 1);
    LoadTinyScene(tiny);
    BuildHierarchy();
    UploadedScene uploaded;
    const auto frame = RenderScene(uploaded, EYE, Vector3(0, 0, 0), EYE, 31, true);
    size_t white = 0;
    for (size_t i = 0; i < FRAME_PIXELS; ++i) {
        if (frame[i] == 0x00FFFFFFu) {
            ++white;
        } else {
            ASSERT_EQ(frame[i], 0x40404040u) << "pixel " << i;
        }
    }
    EXPECT_EQ(white, 4u);
    EXPECT_EQ(frame[300 * FRAME_WIDTH + 400], 0x00FFFFFFu);
    // Thread indices from VERTICES on leave the buffer alone (a clamped fetch would redraw the
    // last vertex).
    std::vector<int> pixels(FRAME_PIXELS, 0);
    for (unsigned idx = dev::VERTICES; idx < 64; ++idx)
        dev::CoreLoopVertices(idx, DEFAULT_FRAME_SIZE, pixels.data(), uploaded.scene.cudaWorldToCameraSpace,
                              uploaded.scene.cudaEyePosInWorldSpace);
    for (int p : pixels) ASSERT_EQ(p, 0);
}

TEST(RenderDevice, RaycasterThreadsBeyondTheFrameWriteNothing) {
    BuildChain(1);
    UploadedScene uploaded;
    RenderScene(uploaded, EYE, Vector3(0, 0, 0), EYE, 0);
    std::vector<int> pixels(FRAME_PIXELS + 64, 0x12345678);
    for (unsigned idx = FRAME_PIXELS; idx < FRAME_PIXELS + 64; ++idx)
        dev::CoreLoopTrianglesRaycaster<true, true, true, true, true>(
            idx, DEFAULT_FRAME_SIZE, pixels.data(), uploaded.scene.cudaWorldToCameraSpace, uploaded.scene.cudaTriangles,
            uploaded.scene.cudaEyePosInWorldSpace, uploaded.scene.cudaLightPosInWorldSpace,
            uploaded.scene.cudaMortonTable);
    for (int p : pixels) ASSERT_EQ(p, 0x12345678);
}

TEST(RenderDevice, CpuRuntimeErrors) {
    const DeviceRuntime& rt = g_cpuRuntime;
    while (rt.GetLastError()) {
    }
    RaycasterArgs args = {};
    EXPECT_EQ(rt.LaunchRaycaster(30, 0, 64, args), 9);
    EXPECT_EQ(rt.GetLastError(), 9);
    EXPECT_EQ(rt.GetLastError(), 0);  // reading clears it
    EXPECT_STREQ(rt.GetErrorString(9), "invalid configuration argument");
    EXPECT_STREQ(rt.GetErrorString(0), "no error");
    EXPECT_EQ(rt.LaunchVertices(0, 64, VerticesArgs{}), 9);
    EXPECT_EQ(rt.LaunchRaycaster(30, 1, 0, args), 9);
    EXPECT_NE(rt.LaunchRaycaster(30, 7500, 64, args), 0);  // null pointers
    int* pixels = nullptr;
    EXPECT_NE(rt.MapPixelBuffer(&pixels, 0), 0);  // not registered
    ASSERT_EQ(rt.RegisterPixelBuffer(0, FRAME_BYTES), 0);
    EXPECT_NE(rt.RegisterPixelBuffer(0, FRAME_BYTES), 0);  // registered once
    EXPECT_NE(rt.UnmapPixelBuffer(0), 0);     // not mapped
    ASSERT_EQ(rt.MapPixelBuffer(&pixels, 0), 0);
    ASSERT_NE(pixels, nullptr);
    pixels[FRAME_PIXELS - 1] = 5;  // the whole frame is there
    EXPECT_NE(rt.MapPixelBuffer(&pixels, 0), 0);  // already mapped
    EXPECT_EQ(rt.UnmapPixelBuffer(0), 0);
    EXPECT_EQ(rt.UnregisterPixelBuffer(0), 0);
    void* block = nullptr;
    EXPECT_EQ(rt.Malloc(&block, 100), 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 64, 0u);
    EXPECT_EQ(rt.Free(block), 0);
    while (rt.GetLastError()) {
    }
}

// The shadow ray is left out exactly where its answer cannot change the pixel: the normal, as
// ShadeLight uses it, faces away from the light, and with interpolated normals and a reflection
// a second normalisation (ShadeLight's, on a lit point) leaves the normal's bits unchanged.
TEST(RenderDevice, ShadowRayMattersOnlyWhereItsAnswerCanChangeThePixel) {
    // Normalised once, this direction changes bits when normalised again.
    const Vector3 unstable(-0x1.94d2a8p-2f, 0x1.ff047cp-1f, -0x1.69b8d4p-1f);
    Vector3 once = unstable, twice = unstable;
    once.normalize();
    twice.normalize();
    twice.normalize();
    ASSERT_FALSE(once.x == twice.x && once.y == twice.y && once.z == twice.z);
    const Vector3 up(0.f, 0.f, 1.f);
    const struct {
        const char* name;
        Vector3 normal, light;
        bool plain, interpolated, interpolatedReflected;  // the three kernels' answers
    } cases[] = {
        {"facing the light", Vector3(0.f, 0.f, 3.f), up, true, true, true},
        {"grazing (dot product 0)", Vector3(1.f, 0.f, 0.f), up, true, true, true},
        {"facing away, stable normal", Vector3(0.f, 0.f, -2.f), up, false, false, false},
        {"facing away, unstable normal", unstable, up, false, false, true},
        {"not a number", Vector3(NAN, 0.f, -1.f), up, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dev::ShadePoint s;
        s.color = Pixel{0.f, 0.f, 0.f};
        s.normal = c.normal;
        s.light = c.light;
        EXPECT_EQ((dev::ShadowRayMatters<false, true>(s)), c.plain);
        EXPECT_EQ((dev::ShadowRayMatters<true, false>(s)), c.interpolated);
        EXPECT_EQ((dev::ShadowRayMatters<true, true>(s)), c.interpolatedReflected);
        // The shading's own normal is not touched.
        EXPECT_EQ(memcmp(&s.normal, &c.normal, sizeof(Vector3)), 0);
    }
}
