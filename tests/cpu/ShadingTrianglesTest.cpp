// The shading records written over the triangle records' own block must be those the copying
// builder makes, for counts around the boundaries of the in-place rounds and of huge pages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>

#include "LargeBlocks.h"
#include "ShadingTriangles.h"

namespace {

Triangle* RandomTriangles(unsigned count, unsigned seed) {
    auto* triangles = static_cast<Triangle*>(AllocateLargeBlock((size_t)count * sizeof(Triangle), 64));
    std::mt19937 rng(seed);
    unsigned char* bytes = reinterpret_cast<unsigned char*>(triangles);
    for (size_t i = 0; i < (size_t)count * sizeof(Triangle); ++i) bytes[i] = (unsigned char)rng();
    return triangles;
}

TEST(ShadingTriangles, CompactedInPlaceEqualsTheCopies) {
    // 1 and 2: the first rounds; 3, 10, 35: round ends (each 128 / 36 times the last);
    // 65537: a round over all threads; 200000: past several huge pages of the block.
    for (unsigned count : {1u, 2u, 3u, 4u, 10u, 11u, 35u, 36u, 1000u, 65537u, 200000u}) {
        SCOPED_TRACE(count);
        Triangle* triangles = RandomTriangles(count, count);
        ShadingTriangle* copies = BuildShadingTriangles(triangles, count);
        ASSERT_NE(copies, nullptr);
        ShadingTriangle* compacted = CompactIntoShadingTriangles(triangles, count);
        ASSERT_EQ(static_cast<void*>(compacted), static_cast<void*>(triangles));
        EXPECT_EQ(memcmp(compacted, copies, (size_t)count * sizeof(ShadingTriangle)), 0);
        free(copies);
        free(compacted);
    }
}

TEST(ShadingTriangles, NothingToCompactInAnEmptyScene) {
    Triangle one;
    memset(static_cast<void*>(&one), 7, sizeof one);
    EXPECT_EQ(CompactIntoShadingTriangles(&one, 0), nullptr);
    EXPECT_EQ(CompactIntoShadingTriangles(nullptr, 5), nullptr);
    unsigned char untouched[sizeof one];
    memset(untouched, 7, sizeof untouched);
    EXPECT_EQ(memcmp(&one, untouched, sizeof one), 0);
}

}  // namespace
