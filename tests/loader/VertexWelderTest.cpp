// The welder against a plain map of positions: same vertices, in order of first appearance,
// whichever way the corners are added and however often the table grows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <tuple>
#include <vector>

#include "VertexWelder.h"

namespace {

using Bits = std::tuple<uint32_t, uint32_t, uint32_t>;

Bits KeyBits(const Vector3& p) {
    uint32_t b[3];
    memcpy(b, &p, 12);
    for (uint32_t& x : b) x = x == 0x80000000u ? 0u : x;
    return Bits(b[0], b[1], b[2]);
}

TEST(VertexWelder, WeldsAsAMapOfPositions) {
    // Points of a coarse grid (many repeats, some far apart in the sequence, signed zeros), NaNs
    // of one bit pattern, and a run of distinct points that makes the table grow.
    std::mt19937 random(3);
    std::vector<Vector3> corners;
    // Points that differ in one coordinate only, while the table is small (many share a bucket).
    for (int i = 0; i < 300; ++i) corners.push_back(i % 2 ? Vector3(1.f, 2.f, (float)(i % 150)) : Vector3(1.f, (float)(i % 150), 3.f));
    for (int i = 0; i < 60000; ++i) {
        const float x = (float)((int)(random() % 41) - 20) * 0.25f, y = (float)(random() % 7), z = i % 5 ? 0.f : -0.f;
        corners.push_back(Vector3(x, y, z));
        if (i % 1000 == 0) corners.push_back(Vector3(NAN, 1.f, 2.f));
    }
    for (int i = 0; i < 50000; ++i) corners.push_back(Vector3((float)i, 0.5f, -(float)i));
    for (size_t i = 0; i < 20000; ++i) corners.push_back(corners[(i * 7919) % corners.size()]);
    // Triangles of a height field in rows, as mesh files order them: most corners repeat one a
    // few corners back, the others one a row back. Some rows start at a signed zero.
    for (int j = 0; j < 40; ++j)
        for (int i = 0; i < 90; ++i) {
            const auto at = [](int u, int v) { return Vector3(u == 0 && v % 2 ? -0.f : (float)u, (float)v, (float)((u * v) % 7)); };
            for (const Vector3& c : {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j), at(i + 1, j + 1), at(i, j + 1)})
                corners.push_back(c);
        }

    std::map<Bits, uint32_t> reference;
    std::vector<uint32_t> expected;
    std::vector<Vector3> firstSeen;
    for (const Vector3& c : corners) {
        const auto inserted = reference.emplace(KeyBits(c), (uint32_t)firstSeen.size());
        if (inserted.second) firstSeen.push_back(c);
        expected.push_back(inserted.first->second);
    }

    for (const uint64_t expectedCorners : {(uint64_t)0, (uint64_t)corners.size()}) {
        VertexWelder one(expectedCorners), all(expectedCorners), pieces(expectedCorners);
        std::vector<uint32_t> byOne, byAll(corners.size()), byPieces(corners.size());
        for (const Vector3& c : corners) byOne.push_back(one.Add(c));
        all.AddAll(corners.size(), [&](uint64_t i) { return &corners[i]; }, byAll.data());
        // Calls of every length around the block and window sizes, the earlier corners carried over.
        for (size_t first = 0, call = 0; first < corners.size(); ++call) {
            const size_t lengths[] = {1, 3, 7, 8, 9, 255, 256, 257, 600};
            const size_t count = std::min(lengths[call % 9], corners.size() - first);
            pieces.AddAll(count, [&](uint64_t i) { return &corners[first + i]; }, byPieces.data() + first);
            first += count;
        }
        EXPECT_EQ(byOne, expected);
        EXPECT_EQ(byAll, expected);
        EXPECT_EQ(byPieces, expected);
        ASSERT_EQ(all.vertexCount(), firstSeen.size());
        // Each vertex keeps the bits of its first corner (a -0 stays -0).
        EXPECT_EQ(memcmp(all.positions(), firstSeen.data(), firstSeen.size() * sizeof(Vector3)), 0);
    }
}

}  // namespace
