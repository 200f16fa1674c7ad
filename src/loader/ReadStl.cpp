// The .stl reader, binary and text. Binary: an 80-byte header, a 32-bit triangle count and
// 50-byte records (facet normal, three corners, a 16-bit attribute), little-endian. Text:
// solid / facet normal / outer loop / vertex x 3 / endloop / endfacet / endsolid. A file is
// binary when its size is exactly that of its count, even if its header starts with "solid" (many
// exporters write that), or when it does not start with "solid" at all. Corners are welded into
// shared vertices by position; facet normals are not used (vertex normals are computed).
// Triangles are white and one-sided.
#include <cctype>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "FanTriangulation.h"
#include "Fatal.h"
#include "Loader.h"
#include "LoaderFile.h"
#include "LoaderInternal.h"
#include "NumberParsing.h"
#include "Types.h"
#include "VertexWelder.h"

namespace {

constexpr uint64_t HEADER_BYTES = 80;
constexpr uint64_t RECORD_BYTES = 50;
constexpr float WHITE = 255.f;

void StoreScene(const VertexWelder& welder, const PendingTriangles& pending) {
    const std::vector<Vector3>& positions = welder.positions();
    AllocateScene(positions.size(), 0);
    for (size_t i = 0; i < positions.size(); ++i) {
        Vertex& v = g_pVertices[i];
        v.position = positions[i];
        v.normal = Vector3(0.f, 0.f, 0.f);
        v.ambientFactor = DEFAULT_AMBIENT_FACTOR;
    }
    StorePendingTriangles(pending);
    ComputeVertexNormals();
}

void ReadBinary(const char* data, uint32_t count) {
    VertexWelder welder(3 * (uint64_t)count);
    PendingTriangles pending;
    pending.triangles().reserve(count);
    const char* record = data + HEADER_BYTES + 4;
    for (uint32_t t = 0; t < count; ++t, record += RECORD_BYTES) {
        float corners[9];
        memcpy(corners, record + 12, sizeof corners);  // after the facet normal
        uint32_t indices[3];
        for (int k = 0; k < 3; ++k) indices[k] = welder.Add(Vector3(corners[3 * k], corners[3 * k + 1], corners[3 * k + 2]));
        pending.AddPolygon(indices, 3, WHITE, WHITE, WHITE, false);
    }
    StoreScene(welder, pending);
}

// The keyword at the start of a text line, compared without regard to case.
bool Keyword(const char*& p, const char* end, const char* word) {
    const size_t length = strlen(word);
    if ((size_t)(end - p) < length) return false;
    for (size_t i = 0; i < length; ++i)
        if (tolower((unsigned char)p[i]) != word[i]) return false;
    if (p + length < end && !IsBlank(p[length])) return false;
    p += length;
    return true;
}

void ReadText(const char* begin, const char* end) {
    VertexWelder welder;
    PendingTriangles pending;
    std::vector<uint32_t> corners;
    bool inFacet = false;
    uint64_t line = 0, facetLine = 0;
    for (const char* p = begin; p < end;) {
        const char* eol = static_cast<const char*>(memchr(p, '\n', (size_t)(end - p)));
        if (!eol) eol = end;
        ++line;
        const char* s = SkipBlanks(p, eol);
        bool ok = true;
        if (s == eol || Keyword(s, eol, "solid") || Keyword(s, eol, "endsolid")) {
            // names after solid and endsolid are free text
        } else if (Keyword(s, eol, "facet")) {
            ok = !inFacet;
            inFacet = true;
            facetLine = line;
            corners.clear();
        } else if (Keyword(s, eol, "outer") || Keyword(s, eol, "endloop")) {
            ok = inFacet;
        } else if (Keyword(s, eol, "vertex")) {
            Vector3 v;
            ok = inFacet && ParseFloat(s, eol, v.x) && ParseFloat(s, eol, v.y) && ParseFloat(s, eol, v.z) &&
                 SkipBlanks(s, eol) == eol;
            if (ok) corners.push_back(welder.Add(v));
        } else if (Keyword(s, eol, "endfacet")) {
            ok = inFacet;
            inFacet = false;
            pending.AddPolygon(corners.data(), corners.size(), WHITE, WHITE, WHITE, false);
        } else {
            ok = false;
        }
        if (!ok) FatalError("Malformed 3D file (line %llu)", (unsigned long long)line);
        p = eol < end ? eol + 1 : end;
    }
    if (inFacet) FatalError("Malformed 3D file (facet of line %llu has no endfacet)", (unsigned long long)facetLine);
    StoreScene(welder, pending);
}

bool StartsWithSolid(const char* p, const char* end) {
    p = SkipBlanks(p, end);
    return Keyword(p, end, "solid");
}

void ReadStlFile(const char* path) {
    LoaderFile file;
    if (!file.Open(path)) FatalError("Missing %s", path);
    const uint64_t size = file.size();
    uint32_t count = 0;
    if (size >= HEADER_BYTES + 4) memcpy(&count, file.begin() + HEADER_BYTES, 4);
    const uint64_t binaryBytes = HEADER_BYTES + 4 + RECORD_BYTES * (uint64_t)count;
    const bool solid = StartsWithSolid(file.begin(), file.end());
    if (size >= HEADER_BYTES + 4 && (size == binaryBytes || (!solid && size > binaryBytes)))
        return ReadBinary(file.begin(), count);
    if (solid) return ReadText(file.begin(), file.end());
    if (size < HEADER_BYTES + 4) FatalError("Malformed 3D file (%llu bytes: too short for a binary .stl)", (unsigned long long)size);
    FatalError("Malformed 3D file (binary .stl of %u triangles needs %llu bytes, the file has %llu)", count,
               (unsigned long long)binaryBytes, (unsigned long long)size);
}

}  // namespace

void ReadStl(const char* path) {
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "binary .stl is read in place");
    try {
        ReadStlFile(path);
    } catch (const std::bad_alloc&) {
        FatalError("Out of memory reading %s", path);
    }
}
