// Floats of text .stl files, which exporters write with an exponent ("-1.234567e-01"): an exact
// fast path for [sign] digits [. digits] [e|E [sign] digits], falling back to ParseFloat for every
// other spelling and every case it cannot decide. Results are those of strtof, as ParseFloat's.
#pragma once

#if defined(__AVX2__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstdint>
#include <cstring>

#include "NumberParsing.h"

namespace {

// 10^-22 .. 10^22, each the double nearest to it (exact from 10^0 on).
constexpr double POW10_SIGNED_DOUBLE[45] = {
    1e-22, 1e-21, 1e-20, 1e-19, 1e-18, 1e-17, 1e-16, 1e-15, 1e-14, 1e-13, 1e-12, 1e-11, 1e-10, 1e-9, 1e-8,
    1e-7,  1e-6,  1e-5,  1e-4,  1e-3,  1e-2,  1e-1,  1e0,   1e1,   1e2,   1e3,   1e4,   1e5,   1e6,  1e7,
    1e8,   1e9,   1e10,  1e11,  1e12,  1e13,  1e14,  1e15,  1e16,  1e17,  1e18,  1e19,  1e20,  1e21, 1e22};

// m * 10^e correctly rounded to float, for m < 2^53 and |e| <= 22, with one multiplication in
// double (no division): the product is within two units of the double's last place of the exact
// value (the power's rounding and the product's), so rounding it to float gives the float nearest
// the exact value unless the product lies within a few units of a midpoint between two floats and
// is not exact. False then, and for results outside the normal float range: the caller decides
// another way.
inline bool ScaleExactly(uint64_t mantissa, int exponent, float& value) {
    // Without branches, since the parsers combine the answers of several numbers.
    const unsigned index = (unsigned)(exponent + 22);
    const bool inTable = (index <= 44) & (mantissa < (1ull << 53));
    // Converted as a signed number (one instruction); a mantissa of 2^53 and more is not decided.
    const double product = (double)(int64_t)(mantissa & ((1ull << 53) - 1)) * POW10_SIGNED_DOUBLE[inTable ? index : 22];
    uint64_t bits;
    memcpy(&bits, &product, sizeof bits);
    // The product is positive, so FLT_MIN <= product < FLT_MAX is an interval of its bits.
    constexpr uint64_t LOWEST = 0x3810000000000000ull, BEYOND = 0x47EFFFFFE0000000ull;
    const bool normal = bits - LOWEST < BEYOND - LOWEST;
    const uint64_t low = bits & ((1ull << 29) - 1);  // the bits below float precision
    // An integer product below 2^53 is exact, so the conversion rounds it correctly even on a
    // midpoint (large integers spelled with an exponent land there often).
    const bool exact = (index >= 22) & (product < 9007199254740992.0);
    const bool decided = (low - ((1ull << 28) - 8) > 16) | exact;
    value = (float)product;
    return inTable & normal & decided;
}

// The digits of printf's "%e" spelling d.dddddde(+|-)dd at s, tested and converted without a loop
// or a branch: true when s holds that spelling, not followed by a digit; mantissa (all seven
// digits) and exponent (the written one less six) are then set. Reads 13 bytes from s (16 with SSE2).
inline bool PrintfDigits(const char* s, uint64_t& mantissa, int& exponent) {
#if defined(__SSE2__)
    // All sixteen bytes at once: weighted sums of neighbouring digits, twice.
    const __m128i digits = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)), _mm_set1_epi8('0'));
    const unsigned isDigit = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(digits, _mm_set1_epi8(9)), digits));
    const __m128i zero = _mm_setzero_si128();
    const __m128i pairs = _mm_madd_epi16(_mm_unpacklo_epi8(digits, zero), _mm_setr_epi16(1, 0, 10, 1, 10, 1, 10, 1));
    const __m128i exponentPair = _mm_madd_epi16(_mm_unpackhi_epi8(digits, zero), _mm_setr_epi16(0, 0, 10, 1, 0, 0, 0, 0));
    // d0 d1d2 d3d4 d5d6 | 0 e1e2 0 0  ->  d0d1d2, d3d4d5d6, e1e2
    const __m128i sums = _mm_madd_epi16(_mm_packs_epi32(pairs, exponentPair), _mm_setr_epi16(100, 1, 100, 1, 0, 1, 0, 0));
    mantissa = (uint64_t)(uint32_t)_mm_cvtsi128_si32(sums) * 10000 + (uint32_t)_mm_cvtsi128_si32(_mm_srli_si128(sums, 4));
    const int written = _mm_cvtsi128_si32(_mm_srli_si128(sums, 8));
    // Digits at 0, 2..7, 10, 11 and none at 12.
    const bool digitsInPlace = (isDigit & 0x1CFD) == 0x0CFD;
#else
    uint64_t chunk;
    memcpy(&chunk, s, 8);
    const uint64_t digits = chunk ^ 0x3030303030303030ull;  // '0'..'9' become 0..9, '.' becomes 0x1E
    // Every byte 0..9 but the second.
    const uint64_t other = (((digits & 0x7F7F7F7F7F7F7F7Full) + 0x7676767676767676ull) | digits) & 0x8080808080808080ull;
    // The six fraction digits, pairs then quads then all (as in DigitRun8), after the first.
    uint64_t v = digits >> 16 << 16;
    v = ((v & 0x0F0F0F0F0F0F0F0Full) * 2561) >> 8;
    v = ((v & 0x00FF00FF00FF00FFull) * 6553601) >> 16;
    const uint64_t fraction = ((v & 0x0000FFFF0000FFFFull) * 42949672960001ull) >> 32;
    mantissa = (digits & 0xF) * 1000000 + fraction;
    const int written = (s[10] - '0') * 10 + (s[11] - '0');
    const bool digitsInPlace = (other == 0x8000) & IsDigit(s[10]) & IsDigit(s[11]) & !IsDigit(s[12]);
#endif
    exponent = (s[9] == '-' ? -written : written) - 6;
    return digitsInPlace & (s[1] == '.') & ((s[8] | 0x20) == 'e') & ((s[9] == '+') | (s[9] == '-'));
}

// printf's "%e" spelling, [-]d.dddddde(+|-)dd: true when p holds it and its value is decided, p
// then past it.
inline bool ParsePrintfExponent(const char*& p, const char* end, float& value) {
    const bool negative = p < end && *p == '-';
    const char* s = p + negative;
    if (end - s < 16) return false;  // numbers near the file's end are left to the general path
    uint64_t mantissa;
    int exponent;
    if (!PrintfDigits(s, mantissa, exponent)) return false;
    float result = 0.f;
    if (mantissa != 0 && !ScaleExactly(mantissa, exponent, result)) return false;
    value = negative ? -result : result;
    p = s + 12;
    return true;
}

// Three numbers of printf's "%e" spelling separated by single spaces, as most exporters write a
// vertex: true when p holds them and all three values are decided (p then past the third); false
// leaves p as it was. Reads up to 48 bytes from p, which the caller guarantees readable.
inline bool ParsePrintfTriple(const char*& p, float values[3]) {
    const char* s = p;
    bool ok = true;
    uint64_t mantissas[3];
    int exponents[3];
    bool negative[3];
    for (int k = 0; k < 3; ++k) {
        negative[k] = *s == '-';
        s += negative[k];
        ok &= PrintfDigits(s, mantissas[k], exponents[k]);
        s += 12;
        if (k < 2) ok &= *s++ == ' ';
    }
#if defined(__AVX2__)
    // The three scalings of ScaleExactly side by side in four lanes (the fourth a zero).
    const __m128i mantissa = _mm_setr_epi32((int)mantissas[0], (int)mantissas[1], (int)mantissas[2], 0);
    const __m128i index = _mm_add_epi32(_mm_setr_epi32(exponents[0], exponents[1], exponents[2], 0), _mm_set1_epi32(22));
    const __m128i inTable = _mm_andnot_si128(_mm_cmpgt_epi32(index, _mm_set1_epi32(44)), _mm_cmpgt_epi32(index, _mm_set1_epi32(-1)));
    const __m128i clamped = _mm_blendv_epi8(_mm_set1_epi32(22), index, inTable);
    alignas(16) int at[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(at), clamped);
    const __m256d power = _mm256_setr_pd(POW10_SIGNED_DOUBLE[at[0]], POW10_SIGNED_DOUBLE[at[1]], POW10_SIGNED_DOUBLE[at[2]], 1.0);
    const __m256d product = _mm256_mul_pd(_mm256_cvtepi32_pd(mantissa), power);
    // Seven digits times 10^-22 .. 10^22 stay far inside the normal float range: no range check.
    const __m256i bits = _mm256_castpd_si256(product);
    const __m256i low = _mm256_and_si256(bits, _mm256_set1_epi64x((1ll << 29) - 1));
    const __m256i clear = _mm256_or_si256(_mm256_cmpgt_epi64(_mm256_set1_epi64x((1ll << 28) - 8), low),
                                          _mm256_cmpgt_epi64(low, _mm256_set1_epi64x((1ll << 28) + 8)));
    const __m256i exact = _mm256_and_si256(_mm256_cvtepi32_epi64(_mm_cmpgt_epi32(index, _mm_set1_epi32(21))),
                                           _mm256_castpd_si256(_mm256_cmp_pd(product, _mm256_set1_pd(9007199254740992.0), _CMP_LT_OQ)));
    const __m256i decided = _mm256_or_si256(
        _mm256_and_si256(_mm256_cvtepi32_epi64(inTable), _mm256_or_si256(clear, exact)),
        _mm256_cvtepi32_epi64(_mm_cmpeq_epi32(mantissa, _mm_setzero_si128())));
    ok &= (_mm256_movemask_pd(_mm256_castsi256_pd(decided)) & 7) == 7;
    const __m128i signs = _mm_slli_epi32(_mm_setr_epi32(negative[0], negative[1], negative[2], 0), 31);
    alignas(16) float scaled[4];
    _mm_store_ps(scaled, _mm_xor_ps(_mm256_cvtpd_ps(product), _mm_castsi128_ps(signs)));
    for (int k = 0; k < 3; ++k) values[k] = scaled[k];
#else
    for (int k = 0; k < 3; ++k) {
        float result;  // 0 for a zero mantissa, which ScaleExactly does not decide
        ok &= ScaleExactly(mantissas[k], exponents[k], result) | (mantissas[k] == 0);
        values[k] = negative[k] ? -result : result;
    }
#endif
    if (ok) p = s;
    return ok;
}

#if defined(__AVX2__)
// A vertex line's three numbers as printf's "%e" writes them, single-spaced and ended by '\n', read
// as one 64-byte block: every byte's class (digit, '.', sign, space, newline, 'e') is checked at
// once against the line's shape, which only the three leading minus signs vary (eight shapes).
namespace printfline {

enum : uint8_t { DIGIT = 1, DOT = 2, SIGN = 4, SPACE = 8, NEWLINE = 16, EXPONENT = 32 };

// The numbers' digits are summed in 32-bit lanes 0, 4 and 2 (x, y, z); the tables below follow.
struct alignas(32) Shape {
    uint8_t classes[64];      // the expected class of each byte of the line, 0 past it
    uint32_t signBits[8];     // the sign bits of the numbers, in their lanes
    uint64_t bytes;           // a bit per byte of the line, its newline included
    uint64_t exponentSigns;   // a bit at each exponent's sign
    uint8_t start[3];         // where each number's first digit is
};

struct Shapes {
    Shape shape[8];             // by the minus signs of the three numbers: bit k for number k
    int32_t negate[8][8];       // by the minus signs of the three exponents: -1 in their lanes
};

constexpr unsigned LANE[3] = {0, 4, 2};

constexpr Shapes MakeShapes() {
    Shapes all{};
    for (unsigned v = 0; v < 8; ++v) {
        Shape& s = all.shape[v];
        unsigned at = 0;
        for (unsigned k = 0; k < 3; ++k) {
            const bool negative = v >> k & 1;
            if (negative) s.classes[at++] = SIGN;
            s.signBits[LANE[k]] = negative ? 0x80000000u : 0u;
            all.negate[v][LANE[k]] = negative ? -1 : 0;
            s.start[k] = (uint8_t)at;
            s.exponentSigns |= 1ull << (at + 9);
            const uint8_t number[12] = {DIGIT, DOT, DIGIT, DIGIT, DIGIT, DIGIT, DIGIT, DIGIT, EXPONENT, SIGN, DIGIT, DIGIT};
            for (uint8_t c : number) s.classes[at++] = c;
            s.classes[at++] = k < 2 ? SPACE : NEWLINE;
        }
        s.bytes = (1ull << at) - 1;
    }
    return all;
}

constexpr Shapes SHAPES = MakeShapes();

// Classes from the two nibbles of a byte, each table giving the classes a nibble allows.
inline __m256i Classify(__m256i bytes) {
    const __m256i low = _mm256_setr_epi8(DIGIT | SPACE, DIGIT, DIGIT, DIGIT, DIGIT, DIGIT | EXPONENT, DIGIT, DIGIT, DIGIT, DIGIT,
                                         NEWLINE, SIGN, 0, SIGN, DOT, 0, DIGIT | SPACE, DIGIT, DIGIT, DIGIT, DIGIT,
                                         DIGIT | EXPONENT, DIGIT, DIGIT, DIGIT, DIGIT, NEWLINE, SIGN, 0, SIGN, DOT, 0);
    const __m256i high = _mm256_setr_epi8(NEWLINE, 0, DOT | SIGN | SPACE, DIGIT, EXPONENT, 0, EXPONENT, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                          NEWLINE, 0, DOT | SIGN | SPACE, DIGIT, EXPONENT, 0, EXPONENT, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    return _mm256_and_si256(_mm256_shuffle_epi8(low, _mm256_and_si256(bytes, nibble)),
                            _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibble)));
}

// Bit k of the result: the exponent of number k is negative.
inline unsigned ExponentSigns(uint64_t minus, const Shape& shape) {
#if defined(__BMI2__)
    return (unsigned)_pext_u64(minus, shape.exponentSigns);
#else
    unsigned signs = 0;
    for (unsigned k = 0; k < 3; ++k) signs |= (unsigned)(minus >> (shape.start[k] + 9) & 1) << k;
    return signs;
#endif
}

}  // namespace printfline

// A vertex line's "%e" numbers ([-]d.dddddde(+|-)dd, single spaces, then '\n'): true when p holds
// them and every written exponent is within -4 .. 16 (so the value is seven digits times 10^-10 ..
// 10^10, both exact in float, and one float multiplication or division rounds it correctly), p
// then past the newline; false leaves p as it was. Reads 64 bytes from p, which the caller
// guarantees readable.
inline bool ParsePrintfLine(const char*& p, float values[3]) {
    using namespace printfline;
    const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    const __m256i minusByte = _mm256_set1_epi8('-');
    const uint32_t minusFirst = (uint32_t)_mm256_movemask_epi8(_mm256_cmpeq_epi8(first, minusByte));
    // The leading signs: in a line of this shape the only minus signs among bytes 0, 13..14 and
    // 26..28 are those of the numbers (each 13 bytes after the one before it), so these bits pick
    // the shape without a chain of shifts; the shape then checks every byte.
    const unsigned n0 = minusFirst & 1, n1 = (minusFirst >> 13 & 3) != 0, n2 = (minusFirst >> 26 & 7) != 0;
    const Shape& shape = SHAPES.shape[n0 | n1 << 1 | n2 << 2];
    const __m256i* expected = reinterpret_cast<const __m256i*>(shape.classes);
    const uint64_t same = (uint32_t)_mm256_movemask_epi8(_mm256_cmpeq_epi8(Classify(first), _mm256_load_si256(expected))) |
                          (uint64_t)(uint32_t)_mm256_movemask_epi8(_mm256_cmpeq_epi8(Classify(second), _mm256_load_si256(expected + 1))) << 32;
    if (~same & shape.bytes) return false;
    // Each number's 16 bytes from its first digit, d.dddddde?dd: digits summed in pairs, then to
    // [d0d1d2, d3d4d5d6, exponent, 0] in 32-bit lanes (numbers 0 and 1 side by side, 2 in both halves).
    const __m256i zeroChar = _mm256_set1_epi8('0');
    const __m256i pairWeights = _mm256_setr_epi8(1, 0, 10, 1, 10, 1, 10, 1, 0, 0, 10, 1, 0, 0, 0, 0,
                                                 1, 0, 10, 1, 10, 1, 10, 1, 0, 0, 10, 1, 0, 0, 0, 0);
    const __m256i quadWeights = _mm256_setr_epi16(100, 1, 100, 1, 0, 1, 0, 0, 100, 1, 100, 1, 0, 1, 0, 0);
    const auto sums = [&](__m256i digits) {
        return _mm256_madd_epi16(_mm256_maddubs_epi16(_mm256_sub_epi8(digits, zeroChar), pairWeights), quadWeights);
    };
    const auto at = [p](unsigned offset) { return reinterpret_cast<const __m128i*>(p + offset); };
    const __m256i numbers01 = sums(_mm256_loadu2_m128i(at(shape.start[1]), at(shape.start[0])));
    const __m256i numbers2 = sums(_mm256_broadcastsi128_si256(_mm_loadu_si128(at(shape.start[2]))));
    // 32-bit lanes [m0 e0 m2 e2 | m1 e1 m2 e2]: m = d0d1d2 * 10000 + d3d4d5d6, e the written exponent.
    const __m256i combined = _mm256_madd_epi16(_mm256_packs_epi32(numbers01, numbers2),
                                               _mm256_setr_epi16(10000, 1, 1, 0, 10000, 1, 1, 0, 10000, 1, 1, 0, 10000, 1, 1, 0));
    // The power of ten each number is scaled by: its signed exponent less six, within +-10.
    const __m256i negate = _mm256_load_si256(reinterpret_cast<const __m256i*>(SHAPES.negate[ExponentSigns(
        (uint64_t)minusFirst | (uint64_t)(uint32_t)_mm256_movemask_epi8(_mm256_cmpeq_epi8(second, minusByte)) << 32, shape)]));
    const __m256i written = _mm256_srli_epi64(combined, 32);
    const __m256i power = _mm256_sub_epi32(_mm256_sub_epi32(_mm256_xor_si256(written, negate), negate), _mm256_set1_epi32(6));
    const __m256i magnitude = _mm256_abs_epi32(power);
    if (_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(magnitude, _mm256_set1_epi32(10)))) & 0x15) return false;
    const __m256 powersLow = _mm256_setr_ps(1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f);
    const __m256 powersHigh = _mm256_setr_ps(1e8f, 1e9f, 1e10f, 1e10f, 1e10f, 1e10f, 1e10f, 1e10f);
    const __m256 scale = _mm256_blendv_ps(_mm256_permutevar8x32_ps(powersLow, magnitude), _mm256_permutevar8x32_ps(powersHigh, magnitude),
                                          _mm256_castsi256_ps(_mm256_cmpgt_epi32(magnitude, _mm256_set1_epi32(7))));
    // Both operands exact, so the product or quotient is the correctly rounded value.
    const __m256 digits = _mm256_cvtepi32_ps(combined);
    const __m256 value = _mm256_blendv_ps(_mm256_mul_ps(digits, scale), _mm256_div_ps(digits, scale), _mm256_castsi256_ps(power));
    alignas(32) float scaled[8];
    _mm256_store_ps(scaled, _mm256_xor_ps(value, _mm256_load_ps(reinterpret_cast<const float*>(shape.signBits))));
    for (int k = 0; k < 3; ++k) values[k] = scaled[LANE[k]];
    p += 39 + n0 + n1 + n2;
    return true;
}
#endif

// The fast path; p moves past the number only when it decides.
inline bool ParseStlFloatFast(const char*& p, const char* end, float& value) {
    if (ParsePrintfExponent(p, end, value)) return true;
    const char* s = p;
    bool negative = false;
    if (s < end && (*s == '-' || *s == '+')) negative = *s++ == '-';
    uint64_t mantissa = 0;
    int digits = AppendDigits(s, end, end, mantissa), fraction = 0;
    if (s < end && *s == '.') {
        ++s;
        fraction = AppendDigits(s, end, end, mantissa);
        digits += fraction;
    }
    if (digits == 0 || digits > 19) return false;
    int exponent = -fraction;
    if (s < end && (*s == 'e' || *s == 'E')) {
        const char* e = s + 1;
        bool negativeExponent = false;
        if (e < end && (*e == '-' || *e == '+')) negativeExponent = *e++ == '-';
        int written = 0, count = 0;
        for (; e < end && IsDigit(*e) && count < 4; ++e, ++count) written = written * 10 + (*e - '0');
        if (count == 0 || count == 4) return false;  // "1e" alone, or an exponent that long
        exponent += negativeExponent ? -written : written;
        s = e;
    } else if (s < end && (*s == 'x' || *s == 'X')) {
        return false;  // hexadecimal
    }
    float result;
    if (mantissa == 0) {
        result = 0.f;
    } else if (!ScaleExactly(mantissa, exponent, result)) {
        return false;
    }
    value = negative ? -result : result;
    p = s;
    return true;
}

// One float after optional blanks, as ParseFloat reads it.
inline bool ParseStlFloat(const char*& p, const char* end, float& value) {
    p = SkipBlanks(p, end);
    if (ParseStlFloatFast(p, end, value)) return true;
    return ParseFloat(p, end, value);
}

}  // namespace
