// Face and vertex normals computed several at a time give the bits of the one-at-a-time
// formula, on awkward triangles: degenerate, tiny, huge, subnormal, signed zeros, inf and NaN.
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "Algebra.h"
#include "LoaderTestUtil.h"

namespace {

// The formula the readers' normals follow, one triangle at a time.
Vector3 ReferenceFaceNormal(const Vector3& a, const Vector3& b, const Vector3& c) {
    Vector3 n = cross(b - a, c - a);
    n.normalize();
    return n;
}

// Same bits, or NaN in both (which NaN the formula gives depends on the compiler's operand order).
bool SameFloat(float a, float b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return memcmp(&a, &b, sizeof a) == 0;
}
bool SameVector(const Vector3& a, const Vector3& b) {
    return SameFloat(a.x, b.x) && SameFloat(a.y, b.y) && SameFloat(a.z, b.z);
}

const float INF = std::numeric_limits<float>::infinity();
const float NAN_ = std::numeric_limits<float>::quiet_NaN();
const float SUBNORMAL = std::numeric_limits<float>::denorm_min();

// Corner triples, each an awkward case for the square root and the divisions.
const Vector3 AWKWARD[][3] = {
    {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},                       // plain
    {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}},                       // a point: 0 / 0
    {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}},                       // collinear
    {{0, 0, 0}, {1e-20f, 0, 0}, {0, 1e-20f, 0}},             // cross product subnormal, its square 0
    {{0, 0, 0}, {1e-22f, 0, 0}, {0, 1e-22f, 0}},             // cross product 0
    {{0, 0, 0}, {SUBNORMAL, 0, 0}, {0, 1, 0}},               // subnormal edge
    {{SUBNORMAL, 0, 0}, {0, SUBNORMAL, 0}, {0, 0, SUBNORMAL}},
    {{0, 0, 0}, {1e19f, 0, 0}, {0, 1e19f, 0}},               // squares overflow: x / inf
    {{0, 0, 0}, {1e30f, 0, 0}, {0, 1e30f, 0}},               // cross product overflows: inf / inf
    {{-1e38f, 0, 0}, {1e38f, 0, 0}, {0, 1, 0}},              // an edge overflows
    {{-0.f, -0.f, -0.f}, {0, -1, 0}, {-1, 0, -0.f}},         // signed zeros
    {{0, 0, 0}, {INF, 0, 0}, {0, 1, 0}},
    {{0, 0, 0}, {NAN_, 0, 0}, {0, 1, 0}},
    {{3.4e38f, -3.4e38f, 1}, {-2, 5e-39f, 7}, {1e-3f, 1e3f, -1e-7f}},
    {{0.1f, 0.2f, 0.3f}, {0.3f, 0.1f, 0.2f}, {0.2f, 0.3f, 0.1f}},
};
constexpr size_t AWKWARD_COUNT = sizeof AWKWARD / sizeof AWKWARD[0];

class VertexNormalsTest : public loadertest::LoaderTest {
protected:
    // One vertex per corner of `triangles` triangles: the awkward cases in turn (case i %
    // AWKWARD_COUNT, shifted by `offset` so that each case visits every vector lane) or, with
    // `offset` past them, random ones; with the corner arrays.
    void MakeAwkwardScene(size_t triangles, size_t offset) {
        AllocateScene(3 * triangles, 0);
        a.clear();
        b.clear();
        c.clear();
        std::mt19937 random(3);
        std::uniform_real_distribution<float> coordinate(-10.f, 10.f);
        for (size_t t = 0; t < triangles; ++t) {
            Vector3 corners[3];
            for (int k = 0; k < 3; ++k)
                corners[k] = offset < 8 ? AWKWARD[(t + offset) % AWKWARD_COUNT][k]
                                        : Vector3(coordinate(random), coordinate(random), coordinate(random));
            for (int k = 0; k < 3; ++k)
                g_pVertices[3 * t + k] = Vertex{corners[k], Vector3(0, 0, 0), DEFAULT_AMBIENT_FACTOR};
            a.push_back((uint32_t)(3 * t));
            b.push_back((uint32_t)(3 * t + 1));
            c.push_back((uint32_t)(3 * t + 2));
        }
    }
    std::vector<uint32_t> a, b, c;
};

TEST_F(VertexNormalsTest, FaceNormalsMatchTheFormulaOnAwkwardTriangles) {
    // Positions read with the fields after them, and alone (while other threads write normals).
    for (bool positionsOnly : {false, true})
    for (size_t offset = 0; offset <= 8; ++offset) {
        const size_t count = offset < 8 ? 4 * AWKWARD_COUNT + 5 : 1003;  // whole vectors and a rest
        MakeAwkwardScene(count, offset);
        std::vector<Vector3> normals(count);
        FaceNormals(a.data(), b.data(), c.data(), count, normals.data(), positionsOnly);
        for (size_t t = 0; t < count; ++t) {
            const Vector3 expected = ReferenceFaceNormal(g_pVertices[a[t]].position, g_pVertices[b[t]].position,
                                                         g_pVertices[c[t]].position);
            EXPECT_TRUE(SameVector(normals[t], expected))
                << (positionsOnly ? "positions only, " : "") << "case " << (t + offset) % AWKWARD_COUNT << " at " << t << ": " << normals[t].x << " "
                << normals[t].y << " " << normals[t].z << " against " << expected.x << " " << expected.y << " "
                << expected.z;
        }
    }
}

// Vertex normals of a mesh whose vertices are shared by up to dozens of triangles, with
// awkward positions among them, against summing and normalising one at a time.
TEST_F(VertexNormalsTest, VertexNormalsMatchTheFormulaOnAwkwardMeshes) {
    std::mt19937 random(7);
    const std::vector<float> awkwardCoordinates = {0.f, -0.f, 1e-20f, SUBNORMAL, 1e19f, -1e30f, 3.4e38f, INF, NAN_};
    for (int mesh = 0; mesh < 4; ++mesh) {
        const unsigned vertexCount = 61 + 17 * mesh, triangleCount = 400;
        AllocateScene(vertexCount, 0);
        std::uniform_real_distribution<float> coordinate(-2.f, 2.f);
        std::uniform_int_distribution<unsigned> rare(0, 40), pick(0, (unsigned)awkwardCoordinates.size() - 1);
        for (unsigned v = 0; v < vertexCount; ++v) {
            float p[3];
            for (float& x : p) x = rare(random) == 0 && mesh > 0 ? awkwardCoordinates[pick(random)] : coordinate(random);
            g_pVertices[v] = Vertex{Vector3(p[0], p[1], p[2]), Vector3(0, 0, 0), DEFAULT_AMBIENT_FACTOR};
        }
        // Mostly a few popular vertices, so sums grow long; each triangle also once reversed,
        // so that some sums cancel to zero.
        std::uniform_int_distribution<unsigned> popular(0, 9), any(0, vertexCount - 1);
        std::vector<std::array<uint32_t, 3>> triangles;
        for (unsigned t = 0; t < triangleCount / 2; ++t) {
            const std::array<uint32_t, 3> corners = {popular(random), any(random), any(random)};
            triangles.push_back(corners);
            if (t % 3 == 0) triangles.push_back({corners[0], corners[2], corners[1]});
        }
        {
            VertexNormalAccumulator normals;
            for (const auto& t : triangles) normals.Add(t[0], t[1], t[2]);
            normals.Finish();
        }
        std::vector<Vector3> expected(vertexCount);
        std::vector<uint32_t> uses(vertexCount, 0);
        for (const auto& t : triangles) {
            const Vector3 n = ReferenceFaceNormal(g_pVertices[t[0]].position, g_pVertices[t[1]].position,
                                                  g_pVertices[t[2]].position);
            for (uint32_t v : t) {
                expected[v] += n;
                ++uses[v];
            }
        }
        for (unsigned v = 0; v < vertexCount; ++v) {
            for (uint32_t k = 0; k < uses[v]; ++k) {
                const Vector3 before = expected[v];
                expected[v].normalize();
                if (memcmp(&before, &expected[v], sizeof before) == 0) break;
            }
            EXPECT_TRUE(SameVector(g_pVertices[v].normal, expected[v]))
                << "mesh " << mesh << " vertex " << v << " (" << uses[v] << " uses): " << g_pVertices[v].normal.x
                << " " << g_pVertices[v].normal.y << " " << g_pVertices[v].normal.z << " against " << expected[v].x
                << " " << expected[v].y << " " << expected[v].z;
        }
    }
}

}  // namespace
