// The ASCII .ply reader: "element vertex"/"element face" counts from the header, then one vertex
// per line (x y z [ambientFactor]) and one face per line (n i1 i2 i3 [red green blue]).
// The file is mapped and parsed in place (an exact decimal fast path, else std::from_chars), on
// several threads for large bodies, which keeps loading at memory speed; the accepted number
// syntax is that of strtof (sign, decimals, exponent, inf, nan, hexadecimal).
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
#include "Types.h"

namespace {

constexpr float DEFAULT_AMBIENT_FACTOR = 60.f;
// Shortest possible body lines, terminator included: "0 0 0\n" and "3 0 0 0\n". Declared counts
// that need more bytes than the body holds are rejected before anything is allocated.
constexpr uint64_t MIN_VERTEX_LINE = 6;
constexpr uint64_t MIN_FACE_LINE = 8;

// White space inside a line, as isspace in the C locale ('\n' ends the line instead).
inline bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

inline const char* SkipBlanks(const char* p, const char* end) {
    while (p < end && IsBlank(*p)) ++p;
    return p;
}

// Rare syntax that from_chars does not take (hexadecimal) or reports as out of range (overflow,
// underflow): strtof on a terminated copy of the token decides, so results match strtof.
bool ParseFloatSlow(const char*& p, const char* end, float& value) {
    const char* tokenEnd = p;
    while (tokenEnd < end && !IsBlank(*tokenEnd)) ++tokenEnd;
    const std::string token(p, tokenEnd);
    char* stop = nullptr;
    const float parsed = strtof(token.c_str(), &stop);
    if (stop == token.c_str()) return false;
    value = parsed;
    p += stop - token.c_str();
    return true;
}

// Exact powers of ten: up to 1e10 in float, up to 1e22 in double.
constexpr float POW10_FLOAT[11] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
constexpr double POW10_DOUBLE[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                     1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

inline bool IsDigit(char c) { return (unsigned)(c - '0') < 10u; }

constexpr uint64_t POW10_U64[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// The run of decimal digits at the start of 8 readable bytes, all at once (SWAR): its length
// (8 = the run may go on) and, below 8, its value. Numbers of varying length then cost no
// mispredicted loop exit per digit.
inline int DigitRun8(const char* s, uint64_t& value) {
    uint64_t chunk;
    memcpy(&chunk, s, 8);
    const uint64_t digits = chunk ^ 0x3030303030303030ull;  // '0'..'9' become 0..9
    // High bit of each byte that is not 0..9: above 9 in its low seven bits, or with bit 7 set.
    const uint64_t other = (((digits & 0x7F7F7F7F7F7F7F7Full) + 0x7676767676767676ull) | digits) & 0x8080808080808080ull;
    const int length = other ? __builtin_ctzll(other) / 8 : 8;
    if (length == 0 || length == 8) {
        value = 0;
        return length;
    }
    // Left-align the run (leading zero digits in front), then combine pairs, quads, octets.
    uint64_t v = digits << (8 * (8 - length));
    v = ((v & 0x0F0F0F0F0F0F0F0Full) * 2561) >> 8;
    v = ((v & 0x00FF00FF00FF00FFull) * 6553601) >> 16;
    value = ((v & 0x0000FFFF0000FFFFull) * 42949672960001ull) >> 32;
    return length;
}

// Appends the digits at s to mantissa and returns how many there were. The mantissa is exact as
// long as the caller's total stays within 19 digits.
inline int AppendDigits(const char*& s, const char* end, uint64_t& mantissa) {
    if (end - s >= 8) {
        uint64_t run;
        const int length = DigitRun8(s, run);
        if (length < 8) {
            mantissa = mantissa * POW10_U64[length] + run;
            s += length;
            return length;
        }
    }
    int count = 0;
    for (; s < end && IsDigit(*s); ++s, ++count) mantissa = mantissa * 10 + (uint64_t)(*s - '0');
    return count;
}

// The common spelling of exported models, [sign] digits [. digits] with no exponent, converted
// exactly as strtof would (Clinger's fast path): m / 10^k is one correctly rounded division when
// both are exact. In float that needs m <= 2^24, k <= 10. In double (m < 2^53, k <= 22) the
// quotient is then rounded a second time to float, which is only safe away from the midpoint
// between two floats; near a midpoint, or for any other spelling, the caller takes the general
// path. Returns false without consuming anything when it does not decide.
inline bool ParseDecimalFast(const char*& p, const char* end, float& value) {
    const char* s = p;
    bool negative = false;
    if (s < end && (*s == '-' || *s == '+')) negative = *s++ == '-';
    uint64_t mantissa = 0;
    int digits = AppendDigits(s, end, mantissa), fraction = 0;
    if (s < end && *s == '.') {
        ++s;
        fraction = AppendDigits(s, end, mantissa);
        digits += fraction;
    }
    if (digits == 0 || digits > 19 || (s < end && (*s == 'e' || *s == 'E' || *s == 'x' || *s == 'X')))
        return false;
    float result;
    if (mantissa <= (1u << 24) && fraction <= 10) {
        result = fraction ? (float)mantissa / POW10_FLOAT[fraction] : (float)mantissa;
    } else if (mantissa < (1ull << 53)) {
        const double exact = (double)mantissa / POW10_DOUBLE[fraction];
        if (exact != 0.0 && exact < 1.1754943508222875e-38) return false;  // float subnormals
        uint64_t bits;
        memcpy(&bits, &exact, sizeof bits);
        // The 29 bits below float precision: at or next to the midpoint pattern 1000...0 the
        // second rounding could differ from a single one.
        const uint64_t low = bits & ((1ull << 29) - 1);
        if (low - ((1ull << 28) - 1) <= 2) return false;
        result = (float)exact;
    } else {
        return false;
    }
    value = negative ? -result : result;
    p = s;
    return true;
}

// One float after optional blanks, as strtof would read it; p moves past it on success.
inline bool ParseFloat(const char*& p, const char* end, float& value) {
    p = SkipBlanks(p, end);
    if (p == end) return false;
    if (ParseDecimalFast(p, end, value)) return true;
    const char* digits = p;
    if (*digits == '+') {
        ++digits;  // from_chars takes no '+', strtof does
        if (digits < end && *digits == '-') return false;
    }
    const char* afterSign = digits < end && *digits == '-' ? digits + 1 : digits;
    if (afterSign + 1 < end && afterSign[0] == '0' && (afterSign[1] == 'x' || afterSign[1] == 'X'))
        return ParseFloatSlow(p, end, value);
    const std::from_chars_result r = std::from_chars(digits, end, value, std::chars_format::general);
    if (r.ec == std::errc()) {
        p = r.ptr;
        return true;
    }
    if (r.ec == std::errc::result_out_of_range) return ParseFloatSlow(p, end, value);
    return false;
}

// One unsigned decimal integer after optional blanks ('+' allowed, no '-', must fit 32 bits).
inline bool ParseUnsigned(const char*& p, const char* end, uint32_t& value) {
    p = SkipBlanks(p, end);
    if (p < end && *p == '+') ++p;
    const char* s = p;
    uint64_t result = 0;
    const int digits = AppendDigits(s, end, result);
    if (digits == 0) return false;
    if (digits > 10) {  // only leading zeros can make that fit
        const char* significant = p;
        while (*significant == '0') ++significant;
        if (s - significant > 10) return false;
        result = 0;
        for (const char* d = significant; d < s; ++d) result = result * 10 + (uint64_t)(*d - '0');
    }
    if (result > UINT32_MAX) return false;
    value = (uint32_t)result;
    p = s;
    return true;
}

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

void ReadPly(const char* path) {
    try {
        ReadPlyFile(path);
    } catch (const std::bad_alloc&) {
        FatalError("Out of memory reading %s", path);
    }
}
