// The .tri reader: objects of vertices and triangles, with optional colour and normal headers.
// Little-endian, read from the mapped file.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ByteReader.h"
#include "Fatal.h"
#include "Loader.h"
#include "LoadProgress.h"
#include "LoaderFile.h"
#include "LoaderInternal.h"
#include "Types.h"

namespace {

constexpr uint32_t TRI_MAGIC_COLOURS = 0xDEADBEEF;
constexpr uint32_t TRI_MAGIC_COLOURS_NORMALS = 0xDEADC0DE;
// Objects without vertices and triangles add nothing; this many in a row are no model but zeros
// (an endless device read as a model, a file of nothing but zeros), refused as such.
constexpr uint64_t EMPTY_OBJECTS_IN_A_ROW = (uint64_t)1 << 16;

// The variant the first word names, and the record sizes it gives.
struct TriLayout {
    bool hasMagic, hasNormals;
    size_t objectsStart;
    uint64_t vertexBytes, triangleBytes;
};

TriLayout ReadLayout(ByteReader& in) {
    uint32_t magic = 0;
    const bool hasMagic = in.Read(magic) && (magic == TRI_MAGIC_COLOURS || magic == TRI_MAGIC_COLOURS_NORMALS);
    if (!hasMagic) in.Seek(0);
    const bool hasNormals = hasMagic && magic == TRI_MAGIC_COLOURS_NORMALS;
    return TriLayout{hasMagic, hasNormals, in.position(), hasNormals ? 24u : 12u, hasMagic ? 24u : 12u};
}

// Counts empty objects in a row; true when the last one makes the run too long.
struct EmptyRun {
    uint64_t length = 0, start = 0;
    bool Add(uint32_t nv, uint32_t nt, uint64_t objectStart) {
        if (nv || nt) {
            length = 0;
            return false;
        }
        if (length++ == 0) start = objectStart;
        return length == EMPTY_OBJECTS_IN_A_ROW;
    }
};

// Of a stream: objects follow one another up to the end, so only what the counts rule out bounds
// it: a block that reaches past the read limit (no stream that holds it can be read, so the
// first bytes are as good), or a run of empty objects (refused where it reaches its length).
uint64_t TriStreamCap(const char* data, size_t size) {
    ByteReader in(data, size);
    const TriLayout layout = ReadLayout(in);
    const uint64_t limit = LoaderStreamLimit();
    EmptyRun empty;
    for (;;) {
        const uint64_t objectStart = in.position();
        uint32_t nv, nt;
        if (!in.Read(nv)) return UINT64_MAX;
        if (in.position() + nv * layout.vertexBytes > limit) return size;
        if (!in.Skip(nv, layout.vertexBytes)) return UINT64_MAX;
        if (!in.Read(nt)) return UINT64_MAX;
        if (in.position() + nt * layout.triangleBytes > limit) return size;
        if (!in.Skip(nt, layout.triangleBytes)) return UINT64_MAX;
        if (empty.Add(nv, nt, objectStart)) return in.position();
    }
}

}  // namespace

void ReadTri(const char* path) {
    LoaderFile file;
    if (!file.Open(path, TriStreamCap)) {
        if (const char* reason = file.FailureReason()) FatalError("File '%s' cannot be read (%s)\n", path, reason);
        FatalError("File '%s' not found!\n", path);
    }
    ByteReader in(file.begin(), file.size());
    const TriLayout layout = ReadLayout(in);
    const bool hasMagic = layout.hasMagic, hasNormals = layout.hasNormals;
    const size_t objectsStart = layout.objectsStart;
    const uint64_t vertexBytes = layout.vertexBytes, triangleBytes = layout.triangleBytes;

    // Sizing pass. Declared records that reach past the end of the file cannot all be read: only
    // those the file holds, and room for the cut one, are allocated. The reading pass then meets
    // the faults in file order: an earlier bad index before the cut.
    uint64_t vertexTotal = 0, triangleTotal = 0;
    EmptyRun empty;
    for (;;) {
        const uint64_t objectStart = in.position();
        uint32_t nv, nt;
        if (!in.Read(nv)) break;
        if (!in.Skip(nv, vertexBytes)) {
            vertexTotal += in.Remaining() / vertexBytes + 1;
            break;
        }
        vertexTotal += nv;
        if (!in.Read(nt)) break;
        if (!in.Skip(nt, triangleBytes)) {
            triangleTotal += in.Remaining() / triangleBytes + 1;
            break;
        }
        triangleTotal += nt;
        if (empty.Add(nv, nt, objectStart))
            FatalError("Malformed 3D file (%llu empty objects in a row from byte %llu)",
                       (unsigned long long)EMPTY_OBJECTS_IN_A_ROW, (unsigned long long)empty.start);
    }
    AllocateScene(vertexTotal, triangleTotal);

    in.Seek(objectsStart);
    uint64_t base = 0;
    Vertex* vertex = g_pVertices;
    Triangle* triangle = g_pTriangles;
    ParseProgress progress(file.begin());
    for (;;) {
        uint32_t nv, nt;
        if (!in.Read(nv)) break;  // the normal end, between two objects
        for (uint32_t i = 0; i < nv; ++i, ++vertex) {
            progress.Every(i, file.begin() + in.position());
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
            progress.Every(i, file.begin() + in.position());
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
        progress.At(file.begin() + in.position());
    }
    if (!hasNormals) ComputeVertexNormals();
}
