// The .ra2 reader: a raw soup of 36-byte triangles (three corners of three floats each), read from
// the mapped file. Set RA2 (any value) to reverse the winding.
#include <cstdint>
#include <cstdlib>

#include "ByteReader.h"
#include "Fatal.h"
#include "Loader.h"
#include "LoadProgress.h"
#include "LoaderFile.h"
#include "LoaderInternal.h"
#include "Types.h"

namespace {
constexpr size_t RA2_TRIANGLE_BYTES = 36;
}  // namespace

void ReadRa2(const char* path) {
    LoaderFile file;
    if (!file.Open(path)) {
        if (const char* reason = file.FailureReason()) FatalError("File '%s' cannot be read (%s)", path, reason);
        FatalError("File '%s' not found!", path);
    }
    ByteReader in(file.begin(), file.size());
    const uint64_t count = file.size() / RA2_TRIANGLE_BYTES;  // a partial last triangle is ignored
    AllocateScene(3 * count, count);
    ParseProgress progress(file.begin());
    for (uint64_t i = 0; i < 3 * count; ++i) {
        progress.Every(i, file.begin() + in.position());
        float s0, s1, s2;
        ReadField(in, s0);
        ReadField(in, s1);
        ReadField(in, s2);
        Vertex& v = g_pVertices[i];
        v.position = Vector3(s2, s0, s1);
        v.normal = Vector3(0.f, 0.f, 0.f);
        v.ambientFactor = DEFAULT_AMBIENT_FACTOR;
    }
    progress.At(file.end());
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
