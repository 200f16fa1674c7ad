// The binary readers: .tri (objects of vertices and triangles, optional colour and normal
// headers) and .ra2 (a raw soup of 36-byte triangles). Little-endian, read from the mapped file.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Fatal.h"
#include "Loader.h"
#include "LoaderFile.h"
#include "LoaderInternal.h"
#include "Types.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the binary formats are read in place");

namespace {

constexpr uint32_t TRI_MAGIC_COLOURS = 0xDEADBEEF;
constexpr uint32_t TRI_MAGIC_COLOURS_NORMALS = 0xDEADC0DE;
constexpr float DEFAULT_AMBIENT_FACTOR = 60.f;
constexpr size_t RA2_TRIANGLE_BYTES = 36;

// A bounded cursor over the file: every read either gets all its bytes or reports the end.
class ByteReader {
public:
    ByteReader(const char* data, size_t size) : m_data(data), m_size(size) {}
    size_t position() const { return m_position; }
    void Seek(size_t position) { m_position = position; }
    size_t Remaining() const { return m_size - m_position; }
    bool Read(uint32_t& word) {
        if (Remaining() < 4) {
            m_position = m_size;
            return false;
        }
        memcpy(&word, m_data + m_position, 4);
        m_position += 4;
        return true;
    }
    bool Read(float& value) {
        uint32_t word;
        if (!Read(word)) return false;
        memcpy(&value, &word, 4);
        return true;
    }
    // Skips count records of the given size; false (and nothing skipped) when the file is shorter.
    bool Skip(uint64_t count, uint64_t recordBytes) {
        if (count > Remaining() / recordBytes) return false;
        m_position += (size_t)(count * recordBytes);
        return true;
    }

private:
    const char* m_data;
    size_t m_size;
    size_t m_position = 0;
};

template <typename T>
void ReadField(ByteReader& in, T& value) {
    if (!in.Read(value)) FatalError("Malformed 3D file");
}

}  // namespace

void ReadTri(const char* path) {
    LoaderFile file;
    if (!file.Open(path)) FatalError("File '%s' not found!\n", path);
    ByteReader in(file.begin(), file.size());

    uint32_t magic = 0;
    const bool hasMagic = in.Read(magic) && (magic == TRI_MAGIC_COLOURS || magic == TRI_MAGIC_COLOURS_NORMALS);
    if (!hasMagic) in.Seek(0);
    const bool hasNormals = hasMagic && magic == TRI_MAGIC_COLOURS_NORMALS;
    const size_t objectsStart = in.position();
    const uint64_t vertexBytes = hasNormals ? 24 : 12;
    const uint64_t triangleBytes = hasMagic ? 24 : 12;

    // Sizing pass. Declared records that reach past the end of the file cannot be read: the file
    // is rejected here, before their count is allocated.
    uint64_t vertexTotal = 0, triangleTotal = 0;
    for (;;) {
        uint32_t nv, nt;
        if (!in.Read(nv)) break;
        if (!in.Skip(nv, vertexBytes)) FatalError("Malformed 3D file");
        vertexTotal += nv;
        if (!in.Read(nt)) break;
        if (!in.Skip(nt, triangleBytes)) FatalError("Malformed 3D file");
        triangleTotal += nt;
    }
    AllocateScene(vertexTotal, triangleTotal);

    in.Seek(objectsStart);
    uint64_t base = 0;
    Vertex* vertex = g_pVertices;
    Triangle* triangle = g_pTriangles;
    for (;;) {
        uint32_t nv, nt;
        if (!in.Read(nv)) break;  // the normal end, between two objects
        for (uint32_t i = 0; i < nv; ++i, ++vertex) {
            ReadField(in, vertex->position.x);
            ReadField(in, vertex->position.y);
            ReadField(in, vertex->position.z);
            vertex->normal = Vector3(0.f, 0.f, 0.f);
            if (hasNormals) {
                ReadField(in, vertex->normal.x);
                ReadField(in, vertex->normal.y);
                ReadField(in, vertex->normal.z);
            }
            vertex->ambientFactor = DEFAULT_AMBIENT_FACTOR;
        }
        ReadField(in, nt);
        // Indices are absolute: a triangle may use any vertex read so far.
        const uint64_t limit = base + nv;
        for (uint32_t i = 0; i < nt; ++i, ++triangle) {
            uint32_t i1, i2, i3;
            ReadField(in, i1);
            ReadField(in, i2);
            ReadField(in, i3);
            if (i1 >= limit) FatalError("Malformed 3D file (idx1)");
            if (i2 >= limit) FatalError("Malformed 3D file (idx2)");
            if (i3 >= limit) FatalError("Malformed 3D file (idx3)");
            float red = 1.f, green = 1.f, blue = 1.f;
            if (hasMagic) {
                ReadField(in, red);
                ReadField(in, green);
                ReadField(in, blue);
            }
            StoreTriangle(*triangle, i1, i2, i3, red * 255.f, green * 255.f, blue * 255.f, false);
        }
        base += nv;
    }
    if (!hasNormals) ComputeVertexNormals();
}

void ReadRa2(const char* path) {
    LoaderFile file;
    if (!file.Open(path)) FatalError("File '%s' not found!", path);
    ByteReader in(file.begin(), file.size());
    const uint64_t count = file.size() / RA2_TRIANGLE_BYTES;  // a partial last triangle is ignored
    AllocateScene(3 * count, count);
    for (uint64_t i = 0; i < 3 * count; ++i) {
        float s0, s1, s2;
        ReadField(in, s0);
        ReadField(in, s1);
        ReadField(in, s2);
        Vertex& v = g_pVertices[i];
        v.position = Vector3(s2, s0, s1);
        v.normal = Vector3(0.f, 0.f, 0.f);
        v.ambientFactor = DEFAULT_AMBIENT_FACTOR;
    }
    // RA2 defined (any value) reverses the winding of every triangle.
    const bool reversed = getenv("RA2") != nullptr;
    for (uint32_t t = 0; t < count; ++t) {
        const uint32_t a = 3 * t;
        if (reversed)
            StoreTriangle(g_pTriangles[t], a, a + 2, a + 1, 255.f, 255.f, 255.f, false);
        else
            StoreTriangle(g_pTriangles[t], a, a + 1, a + 2, 255.f, 255.f, 255.f, false);
    }
    ComputeVertexNormals();
}
