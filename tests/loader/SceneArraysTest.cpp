// The streamed triangle record (called or inline) is StoreTriangle's byte for byte, wherever it
// lands and whatever its corners hold.
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "LoaderTestUtil.h"
#include "StreamedTriangle.h"

namespace {

using loadertest::LoaderTest;

// StoreTriangle builds the expected record in an ordinary variable, and the streaming versions
// must fill a target in a separate buffer with the same bytes. All 11 * 11 pairs of first and
// second corner are tried, including equal ones, with the third derived from them.
TEST_F(LoaderTest, StreamedTrianglesAreStoredTrianglesByteForByte) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const float subnormal = std::numeric_limits<float>::denorm_min();
    const Vector3 positions[] = {
        {0, 0, 0},      {1, 2, 3},     {-0.f, -0.f, -0.f}, {0.1f, -0.2f, 0.3f}, {3.4e38f, 3.4e38f, -3.4e38f},
        {subnormal, -subnormal, 0}, {inf, 1, 2}, {-inf, 0, 0}, {nan, 0, 1}, {-nan, 1, 0}, {1e-30f, 7e20f, -5},
    };
    const unsigned count = sizeof positions / sizeof positions[0];
    // No triangles are needed in the scene, as the targets lie in streamed; the vertices must be
    // set first because the functions receive corner indices, not positions.
    AllocateScene(count, 0);
    for (unsigned i = 0; i < count; ++i) g_pVertices[i] = Vertex{positions[i], Vector3(0, 0, 0), 0.5f};
    // Records on the array's alignment and off it.
    std::vector<unsigned char> streamed(3 * sizeof(Triangle) + 64);
    // Rounds up to a multiple of 64, for instance 0x1010 to 0x1040; the 64 spare bytes make room
    // for that shift.
    Triangle* aligned = reinterpret_cast<Triangle*>((reinterpret_cast<uintptr_t>(streamed.data()) + 63) & ~(uintptr_t)63);
    for (uint32_t i = 0; i < count; ++i)
        for (uint32_t j = 0; j < count; ++j) {
            const uint32_t k = (i + j + 1) % count;
            const bool twoSided = (i + j) % 2 == 0;
            const float red = (float)i * 25.5f, green = 255.f - (float)j, blue = (float)(i * j % 256);
            Triangle expected;
            StoreTriangle(expected, i, j, k, red, green, blue, twoSided);
            // Offset 16 is off the 64-byte boundary but still a multiple of 16, while 4 is not.
            for (size_t offset : {(size_t)0, (size_t)16, (size_t)4}) {
                Triangle* target = reinterpret_cast<Triangle*>(reinterpret_cast<unsigned char*>(aligned) + offset);
                memset(static_cast<void*>(target), 0xCD, sizeof(Triangle));  // every byte must be written
                StreamTriangle(*target, i, j, k, red, green, blue, twoSided);
                // Ends the streamed writes before the bytes are compared.
                StreamedTrianglesDone();
                // Compares bytes, since == would fail on NaN and miss the sign of a zero.
                EXPECT_EQ(memcmp(target, &expected, sizeof expected), 0)
                    << "corners " << i << " " << j << " " << k << ", offset " << offset;
#if defined(__AVX2__)
                // The inline version takes no twoSided argument, so it can match one-sided records
                // alone.
                if (twoSided) continue;
                memset(static_cast<void*>(target), 0xCD, sizeof(Triangle));
                // The fourth lane carries 7 to show that it doesn't reach the record.
                StreamOneSidedTriangle(*target, i, j, k, _mm_setr_ps(red, green, blue, 7.f));
                StreamedTrianglesDone();
                EXPECT_EQ(memcmp(target, &expected, sizeof expected), 0)
                    << "inline, corners " << i << " " << j << " " << k << ", offset " << offset;
#endif
            }
        }
}

}  // namespace
