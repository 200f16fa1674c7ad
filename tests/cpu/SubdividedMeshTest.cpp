// The midpoint subdivision that makes the benchmarks' big scans.
#include <gtest/gtest.h>

#include "SubdividedMesh.h"

namespace {

Vector3 Cross(const Vector3& a, const Vector3& b) {
    return Vector3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

Vector3 FaceDirection(const subdivision::Mesh& mesh, const std::array<uint32_t, 3>& t) {
    const Vector3 &a = mesh.positions[t[0]], &b = mesh.positions[t[1]], &c = mesh.positions[t[2]];
    return Cross(Vector3(b.x - a.x, b.y - a.y, b.z - a.z), Vector3(c.x - a.x, c.y - a.y, c.z - a.z));
}

// Two triangles sharing the edge 1-2 of a unit square.
subdivision::Mesh Square() {
    subdivision::Mesh mesh;
    mesh.positions = {Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(1, 1, 0)};
    mesh.triangles = {{0u, 1u, 2u}, {2u, 1u, 3u}};
    return mesh;
}

TEST(SubdividedMeshTest, SharedEdgesShareTheirMidpointAndWindingIsKept) {
    const subdivision::Mesh once = subdivision::SubdivideOnce(Square());
    ASSERT_EQ(once.triangles.size(), 8u);
    // 4 corners and 5 edges: the shared edge's midpoint is made once.
    ASSERT_EQ(once.positions.size(), 9u);
    // (a, ab, ca), (ab, b, bc), (ca, bc, c), (ab, bc, ca) of the first triangle.
    const uint32_t ab = once.triangles[0][1], ca = once.triangles[0][2], bc = once.triangles[1][2];
    EXPECT_EQ(once.triangles[0], (std::array<uint32_t, 3>{0u, ab, ca}));
    EXPECT_EQ(once.triangles[1], (std::array<uint32_t, 3>{ab, 1u, bc}));
    EXPECT_EQ(once.triangles[2], (std::array<uint32_t, 3>{ca, bc, 2u}));
    EXPECT_EQ(once.triangles[3], (std::array<uint32_t, 3>{ab, bc, ca}));
    EXPECT_EQ(once.positions[ab].x, 0.5f);
    EXPECT_EQ(once.positions[ab].y, 0.f);
    EXPECT_EQ(once.positions[bc].x, 0.5f);
    EXPECT_EQ(once.positions[bc].y, 0.5f);
    // The second triangle (2, 1, 3) uses the same midpoint of edge 1-2.
    EXPECT_EQ(once.triangles[4][1], bc);
    for (const auto& t : once.triangles) EXPECT_GT(FaceDirection(once, t).z, 0.f);
}

TEST(SubdividedMeshTest, RoundsMultiplyTrianglesByFourAndKeepAClosedMeshClosed) {
    // A tetrahedron: closed, so after each round V - E + F = 2 and E = 3F / 2.
    subdivision::Mesh mesh;
    mesh.positions = {Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(0, 0, 1)};
    mesh.triangles = {{0u, 2u, 1u}, {0u, 1u, 3u}, {0u, 3u, 2u}, {1u, 2u, 3u}};
    const subdivision::Mesh done = subdivision::Subdivide(mesh, 3);
    const size_t faces = done.triangles.size();
    EXPECT_EQ(faces, 4u * 64u);
    EXPECT_EQ(done.positions.size() + faces - 3 * faces / 2, 2u);
}

}  // namespace
