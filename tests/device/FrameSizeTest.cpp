// Frames of any size: the pixel-order table of odd sizes, the camera's constants, and whole
// frames at several sizes against a plain loop over the rows and columns.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "CpuDeviceCode.h"
#include "CpuRuntime.h"
#include "RenderTestScene.h"

using namespace render_test;
namespace dev = trivista_cpu;

namespace {
const FrameSize SIZES[] = {{8, 8}, {801, 599}, {333, 257}, {1000, 64}, {800, 600}, {9, 4320}};

// The scene on the CPU runtime at a frame size, with the arrays the plain traversal reads (the
// row-by-row reference traces it); released again by the destructor.
struct SizedScene {
    DeviceScene scene;
    explicit SizedScene(FrameSize size) {
        KeepPlainTraversalArrays(true);
        SetRenderTarget(&g_cpuRuntime, 0, 0, nullptr, size);
        UploadSceneFirstHalf(scene);
        UploadSceneSecondHalf(scene);
    }
    ~SizedScene() {
        FreeDeviceScene(scene);
        SetRenderTarget(nullptr, 0, 0, nullptr);
    }
};

// A floor and a box at the origin, lit from above.
void BuildScene() {
    TinyScene tiny;
    tiny.AddTriangle(Vector3(-1.2f, -1.2f, -0.5f), Vector3(1.2f, -1.2f, -0.5f), Vector3(1.2f, 1.2f, -0.5f), 200.f, 200.f, 200.f);
    tiny.AddTriangle(Vector3(-1.2f, -1.2f, -0.5f), Vector3(1.2f, 1.2f, -0.5f), Vector3(-1.2f, 1.2f, -0.5f), 200.f, 60.f, 60.f);
    tiny.AddTriangle(Vector3(-0.3f, -0.4f, -0.5f), Vector3(0.4f, 0.f, -0.5f), Vector3(0.f, 0.1f, 0.6f), 40.f, 220.f, 90.f, true);
    tiny.AddTriangle(Vector3(0.3f, 0.6f, -0.5f), Vector3(0.9f, 0.5f, -0.5f), Vector3(0.6f, 0.6f, 0.4f), 30.f, 90.f, 240.f);
    LoadTinyScene(tiny);
    BuildHierarchy();
}

// The primary ray of pixel sample (px, py) as its definition reads: focal length twice the
// height (1200 at 600 rows), optical axis through (width / 2, height / 2).
Vector3 PlainPrimaryRay(float px, float py, const Matrix3& m, FrameSize size) {
    const float f = 2.f * (float)size.height;
    const float u = (px - (float)size.width / 2.f) / f, v = ((float)size.height / 2.f - py) / f;
    const float len = sqrtf(u * u + v * v + 1.f);
    const float q[3] = {v / len, u / len, 1.f / len};
    Vector3 w;
    w.x = q[0] * m.m[0][0] + q[1] * m.m[1][0] + q[2] * m.m[2][0];
    w.y = q[0] * m.m[0][1] + q[1] * m.m[1][1] + q[2] * m.m[2][1];
    w.z = q[0] * m.m[0][2] + q[1] * m.m[1][2] + q[2] * m.m[2][2];
    w.normalize();
    return w;
}

// Every pixel in row order, without the pixel-order table: the default shading, or its four
// anti-aliasing samples averaged.
std::vector<unsigned> PlainFrame(const DeviceScene& s, const Camera& camera, bool antialias, FrameSize size) {
    std::vector<unsigned> frame(FramePixels(size));
    for (unsigned y = 0; y < size.height; ++y)
        for (unsigned x = 0; x < size.width; ++x) {
            Pixel sum{0.f, 0.f, 0.f};
            const int samples = antialias ? 4 : 1;
            for (int k = samples - 1; k >= 0; --k) {
                const float px = antialias ? (float)x + 0.25f - 0.5f * (float)(k & 1) : (float)x;
                const float py = antialias ? (float)y + 0.25f - 0.5f * (float)(k >> 1) : (float)y;
                const Vector3 ray = PlainPrimaryRay(px, py, camera.worldToCameraSpace, size);
                const Pixel p = antialias
                    ? dev::Raytrace<0, true, true, true, true, true>(camera.eye, ray, -1, s.cudaTriangles, s.cudaEyePosInWorldSpace, s.cudaLightPosInWorldSpace)
                    : dev::Raytrace<0, true, true, true, true, false>(camera.eye, ray, -1, s.cudaTriangles, s.cudaEyePosInWorldSpace, s.cudaLightPosInWorldSpace);
                if (!antialias) {
                    sum = p;
                    break;
                }
                sum.b += p.b;
                sum.g += p.g;
                sum.r += p.r;
            }
            if (antialias) {
                sum.b /= 4.f;
                sum.g /= 4.f;
                sum.r /= 4.f;
            }
            frame[(size_t)y * size.width + x] = (unsigned)dev::PackClamped(sum);
        }
    return frame;
}
}  // namespace

TEST(FrameSize, ParsesWidthByHeightWithinTheLimits) {
    const struct {
        const char* text;
        bool accepted;
        unsigned width, height;
    } cases[] = {{"800x600", true, 800, 600},   {"8x8", true, 8, 8},       {"7680x4320", true, 7680, 4320},
                 {"801x599", true, 801, 599},   {"7x8", false, 0, 0},      {"8x7", false, 0, 0},
                 {"7681x100", false, 0, 0},     {"100x4321", false, 0, 0}, {"800X600", false, 0, 0},
                 {"800x", false, 0, 0},         {"x600", false, 0, 0},     {"800x600x", false, 0, 0},
                 {" 800x600", false, 0, 0},     {"+800x600", false, 0, 0}, {"99999999999x600", false, 0, 0},
                 {"", false, 0, 0}};
    for (const auto& c : cases) {
        FrameSize size = {1, 1};
        EXPECT_EQ(ParseFrameSize(c.text, size), c.accepted) << c.text;
        if (c.accepted) {
            EXPECT_TRUE(size.width == c.width && size.height == c.height) << c.text;
        }
    }
}

TEST(FrameSize, CameraConstantsAtTheDefaultSizeAreTheClassicOnes) {
    EXPECT_EQ(dev::RayFocalLength(DEFAULT_FRAME_SIZE), 1200.f);
    EXPECT_EQ(dev::PointFocalLength(DEFAULT_FRAME_SIZE), 1024.f);
    EXPECT_EQ(dev::OpticalCenterX(DEFAULT_FRAME_SIZE), 400.f);
    EXPECT_EQ(dev::OpticalCenterY(DEFAULT_FRAME_SIZE), 300.f);
    // The field of view does not depend on the size.
    const FrameSize big = {1600, 1200};
    EXPECT_EQ(dev::RayFocalLength(big) / (float)big.height, 2.f);
}

// Every pixel once, tile b in entries 64b .. 64b + 63, and only edge tiles stick out.
TEST(FrameSize, PixelOrderTableCoversAnySizeInTiles) {
    for (const FrameSize size : SIZES) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        unsigned* table = BuildMortonTable(size);
        const unsigned count = FrameThreads(size);
        ASSERT_EQ(count % 64, 0u);
        std::vector<unsigned char> seen(FramePixels(size), 0);
        for (unsigned b = 0; b < count / 64; ++b) {
            const unsigned x0 = table[64 * b] & 0xFFFF, y0 = table[64 * b] >> 16;
            ASSERT_EQ(x0 % 8, 0u);
            ASSERT_EQ(y0 % 8, 0u);
            ASSERT_TRUE(x0 < size.width && y0 < size.height);
            for (unsigned i = 0; i < 64; ++i) {
                const unsigned x = table[64 * b + i] & 0xFFFF, y = table[64 * b + i] >> 16;
                ASSERT_TRUE(x >= x0 && x < x0 + 8 && y >= y0 && y < y0 + 8) << "tile " << b;
                if (x >= size.width || y >= size.height) continue;
                ASSERT_EQ(seen[(size_t)y * size.width + x]++, 0) << x << ", " << y;
            }
        }
        for (unsigned char s : seen) ASSERT_EQ(s, 1);
        free(table);
    }
}

// The classic table: the Z order of the 1024 x 1024 grid restricted to 800 x 600.
TEST(FrameSize, DefaultTableIsThePlainZOrder) {
    std::vector<unsigned> plain;
    for (unsigned code = 0; code < 1024u * 1024u; ++code) {
        unsigned x = 0, y = 0;
        for (unsigned k = 0; k < 10; ++k) {
            x |= ((code >> (2 * k)) & 1u) << k;
            y |= ((code >> (2 * k + 1)) & 1u) << k;
        }
        if (x < 800 && y < 600) plain.push_back(y << 16 | x);
    }
    unsigned* table = BuildMortonTable(DEFAULT_FRAME_SIZE);
    ASSERT_EQ(plain.size(), (size_t)FrameThreads(DEFAULT_FRAME_SIZE));
    for (size_t i = 0; i < plain.size(); ++i) ASSERT_EQ(table[i], plain[i]) << "entry " << i;
    free(table);
}

TEST(FrameSize, FramesOfAnySizeMatchThePlainRowByRowLoop) {
    BuildScene();
    const Camera camera(Vector3(3.f, -2.f, 1.5f), Vector3(0.f, 0.f, 0.f));
    const Vector3 light(2.f, 3.f, 4.f);
    for (const FrameSize size : SIZES) {
        if (size.height > 1000) continue;  // the tall one only checks the table
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        SizedScene sized(size);
        for (const bool antialias : {false, true}) {
            SetToggles(ShadingVariant(true, true, true, true, antialias));
            UploadFrameInputs(sized.scene, camera.eye, light, camera.worldToCameraSpace);
            RenderFrame(sized.scene);
            std::vector<unsigned> frame(FramePixels(size));
            ReadFrame(frame.data());
            EXPECT_EQ(g_lastFramePrimaryRays, FramePixels(size) * (antialias ? 4 : 1));
            const std::vector<unsigned> plain = PlainFrame(sized.scene, camera, antialias, size);
            size_t differing = 0, first = 0, lit = 0;
            for (size_t i = 0; i < plain.size(); ++i) {
                lit += plain[i] != 0;
                if (frame[i] != plain[i] && differing++ == 0) first = i;
            }
            EXPECT_EQ(differing, 0u) << "antialias " << antialias << ", first at (" << first % size.width
                                     << ", " << first / size.width << ")";
            EXPECT_GT(lit, plain.size() / 50);  // the scene is in view
        }
    }
}

// Points mode: a vertex on the optical axis lands on the centre pixel, at any size.
TEST(FrameSize, PointsModeProjectsOntoTheCentreOfAnySize) {
    for (const FrameSize size : SIZES) {
        std::vector<int> pixels(FramePixels(size), 0);
        dev::ProjectAndPlot(Vector3(0.f, 0.f, 3.f), size, pixels.data(), 7);
        const size_t centre = (size_t)(size.height / 2) * size.width + size.width / 2;
        EXPECT_EQ(pixels[centre], 7) << size.width << "x" << size.height;
        size_t written = 0;
        for (int p : pixels) written += p != 0;
        EXPECT_EQ(written, 1u);
        // Far off to the side: dropped, not wrapped into another row.
        dev::ProjectAndPlot(Vector3(0.f, (float)size.width, 1.f), size, pixels.data(), 9);
        for (int p : pixels) ASSERT_NE(p, 9);
    }
}
