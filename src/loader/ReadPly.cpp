// The ASCII .ply reader: "element vertex"/"element face" counts from the header, then one vertex
// per line (x y z [ambientFactor]) and one face per line (n i1 i2 i3 [red green blue]).
// The file is mapped and parsed in place (numbers as NumberParsing.h reads them), on several
// threads for large bodies, which keeps loading at memory speed.
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "Fatal.h"
#include "Loader.h"
#include "LoaderFile.h"
#include "LoaderInternal.h"
#include "NumberParsing.h"
#include "Types.h"

namespace {

// Shortest possible body lines, terminator included: "0 0 0\n" and "3 0 0 0\n". Declared counts
// that need more bytes than the body holds are rejected before anything is allocated.
constexpr uint64_t MIN_VERTEX_LINE = 6;
constexpr uint64_t MIN_FACE_LINE = 8;

inline bool StartsWith(const char* line, const char* end, const char* prefix, size_t length) {
    return (size_t)(end - line) >= length && memcmp(line, prefix, length) == 0;
}

[[noreturn]] void Malformed(uint64_t line) {
    FatalError("Malformed 3D file (line %llu)", (unsigned long long)line);
}

// The count of an "element ..." line: its third white-space separated token.
uint32_t ElementCount(const char* p, const char* end, uint64_t line) {
    for (int token = 0; token < 2; ++token) {
        p = SkipBlanks(p, end);
        while (p < end && !IsBlank(*p)) ++p;
    }
    uint32_t count = 0;
    if (!ParseUnsigned(p, end, count)) Malformed(line);
    return count;
}

bool ParseVertex(const char* p, const char* end, Vertex& v) {
    if (!ParseFloat(p, end, v.position.x) || !ParseFloat(p, end, v.position.y) ||
        !ParseFloat(p, end, v.position.z))
        return false;
    v.normal = Vector3(0.f, 0.f, 0.f);
    if (!ParseFloat(p, end, v.ambientFactor)) v.ambientFactor = DEFAULT_AMBIENT_FACTOR;
    return true;
}

bool ParseFace(const char* p, const char* end, Triangle& t) {
    uint32_t corners, i1, i2, i3;
    if (!ParseUnsigned(p, end, corners) || !ParseUnsigned(p, end, i1) || !ParseUnsigned(p, end, i2) ||
        !ParseUnsigned(p, end, i3))
        return false;
    if (i1 >= g_verticesCount || i2 >= g_verticesCount || i3 >= g_verticesCount) return false;
    float red, green, blue;
    if (!ParseFloat(p, end, red) || !ParseFloat(p, end, green) || !ParseFloat(p, end, blue))
        red = green = blue = 255.f;
    StoreTriangle(t, i1, i2, i3, red, green, blue, false);
    return true;
}

inline const char* LineEnd(const char* p, const char* end) {
    const char* eol = static_cast<const char*>(memchr(p, '\n', (size_t)(end - p)));
    return eol ? eol : end;
}
inline const char* NextLine(const char* eol, const char* end) { return eol < end ? eol + 1 : end; }

// The body lines of [p, end), which starts at a line start: body line `index` (0-based) is vertex
// `index` below the vertex count, then the faces follow. Parses the vertex lines (faces false) or
// the face lines (faces true) of the range, adding the faces to `normals` when given. Never ends
// the process, so it may run on a worker thread: the result names the first malformed line.
struct ChunkResult {
    bool malformed = false;
    uint64_t index = 0;          // body line where the parse stopped (the malformed one, if any)
    const char* stop = nullptr;  // and its start
};

ChunkResult ParseBodyChunk(const char* p, const char* end, uint64_t index, bool faces, VertexNormalAccumulator* normals) {
    const uint64_t vertices = g_verticesCount, last = faces ? vertices + g_trianglesCount : vertices;
    ChunkResult result;
    for (; p < end && index < last; ++index) {
        const char* eol = LineEnd(p, end);
        if (!faces) {
            if (!ParseVertex(p, eol, g_pVertices[index])) {
                result.malformed = true;
                break;
            }
        } else if (index >= vertices) {
            Triangle& t = g_pTriangles[index - vertices];
            if (!ParseFace(p, eol, t)) {
                result.malformed = true;
                break;
            }
            if (normals) normals->Add(t);
        }
        p = NextLine(eol, end);
    }
    result.index = index;
    result.stop = p;
    return result;
}

// Lines in [p, end): line ends, plus a last line without one.
uint64_t CountLines(const char* p, const char* end) {
    uint64_t lines = 0;
    for (const char* eol; p < end; p = eol + 1, ++lines) {
        eol = static_cast<const char*>(memchr(p, '\n', (size_t)(end - p)));
        if (!eol) return lines + 1;
    }
    return lines;
}

// The body on one thread: vertices, then faces with their normals summed as they are stored
// (which saves ComputeVertexNormals a second walk over the triangles).
void ReadBodySerial(const char* body, const char* end, uint64_t firstLine) {
    const uint64_t declared = (uint64_t)g_verticesCount + g_trianglesCount;
    ChunkResult v = ParseBodyChunk(body, end, 0, false, nullptr);
    if (v.malformed) Malformed(firstLine + v.index);
    VertexNormalAccumulator normals;
    ChunkResult f = ParseBodyChunk(v.stop, end, v.index, true, &normals);
    if (f.malformed) Malformed(firstLine + f.index);
    if (f.index < declared)
        FatalError("Malformed 3D file (ends at line %llu)", (unsigned long long)(firstLine + f.index - 1));
    normals.Finish();
}

// The body split among threads at line starts. Each record is parsed exactly as on one thread,
// and the first malformed line in file order is the one reported.
void ReadBodyParallel(const char* body, const char* end, uint64_t firstLine, unsigned parts) {
    const uint64_t declared = (uint64_t)g_verticesCount + g_trianglesCount;
    std::vector<const char*> starts(parts + 1);
    starts[0] = body;
    starts[parts] = end;
    for (unsigned i = 1; i < parts; ++i) {
        const char* guess = body + (uint64_t)(end - body) * i / parts;
        if (guess < starts[i - 1]) guess = starts[i - 1];
        starts[i] = NextLine(LineEnd(guess, end), end);
    }
    std::vector<uint64_t> firstIndex(parts + 1, 0);
    ParallelFor(parts, [&](unsigned i) { firstIndex[i + 1] = CountLines(starts[i], starts[i + 1]); });
    for (unsigned i = 0; i < parts; ++i) firstIndex[i + 1] += firstIndex[i];
    std::vector<ChunkResult> results(parts);
    for (bool faces : {false, true}) {
        ParallelFor(parts, [&](unsigned i) {
            results[i] = ParseBodyChunk(starts[i], starts[i + 1], firstIndex[i], faces, nullptr);
        });
        for (const ChunkResult& r : results)
            if (r.malformed) Malformed(firstLine + r.index);
    }
    if (firstIndex[parts] < declared)
        FatalError("Malformed 3D file (ends at line %llu)", (unsigned long long)(firstLine + firstIndex[parts] - 1));
    ComputeVertexNormals();
}

void ReadPlyFile(const char* path) {
    LoaderFile file;
    if (!file.Open(path)) FatalError("Missing %s", path);

    uint32_t vertexCount = 0, faceCount = 0;
    uint64_t vertexLine = 0, faceLine = 0;  // where the counts were declared
    uint64_t line = 0;
    const char* p = file.begin();
    const char* const end = file.end();
    while (p < end) {
        const char* eol = LineEnd(p, end);
        ++line;
        if (StartsWith(p, eol, "element vertex", 14)) {
            vertexCount = ElementCount(p, eol, line);
            vertexLine = line;
        } else if (StartsWith(p, eol, "element face", 12)) {
            faceCount = ElementCount(p, eol, line);
            faceLine = line;
        } else if (StartsWith(p, eol, "end_header", 10)) {
            const char* body = NextLine(eol, end);
            const uint64_t bodyBytes = (uint64_t)(end - body);
            const uint64_t needed = MIN_VERTEX_LINE * vertexCount + MIN_FACE_LINE * faceCount;
            if (needed > bodyBytes + 1) Malformed(MIN_VERTEX_LINE * vertexCount > bodyBytes + 1 ? vertexLine : faceLine);
            AllocateScene(vertexCount, faceCount);
            const unsigned threads = LoaderThreadCount();
            if (threads > 1 && bodyBytes >= g_loaderParallelMinBytes && bodyBytes >= threads)
                ReadBodyParallel(body, end, line + 1, threads);
            else
                ReadBodySerial(body, end, line + 1);
            return;
        }
        p = NextLine(eol, end);
    }
    if (vertexCount || faceCount) FatalError("Malformed 3D file (no end_header)");
    AllocateScene(0, 0);
}

}  // namespace

void ReadPly(const char* path) { ReadPlyFile(path); }
