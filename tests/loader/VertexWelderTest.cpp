// The welder against a plain map of positions: same vertices, in order of first appearance,
// whichever way the corners are added and however often the table grows; the parallel weld
// against the same map on any number of threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <tuple>
#include <vector>

#include "LoaderInternal.h"
#include "ParallelWeld.h"
#include "Types.h"
#include "VertexWelder.h"

namespace {

using Bits = std::tuple<uint32_t, uint32_t, uint32_t>;

Bits KeyBits(const Vector3& p) {
    uint32_t b[3];
    memcpy(b, &p, 12);
    for (uint32_t& x : b) x = x == 0x80000000u ? 0u : x;
    return Bits(b[0], b[1], b[2]);
}

std::vector<Vector3> TestCorners() {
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

    return corners;
}

// The vertex of every corner and each vertex's position, by a plain map.
struct Welded {
    std::vector<uint32_t> vertices;
    std::vector<Vector3> positions;
};
Welded ReferenceWeld(const std::vector<Vector3>& corners) {
    std::map<Bits, uint32_t> reference;
    Welded w;
    for (const Vector3& c : corners) {
        const auto inserted = reference.emplace(KeyBits(c), (uint32_t)w.positions.size());
        if (inserted.second) w.positions.push_back(c);
        w.vertices.push_back(inserted.first->second);
    }
    return w;
}

TEST(VertexWelder, WeldsAsAMapOfPositions) {
    const std::vector<Vector3> corners = TestCorners();
    const Welded reference = ReferenceWeld(corners);
    const std::vector<uint32_t>& expected = reference.vertices;
    const std::vector<Vector3>& firstSeen = reference.positions;
    for (const uint64_t expectedCorners : {(uint64_t)0, (uint64_t)corners.size()}) {
        VertexWelder one(expectedCorners), all(expectedCorners), pieces(expectedCorners);
        std::vector<uint32_t> byOne, byAll(corners.size()), byPieces(corners.size());
        for (const Vector3& c : corners) byOne.push_back(one.Add(c));
        all.AddAll(corners.size(), [&](uint64_t i) { return &corners[i]; }, byAll.data());
        // Calls of every length around the block and window sizes, the earlier corners carried over.
        for (size_t first = 0, call = 0; first < corners.size(); ++call) {
            const size_t lengths[] = {1, 3, 7, 8, 9, 255, 256, 257, 600, 2047, 2048, 2049};
            const size_t count = std::min(lengths[call % (sizeof lengths / sizeof lengths[0])], corners.size() - first);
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

// Corners laid out as in binary .stl records (50 bytes, three corners after a 12-byte normal),
// welded on 1 to 16 threads: the plain map's vertices and first positions, bit for bit.
TEST(VertexWelder, ParallelWeldMatchesTheMapOnEveryThreadCount) {
    std::vector<Vector3> corners = TestCorners();
    // Runs of a repeated corner longer than the window, and a position that comes back only at
    // the very end.
    for (int i = 0; i < 40; ++i) corners.push_back(Vector3(7.f, 7.f, 7.f));
    corners.push_back(corners[5]);
    while (corners.size() % 3) corners.push_back(Vector3(-1.f, -2.f, -3.f));
    const Welded reference = ReferenceWeld(corners);
    std::vector<char> records(corners.size() / 3 * 50, '\x55');
    for (size_t i = 0; i < corners.size(); ++i) memcpy(&records[i / 3 * 50 + 12 + i % 3 * 12], &corners[i], 12);
    const CornerLayout layout{records.data() + 12, 50};
    for (unsigned threads : {1u, 2u, 3u, 7u, 16u}) {
        g_loaderThreads = threads;
        std::vector<uint32_t> vertices(corners.size(), 0xDEADBEEFu);
        std::vector<Vertex> out;
        WeldCornersInParallel(layout, corners.size(), vertices.data(), 60.f, records.size(), [&](uint64_t count) {
            out.assign(count, Vertex{Vector3(9.f, 9.f, 9.f), Vector3(9.f, 9.f, 9.f), 9.f});  // all overwritten
            return out.data();
        });
        EXPECT_EQ(vertices, reference.vertices) << threads << " threads";
        ASSERT_EQ(out.size(), reference.positions.size()) << threads << " threads";
        for (size_t v = 0; v < out.size(); ++v) {
            ASSERT_EQ(memcmp(&out[v].position, &reference.positions[v], 12), 0) << threads << " threads, vertex " << v;
            const Vector3& n = out[v].normal;
            ASSERT_TRUE(n.x == 0.f && n.y == 0.f && n.z == 0.f && out[v].ambientFactor == 60.f) << "vertex " << v;
        }
    }
    g_loaderThreads = 0;
}

}  // namespace
