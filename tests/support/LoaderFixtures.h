// Model files made in code, for the loader tests and the fuzzers' seed corpora.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace fixtures {

// Little-endian byte string builder for the binary formats.
struct Bytes {
    std::string data;
    Bytes& U16(uint16_t v) {
        data.push_back((char)(v & 0xff));
        data.push_back((char)(v >> 8));
        return *this;
    }
    Bytes& U32(uint32_t v) {
        for (int i = 0; i < 4; ++i) data.push_back((char)((v >> (8 * i)) & 0xff));
        return *this;
    }
    Bytes& F32(float f) {
        uint32_t v;
        memcpy(&v, &f, 4);
        return U32(v);
    }
    Bytes& Floats(std::initializer_list<float> fs) {
        for (float f : fs) F32(f);
        return *this;
    }
    Bytes& Words(std::initializer_list<uint32_t> ws) {
        for (uint32_t w : ws) U32(w);
        return *this;
    }
    Bytes& Text(const std::string& s) {  // with its terminating zero
        data += s;
        data.push_back('\0');
        return *this;
    }
    Bytes& Append(const std::string& s) {
        data += s;
        return *this;
    }
};

// A .3ds chunk: 16-bit id, 32-bit length of the whole chunk, then its content.
inline std::string Chunk(uint16_t id, const std::string& content) {
    Bytes b;
    b.U16(id).U32((uint32_t)(6 + content.size()));
    return b.data + content;
}

struct Mesh3ds {
    std::string name;
    std::vector<float> points;  // x y z per point
    struct Face {
        uint16_t a, b, c;
    };
    std::vector<Face> faces;
    std::string material;       // one material group over all faces, empty = none
    bool smooth = true;         // every face in smoothing group 1
    std::vector<float> matrix;  // 12 floats of a mesh matrix, empty = none
    bool writePoints = true;    // false: a mesh with faces but no point list
    std::vector<float> texels{};  // u v per point, empty = no texture coordinate list
};

struct Material3ds {
    std::string name;
    uint8_t red, green, blue;  // diffuse colour as 24-bit
    bool twoSided = false;
    bool floatColour = false;  // write the diffuse colour as three floats r/255, g/255, b/255
    float fr = 0, fg = 0, fb = 0;
    std::string textureMap{};  // the texture map's file name, empty = none
    std::string textureMapChunks{};  // further chunks of the texture map (tiling, scales, ...)
};

inline std::string Build3ds(const std::vector<Material3ds>& materials, const std::vector<Mesh3ds>& meshes) {
    std::string mdata = Chunk(0x3D3E, Bytes().U32(3).data);  // mesh version
    for (const Material3ds& m : materials) {
        std::string colour = m.floatColour ? Chunk(0x0010, Bytes().Floats({m.fr, m.fg, m.fb}).data)
                                           : Chunk(0x0011, std::string{(char)m.red, (char)m.green, (char)m.blue});
        std::string entry = Chunk(0xA000, Bytes().Text(m.name).data) + Chunk(0xA020, colour);
        if (m.twoSided) entry += Chunk(0xA081, "");
        if (!m.textureMap.empty())
            entry += Chunk(0xA200, Chunk(0xA300, Bytes().Text(m.textureMap).data) + m.textureMapChunks);
        mdata += Chunk(0xAFFF, entry);
    }
    for (const Mesh3ds& mesh : meshes) {
        std::string tri;
        if (mesh.writePoints) {
            Bytes points;
            points.U16((uint16_t)(mesh.points.size() / 3));
            for (float f : mesh.points) points.F32(f);
            tri += Chunk(0x4110, points.data);
        }
        if (!mesh.texels.empty()) {
            Bytes texels;
            texels.U16((uint16_t)(mesh.texels.size() / 2));
            for (float f : mesh.texels) texels.F32(f);
            tri += Chunk(0x4140, texels.data);
        }
        if (!mesh.matrix.empty()) {
            Bytes matrix;
            for (float f : mesh.matrix) matrix.F32(f);
            tri += Chunk(0x4160, matrix.data);
        }
        Bytes faces;
        faces.U16((uint16_t)mesh.faces.size());
        for (const auto& f : mesh.faces) faces.U16(f.a).U16(f.b).U16(f.c).U16(7);
        std::string sub;
        if (!mesh.material.empty()) {
            Bytes group;
            group.Text(mesh.material).U16((uint16_t)mesh.faces.size());
            for (size_t i = 0; i < mesh.faces.size(); ++i) group.U16((uint16_t)i);
            sub += Chunk(0x4130, group.data);
        }
        if (mesh.smooth) {
            Bytes groups;
            for (size_t i = 0; i < mesh.faces.size(); ++i) groups.U32(1);
            sub += Chunk(0x4150, groups.data);
        }
        tri += Chunk(0x4120, faces.data + sub);
        mdata += Chunk(0x4000, Bytes().Text(mesh.name).data + Chunk(0x4100, tri));
    }
    return Chunk(0x4D4D, Chunk(0x0002, Bytes().U32(3).data) + Chunk(0x3D3D, mdata));
}

// A small closed mesh of ASCII .ply: a tetrahedron with coloured faces.
inline std::string TetrahedronPly() {
    return "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\n"
           "property float z\nelement face 4\nproperty list uchar int vertex_indices\n"
           "end_header\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n"
           "3 0 2 1 255 0 0\n3 0 1 3 0 255 0\n3 0 3 2 0 0 255\n3 1 2 3\n";
}

// .tri with 0xDEADBEEF: one object, a tetrahedron, with colours.
inline std::string TetrahedronTri(uint32_t magic = 0xDEADBEEF) {
    Bytes b;
    if (magic) b.U32(magic);
    b.U32(4);
    const float corners[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (const auto& c : corners) {
        b.Floats({c[0], c[1], c[2]});
        if (magic == 0xDEADC0DE) b.Floats({0.f, 0.f, 1.f});
    }
    b.U32(4);
    const uint32_t faces[4][3] = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
    for (const auto& f : faces) {
        b.Words({f[0], f[1], f[2]});
        if (magic) b.Floats({1.f, 0.5f, 0.f});
    }
    return b.data;
}

// .ra2: two triangles (72 bytes).
inline std::string TwoTrianglesRa2() {
    return Bytes().Floats({0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 0, 0, 1, 1}).data;
}

inline std::string Cube3ds() {
    Mesh3ds cube;
    cube.name = "cube";
    cube.points = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1};
    cube.faces = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                  {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
    cube.material = "red";
    Material3ds red{"red", 255, 0, 0, true};
    return Build3ds({red}, {cube});
}

}  // namespace fixtures
