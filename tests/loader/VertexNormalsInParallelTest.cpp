// Vertex normals summed on many threads, vertex bins each with their own list of triangles, give
// the bits of the one-thread sum: on a mesh in file order, the same mesh with its triangles
// shuffled (every triangle in a different bin from its neighbours), triangles that name a vertex
// twice, unused vertices and awkward coordinates; from compact corners and from the records; and
// the text readers, whose normals come from the finished records, on many threads and on one.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "LoaderTestUtil.h"
#include "StlWriter.h"

namespace {

using Corners = std::vector<std::array<uint32_t, 3>>;

class VertexNormalsInParallelTest : public loadertest::LoaderTest {
protected:
    // A grid of (side + 1)^2 vertices, some coordinates awkward, and its triangles in rows; a few
    // triangles name one corner twice, and the last vertices are used by none.
    Corners MakeGrid(unsigned side) {
        const unsigned row = side + 1, unused = 5;
        AllocateScene(row * row + unused, 0);
        std::mt19937 random(11);
        std::uniform_real_distribution<float> height(-1.f, 1.f);
        const float awkward[] = {0.f, -0.f, 1e-20f, 1e19f, INFINITY, NAN};
        for (unsigned v = 0; v < g_verticesCount; ++v) {
            const float z = v % 97 == 5 ? awkward[v % 6] : height(random);
            g_pVertices[v] = Vertex{Vector3((float)(v % row), (float)(v / row), z), Vector3(0, 0, 0), DEFAULT_AMBIENT_FACTOR};
        }
        Corners corners;
        for (unsigned j = 0; j < side; ++j)
            for (unsigned i = 0; i < side; ++i) {
                const uint32_t a = j * row + i, b = a + 1, c = a + row + 1, d = a + row;
                corners.push_back({a, b, c});
                corners.push_back((i + j) % 37 == 3 ? std::array<uint32_t, 3>{a, c, a} : std::array<uint32_t, 3>{a, c, d});
            }
        return corners;
    }

    // The triangle records of these corners, and the normals the one-thread sum gives them.
    std::vector<Vertex> SerialNormals(const Corners& corners) {
        AllocateTriangles(corners.size());
        for (size_t t = 0; t < corners.size(); ++t)
            StoreTriangle(g_pTriangles[t], corners[t][0], corners[t][1], corners[t][2], 255.f, 255.f, 255.f, false);
        ClearNormals();
        UseThreads(1);
        ComputeVertexNormals();
        return std::vector<Vertex>(g_pVertices, g_pVertices + g_verticesCount);
    }
    static void ClearNormals() {
        for (unsigned v = 0; v < g_verticesCount; ++v) g_pVertices[v].normal = Vector3(0, 0, 0);
    }
};

TEST_F(VertexNormalsInParallelTest, SameBitsAsOneThread) {
    for (bool shuffled : {false, true}) {
        Corners corners = MakeGrid(70);
        if (shuffled) std::shuffle(corners.begin(), corners.end(), std::mt19937(5));
        const std::vector<Vertex> expected = SerialNormals(corners);
        const std::vector<uint32_t> compact(&corners[0][0], &corners[0][0] + 3 * corners.size());
        const CornerTriples sources[] = {{reinterpret_cast<const char*>(compact.data()), 12},
                                         {reinterpret_cast<const char*>(g_pTriangles), sizeof(Triangle)}};
        for (unsigned threads : {1u, 2u, 3u, 5u, 16u})
            for (const CornerTriples& source : sources) {
                UseThreads(threads);
                ClearNormals();
                ComputeVertexNormalsInParallel(source);
                EXPECT_TRUE(loadertest::SameRecords(g_pVertices, expected))
                    << (shuffled ? "shuffled, " : "in order, ") << threads << " threads, corner stride " << source.stride;
            }
    }
}

// Fewer vertices than threads, and no triangles at all.
TEST_F(VertexNormalsInParallelTest, TinyScenes) {
    for (unsigned side : {0u, 1u, 2u}) {
        const Corners corners = MakeGrid(side);
        const std::vector<Vertex> expected = SerialNormals(corners);
        std::vector<uint32_t> compact(3 * corners.size() + 3);
        for (size_t t = 0; t < corners.size(); ++t) std::copy(corners[t].begin(), corners[t].end(), &compact[0] + 3 * t);
        UseThreads(16);
        ClearNormals();
        ComputeVertexNormalsInParallel(CornerTriples{reinterpret_cast<const char*>(compact.data()), 12});
        EXPECT_TRUE(loadertest::SameRecords(g_pVertices, expected)) << side << " quads a side";
    }
}

// A text model of a shuffled grid (the triangles of one vertex bin spread over the whole face
// list), read on several thread counts: the vertices, normals included, and the triangles are
// the same bits as on one thread, for each text reader and for the .ply polygon path.
TEST_F(VertexNormalsInParallelTest, TextReadersOnManyThreadsGiveTheOneThreadScene) {
    Corners corners = MakeGrid(40);
    std::shuffle(corners.begin(), corners.end(), std::mt19937(8));
    std::vector<Vector3> positions;
    for (unsigned v = 0; v < g_verticesCount; ++v) positions.push_back(g_pVertices[v].position);
    ReleaseScene();
    const auto number = [](float f) {
        char text[32];
        snprintf(text, sizeof text, "%.9g", f);
        return std::string(text);
    };
    std::string vertexLines, objText;
    for (const Vector3& p : positions) {
        const std::string xyz = number(p.x) + " " + number(p.y) + " " + number(p.z) + "\n";
        vertexLines += xyz;
        objText += "v " + xyz;
    }
    std::string faceLines;
    std::vector<stlwriter::Facet> facets;
    for (const auto& c : corners) {
        faceLines += "3 " + std::to_string(c[0]) + " " + std::to_string(c[1]) + " " + std::to_string(c[2]) + "\n";
        objText += "f " + std::to_string(c[0] + 1) + " " + std::to_string(c[1] + 1) + " " + std::to_string(c[2] + 1) + "\n";
        stlwriter::Facet f;
        for (int k = 0; k < 3; ++k) {
            const Vector3& p = positions[c[k]];
            f.corners[k][0] = p.x, f.corners[k][1] = p.y, f.corners[k][2] = p.z;
        }
        if (std::isfinite(f.corners[0][2]) && std::isfinite(f.corners[1][2]) && std::isfinite(f.corners[2][2]))
            facets.push_back(f);
    }
    const auto ply = [&](size_t faces, const std::string& extraFaces) {
        return "ply\nformat ascii 1.0\nelement vertex " + std::to_string(positions.size()) +
               "\nproperty float x\nproperty float y\nproperty float z\nelement face " + std::to_string(faces) +
               "\nproperty list uchar int vertex_indices\nend_header\n" + vertexLines + faceLines + extraFaces;
    };
    const struct Case {
        const char* what;
        void (*reader)(const char*);
        std::string name, text;
    } cases[] = {
        {"ASCII .ply", ReadPly, "grid.ply", ply(corners.size(), "")},
        {"ASCII .ply with a quad", ReadPly, "quad.ply", ply(corners.size() + 1, "4 0 1 42 41\n")},
        {".obj", ReadObj, "grid.obj", objText},
        {"text .stl", ReadStl, "grid.stl", stlwriter::TextStl(facets)},
    };
    for (const Case& c : cases) {
        const std::string path = loadertest::WriteFile(c.name, c.text);
        UseThreads(1);
        ASSERT_EQ(Read(c.reader, path), "ok") << c.what;
        const std::vector<Vertex> vertices(g_pVertices, g_pVertices + g_verticesCount);
        const std::vector<Triangle> triangles(g_pTriangles, g_pTriangles + g_trianglesCount);
        ASSERT_GT(triangles.size(), 3000u) << c.what;
        for (unsigned threads : {2u, 3u, 16u}) {
            UseThreads(threads);
            ASSERT_EQ(Read(c.reader, path), "ok") << c.what;
            ASSERT_EQ(g_verticesCount, vertices.size()) << c.what;
            ASSERT_EQ(g_trianglesCount, triangles.size()) << c.what;
            EXPECT_TRUE(loadertest::SameRecords(g_pVertices, vertices)) << c.what << ", " << threads << " threads";
            EXPECT_TRUE(loadertest::SameRecords(g_pTriangles, triangles)) << c.what << ", " << threads << " threads";
        }
    }
}

}  // namespace
