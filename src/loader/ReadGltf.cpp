// The .gltf / .glb reader (glTF 2.0), parsed by tinygltf. Every primitive of mode TRIANGLES,
// TRIANGLE_STRIP or TRIANGLE_FAN of every mesh that the nodes of the default scene place, with the
// nodes' transforms applied; POSITION, NORMAL (used when every primitive has it, else computed),
// COLOR_0 times the material's baseColorFactor as the colour, the material's doubleSided as
// twoSided. The file's axes are kept (LoadObject turns them). Buffers are embedded (data URIs,
// the .glb binary chunk) or files inside the model's directory (GltfBuffers.h), loaded here, not
// by tinygltf, so that each source is held once; tinygltf reads no file at all. Textures,
// animations, skins and cameras are not used (one line says so); a model that requires an
// extension this reader does not read is refused, naming it.
#include <climits>
#include <cmath>
#include <cstdint>
#include <map>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <tiny_gltf.h>
#include <vector>

#include "Fatal.h"
#include "FanTriangulation.h"
#include "GltfAccessor.h"
#include "GltfBuffers.h"
#include "GltfJson.h"
#include "LoadProgress.h"
#include "Loader.h"
#include "LoaderFile.h"
#include "LoaderInternal.h"
#include "ModelDirectoryFile.h"
#include "SceneTextures.h"
#include "NumberParsing.h"
#include "Types.h"
#include "Warning.h"

namespace {

// The required extensions that this reader honours: quantized attributes are integer accessors,
// which GltfAccessor reads.
// KHR_texture_transform is applied to the base colour texture's coordinates.
const char* const READ_EXTENSIONS[] = {"KHR_mesh_quantization", "KHR_texture_transform"};

// Column-major 4 x 4, as glTF stores it.
struct Matrix4 {
    // Element (row, col) sits at m[4 * col + row], so a translation occupies m[12], m[13] and
    // m[14].
    double m[16];
    static Matrix4 Identity() {
        Matrix4 r{};
        r.m[0] = r.m[5] = r.m[10] = r.m[15] = 1;
        return r;
    }
    // The product applies b first and then this matrix, so a parent's transform goes on the left.
    // The result starts at zero because the loops add into it.
    Matrix4 operator*(const Matrix4& b) const {
        Matrix4 r{};
        for (int col = 0; col < 4; ++col)
            for (int row = 0; row < 4; ++row)
                for (int k = 0; k < 4; ++k) r.m[col * 4 + row] += m[k * 4 + row] * b.m[col * 4 + k];
        return r;
    }
    double At(int row, int col) const { return m[col * 4 + row]; }
};

// The node's local transform. A 16-element matrix is taken as it is and the separate properties
// are then not looked at; otherwise scale applies first, then rotation, then translation. A
// property without the expected number of elements leaves its factor at identity.
Matrix4 NodeMatrix(const tinygltf::Node& node) {
    if (node.matrix.size() == 16) {
        Matrix4 r;
        for (int i = 0; i < 16; ++i) r.m[i] = node.matrix[i];
        return r;
    }
    Matrix4 t = Matrix4::Identity(), r = Matrix4::Identity(), s = Matrix4::Identity();
    if (node.translation.size() == 3)
        for (int i = 0; i < 3; ++i) t.m[12 + i] = node.translation[i];
    if (node.rotation.size() == 4) {
        const double x = node.rotation[0], y = node.rotation[1], z = node.rotation[2], w = node.rotation[3];
        // The rotation matrix of a unit quaternion (x, y, z, w), written by rows and copied below
        // into column-major order. A quarter turn about Z, (0, 0, 0.7071, 0.7071), gives the first
        // row 0, -1, 0 and the second 1, 0, 0, so +X turns to +Y.
        const double rows[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
                                   {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
                                   {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}};
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col) r.m[col * 4 + row] = rows[row][col];
    }
    // Steps of 5 walk the diagonal: m[0], m[5], m[10].
    if (node.scale.size() == 3)
        for (int i = 0; i < 3; ++i) s.m[i * 5] = node.scale[i];
    return t * r * s;
}

inline Vector3 Narrowed(double x, double y, double z) { return Vector3(NarrowToFloat(x), NarrowToFloat(y), NarrowToFloat(z)); }

TextureWrap SamplerWrap(int mode) {
    return mode == TINYGLTF_TEXTURE_WRAP_CLAMP_TO_EDGE     ? TextureWrap::CLAMP
           : mode == TINYGLTF_TEXTURE_WRAP_MIRRORED_REPEAT ? TextureWrap::MIRROR
                                                           : TextureWrap::REPEAT;
}

double NumberOr(const tinygltf::Value& object, const char* key, int index, double otherwise) {
    if (!object.IsObject() || !object.Has(key)) return otherwise;
    const tinygltf::Value& value = object.Get(key);
    const tinygltf::Value& number = index < 0 ? value : (value.IsArray() && (size_t)index < value.ArrayLen() ? value.Get(index) : value);
    return number.IsNumber() ? number.GetNumberAsDouble() : otherwise;
}

// The base colour texture of a material: its texture, which TEXCOORD_n it reads, and the
// KHR_texture_transform of its coordinates (u' = a u + b v + c, v' = d u + e v + f).
struct BaseColourTexture {
    int32_t texture = NO_TEXTURE;
    int texCoord = 0;
    double m[6] = {1, 0, 0, 0, 1, 0};
};

// The images of a model: a file beside it, a data URI (its bytes as tinygltf decoded them) or
// a buffer view; each decoded once, on first use.
struct GltfImages {
    const tinygltf::Model& model;
    const GltfBuffers& buffers;
    TextureFiles& files;
    const std::map<int, std::vector<unsigned char>>& dataUris;
    std::map<int, BaseColourTexture> ofMaterial;

    BaseColourTexture Of(int materialIndex) {
        auto known = ofMaterial.find(materialIndex);
        if (known != ofMaterial.end()) return known->second;
        BaseColourTexture base;
        const tinygltf::TextureInfo& info = model.materials[materialIndex].pbrMetallicRoughness.baseColorTexture;
        if (info.index >= 0) {
            base.texCoord = info.texCoord;
            const auto transform = info.extensions.find("KHR_texture_transform");
            if (transform != info.extensions.end()) {
                const tinygltf::Value& t = transform->second;
                const double rotation = NumberOr(t, "rotation", -1, 0), sx = NumberOr(t, "scale", 0, 1), sy = NumberOr(t, "scale", 1, 1);
                const double c = std::cos(rotation), s = std::sin(rotation);
                const double m[6] = {c * sx, s * sy, NumberOr(t, "offset", 0, 0), -s * sx, c * sy, NumberOr(t, "offset", 1, 0)};
                for (int k = 0; k < 6; ++k) base.m[k] = m[k];
                base.texCoord = (int)NumberOr(t, "texCoord", -1, info.texCoord);
            }
            base.texture = TextureOf(info.index);
        }
        ofMaterial.emplace(materialIndex, base);
        return base;
    }

    int32_t TextureOf(int textureIndex) {
        if ((size_t)textureIndex >= model.textures.size()) {
            Warning("glTF: texture %d does not exist: shown in its plain colour", textureIndex);
            return NO_TEXTURE;
        }
        const tinygltf::Texture& texture = model.textures[textureIndex];
        TextureWrap wrapU = TextureWrap::REPEAT, wrapV = TextureWrap::REPEAT;
        if (texture.sampler >= 0 && (size_t)texture.sampler < model.samplers.size()) {
            wrapU = SamplerWrap(model.samplers[texture.sampler].wrapS);
            wrapV = SamplerWrap(model.samplers[texture.sampler].wrapT);
        }
        const int source = texture.source;
        if (source < 0 || (size_t)source >= model.images.size()) {
            Warning("glTF: texture %d has no image: shown in its plain colour", textureIndex);
            return NO_TEXTURE;
        }
        const tinygltf::Image& image = model.images[source];
        const std::string what = "image " + std::to_string(source);
        if (image.bufferView >= 0) {
            if ((size_t)image.bufferView >= model.bufferViews.size()) {
                Warning("glTF: texture %s names buffer view %d, which does not exist: shown in its plain colour", what.c_str(), image.bufferView);
                return NO_TEXTURE;
            }
            const tinygltf::BufferView& view = model.bufferViews[image.bufferView];
            if (view.buffer < 0 || (size_t)view.buffer >= buffers.size() || view.byteOffset > buffers[view.buffer].size ||
                view.byteLength > buffers[view.buffer].size - view.byteOffset) {
                Warning("glTF: texture %s lies outside its buffer: shown in its plain colour", what.c_str());
                return NO_TEXTURE;
            }
            return files.TextureFromBytes(what, buffers[view.buffer].data + view.byteOffset, view.byteLength, wrapU, wrapV);
        }
        const auto data = dataUris.find(source);
        if (data != dataUris.end()) return files.TextureFromBytes(what, data->second.data(), data->second.size(), wrapU, wrapV);
        if (image.uri.empty()) {
            Warning("glTF: texture %s has no source: shown in its plain colour", what.c_str());
            return NO_TEXTURE;
        }
        if (image.uri.compare(0, 5, "data:") == 0) {
            Warning("glTF: texture %s is a data URI that is not an image: shown in its plain colour", what.c_str());
            return NO_TEXTURE;
        }
        return files.Texture(PercentDecoded(image.uri), wrapU, wrapV);
    }
};

// The load's progress: the JSON once parsed, then the bytes of each accessor when it is first
// read (instanced meshes read theirs again), out of the JSON and all accessors' bytes.
class AccessorProgress {
public:
    AccessorProgress(const tinygltf::Model& model, size_t jsonBytes) : m_counted(model.accessors.size(), false) {
        uint64_t total = jsonBytes;
        for (const tinygltf::Accessor& accessor : model.accessors) total += Bytes(accessor);
        SetInputBytes(total);
        AddParsedBytes(jsonBytes);
    }
    void Read(const tinygltf::Model& model, int index) {
        if (index < 0 || (size_t)index >= m_counted.size() || m_counted[index]) return;
        m_counted[index] = true;
        AddParsedBytes(Bytes(model.accessors[index]));
    }

private:
    static uint64_t Bytes(const tinygltf::Accessor& accessor) {
        const int components = tinygltf::GetNumComponentsInType((uint32_t)accessor.type);
        const int componentSize = tinygltf::GetComponentSizeInBytes((uint32_t)accessor.componentType);
        if (components <= 0 || componentSize <= 0 || accessor.count > (uint64_t)UINT32_MAX * 16) return 0;
        return (uint64_t)accessor.count * (uint64_t)(components * componentSize);
    }
    std::vector<bool> m_counted;
};

struct SceneBuilder {
    const tinygltf::Model& model;
    const GltfBuffers& buffers;
    GltfImages& images;
    AccessorProgress& progress;
    std::vector<Vertex> vertices;
    PendingTriangles pending;
    PendingTexCoords texCoords;
    // One primitive without usable normals clears this for the whole scene, and ReadGltfFile then
    // computes all normals anew.
    bool everyPrimitiveHasNormals = true;
    uint64_t skippedPrimitives = 0;  // points and lines

    // The node and its descendants, depth first in the order of the children lists. The nodes
    // form strict trees (CheckNodeTrees), so each is visited once.
    void AddTree(int root) {
        std::vector<std::pair<int, Matrix4>> stack{{root, Matrix4::Identity()}};
        while (!stack.empty()) {
            const int index = stack.back().first;
            const Matrix4 world = stack.back().second * NodeMatrix(model.nodes[index]);
            stack.pop_back();
            const tinygltf::Node& node = model.nodes[index];
            if (node.mesh >= 0) {
                if ((size_t)node.mesh >= model.meshes.size()) FatalError("Malformed 3D file (glTF mesh %d does not exist)", node.mesh);
                const tinygltf::Mesh& mesh = model.meshes[node.mesh];
                if (mesh.primitives.empty()) FatalError("Malformed 3D file (glTF mesh %d has no primitives)", node.mesh);
                for (const tinygltf::Primitive& primitive : mesh.primitives) AddPrimitive(primitive, world);
            }
            for (auto child = node.children.rbegin(); child != node.children.rend(); ++child) stack.emplace_back(*child, world);
        }
    }

    std::vector<float> Read(int accessor, GltfAccessorKind kind) {
        std::vector<float> values = ReadGltfAccessor(model, buffers, accessor, kind);
        progress.Read(model, accessor);
        return values;
    }

    void AddPrimitive(const tinygltf::Primitive& primitive, const Matrix4& world) {
        const int mode = primitive.mode < 0 ? TINYGLTF_MODE_TRIANGLES : primitive.mode;
        if (mode != TINYGLTF_MODE_TRIANGLES && mode != TINYGLTF_MODE_TRIANGLE_STRIP && mode != TINYGLTF_MODE_TRIANGLE_FAN) {
            ++skippedPrimitives;
            return;
        }
        const auto attribute = [&](const char* name) {
            const auto found = primitive.attributes.find(name);
            return found == primitive.attributes.end() ? -1 : found->second;
        };
        const int positionAccessor = attribute("POSITION");
        if (positionAccessor < 0) FatalError("Malformed 3D file (glTF primitive without POSITION)");
        const std::vector<float> positions = Read(positionAccessor, GltfAccessorKind::VEC3);
        const size_t count = positions.size() / 3;
        std::vector<float> normals, colours;
        if (attribute("NORMAL") >= 0) normals = Read(attribute("NORMAL"), GltfAccessorKind::VEC3);
        if (attribute("COLOR_0") >= 0) colours = Read(attribute("COLOR_0"), GltfAccessorKind::COLOUR);
        if (normals.size() != positions.size()) {
            everyPrimitiveHasNormals = false;
            normals.clear();
        }
        if (colours.size() != 4 * count) colours.clear();

        // Material: colour factor, sidedness, base colour texture.
        double factor[4] = {1, 1, 1, 1};
        bool twoSided = false;
        BaseColourTexture texture;
        if (primitive.material >= 0) {
            if ((size_t)primitive.material >= model.materials.size())
                FatalError("Malformed 3D file (glTF material %d does not exist)", primitive.material);
            const tinygltf::Material& material = model.materials[primitive.material];
            const std::vector<double>& baseFactor = material.pbrMetallicRoughness.baseColorFactor;
            for (size_t c = 0; c < 4 && c < baseFactor.size(); ++c) factor[c] = baseFactor[c];
            twoSided = material.doubleSided;
            texture = images.Of(primitive.material);
        }
        std::vector<float> uv;
        if (texture.texture != NO_TEXTURE) {
            const int accessor = attribute(("TEXCOORD_" + std::to_string(texture.texCoord)).c_str());
            if (accessor >= 0) uv = Read(accessor, GltfAccessorKind::VEC2);
            if (uv.size() != 2 * count) uv.clear();
        }

        // Corners: the indices, or the vertices in order; strips and fans become triangles.
        std::vector<uint32_t> indices;
        if (primitive.indices >= 0) {
            indices = ReadGltfIndices(model, buffers, primitive.indices);
            progress.Read(model, primitive.indices);
            for (uint32_t i : indices)
                if (i >= count) FatalError("Malformed 3D file (glTF index %u past the %zu vertices of its primitive)", i, count);
        } else {
            indices.resize(count);
            for (size_t i = 0; i < count; ++i) indices[i] = (uint32_t)i;
        }

        // Vertices: transformed, normals by the inverse transpose.
        const uint64_t first = vertices.size();
        if (first + count > UINT32_MAX) FatalError("Malformed 3D file (glTF scene of more than 2^32 vertices)");
        const double determinant = Determinant3(world);
        for (size_t v = 0; v < count; ++v) {
            const double p[3] = {positions[3 * v], positions[3 * v + 1], positions[3 * v + 2]};
            double out[3];
            for (int row = 0; row < 3; ++row)
                out[row] = world.At(row, 0) * p[0] + world.At(row, 1) * p[1] + world.At(row, 2) * p[2] + world.At(row, 3);
            Vertex vertex;
            vertex.position = Narrowed(out[0], out[1], out[2]);
            vertex.normal = Vector3(0.f, 0.f, 0.f);
            vertex.ambientFactor = DEFAULT_AMBIENT_FACTOR;
            if (!normals.empty()) vertex.normal = TransformNormal(world, &normals[3 * v]);
            vertices.push_back(vertex);
        }

        const auto add = [&](uint32_t a, uint32_t b, uint32_t c) {
            // A mirroring transform turns the winding: swap two corners to keep the front face.
            if (determinant < 0) std::swap(b, c);
            float colour[3];
            for (int k = 0; k < 3; ++k) {
                double value = factor[k];
                if (!colours.empty()) value *= (colours[4 * a + k] + colours[4 * b + k] + colours[4 * c + k]) / 3.0;
                colour[k] = NarrowToFloat(value) * 255.f;
            }
            const uint32_t corners[3] = {(uint32_t)(first + a), (uint32_t)(first + b), (uint32_t)(first + c)};
            pending.AddPolygon(corners, 3, colour[0], colour[1], colour[2], twoSided);
            if (uv.empty()) {
                texCoords.AddUntextured();
                return;
            }
            TriangleTexCoords coords;
            const uint32_t ofCorner[3] = {a, b, c};
            for (int k = 0; k < 3; ++k) {
                const double u = uv[2 * ofCorner[k]], v = uv[2 * ofCorner[k] + 1];
                coords.u[k] = NarrowToFloat(texture.m[0] * u + texture.m[1] * v + texture.m[2]);
                coords.v[k] = NarrowToFloat(texture.m[3] * u + texture.m[4] * v + texture.m[5]);
            }
            texCoords.Add(texture.texture, coords);
        };
        if (mode == TINYGLTF_MODE_TRIANGLES) {
            for (size_t i = 0; i + 2 < indices.size(); i += 3) add(indices[i], indices[i + 1], indices[i + 2]);
        } else if (mode == TINYGLTF_MODE_TRIANGLE_STRIP) {
            // Every other triangle of a strip is wound the other way round.
            for (size_t i = 0; i + 2 < indices.size(); ++i) {
                if (i % 2 == 0)
                    add(indices[i], indices[i + 1], indices[i + 2]);
                else
                    add(indices[i + 1], indices[i], indices[i + 2]);
            }
        } else {
            for (size_t i = 1; i + 1 < indices.size(); ++i) add(indices[0], indices[i], indices[i + 1]);
        }
    }

    static double Determinant3(const Matrix4& m) {
        return m.At(0, 0) * (m.At(1, 1) * m.At(2, 2) - m.At(1, 2) * m.At(2, 1)) -
               m.At(0, 1) * (m.At(1, 0) * m.At(2, 2) - m.At(1, 2) * m.At(2, 0)) +
               m.At(0, 2) * (m.At(1, 0) * m.At(2, 1) - m.At(1, 1) * m.At(2, 0));
    }

    // The normal through the inverse transpose of the upper 3 x 3 (its cofactor matrix, which
    // differs only by the determinant's factor), normalised.
    static Vector3 TransformNormal(const Matrix4& m, const float* n) {
        const auto a = [&](int r, int c) { return m.At(r, c); };
        const double cof[3][3] = {
            {a(1, 1) * a(2, 2) - a(1, 2) * a(2, 1), a(1, 2) * a(2, 0) - a(1, 0) * a(2, 2), a(1, 0) * a(2, 1) - a(1, 1) * a(2, 0)},
            {a(0, 2) * a(2, 1) - a(0, 1) * a(2, 2), a(0, 0) * a(2, 2) - a(0, 2) * a(2, 0), a(0, 1) * a(2, 0) - a(0, 0) * a(2, 1)},
            {a(0, 1) * a(1, 2) - a(0, 2) * a(1, 1), a(0, 2) * a(1, 0) - a(0, 0) * a(1, 2), a(0, 0) * a(1, 1) - a(0, 1) * a(1, 0)}};
        double out[3];
        for (int row = 0; row < 3; ++row) out[row] = cof[row][0] * n[0] + cof[row][1] * n[1] + cof[row][2] * n[2];
        const double length = std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]);
        if (length > 0)
            for (double& c : out) c /= length;
        return Narrowed(out[0], out[1], out[2]);
    }
};

// tinygltf decodes nothing: the bytes of data-URI images are kept for GltfImages (user data: the
// map by image index), which decodes the ones a material uses.
bool KeepImageBytes(tinygltf::Image* image, const int index, std::string*, std::string*, int, int, const unsigned char* bytes,
                    int size, void* userData) {
    if (image && image->bufferView < 0 && bytes && size > 0) {
        auto& dataUris = *static_cast<std::map<int, std::vector<unsigned char>>*>(userData);
        dataUris[index].assign(bytes, bytes + size);
    }
    return true;
}

// tinygltf opens no file: buffers are loaded by GltfBuffers, and an image that is not used is not
// read (so one that names a path outside the model's directory refuses nothing).
bool NoFileExists(const std::string&, void*) { return false; }
std::string SamePath(const std::string& path, void*) { return path; }
bool NoFileRead(std::vector<unsigned char>*, std::string* error, const std::string&, void*) {
    if (error) *error = "not read";
    return false;
}
bool NoFileWritten(std::string* error, const std::string&, const std::vector<unsigned char>&, void*) {
    if (error) *error = "the reader writes no files";
    return false;
}

void ReportIgnored(const tinygltf::Model& model, uint64_t skippedPrimitives) {
    std::string ignored;
    const auto note = [&](bool present, const char* what) {
        if (present) ignored += (ignored.empty() ? "" : ", ") + std::string(what);
    };
    note(!model.animations.empty(), "animations");
    note(!model.skins.empty(), "skins");
    note(!model.cameras.empty(), "cameras");
    note(skippedPrimitives > 0, "point and line primitives");
    if (ignored.empty()) return;
    Warning("glTF: not used: %s", ignored.c_str());
}

uint32_t LittleEndian32(const unsigned char* p) { return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }

// A .glb: a 12-byte header (magic, version, length), then chunks of (length, type, bytes), the
// JSON chunk first and the binary chunk, if any, next; other chunks are skipped.
struct GlbChunks {
    const char* json;
    size_t jsonSize;
    GltfBufferBytes bin;
    bool hasBin;
};

GlbChunks SplitGlb(const unsigned char* bytes, size_t size) {
    if (size < 20) FatalError("Malformed 3D file (glTF binary shorter than its headers)");
    const uint32_t version = LittleEndian32(bytes + 4), length = LittleEndian32(bytes + 8);
    if (version == 1) FatalError("Malformed 3D file (glTF 1.0 binary: only glTF 2.0 is read)");
    if (version != 2) FatalError("Malformed 3D file (glTF binary of version %u: only glTF 2.0 is read)", version);
    if (length < 20 || length > size)
        FatalError("Malformed 3D file (glTF binary of %u bytes by its header, in a file of %zu)", length, size);
    const uint32_t jsonLength = LittleEndian32(bytes + 12), jsonType = LittleEndian32(bytes + 16);
    if (jsonType != 0x4E4F534A || jsonLength > length - 20) FatalError("Malformed 3D file (glTF binary without a whole JSON chunk)");
    GlbChunks chunks{reinterpret_cast<const char*>(bytes + 20), jsonLength, GltfBufferBytes{nullptr, 0}, false};
    const uint64_t next = 20 + (uint64_t)jsonLength;
    if (length - next >= 8 && LittleEndian32(bytes + next + 4) == 0x004E4942) {
        const uint32_t binLength = LittleEndian32(bytes + next);
        if (binLength > length - next - 8) FatalError("Malformed 3D file (glTF binary chunk reaches past the file)");
        chunks.bin = GltfBufferBytes{bytes + next + 8, binLength};
        chunks.hasBin = true;
    }
    return chunks;
}

// tinygltf's message on one line, with control bytes shown.
std::string OneLine(std::string message) {
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
    for (char& c : message)
        if (c == '\n' || c == '\r') c = ' ';
    return PrintableName(message);
}

// Refuses a glTF of another version, or one that requires extensions not read here. Also called
// when tinygltf failed, as such files often fail there for reasons that would name neither.
void CheckVersionAndExtensions(const tinygltf::Model& model) {
    const std::string& version = model.asset.version;
    if (!version.empty() && version[0] != '2')
        FatalError("Malformed 3D file (glTF version %s: only glTF 2.0 is read)", PrintableName(version).c_str());
    std::string unread;
    for (const std::string& extension : model.extensionsRequired) {
        bool read = false;
        for (const char* known : READ_EXTENSIONS) read = read || extension == known;
        if (!read) unread += (unread.empty() ? "" : ", ") + PrintableName(extension);
    }
    if (!unread.empty()) FatalError("Malformed 3D file (glTF requires extensions that are not read: %s)", unread.c_str());
}

// glTF nodes form disjoint strict trees: a node has at most one parent (the scene counting as
// the parent of its root nodes) and is not its own ancestor. Checked before anything is
// instanced, so that a node listed twice cannot multiply the work.
void CheckNodeTrees(const tinygltf::Model& model, const std::vector<int>& roots) {
    constexpr int NONE = -1, SCENE = -2;
    const size_t count = model.nodes.size();
    std::vector<int> parent(count, NONE);
    const auto name = [](int node) { return node == SCENE ? std::string("the scene") : "node " + std::to_string(node); };
    const auto place = [&](int child, int by) {
        if (child < 0 || (size_t)child >= count) FatalError("Malformed 3D file (glTF node %d does not exist)", child);
        if (parent[child] == by) FatalError("Malformed 3D file (glTF node %d is listed twice by %s)", child, name(by).c_str());
        if (parent[child] != NONE)
            FatalError("Malformed 3D file (glTF node %d has two parents: %s and %s)", child, name(parent[child]).c_str(),
                       name(by).c_str());
        parent[child] = by;
    };
    for (size_t n = 0; n < count; ++n)
        for (int child : model.nodes[n].children) place(child, (int)n);
    for (int root : roots) place(root, SCENE);
    // With one parent each, following parents from any node ends at a root unless it comes back
    // to a node on its own path. Each node is walked once: 1 on the current path, 2 known fine.
    std::vector<uint8_t> state(count, 0);
    for (size_t start = 0; start < count; ++start) {
        int n = (int)start;
        while (n >= 0 && state[n] == 0) {
            state[n] = 1;
            n = parent[n];
        }
        if (n >= 0 && state[n] == 1) FatalError("Malformed 3D file (glTF node %d is its own ancestor)", n);
        for (n = (int)start; n >= 0 && state[n] == 1; n = parent[n]) state[n] = 2;
    }
}

// Of a stream: a .glb holds no more than the length its header gives; text needs no more than
// one byte past what tinygltf takes, and none past its first bytes when they cannot begin JSON.
uint64_t GltfStreamCap(const char* data, size_t size) {
    if (size >= 12 && memcmp(data, "glTF", 4) == 0) {
        const uint32_t length = LittleEndian32(reinterpret_cast<const unsigned char*>(data) + 8);
        return length < 20 ? 20 : length;
    }
    const char* p = data;
    const char* const end = data + size;
    if (size >= 3 && memcmp(p, "\xEF\xBB\xBF", 3) == 0) p += 3;
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
    return p < end && *p != '{' ? size : (uint64_t)UINT_MAX + 1;
}

void ReadGltfFile(const char* path) {
    LoaderFile file;
    if (!file.Open(path, GltfStreamCap)) FatalMissing(path, file);
    if (file.size() > UINT_MAX) FatalError("Malformed 3D file (glTF larger than 4 GiB)");
    const bool binary = file.size() >= 4 && memcmp(file.begin(), "glTF", 4) == 0;
    GlbChunks chunks{file.begin(), file.size(), GltfBufferBytes{nullptr, 0}, false};
    if (binary) chunks = SplitGlb(reinterpret_cast<const unsigned char*>(file.begin()), file.size());
    const char* const json = chunks.json;
    const char* const jsonEnd = chunks.json + chunks.jsonSize;
    if (JsonNestsDeeperThan(json, jsonEnd, GLTF_MAX_JSON_NESTING))
        FatalError("Malformed 3D file (glTF JSON nested deeper than %u levels)", GLTF_MAX_JSON_NESTING);

    // tinygltf parses the text with the buffers replaced by placeholders; the real ones are
    // loaded below. Where the scan found no usable buffers, it parses the text as it is, for its
    // own message; it reads no file and is never given the binary chunk, so that costs nothing.
    GltfJsonBuffers buffers;
    std::string scanError;
    const GltfJsonScan scan = ScanGltfBuffers(json, jsonEnd, buffers, scanError);
    const std::string text = scan == GltfJsonScan::OK ? WithPlaceholderBuffers(json, jsonEnd, buffers) : std::string(json, jsonEnd);
    if (text.size() > UINT_MAX) FatalError("Malformed 3D file (glTF larger than 4 GiB)");

    ModelDirectory directory(path);
    tinygltf::TinyGLTF loader;
    std::map<int, std::vector<unsigned char>> dataUris;
    loader.SetImageLoader(KeepImageBytes, &dataUris);
    loader.SetFsCallbacks(tinygltf::FsCallbacks{&NoFileExists, &SamePath, &NoFileRead, &NoFileWritten, nullptr});
    tinygltf::Model model;
    std::string error, warning;
    bool loaded = false;
    try {
        loaded = loader.LoadASCIIFromString(&model, &error, &warning, text.data(), (unsigned)text.size(), directory.path());
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        error = e.what();
    }
    CheckVersionAndExtensions(model);
    if (scan == GltfJsonScan::MALFORMED_BUFFERS) FatalError("Malformed 3D file (%s)", PrintableName(scanError).c_str());
    if (!loaded) FatalError("Malformed 3D file (glTF: %s)", error.empty() ? "not readable" : OneLine(error).c_str());
    if (scan != GltfJsonScan::OK || model.buffers.size() != buffers.entries.size())
        FatalError("Malformed 3D file (glTF: JSON not understood)");
    if (model.asset.version.empty()) FatalError("Malformed 3D file (glTF without a version: only glTF 2.0 is read)");
    const GltfBuffers bytes(buffers.entries, chunks.hasBin ? &chunks.bin : nullptr, directory);

    std::vector<int> roots;
    if (!model.scenes.empty()) {
        const int scene = model.defaultScene >= 0 && (size_t)model.defaultScene < model.scenes.size() ? model.defaultScene : 0;
        roots = model.scenes[scene].nodes;
    } else {
        // No scene: every node that is nobody's child.
        std::vector<bool> isChild(model.nodes.size(), false);
        for (const tinygltf::Node& node : model.nodes)
            for (int child : node.children)
                if (child >= 0 && (size_t)child < isChild.size()) isChild[child] = true;
        for (size_t n = 0; n < model.nodes.size(); ++n)
            if (!isChild[n]) roots.push_back((int)n);
    }
    CheckNodeTrees(model, roots);
    TextureFiles files(directory, "glTF");
    GltfImages images{model, bytes, files, dataUris, {}};
    AccessorProgress progress(model, chunks.jsonSize);
    SceneBuilder builder{model, bytes, images, progress, {}, {}, {}, true, 0};
    for (int root : roots) builder.AddTree(root);
    ReportIgnored(model, builder.skippedPrimitives);

    AllocateScene(builder.vertices.size(), 0);
    if (!builder.vertices.empty()) memcpy(g_pVertices, builder.vertices.data(), builder.vertices.size() * sizeof(Vertex));
    StorePendingTriangles(builder.pending);
    builder.texCoords.Store();
    if (!builder.everyPrimitiveHasNormals || builder.vertices.empty()) {
        for (unsigned v = 0; v < g_verticesCount; ++v) g_pVertices[v].normal = Vector3(0.f, 0.f, 0.f);
        ComputeVertexNormals();
    }
}

}  // namespace

// Handles running out of memory at any stage, from parsing to filling the scene, in one place.
void ReadGltf(const char* path) {
    try {
        ReadGltfFile(path);
    } catch (const std::bad_alloc&) {
        FatalError("Out of memory reading %s", path);
    }
}
