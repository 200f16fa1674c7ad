// The shading records, built by copying or written over the triangle records' own block: the
// corners, the record of the normal and, through the palette, the colour bit for bit, for counts
// around the boundaries of the blocks handed out and of huge pages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "LargeBlocks.h"
#include "ShadingTriangles.h"

namespace {

// Random bytes; with colors, each triangle's colour is one of them.
Triangle* RandomTriangles(unsigned count, unsigned seed, const std::vector<Pixel>* colors = nullptr) {
    auto* triangles = static_cast<Triangle*>(AllocateLargeBlock((size_t)count * sizeof(Triangle), 64));
    std::mt19937 rng(seed);
    unsigned char* bytes = reinterpret_cast<unsigned char*>(triangles);
    for (size_t i = 0; i < (size_t)count * sizeof(Triangle); ++i) bytes[i] = (unsigned char)rng();
    if (colors)
        for (unsigned t = 0; t < count; ++t) triangles[t].color = (*colors)[rng() % colors->size()];
    return triangles;
}

bool SameBits(const Pixel& a, const Pixel& b) { return memcmp(&a, &b, sizeof a) == 0; }

// Every record of out against the triangles it was made from.
void ExpectRecordsOf(const std::vector<Triangle>& from, const ShadingRecords& out, const std::vector<unsigned>& records) {
    for (size_t t = 0; t < from.size(); ++t) {
        const ShadingTriangle& r = out.records[t];
        ASSERT_EQ(r.idx1, from[t].idx1) << t;
        ASSERT_EQ(r.idx2, from[t].idx2) << t;
        ASSERT_EQ(r.idx3, from[t].idx3) << t;
        ASSERT_EQ(r.normalRecord, records[t]) << t;
        ASSERT_EQ(r.color / SHADING_BLOCK, t / SHADING_BLOCK) << t;  // a slot of the triangle's block
        ASSERT_TRUE(SameBits(out.palette[r.color], from[t].color)) << t;
    }
}

TEST(ShadingTriangles, CompactedInPlaceEqualsTheCopies) {
    // Within one block of records, just past one, and many blocks over all threads (whose
    // destinations lie over blocks read by other threads), past several huge pages.
    for (unsigned count : {1u, 2u, 3u, 1000u, SHADING_BLOCK, SHADING_BLOCK + 1, 65537u, 600000u}) {
        SCOPED_TRACE(count);
        Triangle* triangles = RandomTriangles(count, count);
        const std::vector<Triangle> original(triangles, triangles + count);
        ShadingRecords copies;
        ASSERT_TRUE(BuildShadingTriangles(triangles, count, copies));
        std::vector<unsigned> own(count);
        for (unsigned t = 0; t < count; ++t) own[t] = t;
        ExpectRecordsOf(original, copies, own);
        // The records as the leaves name them; entries past the limit (triangles no leaf holds)
        // become record 0.
        std::vector<unsigned> recordOf(count), expected(count);
        std::mt19937 rng(count);
        const unsigned limit = count + 5;
        for (unsigned t = 0; t < count; ++t) {
            recordOf[t] = t % 7 == 3 ? ~0u - t : rng() % (limit + 1);
            expected[t] = recordOf[t] > limit ? 0 : recordOf[t];
        }
        ShadingRecords compacted;
        ASSERT_TRUE(CompactIntoShadingTriangles(triangles, count, recordOf.data(), limit, 0, compacted));
        ASSERT_EQ(static_cast<void*>(compacted.records), static_cast<void*>(triangles));
        ExpectRecordsOf(original, compacted, expected);
        FreeShadingTriangles(copies);
        FreeShadingTriangles(compacted);
    }
}

// The pages past the records go back to the system, but not those within keepBytes (where the
// caller puts arrays of its own: they keep what was written there).
TEST(ShadingTriangles, PagesWithinKeepBytesStay) {
    const unsigned count = 600000;
    Triangle* triangles = RandomTriangles(count, 9);
    const std::vector<Triangle> original(triangles, triangles + count);
    const char* before = reinterpret_cast<const char*>(original.data());
    const size_t records = (size_t)count * sizeof(ShadingTriangle);
    const size_t keep = records + 6 * HUGE_PAGE_BYTES;
    ShadingRecords out;
    ASSERT_TRUE(CompactIntoShadingTriangles(triangles, count, nullptr, 0, keep, out));
    const char* after = reinterpret_cast<const char*>(out.records);
    // Kept: the bytes just past the records and just before keepBytes.
    EXPECT_EQ(memcmp(after + records, before + records, 4096), 0);
    EXPECT_EQ(memcmp(after + keep - 4096, before + keep - 4096, 4096), 0);
    // Given back (read as zeros now) from the first huge page boundary past keepBytes.
    const size_t gone = (keep + HUGE_PAGE_BYTES - 1) / HUGE_PAGE_BYTES * HUGE_PAGE_BYTES;
    const std::vector<char> zeros(4096, 0);
    EXPECT_EQ(memcmp(after + gone, zeros.data(), zeros.size()), 0);
    FreeShadingTriangles(out);
}

// A scene of few colours keeps each once per block, told apart bit for bit (0 and -0, two NaNs),
// whichever way its records are made.
TEST(ShadingTriangles, FewColoursTakeFewSlots) {
    const float nan = std::nanf("");
    uint32_t otherNanBits = 0x7FC00123u;
    float otherNan;
    memcpy(&otherNan, &otherNanBits, sizeof otherNan);
    const std::vector<Pixel> colors = {{0.f, 0.f, 0.f}, {-0.f, 0.f, 0.f},   {255.f, 128.f, 1.f},
                                       {nan, 1.f, 2.f}, {otherNan, 1.f, 2.f}};
    const unsigned count = 3 * SHADING_BLOCK + 77;
    const size_t blocks = 4;
    for (bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace);
        Triangle* triangles = RandomTriangles(count, 5, &colors);
        const std::vector<Triangle> original(triangles, triangles + count);
        ShadingRecords out;
        std::vector<unsigned> own(count);
        for (unsigned t = 0; t < count; ++t) own[t] = t;
        if (inPlace) {
            ASSERT_TRUE(CompactIntoShadingTriangles(triangles, count, nullptr, 0, 0, out));
        } else {
            ASSERT_TRUE(BuildShadingTriangles(triangles, count, out));
            free(triangles);
        }
        ExpectRecordsOf(original, out, own);
        EXPECT_EQ(out.paletteUsed, blocks * colors.size());
        FreeShadingTriangles(out);
    }
}

TEST(ShadingTriangles, NothingToCompactInAnEmptyScene) {
    Triangle one;
    memset(static_cast<void*>(&one), 7, sizeof one);
    ShadingRecords out;
    EXPECT_FALSE(CompactIntoShadingTriangles(&one, 0, nullptr, 0, 0, out));
    EXPECT_FALSE(CompactIntoShadingTriangles(nullptr, 5, nullptr, 0, 0, out));
    EXPECT_EQ(out.records, nullptr);
    unsigned char untouched[sizeof one];
    memset(untouched, 7, sizeof untouched);
    EXPECT_EQ(memcmp(&one, untouched, sizeof one), 0);
    // The copying builder still gives one valid record, of a valid colour.
    ASSERT_TRUE(BuildShadingTriangles(&one, 0, out));
    EXPECT_EQ(out.records[0].color, 0u);
    EXPECT_NE(out.palette, nullptr);
    FreeShadingTriangles(out);
}

}  // namespace
