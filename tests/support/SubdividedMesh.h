// Midpoint subdivision of a triangle mesh, for the big scans of the benchmarks: every round turns
// each triangle (a, b, c) into (a, ab, ca), (ab, b, bc), (ca, bc, c), (ab, bc, ca), where ab is
// the midpoint of edge a-b, made once and shared by both triangles of that edge. The
// 3,674-triangle bunny becomes 940,544 triangles after 4 rounds and 3,762,176 after 5.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "Loader.h"
#include "LoaderInternal.h"
#include "Types.h"

namespace subdivision {

struct Mesh {
    std::vector<Vector3> positions;
    std::vector<std::array<uint32_t, 3>> triangles;  // corners, in winding order
};

// One round; the input's vertices keep their indices, the midpoints follow them.
inline Mesh SubdivideOnce(const Mesh& in) {
    Mesh out;
    out.positions = in.positions;
    out.positions.reserve(in.positions.size() + in.triangles.size() * 3 / 2 + 3);
    out.triangles.reserve(in.triangles.size() * 4);
    std::unordered_map<uint64_t, uint32_t> midpoints;
    midpoints.reserve(in.triangles.size() * 2);
    auto midpoint = [&](uint32_t a, uint32_t b) {
        const uint64_t key = a < b ? (uint64_t)a << 32 | b : (uint64_t)b << 32 | a;
        const auto found = midpoints.find(key);
        if (found != midpoints.end()) return found->second;
        const Vector3& p = in.positions[a];
        const Vector3& q = in.positions[b];
        const uint32_t index = (uint32_t)out.positions.size();
        out.positions.push_back(Vector3(0.5f * (p.x + q.x), 0.5f * (p.y + q.y), 0.5f * (p.z + q.z)));
        midpoints.emplace(key, index);
        return index;
    };
    for (const auto& t : in.triangles) {
        const uint32_t a = t[0], b = t[1], c = t[2];
        const uint32_t ab = midpoint(a, b), bc = midpoint(b, c), ca = midpoint(c, a);
        out.triangles.push_back({a, ab, ca});
        out.triangles.push_back({ab, b, bc});
        out.triangles.push_back({ca, bc, c});
        out.triangles.push_back({ab, bc, ca});
    }
    return out;
}

inline Mesh Subdivide(Mesh mesh, int rounds) {
    for (int r = 0; r < rounds; ++r) mesh = SubdivideOnce(mesh);
    return mesh;
}

// The loaded scene's vertex positions and triangle corners.
inline Mesh SceneMesh() {
    Mesh mesh;
    mesh.positions.reserve(g_verticesCount);
    for (unsigned v = 0; v < g_verticesCount; ++v) mesh.positions.push_back(g_pVertices[v].position);
    mesh.triangles.reserve(g_trianglesCount);
    for (unsigned t = 0; t < g_trianglesCount; ++t)
        mesh.triangles.push_back({g_pTriangles[t].idx1, g_pTriangles[t].idx2, g_pTriangles[t].idx3});
    return mesh;
}

// The mesh as a little-endian binary .ply (positions, triangles; no colours); with `uv` (two per
// vertex) also texture_u / texture_v and the `textureFile` header line. False when the file
// cannot be written.
inline bool WriteBinaryPly(const std::string& path, const Mesh& mesh, const std::vector<float>* uv = nullptr,
                           const std::string& textureFile = "") {
    FILE* out = fopen(path.c_str(), "wb");
    if (!out) return false;
    const std::string comment = uv ? "comment TextureFile " + textureFile + "\n" : "";
    const char* uvProperties = uv ? "property float texture_u\nproperty float texture_v\n" : "";
    fprintf(out,
            "ply\nformat binary_little_endian 1.0\n%selement vertex %zu\nproperty float x\n"
            "property float y\nproperty float z\n%selement face %zu\n"
            "property list uchar int vertex_indices\nend_header\n",
            comment.c_str(), mesh.positions.size(), uvProperties, mesh.triangles.size());
    std::vector<char> body;
    body.reserve(mesh.positions.size() * (uv ? 20 : 12) + mesh.triangles.size() * 13);
    auto put = [&body](const void* p, size_t n) {
        body.insert(body.end(), static_cast<const char*>(p), static_cast<const char*>(p) + n);
    };
    for (size_t v = 0; v < mesh.positions.size(); ++v) {
        const Vector3& p = mesh.positions[v];
        const float xyz[3] = {p.x, p.y, p.z};
        put(xyz, sizeof xyz);
        if (uv) put(&(*uv)[2 * v], 2 * sizeof(float));
    }
    for (const auto& t : mesh.triangles) {
        const unsigned char three = 3;
        put(&three, 1);
        put(t.data(), 12);
    }
    const bool written = fwrite(body.data(), 1, body.size(), out) == body.size();
    return fclose(out) == 0 && written;
}

// The mesh as ASCII .ply (positions with six decimals, triangles); false when the file cannot be
// written.
inline bool WriteTextPly(const std::string& path, const Mesh& mesh) {
    FILE* out = fopen(path.c_str(), "wb");
    if (!out) return false;
    fprintf(out,
            "ply\nformat ascii 1.0\nelement vertex %zu\nproperty float x\nproperty float y\n"
            "property float z\nelement face %zu\nproperty list uchar int vertex_indices\nend_header\n",
            mesh.positions.size(), mesh.triangles.size());
    for (const Vector3& v : mesh.positions) fprintf(out, "%.6f %.6f %.6f\n", v.x, v.y, v.z);
    for (const auto& t : mesh.triangles) fprintf(out, "3 %u %u %u\n", t[0], t[1], t[2]);
    return fclose(out) == 0;
}

// The bunny scan of the benchmarks after `rounds` rounds, written to `path`: the model at
// `bunnyPath` read by the program's loader (so centred and scaled), then subdivided.
inline bool WriteSubdividedModel(const char* bunnyPath, int rounds, const std::string& path) {
    LoadObject(bunnyPath);
    const Mesh mesh = Subdivide(SceneMesh(), rounds);
    ReleaseScene();
    return WriteBinaryPly(path, mesh);
}

}  // namespace subdivision
