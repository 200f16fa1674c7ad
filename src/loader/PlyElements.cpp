#include "PlyElements.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "Fatal.h"
#include "FanTriangulation.h"
#include "LoadProgress.h"
#include "Loader.h"
#include "LoaderInternal.h"
#include "ModelDirectoryFile.h"
#include "NumberParsing.h"
#include "SceneTextures.h"
#include "StreamedTriangle.h"
#include "Types.h"

namespace {


// What a property means to the scene.
enum class Role : uint8_t { SKIP, X, Y, Z, NX, NY, NZ, RED, GREEN, BLUE, AMBIENT, U, V, INDICES, FACE_UV, COUNT };

// A double holds every 32-bit integer exactly, so these comparisons have no rounding: 255 passes
// for UINT8 and 256 does not. Float types have no limit here.
bool InRange(PlyType type, double value) {
    switch (type) {
        case PlyType::INT8: return value >= -128 && value <= 127;
        case PlyType::UINT8: return value >= 0 && value <= 255;
        case PlyType::INT16: return value >= -32768 && value <= 32767;
        case PlyType::UINT16: return value >= 0 && value <= 65535;
        case PlyType::INT32: return value >= -2147483648.0 && value <= 2147483647.0;
        case PlyType::UINT32: return value >= 0 && value <= 4294967295.0;
        default: return true;
    }
}

// Text body: records are white-space separated numbers, line ends included. A failure names the
// line of the value that is wrong, or the last line when the body ends too soon.
class TextSource {
public:
    TextSource(const char* begin, const char* end, uint64_t line) : m_p(begin), m_end(end), m_line(line), m_lastLine(line - 1) {}
    [[noreturn]] void Fail() const {
        // Scalar sets m_atEnd only when no token is left; any other failure leaves m_line at the
        // line of the rejected token.
        if (m_atEnd) FatalError("Malformed 3D file (ends at line %llu)", (unsigned long long)m_lastLine);
        FatalError("Malformed 3D file (line %llu)", (unsigned long long)m_line);
    }

    bool Scalar(PlyType type, double& value) {
        while (m_p < m_end && (IsBlank(*m_p) || *m_p == '\n')) m_line += *m_p++ == '\n';
        const char* tokenEnd = m_p;
        while (tokenEnd < m_end && !IsBlank(*tokenEnd) && *tokenEnd != '\n') ++tokenEnd;
        if (tokenEnd == m_p) {
            m_atEnd = true;
            return false;
        }
        const char* q = m_p;
        if (PlyTypeIsFloat(type)) {
            float f;
            if (!ParseFloat(q, tokenEnd, f) || q != tokenEnd) return false;
            value = f;
        } else {
            const bool negative = *q == '-';
            q += negative;
            uint32_t magnitude;
            if (!ParseUnsigned(q, tokenEnd, magnitude) || q != tokenEnd) return false;
            value = negative ? -(double)magnitude : (double)magnitude;
            if (!InRange(type, value)) return false;
        }
        m_p = tokenEnd;
        m_lastLine = m_line;
        return true;
    }
    const char* position() const { return m_p; }
    bool Skip(PlyType type, uint64_t count) {
        double ignored;
        for (uint64_t i = 0; i < count; ++i)
            if (!Scalar(type, ignored)) return false;
        return true;
    }

private:
    const char* m_p;
    const char* m_end;
    uint64_t m_line;
    uint64_t m_lastLine;  // of the last value read
    bool m_atEnd = false;
};

// Binary body of either byte order.
class BinarySource {
public:
    // m_value starts at the body, so a failure before the first read still names a valid offset.
    // The swap flag says that the file's byte order differs from the host's.
    BinarySource(const char* fileBegin, const char* begin, const char* end, bool swap)
        : m_file(fileBegin), m_p(begin), m_end(end), m_value(begin), m_swap(swap) {}
    // Names the offset of the value that is wrong or cut off.
    [[noreturn]] void Fail() const {
        // Counted from the start of the file, header included, not from the start of the body.
        FatalError("Malformed 3D file (byte offset %llu)", (unsigned long long)(m_value - m_file));
    }

    bool Scalar(PlyType type, double& value) {
        m_value = m_p;
        const unsigned size = PlyTypeSize(type);
        if ((size_t)(m_end - m_p) < size) return false;
        value = Decode(m_p, type, m_swap);
        m_p += size;
        return true;
    }
    // The next `bytes` of the body, or null (and nothing taken) when it is shorter.
    const char* Take(uint64_t bytes) {
        m_value = m_p;
        if (bytes > (uint64_t)(m_end - m_p)) return nullptr;
        const char* taken = m_p;
        m_p += bytes;
        return taken;
    }
    bool swap() const { return m_swap; }
    void Seek(const char* p) { m_p = p; }
    const char* position() const { return m_p; }

    // One value of the given type at p, in the file's byte order.
    static double Decode(const char* p, PlyType type, bool swap) {
        switch (type) {
            // The cast to a signed or unsigned byte is needed because the sign of plain char
            // depends on the platform.
            case PlyType::INT8: return (int8_t)p[0];
            case PlyType::UINT8: return (unsigned char)p[0];
            case PlyType::INT16: return (int16_t)Load<uint16_t>(p, swap);
            case PlyType::UINT16: return Load<uint16_t>(p, swap);
            case PlyType::INT32: return (int32_t)Load<uint32_t>(p, swap);
            case PlyType::UINT32: return Load<uint32_t>(p, swap);
            case PlyType::FLOAT32: {
                // Bytes are swapped while still an integer and only then copied into a float, so a
                // byte-reversed pattern is never handled as a floating-point value.
                const uint32_t bits = Load<uint32_t>(p, swap);
                float f;
                memcpy(&f, &bits, 4);
                return f;
            }
            case PlyType::FLOAT64: {
                const uint64_t bits = Load<uint64_t>(p, swap);
                double d;
                memcpy(&d, &bits, 8);
                return NarrowToFloat(d);  // the scene holds floats
            }
        }
        return 0;
    }

    bool Skip(PlyType type, uint64_t count) {
        m_value = m_p;
        // Dividing the bytes left avoids an overflow that count times size could have. With 10
        // bytes left and 4-byte items, 10 / 4 = 2, so a count of 3 is refused.
        if (count > (uint64_t)(m_end - m_p) / PlyTypeSize(type)) return false;
        m_p += count * PlyTypeSize(type);
        return true;
    }

private:
    // Values follow each other without padding, so p may be unaligned for T; memcpy reads it at
    // any address. T is always an unsigned integer here, and Decode converts to the signed or
    // float type.
    template <typename T>
    static T Load(const char* p, bool swap) {
        T value;
        memcpy(&value, p, sizeof value);
        if (!swap) return value;
        if constexpr (sizeof(T) == 2) return (T)__builtin_bswap16(value);
        if constexpr (sizeof(T) == 4) return (T)__builtin_bswap32(value);
        return (T)__builtin_bswap64(value);
    }
    const char* m_file;
    const char* m_p;
    const char* m_end;
    const char* m_value;  // start of the last value read
    bool m_swap;
};

struct Roles {
    std::vector<Role> byProperty;
    bool has[(unsigned)Role::COUNT] = {};
    bool Has(Role role) const { return has[(unsigned)role]; }
};

Roles AssignRoles(const PlyElement& element, bool isVertex) {
    static const struct {
        const char* name;
        Role role;
        bool vertexOnly;
    } NAMES[] = {
        {"x", Role::X, true},           {"y", Role::Y, true},         {"z", Role::Z, true},
        {"nx", Role::NX, true},         {"ny", Role::NY, true},       {"nz", Role::NZ, true},
        {"ambient", Role::AMBIENT, true}, {"red", Role::RED, false},  {"r", Role::RED, false},
        {"green", Role::GREEN, false},  {"g", Role::GREEN, false},    {"blue", Role::BLUE, false},
        {"b", Role::BLUE, false},
        {"texture_u", Role::U, true},   {"texture_v", Role::V, true}, {"u", Role::U, true},
        {"v", Role::V, true},           {"s", Role::U, true},         {"t", Role::V, true},
    };
    Roles roles;
    for (const PlyProperty& property : element.properties) {
        Role role = Role::SKIP;
        if (property.isList) {
            if (!isVertex && !roles.Has(Role::INDICES) &&
                (property.name == "vertex_indices" || property.name == "vertex_index"))
                role = Role::INDICES;
            else if (!isVertex && !roles.Has(Role::FACE_UV) && property.name == "texcoord")
                role = Role::FACE_UV;
        } else {
            for (const auto& entry : NAMES)
                if (property.name == entry.name && (isVertex || !entry.vertexOnly) && !roles.Has(entry.role))
                    role = entry.role;
        }
        roles.byProperty.push_back(role);
        roles.has[(unsigned)role] = true;
    }
    return roles;
}

// A colour channel: integer types are on the 0..255 scale already, float types on 0..1.
inline float Channel(PlyType type, double value) {
    // A float 0.5 becomes 127.5, while an integer 128 stays 128. Nothing is clamped.
    return PlyTypeIsFloat(type) ? (float)value * 255.f : (float)value;
}

// One vertex property's value into the vertex record, or its colour or texture coordinate slot
// (colour and uv may be null).
inline void StoreVertexValue(Role role, PlyType type, double value, Vertex& vertex, float* colour, float* uv) {
    switch (role) {
        case Role::X: vertex.position.x = (float)value; break;
        case Role::Y: vertex.position.y = (float)value; break;
        case Role::Z: vertex.position.z = (float)value; break;
        case Role::NX: vertex.normal.x = (float)value; break;
        case Role::NY: vertex.normal.y = (float)value; break;
        case Role::NZ: vertex.normal.z = (float)value; break;
        case Role::AMBIENT: vertex.ambientFactor = (float)value; break;
        case Role::RED: if (colour) colour[0] = Channel(type, value); break;
        case Role::GREEN: if (colour) colour[1] = Channel(type, value); break;
        case Role::BLUE: if (colour) colour[2] = Channel(type, value); break;
        case Role::U: if (uv) uv[0] = (float)value; break;
        case Role::V: if (uv) uv[1] = (float)value; break;
        default: break;
    }
}

// Smallest record of an element in the body: its scalars and list lengths, in bytes (binary) or
// two characters per number (text).
uint64_t MinimumRecordBytes(const PlyElement& element, bool binary) {
    // A list may be empty, so only its length is counted. A face with an 8-bit list length and
    // three 8-bit colours needs at least 1 + 3 = 4 bytes in binary, and 4 numbers, so 8
    // characters, in text.
    uint64_t bytes = 0;
    for (const PlyProperty& property : element.properties)
        bytes += binary ? PlyTypeSize(property.isList ? property.countType : property.type) : 2;
    return bytes;
}

template <typename Source>
class ElementReader {
public:
    ElementReader(Source& source, uint32_t vertexCount)
        : m_in(source), m_vertexCount(vertexCount), m_progress(source.position()) {}
    // The bytes read so far count as parsed.
    void Report() { m_progress.At(m_in.position()); }

    // From now on each face's texcoord list (u v per corner, v counted from the image's bottom
    // row) gives its triangles their coordinates in `coords`, with `texture`; a face whose list is
    // not two numbers per corner gives them none.
    void CollectFaceCoords(int32_t texture, PendingTexCoords* coords) {
        m_faceTexture = texture;
        m_faceCoords = coords;
    }

    // The vertices, their colours where they have them, and their texture coordinates u, v when
    // `withTexcoords`.
    void ReadVertices(const PlyElement& element, const Roles& roles, std::vector<float>& colours, bool withTexcoords,
                      std::vector<float>& texcoords) {
        const bool hasColours = roles.Has(Role::RED) && roles.Has(Role::GREEN) && roles.Has(Role::BLUE);
        if (hasColours) colours.resize((size_t)element.count * 3);
        if (withTexcoords) texcoords.resize((size_t)element.count * 2);
        float* const uvs = withTexcoords ? texcoords.data() : nullptr;
        if constexpr (std::is_same<Source, BinarySource>::value) {
            if (ReadFixedRecords(element, roles, hasColours ? colours.data() : nullptr, uvs)) return;
        }
        for (uint32_t v = 0; v < element.count; ++v) {
            m_progress.Every(v, m_in.position());
            Vertex& vertex = g_pVertices[v];
            vertex.normal = Vector3(0.f, 0.f, 0.f);
            vertex.ambientFactor = DEFAULT_AMBIENT_FACTOR;
            float* colour = hasColours ? &colours[(size_t)v * 3] : nullptr;
            float* uv = uvs ? uvs + (size_t)v * 2 : nullptr;
            for (size_t i = 0; i < element.properties.size(); ++i) {
                const PlyProperty& property = element.properties[i];
                if (property.isList) {
                    SkipList(property);
                    continue;
                }
                double value;
                if (!m_in.Scalar(property.type, value)) m_in.Fail();
                StoreVertexValue(roles.byProperty[i], property.type, value, vertex, colour, uv);
            }
        }
    }

    // Binary vertices of scalars only: records of one size, decoded at fixed offsets after one
    // bounds check for the whole element. False (nothing read) for records with lists.
    bool ReadFixedRecords(const PlyElement& element, const Roles& roles, float* colours, float* uvs) {
        struct Field {
            size_t offset;
            PlyType type;
            Role role;
        };
        std::vector<Field> fields;
        size_t size = 0;
        for (size_t i = 0; i < element.properties.size(); ++i) {
            const PlyProperty& property = element.properties[i];
            if (property.isList) return false;
            if (roles.byProperty[i] != Role::SKIP) fields.push_back(Field{size, property.type, roles.byProperty[i]});
            size += PlyTypeSize(property.type);
        }
        const char* records = m_in.Take((uint64_t)element.count * size);
        if (!records) m_in.Fail();
        const bool swap = m_in.swap();
        // The usual x y z of float32 at the record's start, in the host's order: one copy.
        const bool xyzFirst = !swap && fields.size() >= 3 && fields[0].offset == 0 && fields[0].role == Role::X &&
                              fields[0].type == PlyType::FLOAT32 && fields[1].offset == 4 && fields[1].role == Role::Y &&
                              fields[1].type == PlyType::FLOAT32 && fields[2].offset == 8 && fields[2].role == Role::Z &&
                              fields[2].type == PlyType::FLOAT32;
        const Field* firstField = fields.data() + (xyzFirst ? 3 : 0);
        const Field* lastField = fields.data() + fields.size();
        // Contiguous ranges of records on the pool's threads, each counted as parsed by slices.
        ParallelRangesBalanced(element.count, g_loaderParallelMinRecords, [&](uint64_t first, uint64_t last) {
            constexpr uint64_t SLICE = 1 << 14;  // records between two progress reports
            for (uint64_t sliceStart = first; sliceStart < last; sliceStart += SLICE) {
                const uint64_t sliceEnd = last - sliceStart < SLICE ? last : sliceStart + SLICE;
                for (uint64_t v = sliceStart; v < sliceEnd; ++v) {
                    const char* record = records + v * size;
                    Vertex& vertex = g_pVertices[v];
                    if (xyzFirst) memcpy(&vertex.position, record, sizeof vertex.position);
                    vertex.normal = Vector3(0.f, 0.f, 0.f);
                    vertex.ambientFactor = DEFAULT_AMBIENT_FACTOR;
                    float* colour = colours ? colours + v * 3 : nullptr;
                    float* uv = uvs ? uvs + v * 2 : nullptr;
                    for (const Field* f = firstField; f < lastField; ++f) {
                        const Field& field = *f;
                        const double value = BinarySource::Decode(record + field.offset, field.type, swap);
                        StoreVertexValue(field.role, field.type, value, vertex, colour, uv);
                    }
                }
                AddParsedBytes((sliceEnd - sliceStart) * size);
            }
        });
        m_progress.Skip(m_in.position());  // the ranges counted the records' bytes
        return true;
    }

    // Faces with their colour, else white.
    void ReadFaces(const PlyElement& element, const Roles& roles, PendingTriangles& pending) {
        const bool hasColours = roles.Has(Role::RED) && roles.Has(Role::GREEN) && roles.Has(Role::BLUE);
        if (element.properties.empty()) {  // records of nothing: no corners, nothing to read
            pending.SkipFaces(element.count);
            return;
        }
        // Room for a triangle per face; polygons grow it. A face of properties takes at least a
        // byte, so the size check bounds the count.
        pending.triangles().reserve(element.count);
        std::vector<uint32_t> corners;
        if constexpr (std::is_same<Source, BinarySource>::value) {
            if (ReadListFirstFaces(element, roles, hasColours, corners, pending)) return;
        }
        for (uint32_t f = 0; f < element.count; ++f) {
            m_progress.Every(f, m_in.position());
            ReadFace(element, roles, hasColours, corners, pending);
        }
    }

    // Binary faces that are all triangles of the common layout: a list of 8-bit length 3 and 32-bit
    // integer indices first, then scalars, in the host's byte order. Stored straight into a
    // triangle array of one triangle per face, each exactly as the general path stores it, with
    // its normal added to `normals` when given. False, with the source where it was, at the
    // first face that is not such a triangle (or when the body is too short for them all): the
    // general path then reads the element again and names what is wrong.
    bool ReadTriangleFaces(const PlyElement& element, const Roles& roles, bool hasColours, VertexNormalAccumulator* normals) {
        const std::vector<PlyProperty>& properties = element.properties;
        if (m_in.swap() || properties.empty() || roles.byProperty[0] != Role::INDICES) return false;
        const PlyType countType = properties[0].countType, itemType = properties[0].type;
        if ((countType != PlyType::UINT8 && countType != PlyType::INT8) ||
            (itemType != PlyType::INT32 && itemType != PlyType::UINT32))
            return false;
        size_t stride = 13, colourOffset[3] = {0, 0, 0};
        for (size_t i = 1; i < properties.size(); ++i) {
            if (properties[i].isList) return false;
            const Role role = roles.byProperty[i];
            if (hasColours && (role == Role::RED || role == Role::GREEN || role == Role::BLUE)) {
                if (properties[i].type != PlyType::UINT8) return false;
                colourOffset[(unsigned)role - (unsigned)Role::RED] = stride;
            }
            stride += PlyTypeSize(properties[i].type);
        }
        const char* start = m_in.Take(0);
        const char* records = m_in.Take((uint64_t)element.count * stride);
        m_in.Seek(start);
        if (!records) return false;
        // Signed indices above INT32_MAX are negative.
        const uint32_t indexLimit = itemType == PlyType::INT32 && m_vertexCount > (uint32_t)INT32_MAX ? (uint32_t)INT32_MAX + 1
                                                                                                      : m_vertexCount;
        AllocateTriangles(element.count);
        const FaceLayout layout{records, stride, {colourOffset[0], colourOffset[1], colourOffset[2]}, hasColours, indexLimit};
        bool clean;
        std::atomic<uint64_t> reported{0};
        if (normals) {
            clean = StoreTriangleRange(layout, 0, element.count, normals, reported);
        } else {
            // Contiguous ranges on the pool's threads, each writing (and so first touching) its
            // own part of the triangle array.
            std::atomic<bool> allClean{true};
            ParallelRangesBalanced(element.count, g_loaderParallelMinRecords, [&](uint64_t first, uint64_t last) {
                if (!StoreTriangleRange(layout, first, last, nullptr, reported)) allClean.store(false, std::memory_order_relaxed);
                StreamedTrianglesDone();  // this thread's streaming stores, before the step ends
            });
            clean = allClean.load();
        }
        StreamedTrianglesDone();
        // The bytes the ranges counted are not counted again by the general path.
        m_progress.Skip(records + reported.load());
        if (!clean) {
            AllocateTriangles(0);
            return false;
        }
        m_in.Take((uint64_t)element.count * stride);
        m_triangleCorners = CornerTriples{records + 1, stride};
        return true;
    }
    // Where the corners of the triangles that ReadTriangleFaces stored lie in the file.
    const CornerTriples& triangleCorners() const { return m_triangleCorners; }

    void SkipElement(const PlyElement& element) {
        if (element.properties.empty()) return;  // its records take no bytes, however many
        for (uint32_t r = 0; r < element.count; ++r)
            for (const PlyProperty& property : element.properties) {
                // A list's length is known only once it is reached, so records are walked one
                // property at a time.
                if (property.isList)
                    SkipList(property);
                else if (!m_in.Skip(property.type, 1))
                    m_in.Fail();
            }
    }

private:
    // Where ReadTriangleFaces finds a face's fields: records of `stride` bytes from `records`,
    // the length byte first, then three indices, the colour channels at their offsets.
    struct FaceLayout {
        const char* records;
        size_t stride;
        size_t colourOffset[3];
        bool hasColours;
        uint32_t indexLimit;
    };

    // Faces [first, last) into their triangle records, their bytes counted as parsed and added to
    // `reported`. Runs on any thread; false at the first face that is not a triangle of indices
    // below the limit.
    static bool StoreTriangleRange(const FaceLayout& layout, uint64_t first, uint64_t last, VertexNormalAccumulator* normals,
                                   std::atomic<uint64_t>& reported) {
        constexpr uint64_t SLICE = 1 << 14;  // faces between two progress reports
        for (uint64_t sliceStart = first; sliceStart < last; sliceStart += SLICE) {
            const uint64_t sliceEnd = last - sliceStart < SLICE ? last : sliceStart + SLICE;
            for (uint64_t f = sliceStart; f < sliceEnd; ++f) {
                const char* record = layout.records + f * layout.stride;
                uint32_t corners[3];
                memcpy(corners, record + 1, sizeof corners);
                const uint32_t limit = layout.indexLimit;
                if (record[0] != 3 || corners[0] >= limit || corners[1] >= limit || corners[2] >= limit) return false;
#if defined(__AVX2__)
                const __m128 colour =
                    layout.hasColours ? _mm_cvtepi32_ps(_mm_setr_epi32((unsigned char)record[layout.colourOffset[0]],
                                                                       (unsigned char)record[layout.colourOffset[1]],
                                                                       (unsigned char)record[layout.colourOffset[2]], 0))
                                      : _mm_set1_ps(255.f);
                StreamOneSidedTriangle(g_pTriangles[f], corners[0], corners[1], corners[2], colour);
#else
                float colour[3] = {255.f, 255.f, 255.f};
                if (layout.hasColours)
                    for (int c = 0; c < 3; ++c) colour[c] = (float)(unsigned char)record[layout.colourOffset[c]];
                StreamTriangle(g_pTriangles[f], corners[0], corners[1], corners[2], colour[0], colour[1], colour[2], false);
#endif
                if (normals) normals->Add(corners[0], corners[1], corners[2]);
            }
            AddParsedBytes((sliceEnd - sliceStart) * layout.stride);
            reported.fetch_add((sliceEnd - sliceStart) * layout.stride, std::memory_order_relaxed);
        }
        return true;
    }

    // One face with its colour, else white.
    void ReadFace(const PlyElement& element, const Roles& roles, bool hasColours, std::vector<uint32_t>& corners,
                  PendingTriangles& pending) {
        corners.clear();
        float colour[3] = {255.f, 255.f, 255.f};
        for (size_t i = 0; i < element.properties.size(); ++i) {
            const PlyProperty& property = element.properties[i];
            if (property.isList) {
                if (roles.byProperty[i] == Role::INDICES)
                    ReadIndices(property, corners);
                else if (roles.byProperty[i] == Role::FACE_UV && m_faceCoords)
                    ReadFaceUV(property);
                else
                    SkipList(property);
                continue;
            }
            double value;
            if (!m_in.Scalar(property.type, value)) m_in.Fail();
            const Role role = roles.byProperty[i];
            if (hasColours && (role == Role::RED || role == Role::GREEN || role == Role::BLUE))
                colour[(unsigned)role - (unsigned)Role::RED] = Channel(property.type, value);
        }
        pending.AddPolygon(corners.data(), corners.size(), colour[0], colour[1], colour[2], false);
        if (m_faceCoords && corners.size() >= 3) {
            const size_t n = corners.size();
            if (m_faceUV.size() == 2 * n) {
                m_u.resize(n);
                m_v.resize(n);
                for (size_t k = 0; k < n; ++k) {
                    m_u[k] = m_faceUV[2 * k];
                    m_v[k] = 1.f - m_faceUV[2 * k + 1];
                }
                m_faceCoords->AddPolygon(m_faceTexture, m_u.data(), m_v.data(), n);
            } else {
                for (size_t k = 2; k < n; ++k) m_faceCoords->AddUntextured();
            }
        }
        m_faceUV.clear();
    }

    void ReadFaceUV(const PlyProperty& property) {
        const uint64_t length = ListLength(property);
        for (uint64_t k = 0; k < length; ++k) {
            double value;
            if (!m_in.Scalar(property.type, value)) m_in.Fail();
            m_faceUV.push_back((float)value);
        }
    }

    // Binary faces of the common layout, an index list of integers followed by scalars: each face
    // is taken whole after one bounds check. A face that does not read cleanly is read again by
    // ReadFace, which names the offset of its first bad value. False for other layouts.
    bool ReadListFirstFaces(const PlyElement& element, const Roles& roles, bool hasColours, std::vector<uint32_t>& corners,
                            PendingTriangles& pending) {
        const std::vector<PlyProperty>& properties = element.properties;
        if (properties.empty() || roles.byProperty[0] != Role::INDICES || PlyTypeIsFloat(properties[0].type)) return false;
        size_t tail = 0;
        size_t colourOffset[3] = {0, 0, 0};
        PlyType colourType[3] = {PlyType::UINT8, PlyType::UINT8, PlyType::UINT8};
        for (size_t i = 1; i < properties.size(); ++i) {
            if (properties[i].isList) return false;
            const Role role = roles.byProperty[i];
            if (hasColours && (role == Role::RED || role == Role::GREEN || role == Role::BLUE)) {
                colourOffset[(unsigned)role - (unsigned)Role::RED] = tail;
                colourType[(unsigned)role - (unsigned)Role::RED] = properties[i].type;
            }
            tail += PlyTypeSize(properties[i].type);
        }
        const PlyType countType = properties[0].countType, itemType = properties[0].type;
        const unsigned countSize = PlyTypeSize(countType), itemSize = PlyTypeSize(itemType);
        const bool swap = m_in.swap();
        for (uint32_t f = 0; f < element.count; ++f) {
            const char* start = m_in.Take(0);
            m_progress.Every(f, start);
            const char* head = m_in.Take(countSize);
            const double length = head ? BinarySource::Decode(head, countType, swap) : -1;
            const char* items = length >= 0 ? m_in.Take((uint64_t)length * itemSize + tail) : nullptr;
            bool clean = items != nullptr;
            corners.clear();
            for (uint64_t k = 0; clean && k < (uint64_t)length; ++k) {
                const double index = BinarySource::Decode(items + k * itemSize, itemType, swap);
                clean = index >= 0 && index < m_vertexCount;
                corners.push_back((uint32_t)(clean ? index : 0));
            }
            if (!clean) {
                m_in.Seek(start);
                ReadFace(element, roles, hasColours, corners, pending);
                continue;
            }
            float colour[3] = {255.f, 255.f, 255.f};
            if (hasColours) {
                const char* scalars = items + (size_t)length * itemSize;
                for (int c = 0; c < 3; ++c)
                    colour[c] = Channel(colourType[c], BinarySource::Decode(scalars + colourOffset[c], colourType[c], swap));
            }
            pending.AddPolygon(corners.data(), corners.size(), colour[0], colour[1], colour[2], false);
        }
        return true;
    }

    uint64_t ListLength(const PlyProperty& property) {
        double length;
        if (!m_in.Scalar(property.countType, length) || length < 0) m_in.Fail();
        return (uint64_t)length;
    }
    void SkipList(const PlyProperty& property) {
        if (!m_in.Skip(property.type, ListLength(property))) m_in.Fail();
    }
    void ReadIndices(const PlyProperty& property, std::vector<uint32_t>& corners) {
        const uint64_t length = ListLength(property);
        for (uint64_t k = 0; k < length; ++k) {
            double index;
            if (!m_in.Scalar(property.type, index) || !(index >= 0) || index >= m_vertexCount || index != std::floor(index))
                m_in.Fail();
            corners.push_back((uint32_t)index);
        }
    }
    Source& m_in;
    uint32_t m_vertexCount;
    ParseProgress m_progress;
    PendingTexCoords* m_faceCoords = nullptr;
    int32_t m_faceTexture = NO_TEXTURE;
    std::vector<float> m_faceUV, m_u, m_v;  // of the face being read
    CornerTriples m_triangleCorners{nullptr, 0};
};

// Faces without a colour of their own: the mean colour of each triangle's three corners.
void UseCornerColours(const std::vector<float>& colours, PendingTriangles& pending) {
    // Needs the vertex colours complete, so it runs after the whole body is read. The corners were
    // checked against the vertex count on reading, which keeps the lookups inside colours. Corner
    // reds of 255, 0 and 0 give 85.
    for (PendingTriangle& t : pending.triangles()) {
        float* channels[3] = {&t.red, &t.green, &t.blue};
        for (int c = 0; c < 3; ++c)
            *channels[c] = (colours[(size_t)t.corners[0] * 3 + c] + colours[(size_t)t.corners[1] * 3 + c] +
                            colours[(size_t)t.corners[2] * 3 + c]) / 3.f;
    }
}

// Each stored triangle's coordinates from its corners' (v counted from the image's bottom row).
void StoreTriangleTexCoords(int32_t texture, const std::vector<float>& texcoords) {
    PendingTexCoords pending;
    for (uint32_t t = 0; t < g_trianglesCount; ++t) {
        const Triangle& triangle = g_pTriangles[t];
        const uint32_t corners[3] = {triangle.idx1, triangle.idx2, triangle.idx3};
        TriangleTexCoords coords;
        for (int k = 0; k < 3; ++k) {
            coords.u[k] = texcoords[2 * (size_t)corners[k]];
            coords.v[k] = 1.f - texcoords[2 * (size_t)corners[k] + 1];
        }
        pending.Add(texture, coords);
    }
    pending.Store();
}

template <typename Source>
void ReadBody(const char* path, const PlyHeader& header, Source& source) {
    const PlyElement* vertexElement = header.Find("vertex");
    const PlyElement* faceElement = header.Find("face");
    const uint32_t vertexCount = vertexElement ? vertexElement->count : 0;
    Roles vertexRoles, faceRoles;
    if (vertexElement) {
        vertexRoles = AssignRoles(*vertexElement, true);
        if (vertexCount && !(vertexRoles.Has(Role::X) && vertexRoles.Has(Role::Y) && vertexRoles.Has(Role::Z)))
            FatalError("Malformed 3D file (line %llu: vertices without x, y, z)", (unsigned long long)vertexElement->line);
    }
    if (faceElement) faceRoles = AssignRoles(*faceElement, false);
    // The TextureFile image, opened only for vertices or faces that carry coordinates; a face's
    // own coordinates win over its corners'.
    int32_t texture = NO_TEXTURE;
    ModelDirectory directory(path);
    TextureFiles textureFiles(directory, "PLY");
    const bool vertexUV = vertexCount && vertexRoles.Has(Role::U) && vertexRoles.Has(Role::V);
    const bool faceUV = faceElement && faceElement->count && faceRoles.Has(Role::FACE_UV);
    if (!header.textureFile.empty() && (vertexUV || faceUV)) texture = textureFiles.Texture(header.textureFile);
    PendingTexCoords faceCoords;
    AllocateScene(vertexCount, 0);

    ElementReader<Source> reader(source, vertexCount);
    if (texture != NO_TEXTURE && faceUV) reader.CollectFaceCoords(texture, &faceCoords);
    std::vector<float> vertexColours, texcoords;
    PendingTriangles pending;
    const bool faceColours = faceRoles.Has(Role::RED) && faceRoles.Has(Role::GREEN) && faceRoles.Has(Role::BLUE);
    const bool hasNormals = vertexRoles.Has(Role::NX) && vertexRoles.Has(Role::NY) && vertexRoles.Has(Role::NZ);
    const bool someNormal = vertexRoles.Has(Role::NX) || vertexRoles.Has(Role::NY) || vertexRoles.Has(Role::NZ);
    bool verticesRead = false, trianglesStored = false, normalsSummed = false;
    for (const PlyElement& element : header.elements) {
        if (&element == vertexElement) {
            reader.ReadVertices(element, vertexRoles, vertexColours, texture != NO_TEXTURE && !faceUV, texcoords);
            verticesRead = true;
        } else if (&element == faceElement) {
            if constexpr (std::is_same<Source, BinarySource>::value) {
                // Triangles straight into the scene once their corners are known and need no
                // colours of their own; on one thread their normals are summed on the way, which
                // saves ComputeVertexNormals a walk over the triangles.
                if ((verticesRead || vertexCount == 0) && (faceColours || vertexColours.empty())) {
                    std::unique_ptr<VertexNormalAccumulator> normals;
                    if (!someNormal && LoaderThreadCount() == 1) normals.reset(new VertexNormalAccumulator);
                    trianglesStored = reader.ReadTriangleFaces(element, faceRoles, faceColours, normals.get());
                    if (trianglesStored && normals) {
                        normals->Finish();
                        normalsSummed = true;
                    } else if (normals) {
                        for (uint32_t v = 0; v < vertexCount; ++v) g_pVertices[v].normal = Vector3(0.f, 0.f, 0.f);
                    }
                }
            }
            if (!trianglesStored) {
                reader.ReadFaces(element, faceRoles, pending);
            }
        } else {
            reader.SkipElement(element);
        }
        reader.Report();
    }
    if (!trianglesStored) {
        if (!faceColours && !vertexColours.empty()) UseCornerColours(vertexColours, pending);
        StorePendingTriangles(pending);
    }
    if (texture != NO_TEXTURE && faceUV)
        faceCoords.Store();
    else if (texture != NO_TEXTURE && verticesRead)
        StoreTriangleTexCoords(texture, texcoords);
    if (hasNormals || normalsSummed) return;
    // The triangles stored straight from the file: their normals from the file's compact corners.
    if (trianglesStored && !someNormal && LoaderThreadCount() > 1 && g_trianglesCount >= 2 * g_loaderParallelMinRecords)
        return ComputeVertexNormalsInParallel(reader.triangleCorners());
    ComputeVertexNormals();
}

}  // namespace

void ReadPlyElements(const char* path, const PlyHeader& header, const char* end) {
    const bool binary = header.format != PlyFormat::ASCII;
    // Declared counts that need more bytes than the body holds are refused before allocating.
    const uint64_t bodyBytes = (uint64_t)(end - header.body);
    unsigned __int128 needed = 0;
    for (const PlyElement& element : header.elements) {
        needed += (unsigned __int128)element.count * MinimumRecordBytes(element, binary);
        if (needed > bodyBytes + (binary ? 0 : 1))
            FatalError("Malformed 3D file (line %llu: %u %s records need more than the %llu bytes after the header)",
                       (unsigned long long)element.line, element.count, element.name.c_str(), (unsigned long long)bodyBytes);
    }
    if (binary) {
        const bool bigEndianFile = header.format == PlyFormat::BINARY_BIG_ENDIAN;
        const bool bigEndianHost = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
        BinarySource source(header.fileBegin, header.body, end, bigEndianFile != bigEndianHost);
        ReadBody(path, header, source);
    } else {
        TextSource source(header.body, end, header.bodyLine);
        ReadBody(path, header, source);
    }
}
