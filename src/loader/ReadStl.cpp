// The .stl reader, binary and text. Binary: an 80-byte header, a 32-bit triangle count and
// 50-byte records (facet normal, three corners, a 16-bit attribute), little-endian. Text:
// solid / facet normal / outer loop / vertex x 3 / endloop / endfacet / endsolid. Many exporters
// write binary headers that start with "solid", so the bytes decide: a file is text when it starts
// with "solid" (after a UTF-8 byte-order mark, if any) and its first bytes hold no control bytes
// but tab, CR and LF (a name in UTF-8 is text), unless its size is exactly that of its count.
// Binary records have control bytes in nearly every float and attribute. A binary file must hold
// its counted records; bytes after them are allowed up to less than one record (padding, a line
// end), more means a count that does not describe the file. Corners are welded into shared
// vertices by position; facet normals are not used (vertex normals are computed). Triangles are
// white and one-sided.
#if defined(__AVX2__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "Fatal.h"
#include "LargeBlocks.h"
#include "Loader.h"
#include "LoadProgress.h"
#include "LoaderFile.h"
#include "LoaderInternal.h"
#include "ParallelWeld.h"
#include "ReadStlNumbers.h"
#include "StreamedTriangle.h"
#include "Types.h"
#include "VertexWelder.h"
#include "Warning.h"

namespace {

constexpr uint64_t HEADER_BYTES = 80;
constexpr uint64_t RECORD_BYTES = 50;
constexpr uint64_t BINARY_START_BYTES = HEADER_BYTES + 4;
// The header, count and first records: where a binary file shows its control bytes.
constexpr uint64_t SNIFFED_BYTES = BINARY_START_BYTES + 10 * RECORD_BYTES;
constexpr float WHITE = 255.f;

// The vertices of a big array of corners: fresh memory on huge pages, not zeroed; it grows
// (doubling) for readers that do not know the count beforehand.
struct CornerIndices {
    explicit CornerIndices(uint64_t count) { Reserve(count); }
    ~CornerIndices() { free(data); }
    CornerIndices(const CornerIndices&) = delete;
    CornerIndices& operator=(const CornerIndices&) = delete;
    void Reserve(uint64_t count) {
        if (count <= capacity) return;
        if (count < 2 * capacity) count = 2 * capacity;
        uint32_t* grown = count > SIZE_MAX / 4 ? nullptr : static_cast<uint32_t*>(AllocateLargeBlock((size_t)count * 4, 64));
        if (!grown) throw std::bad_alloc();
        if (size) memcpy(grown, data, (size_t)size * 4);
        free(data);
        data = grown;
        capacity = count;
    }
    uint32_t* data = nullptr;
    uint64_t size = 0, capacity = 0;
};

// A white one-sided triangle record, streamed.
inline void StreamWhiteTriangle(Triangle& t, const uint32_t* c) {
#if defined(__AVX2__)
    StreamOneSidedTriangle(t, c[0], c[1], c[2], _mm_set1_ps(WHITE));
#else
    StreamTriangle(t, c[0], c[1], c[2], WHITE, WHITE, WHITE, false);
#endif
}

// The welded triangles: triangle t of corners vertices[3t .. 3t+2], white and one-sided, with
// vertex normals computed over them. The vertices are in the scene already, their normals zero.
void StoreWeldedTriangles(const uint32_t* vertices, uint64_t triangles) {
    if (LoaderThreadCount() > 1 && triangles >= 2 * g_loaderParallelMinRecords) {
        ParallelRangesBalanced(triangles, g_loaderParallelMinRecords, [&](uint64_t first, uint64_t last) {
            for (uint64_t t = first; t < last; ++t) StreamWhiteTriangle(g_pTriangles[t], vertices + 3 * t);
            StreamedTrianglesDone();
        });
        ComputeVertexNormalsInParallel(CornerTriples{reinterpret_cast<const char*>(vertices), 3 * sizeof(uint32_t)});
        return;
    }
    // One thread: the records are streamed to memory, each triangle's normal added from its corners
    // on the way.
    VertexNormalAccumulator normals;
    for (uint64_t t = 0; t < triangles; ++t) {
        const uint32_t* c = vertices + 3 * t;
        StreamWhiteTriangle(g_pTriangles[t], c);
        normals.Add(c[0], c[1], c[2]);
    }
    StreamedTrianglesDone();
    normals.Finish();
}

// The scene of welded corners: the welder's vertices and the triangles of StoreWeldedTriangles.
void StoreScene(const VertexWelder& welder, const uint32_t* vertices, uint64_t triangles) {
    const Vector3* positions = welder.positions();
    AllocateScene(welder.vertexCount(), triangles);
    for (size_t i = 0; i < welder.vertexCount(); ++i) {
        Vertex& v = g_pVertices[i];
        v.position = positions[i];
        v.normal = Vector3(0.f, 0.f, 0.f);
        v.ambientFactor = DEFAULT_AMBIENT_FACTOR;
    }
    StoreWeldedTriangles(vertices, triangles);
}

// Corner k of a record follows its facet normal.
constexpr uint64_t FIRST_CORNER_OFFSET = 12;

void ReadBinary(const char* data, uint32_t count) {
    const uint64_t corners = 3 * (uint64_t)count;
    const char* records = data + HEADER_BYTES + 4;
    CornerIndices vertices(corners);
    if (LoaderThreadCount() > 1 && corners >= 2 * g_loaderParallelMinRecords && corners <= PARALLEL_WELD_MAX_CORNERS) {
        // Welded on all threads, the vertices written straight into the scene.
        WeldCornersInParallel(CornerLayout{records + FIRST_CORNER_OFFSET, RECORD_BYTES}, corners, vertices.data,
                              DEFAULT_AMBIENT_FACTOR, count * RECORD_BYTES, [count](uint64_t vertexCount) {
                                  AllocateScene(vertexCount, count);
                                  return g_pVertices;
                              });
        return StoreWeldedTriangles(vertices.data, count);
    }
    VertexWelder welder(corners);
    // In slices, each counted as parsed.
    constexpr uint64_t SLICE = 3 << 16;
    for (uint64_t first = 0; first < corners; first += SLICE) {
        const uint64_t count = corners - first < SLICE ? corners - first : SLICE;
        const char* slice = records + first / 3 * RECORD_BYTES;
        welder.AddAll(count, [slice](uint64_t i) { return slice + i / 3 * RECORD_BYTES + FIRST_CORNER_OFFSET + i % 3 * 12; },
                      vertices.data + first);
        AddParsedBytes(count / 3 * RECORD_BYTES);
    }
    StoreScene(welder, vertices.data, count);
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

// A lower-case keyword at p followed by a blank or the end of the line; p moves past it.
inline bool ExactKeyword(const char*& p, const char* end, const char* word, size_t length) {
    if ((size_t)(end - p) <= length || memcmp(p, word, length) != 0) return false;
    if (!IsBlank(p[length]) && p[length] != '\n') return false;
    p += length;
    return true;
}

// Past the end of the line at p; null when the file ends first. Most lines of a facet are short:
// their first 32 bytes are looked at without a call.
inline const char* NextLine(const char* p, const char* end) {
#if defined(__SSE2__)
    if (end - p >= 32) {
        const __m128i newline = _mm_set1_epi8('\n');
        const unsigned low = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), newline));
        const unsigned high = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), newline));
        if (const unsigned found = low | high << 16) return p + __builtin_ctz(found) + 1;
        p += 32;
    }
#endif
    const char* eol = static_cast<const char*>(memchr(p, '\n', (size_t)(end - p)));
    return eol ? eol + 1 : nullptr;
}

#if defined(__AVX2__)
inline uint64_t Load64(const char* p) {
    uint64_t bytes;
    memcpy(&bytes, p, 8);
    return bytes;
}

// "vertex " as the first seven bytes of a little-endian word.
constexpr uint64_t VERTEX_SPACE = 0x0020786574726576ull;
#endif

// Past the rest of a line whose usual spelling is tail (its newline included): one compare when it
// is that, so the next line's place does not wait for a search; else NextLine.
inline const char* LineRest(const char* p, const char* end, const char* tail, size_t length) {
    if ((size_t)(end - p) >= length && memcmp(p, tail, length) == 0) return p + length;
    return NextLine(p, end);
}

// Where the pieces of a facet that ReadPlainFacet read lie, for learning its layout.
struct FacetMarks {
    const char* start;        // the facet line
    const char* afterFacet;   // past "facet" and the byte after it
    const char* lineStart;    // the line after the facet line
    const char* numbers[3];   // each vertex's first number
    const char* lineEnd[3];   // past each vertex line
    const char* end;          // past the facet
    bool printfLines = true;  // every vertex line read by ParsePrintfLine
};

// The seven lines of a facet as exporters write them (lower case, no blank lines, three vertices,
// every line ended): the start of the next line, with the corners in positions and the pieces'
// places in marks; null for any other spelling, which the line-by-line reading then judges.
// Numbers never span a line end, so they may be read with the file's end as their bound.
const char* ReadPlainFacet(const char* p, const char* end, Vector3 positions[3], FacetMarks& marks) {
    marks.start = p;
    p = SkipBlanks(p, end);
    if (!ExactKeyword(p, end, "facet", 5)) return nullptr;
    marks.afterFacet = p + 1;  // ExactKeyword saw a blank or newline there
    if (!(p = NextLine(p, end))) return nullptr;
    marks.lineStart = p;
    p = SkipBlanks(p, end);
    if (!ExactKeyword(p, end, "outer", 5) || !(p = LineRest(p, end, " loop\n", 6))) return nullptr;
    for (int k = 0; k < 3; ++k) {
        p = SkipBlanks(p, end);
        Vector3& v = positions[k];
        float xyz[3];
#if defined(__AVX2__)
        // "vertex " and the numbers as printf writes them: one compare for the keyword.
        if (end - p >= 72 && (Load64(p) & 0x00FFFFFFFFFFFFFFull) == VERTEX_SPACE) {
            const char* numbers = p + 7;
            if (ParsePrintfLine(numbers, xyz)) {
                v = Vector3(xyz[0], xyz[1], xyz[2]);
                marks.numbers[k] = p + 7;
                marks.lineEnd[k] = p = numbers;
                continue;
            }
        }
#endif
        marks.printfLines = false;
        if (!ExactKeyword(p, end, "vertex", 6)) return nullptr;
        p = SkipBlanks(p, end);
        if (end - p >= 48 && ParsePrintfTriple(p, xyz)) {
            v = Vector3(xyz[0], xyz[1], xyz[2]);
        } else if (!ParseStlFloat(p, end, v.x) || !ParseStlFloat(p, end, v.y) || !ParseStlFloat(p, end, v.z))
            return nullptr;
        p = SkipBlanks(p, end);
        if (p == end || *p++ != '\n') return nullptr;
    }
    p = SkipBlanks(p, end);
    if (!ExactKeyword(p, end, "endloop", 7) || !(p = LineRest(p, end, "\n", 1))) return nullptr;
    p = SkipBlanks(p, end);
    if (!ExactKeyword(p, end, "endfacet", 8)) return nullptr;
    return marks.end = LineRest(p, end, "\n", 1);
}

#if defined(__AVX2__)
// The fixed text of the facets of a file (indentation, keywords, line ends), learnt from a facet
// that ReadPlainFacet read with printf's numbers: a facet that repeats it byte for byte is read
// with one 32-byte compare per stretch between numbers, which is what ReadPlainFacet would decide
// for the same bytes.
class FacetLayout {
public:
    void Learn(const FacetMarks& m) {
        m_known = m.printfLines && Take(m_head, m.start, m.afterFacet) && Take(m_between[0], m.lineStart, m.numbers[0]) &&
                  Take(m_between[1], m.lineEnd[0], m.numbers[1]) && Take(m_between[2], m.lineEnd[1], m.numbers[2]) &&
                  Take(m_tail, m.lineEnd[2], m.end);
    }
    // As ReadPlainFacet, for a facet of the learnt text; null for any other.
    const char* Read(const char* p, const char* end, Vector3 positions[3]) const {
        if (!m_known || end - p < 32 || !Matches(m_head, p)) return nullptr;
        p = NextLine(p + m_head.length - 1, end);  // from the byte after "facet", as ReadPlainFacet
        // Three stretches and lines (at most 32 + 42 bytes each, the line read 64), the tail read 32.
        if (!p || end - p < 3 * (32 + 64) + 32) return nullptr;
        for (int k = 0; k < 3; ++k) {
            if (!Matches(m_between[k], p)) return nullptr;
            p += m_between[k].length;
            float xyz[3];
            if (!ParsePrintfLine(p, xyz)) return nullptr;
            positions[k] = Vector3(xyz[0], xyz[1], xyz[2]);
        }
        return Matches(m_tail, p) ? p + m_tail.length : nullptr;
    }

private:
    struct Stretch {
        __m256i bytes;
        uint32_t mask, length;
    };
    static bool Take(Stretch& s, const char* from, const char* to) {
        if (to - from > 32 || to <= from) return false;
        s.length = (uint32_t)(to - from);
        s.mask = s.length == 32 ? ~0u : (1u << s.length) - 1;
        alignas(32) char bytes[32] = {};
        memcpy(bytes, from, s.length);
        s.bytes = _mm256_load_si256(reinterpret_cast<const __m256i*>(bytes));
        return true;
    }
    static bool Matches(const Stretch& s, const char* p) {
        const __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        return ((unsigned)_mm256_movemask_epi8(_mm256_cmpeq_epi8(text, s.bytes)) & s.mask) == s.mask;
    }
    Stretch m_head{}, m_between[3]{}, m_tail{};
    bool m_known = false;
};
#endif

// The corners of a text file welded as they are read, in blocks (the welder looks a block up at
// once), and the facets that do not have exactly three corners.
class TextCorners {
public:
    struct Facet {
        uint64_t first, count;  // corners [first, first + count)
    };
    // A corner takes about 70 bytes of a file that spells its numbers as printf's %e does: its
    // vertex line and its share of the facet's other lines.
    explicit TextCorners(uint64_t fileBytes) : welder(fileBytes / 70), vertices(fileBytes / 70) {}
    uint64_t size() const { return vertices.size + m_pending; }
    void Add(const Vector3& position) {
        m_block[m_pending++] = position;
        if (m_pending == BLOCK) Flush();
    }
    void Flush() {
        vertices.Reserve(vertices.size + m_pending);
        welder.AddAll(m_pending, [this](uint64_t i) { return &m_block[i]; }, vertices.data + vertices.size);
        vertices.size += m_pending;
        m_pending = 0;
    }
    VertexWelder welder;
    CornerIndices vertices;
    std::vector<Facet> irregular;

private:
    static constexpr unsigned BLOCK = 3 * 256;
    Vector3 m_block[BLOCK];
    unsigned m_pending = 0;
};

void ReadTextCorners(const char* begin, const char* end, TextCorners& corners) {
    bool inFacet = false;
    uint64_t line = 0, facetLine = 0, facetFirst = 0;
#if defined(__AVX2__)
    FacetLayout layout;
#endif
    ParseProgress progress(begin);
    uint64_t steps = 0;
    for (const char* p = begin; p < end;) {
        progress.Every(++steps, p);
        if (!inFacet) {
            Vector3 facet[3];
            const char* next = nullptr;
#if defined(__AVX2__)
            next = layout.Read(p, end, facet);
#endif
            if (!next) {
                FacetMarks marks;
                next = ReadPlainFacet(p, end, facet, marks);
#if defined(__AVX2__)
                if (next) layout.Learn(marks);
#endif
            }
            if (next) {
                for (const Vector3& v : facet) corners.Add(v);
                line += 7;
                p = next;
                continue;
            }
        }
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
            facetFirst = corners.size();
        } else if (Keyword(s, eol, "outer") || Keyword(s, eol, "endloop")) {
            ok = inFacet;
        } else if (Keyword(s, eol, "vertex")) {
            Vector3 v;
            ok = inFacet && ParseStlFloat(s, eol, v.x) && ParseStlFloat(s, eol, v.y) && ParseStlFloat(s, eol, v.z) &&
                 SkipBlanks(s, eol) == eol;
            if (ok) corners.Add(v);
        } else if (Keyword(s, eol, "endfacet")) {
            ok = inFacet;
            inFacet = false;
            if (corners.size() - facetFirst != 3) corners.irregular.push_back({facetFirst, corners.size() - facetFirst});
        } else {
            ok = false;
        }
        if (!ok) FatalError("Malformed 3D file (line %llu)", (unsigned long long)line);
        p = eol < end ? eol + 1 : end;
    }
    if (inFacet) FatalError("Malformed 3D file (facet of line %llu has no endfacet)", (unsigned long long)facetLine);
    corners.Flush();
    progress.At(end);
}

void ReadText(const char* begin, const char* end) {
    TextCorners corners((uint64_t)(end - begin));
    ReadTextCorners(begin, end, corners);
    const uint32_t* vertices = corners.vertices.data;
    const uint64_t count = corners.vertices.size;
    if (corners.irregular.empty()) return StoreScene(corners.welder, vertices, count / 3);
    // Facets of other corner counts: fans, or nothing below three corners.
    std::vector<uint32_t> triangles;
    uint64_t next = 0, skipped = 0;
    const auto fan = [&](uint64_t first, uint64_t count) {
        for (uint64_t i = 1; i + 1 < count; ++i)
            triangles.insert(triangles.end(), {vertices[first], vertices[first + i], vertices[first + i + 1]});
    };
    for (const TextCorners::Facet& f : corners.irregular) {
        for (; next < f.first; next += 3) fan(next, 3);
        fan(f.first, f.count);
        skipped += f.count < 3;
        next = f.first + f.count;
    }
    for (; next < count; next += 3) fan(next, 3);
    if (skipped) {
        Warning("Skipped %llu faces with fewer than three corners", (unsigned long long)skipped);
    }
    StoreScene(corners.welder, triangles.data(), triangles.size() / 3);
}

// Past a UTF-8 byte-order mark at p, if there is one.
const char* SkipByteOrderMark(const char* p, const char* end) {
    return end - p >= 3 && memcmp(p, "\xEF\xBB\xBF", 3) == 0 ? p + 3 : p;
}

bool StartsWithSolid(const char* p, const char* end) {
    p = SkipBlanks(SkipByteOrderMark(p, end), end);
    return Keyword(p, end, "solid");
}

bool HasControlBytes(const char* p, const char* end) {
    for (; p < end; ++p) {
        const unsigned char c = (unsigned char)*p;
        if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7F) return true;
    }
    return false;
}

uint32_t BinaryCount(const char* data) {
    uint32_t count;
    memcpy(&count, data + HEADER_BYTES, 4);
    return count;
}

uint64_t BinaryBytes(uint32_t count) { return BINARY_START_BYTES + RECORD_BYTES * (uint64_t)count; }

// Binary by the bytes alone: not "solid" at the start, or control bytes in its first records.
bool BinaryByBytes(const char* begin, const char* end) {
    const uint64_t size = (uint64_t)(end - begin);
    return !StartsWithSolid(begin, end) || HasControlBytes(begin, begin + (size < SNIFFED_BYTES ? size : SNIFFED_BYTES));
}

// Of a stream: a binary file needs no more than its records and one more, to tell a count that
// is too small, and its sniffed bytes, to be judged binary again.
uint64_t StlStreamCap(const char* data, size_t size) {
    if (size < SNIFFED_BYTES || !BinaryByBytes(data, data + size)) return UINT64_MAX;
    const uint64_t needed = BinaryBytes(BinaryCount(data)) + RECORD_BYTES;
    return needed > SNIFFED_BYTES ? needed : SNIFFED_BYTES;
}

void ReadStlFile(const char* path) {
    LoaderFile file;
    // Binary files are welded on all threads, which fault in their own parts of the file.
    if (!file.Open(path, StlStreamCap, LoaderThreadCount() == 1)) FatalMissing(path, file);
    const char* begin = file.begin();
    const uint64_t size = file.size();
    if (size < BINARY_START_BYTES) {
        if (StartsWithSolid(begin, file.end())) return ReadText(SkipByteOrderMark(begin, file.end()), file.end());
        FatalError("Malformed 3D file (%llu bytes: too short for a binary .stl)", (unsigned long long)size);
    }
    const uint32_t count = BinaryCount(begin);
    const uint64_t binaryBytes = BinaryBytes(count);
    if (size != binaryBytes && !BinaryByBytes(begin, file.end())) return ReadText(SkipByteOrderMark(begin, file.end()), file.end());
    if (size < binaryBytes)
        FatalError("Malformed 3D file (binary .stl of %u triangles needs %llu bytes, the file has %llu)", count,
                   (unsigned long long)binaryBytes, (unsigned long long)size);
    if (size - binaryBytes >= RECORD_BYTES)
        FatalError("Malformed 3D file (binary .stl of %u triangles needs %llu bytes, the file has %llu: records beyond "
                   "its count)",
                   count, (unsigned long long)binaryBytes, (unsigned long long)size);
    ReadBinary(begin, count);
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
