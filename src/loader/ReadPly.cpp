// The .ply reader. The header is parsed in full (PlyHeader); the body is read one of two ways:
// - the positional text layout, which the first files of this program use: vertex lines
//   (x y z [ambientFactor]) then face lines (n i1 .. in [red green blue]), whatever the
//   properties are named. Taken for text files that declare no properties, or at most four
//   vertex scalars and a face list followed by at most three scalars. The file is mapped and parsed
//   in place on several threads for large bodies, which keeps loading at memory speed;
// - every other file, text or binary, by its declared elements and properties (PlyElements).
// Polygons are fan-triangulated in both.
#if defined(__AVX2__)
#include <immintrin.h>
#endif

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

#include "Fatal.h"
#include "FanTriangulation.h"
#include "Loader.h"
#include "LoaderFile.h"
#include "LineTokens.h"
#include "LoadProgress.h"
#include "LoaderInternal.h"
#include "NumberParsing.h"
#include "PlyElements.h"
#include "PlyHeader.h"
#include "StreamedTriangle.h"
#include "Types.h"

bool g_loaderSplitLines = true;

namespace {

// Shortest possible body lines, terminator included: "0 0 0\n" and "0\n" (a face without corners).
// Declared counts that need more bytes than the body holds are rejected before anything is
// allocated.
constexpr uint64_t MIN_VERTEX_LINE = 6;
constexpr uint64_t MIN_FACE_LINE = 2;

[[noreturn]] void Malformed(uint64_t line) {
    FatalError("Malformed 3D file (line %llu)", (unsigned long long)line);
}

// The layout of the positional reader: no properties at all, or only vertex and face declare
// properties, in this order, the vertex at most four scalars and the face a list followed by at
// most three scalars (or at most four scalars and no list, which that reader read the same way).
bool IsPositionalLayout(const PlyHeader& header) {
    if (header.format != PlyFormat::ASCII) return false;
    if (!header.DeclaresProperties()) return true;
    bool vertexSeen = false, faceSeen = false;
    for (const PlyElement& element : header.elements) {
        if (element.properties.empty()) continue;
        const std::vector<PlyProperty>& properties = element.properties;
        if (element.name == "vertex" && !vertexSeen && !faceSeen) {
            vertexSeen = true;
            if (properties.size() > 4) return false;
            for (const PlyProperty& property : properties)
                if (property.isList) return false;
        } else if (element.name == "face" && !faceSeen) {
            faceSeen = true;
            if (properties.size() > 4) return false;
            for (size_t i = 1; i < properties.size(); ++i)
                if (properties[i].isList) return false;
        } else {
            return false;
        }
    }
    return true;
}

// The line parsers below read the line at p with `end` the end of the body: no number reads past
// a line end, so the line's end needs no search before its numbers are parsed. p is left where
// parsing stopped, on the line.

bool ParseVertexNumbers(const char*& p, const char* end, Vertex& v) {
    if (!ParseFloat(p, end, v.position.x) || !ParseFloat(p, end, v.position.y) || !ParseFloat(p, end, v.position.z))
        return false;
    v.normal = Vector3(0.f, 0.f, 0.f);
    if (!ParseFloat(p, end, v.ambientFactor)) v.ambientFactor = DEFAULT_AMBIENT_FACTOR;
    return true;
}

// "x y z [ambient]" split at once (see LineTokens.h), p left at the line end; false when the line
// is not that simple.
inline bool SplitVertexLine(LineSplitter<true>& splitter, const char*& p, const char* end, Vertex& v) {
    LineTokens line;
    if (!splitter.Split(p, end, line) || (line.count != 3 && line.count != 4) || !OnlyDecimals(line)) return false;
#if defined(TRIVISTA_TOKEN_LANES)
    // The usual short decimals, all numbers of the line at once.
    __m128 values;
    if (!HasRunOver8(line.nonBlank & ~line.signs) &&
        (line.count == 3 ? DecimalLanes<3>(line, values) : DecimalLanes<4>(line, values))) {
        if (line.count == 3) values = _mm_blend_ps(values, _mm_set1_ps(DEFAULT_AMBIENT_FACTOR), 8);
        // x y z, then the zero normal and the ambient factor over the fourth float.
        static_assert(offsetof(Vertex, normal) == 12 && offsetof(Vertex, ambientFactor) == 24, "the stores follow the record");
        float* record = &v.position.x;
        _mm_storeu_ps(record, values);
        _mm_storeu_ps(record + 3, _mm_blend_ps(_mm_setzero_ps(), _mm_permute_ps(values, 0xFF), 8));
        p += line.length;
        return true;
    }
#endif
    float x, y, z, ambient = DEFAULT_AMBIENT_FACTOR;
    if (!NextDecimal(line, x) || !NextDecimal(line, y) || !NextDecimal(line, z)) return false;
    if (line.count == 4 && !NextDecimal(line, ambient)) return false;
    v = Vertex{Vector3(x, y, z), Vector3(0.f, 0.f, 0.f), ambient};
    p += line.length;
    return true;
}

inline bool ParseVertex(LineSplitter<true>& splitter, const char*& p, const char* end, Vertex& v) {
    return SplitVertexLine(splitter, p, end, v) || ParseVertexNumbers(p, end, v);
}

// The optional colour after a face's corners: all three numbers, or white.
void ParseFaceColour(const char*& p, const char* end, float& red, float& green, float& blue) {
    if (!ParseFloat(p, end, red) || !ParseFloat(p, end, green) || !ParseFloat(p, end, blue))
        red = green = blue = 255.f;
}

enum class FaceLine { TRIANGLE, POLYGON, MALFORMED };

// A triangle line's numbers, before its record is stored.
struct ParsedTriangle {
    uint32_t corners[3];
    float rgb[4];  // red, green, blue; the fourth is not used
};

// A triangle line "3 i1 i2 i3 [red green blue]" into t; any other corner count is POLYGON.
FaceLine ParseTriangleNumbers(const char*& p, const char* end, ParsedTriangle& t) {
    uint32_t corners;
    if (!ParseUnsigned(p, end, corners)) return FaceLine::MALFORMED;
    if (corners != 3) return FaceLine::POLYGON;
    uint32_t& i1 = t.corners[0];
    uint32_t& i2 = t.corners[1];
    uint32_t& i3 = t.corners[2];
    if (!ParseUnsigned(p, end, i1) || !ParseUnsigned(p, end, i2) || !ParseUnsigned(p, end, i3))
        return FaceLine::MALFORMED;
    if (i1 >= g_verticesCount || i2 >= g_verticesCount || i3 >= g_verticesCount) return FaceLine::MALFORMED;
    ParseFaceColour(p, end, t.rgb[0], t.rgb[1], t.rgb[2]);
    return FaceLine::TRIANGLE;
}

// "3 i1 i2 i3 [red green blue]" of plain digits split at once, p left at the line end; false for
// any other line (also for a bad index, which the caller's parse then reports). A colour of
// digits only is the integer's float, as ParseFloat reads it.
inline bool SplitTriangleLine(LineSplitter<false>& splitter, const char*& p, const char* end, ParsedTriangle& t) {
    LineTokens line;
    if (!splitter.Split(p, end, line) || (line.count != 4 && line.count != 7) || !OnlyDigits(line)) return false;
    uint32_t& i1 = t.corners[0];
    uint32_t& i2 = t.corners[1];
    uint32_t& i3 = t.corners[2];
#if defined(TRIVISTA_TOKEN_LANES)
    if (HasRunOver8(line.nonBlank)) return false;
    uint64_t ends = line.ends;
    const __m128i head = NextUnsignedLanes<4>(line.base, ends);  // corner count, corners
    if (_mm_cvtsi128_si32(head) != 3) return false;
    i1 = (uint32_t)_mm_extract_epi32(head, 1);
    i2 = (uint32_t)_mm_extract_epi32(head, 2);
    i3 = (uint32_t)_mm_extract_epi32(head, 3);
    if (i1 >= g_verticesCount || i2 >= g_verticesCount || i3 >= g_verticesCount) return false;
    const __m128 colour = line.count == 7 ? _mm_cvtepi32_ps(NextUnsignedLanes<3>(line.base, ends)) : _mm_set1_ps(255.f);
    _mm_storeu_ps(t.rgb, colour);
#else
    uint32_t numbers[7] = {0, 0, 0, 0, 255, 255, 255};  // corner count, corners, colour
    if (!NextUnsigneds(line, line.count, numbers) || numbers[0] != 3) return false;
    i1 = numbers[1];
    i2 = numbers[2];
    i3 = numbers[3];
    if (i1 >= g_verticesCount || i2 >= g_verticesCount || i3 >= g_verticesCount) return false;
    for (int c = 0; c < 3; ++c) t.rgb[c] = (float)numbers[4 + c];
#endif
    p += line.length;
    return true;
}

inline FaceLine ParseTriangleLine(LineSplitter<false>& splitter, const char*& p, const char* end, ParsedTriangle& t) {
    if (SplitTriangleLine(splitter, p, end, t)) return FaceLine::TRIANGLE;
    return ParseTriangleNumbers(p, end, t);
}

// Triangle lines are parsed a batch at a time before their records are stored (with streaming
// stores, see StreamTriangle) and their normals added: a record needs the corner positions and
// a division, and that wait would otherwise hold up the parse of the lines after it.
constexpr unsigned TRIANGLE_BATCH = 32;

void StoreTriangles(const ParsedTriangle* parsed, unsigned count, Triangle* records, VertexNormalAccumulator* normals) {
    for (unsigned k = 0; k < count; ++k) {
        const ParsedTriangle& t = parsed[k];
#if defined(__AVX2__)
        StreamOneSidedTriangle(records[k], t.corners[0], t.corners[1], t.corners[2], _mm_loadu_ps(t.rgb));
#else
        StreamTriangle(records[k], t.corners[0], t.corners[1], t.corners[2], t.rgb[0], t.rgb[1], t.rgb[2], false);
#endif
        if (normals) normals->Add(t.corners[0], t.corners[1], t.corners[2]);
    }
}

// A face line of any corner count into pending triangles; false when malformed.
bool ParsePolygonLine(const char* p, const char* end, std::vector<uint32_t>& corners, PendingTriangles& pending) {
    uint32_t count;
    if (!ParseUnsigned(p, end, count)) return false;
    corners.clear();
    for (uint32_t k = 0; k < count; ++k) {
        uint32_t index;
        if (!ParseUnsigned(p, end, index) || index >= g_verticesCount) return false;
        corners.push_back(index);
    }
    float red, green, blue;
    ParseFaceColour(p, end, red, green, blue);
    pending.AddPolygon(corners.data(), count, red, green, blue, false);
    return true;
}

inline const char* LineEnd(const char* p, const char* end) {
    const char* eol = static_cast<const char*>(memchr(p, '\n', (size_t)(end - p)));
    return eol ? eol : end;
}
inline const char* NextLine(const char* eol, const char* end) { return eol < end ? eol + 1 : end; }

// The body lines of [p, end), which starts at a line start: body line `index` (0-based) is vertex
// `index` below the vertex count, then the faces follow, one triangle per line. Parses the vertex
// lines (faces false) or the face lines (faces true) of the range, adding the faces to `normals`
// when given. Never ends the process, so it may run on a worker thread: the result names the
// first malformed line, or the first face line that is not a triangle. The whole body is
// [body, bodyEnd), bodyEnd at or past `end`.
struct ChunkResult {
    bool malformed = false;
    bool polygon = false;
    uint64_t index = 0;          // body line where the parse stopped
    const char* stop = nullptr;  // and its start
};

ChunkResult ParseBodyChunk(const char* body, const char* p, const char* end, const char* bodyEnd, uint64_t index,
                           bool faces, VertexNormalAccumulator* normals) {
    const uint64_t vertices = g_verticesCount, last = faces ? vertices + g_trianglesCount : vertices;
    ChunkResult result;
    LineSplitter<true> vertexLines(body);
    LineSplitter<false> faceLines(body);
    ParsedTriangle batch[TRIANGLE_BATCH];
    unsigned batched = 0;
    ParseProgress progress(p);
    for (; p < end && index < last; ++index) {
        if (!faces || index > vertices)
            progress.Every(index, p);
        else if (index == vertices)
            progress.Skip(p);  // the vertex lines before the faces were the vertex pass's
        const char* q = p;
        if (!faces) {
            if (!ParseVertex(vertexLines, q, bodyEnd, g_pVertices[index])) {
                result.malformed = true;
                break;
            }
        } else if (index >= vertices) {
            const FaceLine face = ParseTriangleLine(faceLines, q, bodyEnd, batch[batched]);
            if (face != FaceLine::TRIANGLE) {
                result.malformed = face == FaceLine::MALFORMED;
                result.polygon = face == FaceLine::POLYGON;
                break;
            }
            if (++batched == TRIANGLE_BATCH) {
                StoreTriangles(batch, batched, g_pTriangles + (index + 1 - vertices - batched), normals);
                batched = 0;
            }
        }
        // Parsing stops on the line, most often right at its end.
        p = NextLine(q < end && *q == '\n' ? q : LineEnd(q, end), end);
    }
    if (faces) {
        if (batched) StoreTriangles(batch, batched, g_pTriangles + (index - vertices - batched), normals);
        StreamedTrianglesDone();
    }
    progress.At(p);
    result.index = index;
    result.stop = p;
    return result;
}

// Lines in [p, end): line ends, plus a last line without one.
uint64_t CountLines(const char* p, const char* end) {
    if (p >= end) return 0;
    const bool lastLineOpen = end[-1] != '\n';
    uint64_t lines = 0;
#if defined(__AVX2__)
    // Line ends counted 32 bytes at a time (a search call per line costs more than the short
    // lines of a model): up to 255 steps in byte lanes, then summed.
    const __m256i newline = _mm256_set1_epi8('\n');
    while (end - p >= 32) {
        __m256i counts = _mm256_setzero_si256();
        for (int k = 0; k < 255 && end - p >= 32; ++k, p += 32)
            counts = _mm256_sub_epi8(counts, _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), newline));
        const __m256i sums = _mm256_sad_epu8(counts, _mm256_setzero_si256());
        lines += (uint64_t)_mm256_extract_epi64(sums, 0) + (uint64_t)_mm256_extract_epi64(sums, 1) +
                 (uint64_t)_mm256_extract_epi64(sums, 2) + (uint64_t)_mm256_extract_epi64(sums, 3);
    }
#endif
    for (const char* eol; p < end; p = eol + 1, ++lines) {
        eol = static_cast<const char*>(memchr(p, '\n', (size_t)(end - p)));
        if (!eol) break;
    }
    return lines + lastLineOpen;
}

[[noreturn]] void EndsEarly(uint64_t line) {
    FatalError("Malformed 3D file (ends at line %llu)", (unsigned long long)line);
}

// The face lines from `p` (body line `index`) when some face is not a triangle: every face line
// again, in order, fan-triangulated into a triangle array of the right size.
void ReadPolygonFaces(const char* p, const char* end, uint64_t index, uint64_t firstLine, uint32_t faceCount) {
    PendingTriangles pending;
    pending.triangles().reserve(faceCount);
    std::vector<uint32_t> corners;
    const uint64_t last = index + faceCount;
    for (; p < end && index < last; ++index) {
        const char* eol = LineEnd(p, end);
        if (!ParsePolygonLine(p, eol, corners, pending)) Malformed(firstLine + index);
        p = NextLine(eol, end);
    }
    if (index < last) EndsEarly(firstLine + index - 1);
    StorePendingTriangles(pending);
    // The triangle pass may have summed normals of the faces before the first polygon.
    for (uint32_t v = 0; v < g_verticesCount; ++v) g_pVertices[v].normal = Vector3(0.f, 0.f, 0.f);
    ComputeVertexNormals();
}

// The body on one thread: vertices, then faces with their normals summed as they are stored
// (which saves ComputeVertexNormals a second walk over the triangles).
void ReadBodySerial(const char* body, const char* end, uint64_t firstLine) {
    const uint64_t declared = (uint64_t)g_verticesCount + g_trianglesCount;
    ChunkResult v = ParseBodyChunk(body, body, end, end, 0, false, nullptr);
    if (v.malformed) Malformed(firstLine + v.index);
    if (v.index < g_verticesCount) EndsEarly(firstLine + v.index - 1);
    VertexNormalAccumulator normals;
    ChunkResult f = ParseBodyChunk(body, v.stop, end, end, v.index, true, &normals);
    if (f.polygon) return ReadPolygonFaces(v.stop, end, v.index, firstLine, g_trianglesCount);
    if (f.malformed) Malformed(firstLine + f.index);
    if (f.index < declared) EndsEarly(firstLine + f.index - 1);
    normals.Finish();
}

const char* SkipLines(const char* p, const char* end, uint64_t lines) {
    for (; lines && p < end; --lines) p = NextLine(LineEnd(p, end), end);
    return p;
}

// Chunks of the body per thread. The vertex lines fill the first part of the body and the face
// lines the rest, and each kind has a pass of its own: with a few chunks per thread, handed out in
// order, every thread has lines of either kind to parse.
constexpr unsigned CHUNKS_PER_THREAD = 8;

// work(chunk) for chunks 0 .. chunks - 1 on `threads` threads, each taking the next chunk when done.
void ParallelChunks(unsigned threads, unsigned chunks, const std::function<void(unsigned)>& work) {
    std::atomic<unsigned> next{0};
    ParallelFor(threads, [&](unsigned) {
        for (unsigned chunk; (chunk = next.fetch_add(1, std::memory_order_relaxed)) < chunks;) work(chunk);
    });
}

// The body split into chunks at line starts, parsed over all threads. Each record is parsed
// exactly as on one thread, and the first malformed line in file order is the one reported.
void ReadBodyParallel(const char* body, const char* end, uint64_t firstLine, unsigned threads) {
    const uint64_t declared = (uint64_t)g_verticesCount + g_trianglesCount;
    const uint64_t bytes = (uint64_t)(end - body);
    const unsigned chunks = bytes < (uint64_t)threads * CHUNKS_PER_THREAD ? (unsigned)bytes : threads * CHUNKS_PER_THREAD;
    std::vector<const char*> starts(chunks + 1);
    starts[0] = body;
    starts[chunks] = end;
    for (unsigned i = 1; i < chunks; ++i) {
        const char* guess = body + bytes * i / chunks;
        if (guess < starts[i - 1]) guess = starts[i - 1];
        starts[i] = NextLine(LineEnd(guess, end), end);
    }
    std::vector<uint64_t> firstIndex(chunks + 1, 0);
    ParallelChunks(threads, chunks, [&](unsigned i) { firstIndex[i + 1] = CountLines(starts[i], starts[i + 1]); });
    for (unsigned i = 0; i < chunks; ++i) firstIndex[i + 1] += firstIndex[i];
    std::vector<ChunkResult> results(chunks);
    for (bool faces : {false, true}) {
        ParallelChunks(threads, chunks, [&](unsigned i) {
            // A chunk of vertex lines only has nothing for the face pass, nor one of face lines
            // only for the vertex pass.
            const bool none = faces ? firstIndex[i + 1] <= g_verticesCount : firstIndex[i] >= g_verticesCount;
            results[i] = none ? ChunkResult{} : ParseBodyChunk(body, starts[i], starts[i + 1], end, firstIndex[i], faces, nullptr);
        });
        bool polygon = false;
        for (const ChunkResult& r : results) {
            if (r.malformed && !polygon) Malformed(firstLine + r.index);
            polygon |= r.polygon;
        }
        if (polygon) {
            // The first face line lies in the chunk where the vertex lines end.
            unsigned chunk = 0;
            while (chunk + 1 < chunks && firstIndex[chunk + 1] <= g_verticesCount) ++chunk;
            const char* faces = SkipLines(starts[chunk], end, g_verticesCount - firstIndex[chunk]);
            return ReadPolygonFaces(faces, end, g_verticesCount, firstLine, g_trianglesCount);
        }
    }
    if (firstIndex[chunks] < declared) EndsEarly(firstLine + firstIndex[chunks] - 1);
    ComputeVertexNormals();
}

void ReadPositional(const PlyHeader& header, const char* end) {
    const PlyElement* vertex = header.Find("vertex");
    const PlyElement* face = header.Find("face");
    const uint32_t vertexCount = vertex ? vertex->count : 0, faceCount = face ? face->count : 0;
    const uint64_t bodyBytes = (uint64_t)(end - header.body);
    if (MIN_VERTEX_LINE * vertexCount > bodyBytes + 1) Malformed(vertex->line);
    if (MIN_VERTEX_LINE * vertexCount + MIN_FACE_LINE * faceCount > bodyBytes + 1) Malformed(face->line);
    AllocateScene(vertexCount, faceCount);
    const unsigned threads = LoaderThreadCount();
    if (threads > 1 && bodyBytes >= g_loaderParallelMinBytes && bodyBytes >= threads)
        ReadBodyParallel(header.body, end, header.bodyLine, threads);
    else
        ReadBodySerial(header.body, end, header.bodyLine);
}

void ReadPlyFile(const char* path) {
    LoaderFile file;
    // Large bodies are read on all threads, which fault in their own parts of the file.
    if (!file.Open(path, PlyStreamCap, LoaderThreadCount() == 1)) FatalMissing(path, file);
    const PlyHeader header = ParsePlyHeader(file.begin(), file.end());
    if (!header.hasEndHeader) {
        for (const PlyElement& element : header.elements)
            if (element.count) FatalError("Malformed 3D file (no end_header)");
        AllocateScene(0, 0);
        return;
    }
    if (IsPositionalLayout(header))
        ReadPositional(header, file.end());
    else
        ReadPlyElements(path, header, file.end());
}

}  // namespace

void ReadPly(const char* path) {
    try {
        ReadPlyFile(path);
    } catch (const std::bad_alloc&) {
        FatalError("Out of memory reading %s", path);
    }
}
