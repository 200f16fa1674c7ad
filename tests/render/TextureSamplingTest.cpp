// The device code's texture sampling: wrap modes and bilinear filtering between texel centres.
#include <gtest/gtest.h>

#include "CpuDeviceCode.h"

using namespace trivista_cpu;

namespace {

TEST(TextureSampling, WrapModes) {
    const struct {
        int mode, i, n, expected;
    } cases[] = {
        {WRAP_REPEAT, 0, 4, 0},  {WRAP_REPEAT, 4, 4, 0},  {WRAP_REPEAT, -1, 4, 3}, {WRAP_REPEAT, -9, 4, 3},
        {WRAP_CLAMP, -1, 4, 0},  {WRAP_CLAMP, 4, 4, 3},   {WRAP_CLAMP, 2, 4, 2},   {WRAP_MIRROR, 4, 4, 3},
        {WRAP_MIRROR, 5, 4, 2},  {WRAP_MIRROR, 8, 4, 0},  {WRAP_MIRROR, -1, 4, 0}, {WRAP_MIRROR, -5, 4, 3},
        {WRAP_REPEAT, 7, 1, 0},  {WRAP_MIRROR, -3, 1, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(WrapTexel(c.i, c.n, c.mode), c.expected) << c.mode << " " << c.i;
}

// A 2 x 2 image: at a texel's centre its own value, half way between two centres their mean,
// across the edge the wrap's neighbour.
// The bilinear lookup's shortcuts give what the plain definitions give: the next texel from the
// wrapped one, the floor without the library, over several periods on both sides of the image.
TEST(TextureSampling, ShortcutsMatchThePlainDefinitions) {
    for (int mode : {WRAP_REPEAT, WRAP_CLAMP, WRAP_MIRROR})
        for (int n : {1, 2, 3, 7})
            for (int i = -5 * n; i <= 5 * n; ++i)
                EXPECT_EQ(NextTexel(WrapTexel(i, n, mode), i, n, mode), WrapTexel(i + 1, n, mode))
                    << mode << " " << n << " " << i;
    for (float x : {-16777216.f, -3.5f, -1.f, -0.75f, -0.f, 0.f, 0.25f, 1.f, 2.999f, 16777215.f, 16777216.f})
        EXPECT_EQ((float)FloorToInt(x), floorf(x)) << x;
}

TEST(TextureSampling, BilinearBetweenTexelCentres) {
    const unsigned texels[4] = {200u, 100u, 0u, 40u};  // red channel only: top row 200, 100
    DeviceTextureImage image{texels, 2, 2, WRAP_REPEAT, WRAP_CLAMP};
    const struct {
        float u, v, red;
    } cases[] = {
        {0.25f, 0.25f, 200.f}, {0.75f, 0.25f, 100.f}, {0.25f, 0.75f, 0.f},
        {0.5f, 0.25f, 150.f},  {0.5f, 0.5f, 85.f},    {1.f, 0.25f, 150.f},  // repeat: 100 next to 200
        {0.25f, 1.25f, 0.f},                                                // clamp: the bottom row
        {1.25f, 0.25f, 200.f},                                              // repeat: a whole period on
    };
    for (const auto& c : cases) {
        float rgb[3];
        SampleBilinear(image, c.u, c.v, rgb);
        EXPECT_FLOAT_EQ(rgb[0], c.red) << c.u << "," << c.v;
        EXPECT_EQ(rgb[1], 0.f);
    }
    image.wrapU = WRAP_CLAMP;
    float rgb[3];
    SampleBilinear(image, 1.f, 0.25f, rgb);  // clamp: the right column on both sides
    EXPECT_FLOAT_EQ(rgb[0], 100.f);
    SampleBilinear(image, 1e30f, -1e30f, rgb);  // far outside: clamped, no overflow
    EXPECT_FLOAT_EQ(rgb[0], 100.f);
}

}  // namespace
