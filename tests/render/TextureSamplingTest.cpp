// The device code's texture sampling: wrap modes and bilinear filtering between texel centres.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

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

// The plain scalar arithmetic the CPU's register code stands for: the channels one by one from a
// zero sum, the weights from the edge lengths one at a time.
void PlainSample(const DeviceTextureImage& image, float u, float v, float rgb[3]) {
    const float x = TexelSpace(u, image.width), y = TexelSpace(v, image.height);
    const int x0 = FloorToInt(x), y0 = FloorToInt(y);
    const float fx = x - (float)x0, fy = y - (float)y0;
    const int xa = WrapTexel(x0, image.width, image.wrapU), xb = WrapTexel(x0 + 1, image.width, image.wrapU);
    const int ya = WrapTexel(y0, image.height, image.wrapV), yb = WrapTexel(y0 + 1, image.height, image.wrapV);
    const struct {
        int x, y;
        float weight;
    } corners[] = {{xa, ya, (1.f - fx) * (1.f - fy)}, {xb, ya, fx * (1.f - fy)}, {xa, yb, (1.f - fx) * fy}, {xb, yb, fx * fy}};
    rgb[0] = rgb[1] = rgb[2] = 0.f;
    for (const auto& c : corners) {
        const unsigned texel = image.texels[(size_t)c.y * image.width + c.x];
        for (int k = 0; k < 3; ++k) rgb[k] += c.weight * (float)(texel >> 8 * k & 255u);
    }
}

bool SameBits(float a, float b) { return memcmp(&a, &b, sizeof a) == 0; }

// Bit for bit the plain arithmetic, on odd sizes, every wrap mode, texel centres, edges, periods
// away, NaN, infinities and random coordinates.
TEST(TextureSampling, RegisterCodeGivesThePlainBits) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> wide(-40.f, 40.f), near(-1.5f, 2.5f);
    std::vector<float> coordinates = {0.f,     -0.f,     0.5f,   1.f,      -1.f,     0.25f,     1e-7f,
                                      -1e-7f,  1e30f,    -1e30f, INFINITY, -INFINITY, NAN,      16777216.f,
                                      0.9999999f, 1.0000001f, 3.f / 7.f};
    for (int k = 0; k < 200; ++k) coordinates.push_back(k % 2 ? wide(random) : near(random));
    const struct {
        int width, height;
    } sizes[] = {{1, 1}, {3, 5}, {7, 2}, {16, 16}};
    for (const auto& size : sizes) {
        std::vector<unsigned> texels(size.width * size.height);
        for (unsigned& texel : texels) texel = random();
        for (int wrapU : {WRAP_REPEAT, WRAP_CLAMP, WRAP_MIRROR})
            for (int wrapV : {WRAP_REPEAT, WRAP_MIRROR, WRAP_CLAMP}) {
                const DeviceTextureImage image{texels.data(), size.width, size.height, wrapU, wrapV};
                for (size_t i = 0; i < coordinates.size(); ++i) {
                    const float u = coordinates[i], v = coordinates[(i * 7 + 3) % coordinates.size()];
                    float fast[3], plain[3];
                    SampleBilinear(image, u, v, fast);
                    PlainSample(image, u, v, plain);
                    for (int c = 0; c < 3; ++c)
                        ASSERT_TRUE(SameBits(fast[c], plain[c]))
                            << size.width << "x" << size.height << " wrap " << wrapU << "," << wrapV << " at " << u
                            << "," << v << " channel " << c << ": " << fast[c] << " vs " << plain[c];
                }
            }
    }
}

// The corner weights and the colour modulation, bit for bit the scalar expressions, on random and
// degenerate triangles (zero area: NaN weights either way).
TEST(TextureSampling, RegisterWeightsAndModulationGiveThePlainBits) {
    std::mt19937 random(11);
    std::uniform_real_distribution<float> coordinate(-3.f, 3.f), distance(0.f, 2.f), channel(0.f, 255.f);
    for (int k = 0; k < 500; ++k) {
        const Vector3 A(coordinate(random), coordinate(random), coordinate(random));
        const Vector3 B = k % 50 == 0 ? A : Vector3(coordinate(random), coordinate(random), coordinate(random));
        const Vector3 C(coordinate(random), coordinate(random), coordinate(random));
        const float kAB = distance(random), kBC = distance(random), kCA = distance(random);
        float wA, wB, wC;
        CornerWeights(A, B, C, kAB, kBC, kCA, wA, wB, wC);
        const float area = crossCUDA(B - A, C - B).length();
        const float plain[3] = {distanceCUDA(B, C) * kBC / area, distanceCUDA(C, A) * kCA / area,
                                distanceCUDA(A, B) * kAB / area};
        const float fast[3] = {wA, wB, wC};
        for (int c = 0; c < 3; ++c)
            ASSERT_TRUE(SameBits(fast[c], plain[c]) || (std::isnan(fast[c]) && std::isnan(plain[c])))
                << "triangle " << k << " weight " << c;

        const Pixel color{channel(random), channel(random), channel(random)};
        const float sum[3] = {channel(random), channel(random), channel(random)};  // red, green, blue
        const Pixel modulated = Modulate(color, _mm_setr_ps(sum[0], sum[1], sum[2], 0.f));
        EXPECT_TRUE(SameBits(modulated.b, color.b * sum[2] / 255.f));
        EXPECT_TRUE(SameBits(modulated.g, color.g * sum[1] / 255.f));
        EXPECT_TRUE(SameBits(modulated.r, color.r * sum[0] / 255.f));
    }
}

}  // namespace
