// The .tri reader: objects of vertices and triangles, with optional colour and normal headers.
// Little-endian, read from the mapped file.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ByteReader.h"
#include "Fatal.h"
#include "Loader.h"
#include "LoaderFile.h"
#include "LoaderInternal.h"
#include "Types.h"

namespace {

constexpr uint32_t TRI_MAGIC_COLOURS = 0xDEADBEEF;
constexpr uint32_t TRI_MAGIC_COLOURS_NORMALS = 0xDEADC0DE;

}  // namespace

void ReadTri(const char* path) {
    LoaderFile file;
    if (!file.Open(path)) {
        if (const char* reason = file.FailureReason()) FatalError("File '%s' cannot be read (%s)\n", path, reason);
        FatalError("File '%s' not found!\n", path);
    }
    ByteReader in(file.begin(), file.size());

    uint32_t magic = 0;
    const bool hasMagic = in.Read(magic) && (magic == TRI_MAGIC_COLOURS || magic == TRI_MAGIC_COLOURS_NORMALS);
    if (!hasMagic) in.Seek(0);
    const bool hasNormals = hasMagic && magic == TRI_MAGIC_COLOURS_NORMALS;
    const size_t objectsStart = in.position();
    const uint64_t vertexBytes = hasNormals ? 24 : 12;
    const uint64_t triangleBytes = hasMagic ? 24 : 12;

    // Sizing pass. Declared records that reach past the end of the file cannot all be read: only
    // those the file holds, and room for the cut one, are allocated. The reading pass then meets
    // the faults in file order: an earlier bad index before the cut.
    uint64_t vertexTotal = 0, triangleTotal = 0;
    for (;;) {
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
