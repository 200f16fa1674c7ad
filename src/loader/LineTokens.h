// A text line split into its tokens at once: up to 64 bytes are classified with vector compares
// into bit masks (line end, blanks, digits, points, signs), from which every token's start and
// end follow without walking the bytes. The numbers of a line then parse independently of each
// other instead of each waiting for the previous one to find its end, and the next line's start
// is known before any number is converted.
// A reader tries LineSplitter::Split first and takes its number-by-number parser for any line it declines
// (longer than the window, unusual bytes, long numbers): the results are the same, the simple
// lines are just faster. Nothing here allocates.
#pragma once

#if defined(__AVX2__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstdint>
#include <cstring>

#include "LoaderInternal.h"
#include "NumberParsing.h"

namespace {

// A line is split when its line end lies within the first LINE_WINDOW bytes; a token's digits
// are then read 8 bytes at a time from inside the window, hence the padding.
constexpr unsigned LINE_WINDOW = 64;
constexpr unsigned LINE_READ = LINE_WINDOW + 8;
constexpr unsigned LINE_BEHIND = 8;  // readable bytes before a window (see LineSplitter)

struct LineTokens {
    const char* base;     // the line's bytes: the input itself, or a padded copy near its end
    unsigned length;      // bytes before the '\n'
    unsigned count;       // tokens
    uint64_t starts;      // bit i: a token starts at base[i]
    uint64_t ends;        // bit i: a token ends just before base[i]
    uint64_t nonBlank;    // the bytes of the tokens
    uint64_t digits;      // '0'..'9'
    uint64_t points;      // '.'       (these two only when split for decimals)
    uint64_t signs;       // '-', '+'
    uint64_t minus;       // '-'
};

#if defined(__AVX2__) || defined(__SSE2__)
#if defined(__AVX2__)
using ByteVector = __m256i;
constexpr unsigned VECTOR_BYTES = 32;
inline ByteVector LoadBytes(const char* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline ByteVector Splat(char c) { return _mm256_set1_epi8(c); }
inline ByteVector Equal(ByteVector a, ByteVector b) { return _mm256_cmpeq_epi8(a, b); }
inline ByteVector Or(ByteVector a, ByteVector b) { return _mm256_or_si256(a, b); }
inline ByteVector Minus(ByteVector a, ByteVector b) { return _mm256_sub_epi8(a, b); }
inline ByteVector MinUnsigned(ByteVector a, ByteVector b) { return _mm256_min_epu8(a, b); }
inline uint64_t Bits(ByteVector v) { return (uint32_t)_mm256_movemask_epi8(v); }
#else
using ByteVector = __m128i;
constexpr unsigned VECTOR_BYTES = 16;
inline ByteVector LoadBytes(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline ByteVector Splat(char c) { return _mm_set1_epi8(c); }
inline ByteVector Equal(ByteVector a, ByteVector b) { return _mm_cmpeq_epi8(a, b); }
inline ByteVector Or(ByteVector a, ByteVector b) { return _mm_or_si128(a, b); }
inline ByteVector Minus(ByteVector a, ByteVector b) { return _mm_sub_epi8(a, b); }
inline ByteVector MinUnsigned(ByteVector a, ByteVector b) { return _mm_min_epu8(a, b); }
inline uint64_t Bits(ByteVector v) { return (uint32_t)_mm_movemask_epi8(v); }
#endif

// Bytes c with first <= c <= first + span (unsigned).
inline ByteVector InRange(ByteVector v, char first, char span) {
    const ByteVector offset = Minus(v, Splat(first));
    return Equal(MinUnsigned(offset, Splat(span)), offset);
}

// Splits lines one after the other. The bytes are classified a window of LINE_WINDOW bytes at
// a time, so the next line usually comes from the window of the one before; a window near the
// end of the input is a copy padded with zeros. With `decimals`, points and signs are found too.
// The 8 bytes before a window are readable and the one just before it is a line end or a blank,
// so a token's last 8 bytes may be loaded at once (TokenEndLanes): a window at the start of the
// input, or after anything but a line end, is a copy with blanks in front.
template <bool decimals>
class LineSplitter {
public:
    explicit LineSplitter(const char* begin) : m_begin(begin) {}

    // Splits the line at p, reading nothing at or past limit. False when its line end is not
    // among the first LINE_WINDOW bytes (or there is none): the caller parses that line its own
    // way.
    __attribute__((always_inline)) bool Split(const char* p, const char* limit, LineTokens& line) {
        if (!g_loaderSplitLines) return false;
        uintptr_t offset = (uintptr_t)p - (uintptr_t)m_input;  // huge when p is before the window
        if (offset >= LINE_WINDOW || !(m_newline >> offset)) {
            Load(p, limit);
            offset = 0;
            if (!m_newline) return false;
        }
        const uint64_t newline = m_newline >> offset;
        const unsigned length = (unsigned)__builtin_ctzll(newline);  // at most 63: bit 63 of the masks below is clear
        const uint64_t inLine = (1ull << length) - 1;
        line.base = m_base + offset;
        line.length = length;
        line.nonBlank = ~(m_blank >> offset) & inLine;
        line.starts = line.nonBlank & ~(line.nonBlank << 1);
        line.ends = (line.nonBlank << 1) & ~line.nonBlank;
        line.count = (unsigned)__builtin_popcountll(line.starts);
        line.digits = (m_digit >> offset) & inLine;
        line.points = (m_point >> offset) & inLine;
        line.minus = (m_minus >> offset) & inLine;
        line.signs = ((m_minus | m_plus) >> offset) & inLine;
        return true;
    }

private:
    void Load(const char* p, const char* limit) {
        m_input = p;
        m_base = p;
        const size_t available = (size_t)(limit - p);
        if (available < LINE_READ || (size_t)(p - m_begin) < LINE_BEHIND || p[-1] != '\n') {
            memset(m_padded, ' ', LINE_BEHIND);
            memset(m_padded + LINE_BEHIND, 0, LINE_READ);
            memcpy(m_padded + LINE_BEHIND, p, available < LINE_READ ? available : LINE_READ);
            m_base = m_padded + LINE_BEHIND;
        }
        m_newline = m_blank = m_digit = m_point = m_minus = m_plus = 0;
        for (unsigned at = 0; at < LINE_WINDOW; at += VECTOR_BYTES) {
            const ByteVector v = LoadBytes(m_base + at);
            const ByteVector lineEnd = Equal(v, Splat('\n'));
            m_newline |= Bits(lineEnd) << at;
            // ' ', and '\t' '\v' '\f' '\r' (9 to 13 but the line end 10)
            m_blank |= (Bits(Or(Equal(v, Splat(' ')), InRange(v, '\t', 4))) & ~Bits(lineEnd)) << at;
            m_digit |= Bits(InRange(v, '0', 9)) << at;
            if (decimals) {
                m_point |= Bits(Equal(v, Splat('.'))) << at;
                m_minus |= Bits(Equal(v, Splat('-'))) << at;
                m_plus |= Bits(Equal(v, Splat('+'))) << at;
            }
        }
    }

    const char* m_begin;            // the input's first byte
    const char* m_input = nullptr;  // the input address of the window's first byte
    const char* m_base = nullptr;   // where the window's bytes are read: the input, or the copy
    uint64_t m_newline = 0, m_blank = 0, m_digit = 0, m_point = 0, m_minus = 0, m_plus = 0;
    char m_padded[LINE_BEHIND + LINE_READ];  // blanks, then the window
};
#else
template <bool decimals>
class LineSplitter {
public:
    explicit LineSplitter(const char*) {}
    bool Split(const char*, const char*, LineTokens&) { return false; }
};
#endif

// The next token's first byte and the byte after it, taken off the line.
inline void NextToken(LineTokens& line, unsigned& start, unsigned& end) {
    start = (unsigned)__builtin_ctzll(line.starts);
    end = (unsigned)__builtin_ctzll(line.ends);
    line.starts &= line.starts - 1;
    line.ends &= line.ends - 1;
}

// The value of the `length` (1 to 8) decimal digits at the start of the 8 bytes `chunk` (in
// memory order).
inline uint64_t DigitsValue(uint64_t chunk, unsigned length) {
    // The digits to the top bytes, the first one lowest (leading zeros below), then pairs,
    // quads, octets combined as in DigitRun8.
    uint64_t v = (chunk ^ 0x3030303030303030ull) << (64 - 8 * length);
    v = ((v & 0x0F0F0F0F0F0F0F0Full) * 2561) >> 8;
    v = ((v & 0x00FF00FF00FF00FFull) * 6553601) >> 16;
    return ((v & 0x0000FFFF0000FFFFull) * 42949672960001ull) >> 32;
}

inline uint64_t Load8(const char* s) {
    uint64_t chunk;
    memcpy(&chunk, s, 8);
    return chunk;
}

// The value of the `length` (0 to 8) decimal digits at s; 8 bytes at s are read.
inline uint64_t DigitsValueAt(const char* s, unsigned length) { return length ? DigitsValue(Load8(s), length) : 0; }

// The next token of a line whose tokens are all digits (the caller checked line.digits): false
// when it has more than 8 digits.
inline bool NextUnsigned(LineTokens& line, uint32_t& value) {
    unsigned start, end;
    NextToken(line, start, end);
    if (end - start > 8) return false;
    value = (uint32_t)DigitsValue(Load8(line.base + start), end - start);
    return true;
}

// The next `count` (3 to 8) tokens of a line whose tokens are all digits (the caller checked
// line.digits), as NextUnsigned gives them one by one; false when one has more than 8 digits.
inline bool NextUnsigneds(LineTokens& line, unsigned count, uint32_t* values) {
#if defined(__AVX2__)
    // Each token left-aligned in a 64-bit lane as DigitsValue does it, then all lanes combined
    // at once: pairs, quads, octets.
    uint64_t lanes[8] = {};
    uint64_t tooLong = 0;
    for (unsigned k = 0; k < count; ++k) {
        unsigned start, end;
        NextToken(line, start, end);
        const unsigned length = end - start;
        tooLong |= length > 8;
        lanes[k] = (Load8(line.base + start) ^ 0x3030303030303030ull) << ((64 - 8 * length) & 63);
    }
    if (tooLong) return false;
    // Built in registers: a vector load of the scalar stores would wait for them to retire.
    const __m256i pairWeights = _mm256_set1_epi16(0x010A), quadWeights = _mm256_set1_epi32(0x00010064);
    const auto combine = [&](__m256i digits) {
        const __m256i quads = _mm256_madd_epi16(_mm256_maddubs_epi16(digits, pairWeights), quadWeights);
        return _mm256_add_epi64(_mm256_mul_epu32(quads, _mm256_set1_epi64x(10000)), _mm256_srli_epi64(quads, 32));
    };
    const __m256i low = combine(_mm256_set_epi64x((long long)lanes[3], (long long)lanes[2], (long long)lanes[1], (long long)lanes[0]));
    values[0] = (uint32_t)_mm256_extract_epi64(low, 0);
    values[1] = (uint32_t)_mm256_extract_epi64(low, 1);
    values[2] = (uint32_t)_mm256_extract_epi64(low, 2);
    if (count > 3) values[3] = (uint32_t)_mm256_extract_epi64(low, 3);
    if (count > 4) {
        const __m256i high = combine(_mm256_set_epi64x((long long)lanes[7], (long long)lanes[6], (long long)lanes[5], (long long)lanes[4]));
        values[4] = (uint32_t)_mm256_extract_epi64(high, 0);
        if (count > 5) values[5] = (uint32_t)_mm256_extract_epi64(high, 1);
        if (count > 6) values[6] = (uint32_t)_mm256_extract_epi64(high, 2);
        if (count > 7) values[7] = (uint32_t)_mm256_extract_epi64(high, 3);
    }
    return true;
#else
    for (unsigned k = 0; k < count; ++k)
        if (!NextUnsigned(line, values[k])) return false;
    return true;
#endif
}

// The next token as a float, when it is [sign] digits [. digits] with at most 8 digits on each
// side of the point, of a line that OnlyDecimals accepts: the value ParseDecimalFast gives.
// False for anything else (the caller then parses the line number by number).
inline bool NextDecimal(LineTokens& line, float& value) {
    unsigned start, end;
    NextToken(line, start, end);
    const bool hasSign = (line.signs >> start & 1) != 0;
    const unsigned digitsStart = start + hasSign, length = end - digitsStart;  // digits and point
    const uint64_t point = (line.points & ((1ull << end) - 1)) >> digitsStart;
    if (point & (point - 1)) return false;  // two points
    const unsigned pointAt = point ? (unsigned)__builtin_ctzll(point) : length;
    const unsigned fractionDigits = point ? length - pointAt - 1 : 0, digits = pointAt + fractionDigits;
    if (digits == 0) return false;
    uint64_t mantissa;
    if (length <= 8) {
        // All in one 8-byte load: the point taken out, the bytes after it moved down one.
        uint64_t chunk = Load8(line.base + digitsStart);
        if (point) {
            const uint64_t before = (1ull << (8 * pointAt)) - 1;  // pointAt <= 7 here
            chunk = (chunk & before) | ((chunk >> 8) & ~before);
        }
        mantissa = DigitsValue(chunk, digits);
    } else {
        if (pointAt > 8 || fractionDigits > 8) return false;
        mantissa = DigitsValueAt(line.base + digitsStart, pointAt) * POW10_U64[fractionDigits] +
                   DigitsValueAt(line.base + digitsStart + pointAt + 1, fractionDigits);
    }
    return DecimalToFloat((line.minus >> start & 1) != 0, mantissa, (int)fractionDigits, value);
}

// Every token of the line consists of digits only / of digits and points after an optional sign
// (a line split for decimals).
inline bool OnlyDigits(const LineTokens& line) { return (line.nonBlank & ~line.digits) == 0; }
inline bool OnlyDecimals(const LineTokens& line) {
    return (line.nonBlank & ~(line.digits | line.points | line.signs)) == 0 && (line.signs & ~line.starts) == 0;
}

// True when `mask` has a run of more than 8 set bits: a token too long for one 8-byte lane.
inline bool HasRunOver8(uint64_t mask) {
    uint64_t run = mask & (mask >> 1);  // bit i: bits i .. i + 1 set
    run &= run >> 2;                    // i .. i + 3
    run &= run >> 4;                    // i .. i + 7
    return (run & (mask >> 8)) != 0;
}

#if defined(__AVX2__) && defined(__BMI2__)
#define TRIVISTA_TOKEN_LANES 1

// The 8 bytes that end where each of the N (1 to 4) tokens whose ends are the lowest bits of
// `ends` ends, one 64-bit lane per token, in order; those ends are taken off. Lanes past N hold
// "00000000". A token then sits at the top of its lane, with whatever preceded it below.
template <unsigned N>
inline __m256i TokenEndLanes(const char* base, uint64_t& ends) {
    uint64_t lanes[4] = {0x3030303030303030ull, 0x3030303030303030ull, 0x3030303030303030ull, 0x3030303030303030ull};
    for (unsigned k = 0; k < N; ++k) {
        lanes[k] = Load8(base + __builtin_ctzll(ends) - 8);
        ends &= ends - 1;
    }
    return _mm256_set_epi64x((long long)lanes[3], (long long)lanes[2], (long long)lanes[1], (long long)lanes[0]);
}

// Each 64-bit lane with every byte at or below a set byte set too (a set byte spreads to the
// lower addresses of its lane).
inline __m256i SpreadDown(__m256i bytes) {
    bytes = _mm256_or_si256(bytes, _mm256_srli_epi64(bytes, 8));
    bytes = _mm256_or_si256(bytes, _mm256_srli_epi64(bytes, 16));
    return _mm256_or_si256(bytes, _mm256_srli_epi64(bytes, 32));
}

// Each lane's 8 digit values (0 to 9, first digit lowest, leading zeros below) as one integer in
// its low 32 bits: pairs, quads, octets, as DigitsValue does it.
inline __m256i LaneDigitsValue(__m256i digits) {
    const __m256i pairs = _mm256_maddubs_epi16(digits, _mm256_set1_epi16(0x010A));
    const __m256i quads = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00010064));
    return _mm256_add_epi64(_mm256_mul_epu32(quads, _mm256_set1_epi64x(10000)), _mm256_srli_epi64(quads, 32));
}

// The low 32 bits of the four 64-bit lanes.
inline __m128i LowHalves(__m256i lanes) {
    return _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(lanes, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
}

// The values of the N tokens of TokenEndLanes<N>(base, ends), which must be digits only and at
// most 8 of them (OnlyDigits, no HasRunOver8), in 32-bit lanes: what NextUnsigned gives for each.
// The run of digits at the top of a lane is the token: the byte before it is a blank or a line end.
template <unsigned N>
inline __m128i NextUnsignedLanes(const char* base, uint64_t& ends) {
    const __m256i digits = _mm256_xor_si256(TokenEndLanes<N>(base, ends), _mm256_set1_epi8(0x30));
    const __m256i isDigit = _mm256_cmpeq_epi8(_mm256_min_epu8(digits, _mm256_set1_epi8(9)), digits);
    const __m256i outside = SpreadDown(_mm256_xor_si256(isDigit, _mm256_set1_epi8(-1)));
    return LowHalves(LaneDigitsValue(_mm256_andnot_si256(outside, digits)));
}

// The N (3 or 4) tokens of a line that OnlyDecimals accepts and whose tokens have at most 8
// digits and points after their sign (no HasRunOver8 of line.nonBlank & ~line.signs), as floats
// in lanes 0 .. N - 1, each as strtof reads it; false (nothing taken off the line) unless every
// token has one point at most and a digit. Such a token with a point has at most 7 digits, below
// 2^24, so one division by an exact power of ten is the correctly rounded value (DecimalToFloat's
// first case); one without is an integer of at most 8 digits, whose conversion is the one
// rounding. A vector division and conversion round each lane as the scalar ones do.
template <unsigned N>
inline bool DecimalLanes(const LineTokens& line, __m128& values) {
    uint64_t ends = line.ends;
    const __m256i bytes = TokenEndLanes<N>(line.base, ends);
    const __m256i digits = _mm256_xor_si256(bytes, _mm256_set1_epi8(0x30));
    const __m256i isDigit = _mm256_cmpeq_epi8(_mm256_min_epu8(digits, _mm256_set1_epi8(9)), digits);
    const __m256i isPoint = _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('.'));
    // The token after its sign is the run of digits and points at the top of the lane.
    const __m256i outside = SpreadDown(_mm256_xor_si256(_mm256_or_si256(isDigit, isPoint), _mm256_set1_epi8(-1)));
    const __m256i point = _mm256_andnot_si256(outside, isPoint);
    const __m256i pointBits = _mm256_and_si256(point, _mm256_set1_epi8(1));
    const __m256i twoPoints = _mm256_and_si256(pointBits, _mm256_sub_epi64(pointBits, _mm256_set1_epi64x(1)));
    const __m256i noDigit = _mm256_cmpeq_epi64(_mm256_andnot_si256(outside, isDigit), _mm256_setzero_si256());
    if (!_mm256_testz_si256(_mm256_or_si256(twoPoints, noDigit), _mm256_set1_epi8(-1))) return false;
    // The point taken out: it and the bytes below it take the byte under them.
    const __m256i belowPoint = SpreadDown(point);
    const __m256i inRun = _mm256_andnot_si256(outside, digits);
    const __m256i joined = _mm256_or_si256(_mm256_andnot_si256(belowPoint, inRun), _mm256_and_si256(belowPoint, _mm256_slli_epi64(inRun, 8)));
    const __m128i mantissa = LowHalves(LaneDigitsValue(joined));
    // Digits after the point: 8 less the bytes up to it, and 8 (index 0 below) without a point.
    const __m256i upToPoint = _mm256_sad_epu8(_mm256_and_si256(belowPoint, _mm256_set1_epi8(1)), _mm256_setzero_si256());
    const __m128i fraction = LowHalves(_mm256_sub_epi64(_mm256_set1_epi64x(8), upToPoint));
    const __m256 powers = _mm256_setr_ps(1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f);  // index taken mod 8
    const __m128 divisor = _mm256_castps256_ps128(_mm256_permutevar8x32_ps(powers, _mm256_castsi128_si256(fraction)));
    // The sign of each token from the minus signs at token starts.
    const __m128i lane = _mm_setr_epi32(1, 2, 4, 8);
    const __m128i negative = _mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32((int)_pext_u64(line.minus, line.starts)), lane), lane);
    values = _mm_xor_ps(_mm_div_ps(_mm_cvtepi32_ps(mantissa), divisor), _mm_castsi128_ps(_mm_slli_epi32(negative, 31)));
    return true;
}
#endif

}  // namespace
