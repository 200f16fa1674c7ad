// Numbers of text model files, parsed in place from a mapped file: floats exactly as strtof reads
// them (sign, decimals, exponent, inf, nan, hexadecimal), through an exact decimal fast path or
// std::from_chars; unsigned 32-bit integers. Nothing here allocates except the rare strtof path.
// Each parser takes the end of its token range and, optionally, a `limit` at or past it up to
// which bytes may be read: a line's numbers then scan 8 digits at a time up to the line end
// instead of one at a time near it. The result does not depend on the limit.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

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
    while (tokenEnd < end && !IsBlank(*tokenEnd) && *tokenEnd != '\n') ++tokenEnd;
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

// Appends the digits at s (before end) to mantissa and returns how many there were. The mantissa
// is exact as long as the caller's total stays within 19 digits.
inline int AppendDigits(const char*& s, const char* end, const char* limit, uint64_t& mantissa) {
    if (limit - s >= 8) {
        uint64_t run;
        const int length = DigitRun8(s, run);
        if (length < 8 && length <= end - s) {
            mantissa = mantissa * POW10_U64[length] + run;
            s += length;
            return length;
        }
    }
    int count = 0;
    for (; s < end && IsDigit(*s); ++s, ++count) mantissa = mantissa * 10 + (uint64_t)(*s - '0');
    return count;
}

// The value of [sign] digits [. digits] with no exponent, from its digits as one integer
// (at most 19 digits) and the count of those after the point, converted exactly as strtof would
// (Clinger's fast path): m / 10^k is one correctly rounded division when both are exact. In float
// that needs m <= 2^24, k <= 10. In double (m < 2^53, k <= 22) the quotient is then rounded a
// second time to float, which is only safe away from the midpoint between two floats; near a
// midpoint the caller takes the general path. False when it does not decide.
__attribute__((always_inline)) inline bool DecimalToFloat(bool negative, uint64_t mantissa, int fraction, float& value) {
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
    return true;
}

// The common spelling of exported models, [sign] digits [. digits] with no exponent, through
// DecimalToFloat. Returns false without consuming anything when it does not decide.
__attribute__((always_inline)) inline bool ParseDecimalFast(const char*& p, const char* end, const char* limit, float& value) {
    const char* s = p;
    bool negative = false;
    if (s < end && (*s == '-' || *s == '+')) negative = *s++ == '-';
    uint64_t mantissa = 0;
    int digits = AppendDigits(s, end, limit, mantissa), fraction = 0;
    if (s < end && *s == '.') {
        ++s;
        fraction = AppendDigits(s, end, limit, mantissa);
        digits += fraction;
    }
    if (digits == 0 || digits > 19 || (s < end && (*s == 'e' || *s == 'E' || *s == 'x' || *s == 'X')))
        return false;
    if (!DecimalToFloat(negative, mantissa, fraction, value)) return false;
    p = s;
    return true;
}

// Every spelling ParseDecimalFast leaves, p at the token's start: from_chars, or strtof for what
// from_chars does not take.
inline __attribute__((noinline)) bool ParseFloatGeneral(const char*& p, const char* end, float& value) {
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

// One float after optional blanks, as strtof would read it; p moves past it on success. A line end
// is never part of a number, so a line's numbers may also be parsed with `end` past the line.
inline bool ParseFloat(const char*& p, const char* end, const char* limit, float& value) {
    p = SkipBlanks(p, end);
    if (p == end || *p == '\n') return false;
    if (ParseDecimalFast(p, end, limit, value)) return true;
    return ParseFloatGeneral(p, end, value);
}

// One unsigned decimal integer after optional blanks ('+' allowed, no '-', must fit 32 bits).
inline bool ParseUnsigned(const char*& p, const char* end, const char* limit, uint32_t& value) {
    p = SkipBlanks(p, end);
    if (p < end && *p == '+') ++p;
    const char* s = p;
    uint64_t result = 0;
    const int digits = AppendDigits(s, end, limit, result);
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

inline int AppendDigits(const char*& s, const char* end, uint64_t& mantissa) { return AppendDigits(s, end, end, mantissa); }
inline bool ParseFloat(const char*& p, const char* end, float& value) { return ParseFloat(p, end, end, value); }
inline bool ParseUnsigned(const char*& p, const char* end, uint32_t& value) { return ParseUnsigned(p, end, end, value); }

// A double as the nearest float, with values beyond the float range as infinities (a plain cast
// of those is undefined).
inline float NarrowToFloat(double value) {
    if (value > 3.4028234663852886e38) return __builtin_inff();
    if (value < -3.4028234663852886e38) return -__builtin_inff();
    return (float)value;
}

}  // namespace
