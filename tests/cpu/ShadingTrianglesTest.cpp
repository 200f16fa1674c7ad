// The shading records written over the triangle records' own block must be those the copying
// builder makes, for counts around the boundaries of the blocks handed out and of huge pages.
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
    // Within one block of 16384 records, just past one, and many blocks over all threads (whose
    // destinations lie over blocks read by other threads), past several huge pages.
    for (unsigned count : {1u, 2u, 3u, 1000u, 16384u, 16385u, 65537u, 600000u}) {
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
