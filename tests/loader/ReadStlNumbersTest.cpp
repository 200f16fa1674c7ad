// The float parser of text .stl files against strtof: same bits, same characters consumed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "ReadStlNumbers.h"

namespace {

void ExpectAsStrtof(const std::string& text) {
    char* stop = nullptr;
    const float expected = strtof(text.c_str(), &stop);
    const char* p = text.data();
    float value = 0.f;
    const bool ok = ParseStlFloat(p, text.data() + text.size(), value);
    ASSERT_EQ(ok, stop != text.c_str()) << text;
    if (!ok) return;
    EXPECT_EQ(p - text.data(), stop - text.c_str()) << text;
    if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(value)) << text;
    } else {
        uint32_t a, b;
        memcpy(&a, &expected, 4);
        memcpy(&b, &value, 4);
        EXPECT_EQ(a, b) << text << ": " << expected << " vs " << value;
    }
}

TEST(ReadStlNumbers, SpellingsReadAsStrtof) {
    for (const char* text : {
             "0", "-0", "+0.0e+00", "1", "-1.000000e+00", "5.000000e-01", "1.e5", ".5e-3", "-.25E+2", "7e0",
             "1e", "1e+", "1e-x", "2.5e", "0x1p3", "-0x10", "inf", "-Infinity", "nan", "+-1", "-", ".", "e5", "",
             "1e39", "-1e39", "3.4028235e38", "3.40282357e38", "3.4028234e38", "1e-46", "1e-40", "1.17549435e-38",
             "1.1754942e-38", "1e0001", "1e-0001", "12345678901234567890", "1234567890123456789e-10",
             "0.00000000000000000000000000001", "123456789012345678901234567890e-20",
             // Halfway between two floats, and next to halfway: rounding twice would go wrong here.
             "16777217", "16777217.000001", "16777216.999999", "1.6777217e7", "3.3554434e7", "3.3554435e7",
             "1.00000005960464477539062", "1.0000000596046448", "8.589973e9", "1.00000017881393432617187499",
             "7.038531e-26", "4.3559e-35", "1.5e-45", "6e-23", "9.999999e22", "1e22", "1e23", "123e-22",
             "1.5 2", "1.5e3x", "1.5x", "00000000000000000000001.5", "1.000000e+00\n", "-4.024700e-02 ",
         })
        ExpectAsStrtof(text);
}

// Exporters' spellings of random floats, and random digit strings with random exponents.
TEST(ReadStlNumbers, RandomNumbersReadAsStrtof) {
    std::mt19937_64 random(12);
    std::uniform_int_distribution<uint32_t> bits;
    std::uniform_int_distribution<int> digits(1, 20), exponent(-50, 50), precision(0, 12);
    char text[96];
    for (int i = 0; i < 200000; ++i) {
        uint32_t b = bits(random);
        float f;
        memcpy(&f, &b, 4);
        if (!std::isfinite(f)) continue;
        const int p = precision(random);
        snprintf(text, sizeof text, i % 3 == 0 ? "%.*e" : i % 3 == 1 ? "%.*g" : "%.*f", p, i % 3 == 2 ? fmod(f, 1e6f) : f);
        ExpectAsStrtof(text);
        std::string number = i % 2 ? "-" : "";
        const int n = digits(random), point = (int)(random() % (n + 1));
        for (int d = 0; d < n; ++d) {
            if (d == point) number += '.';
            number += (char)('0' + random() % 10);
        }
        number += "e" + std::to_string(exponent(random));
        ExpectAsStrtof(number);
        // Sixteen digits next to the midpoint between f and the next float up, where rounding
        // first to double and then to float can differ from rounding once.
        const double midpoint = ((double)f + (double)nextafterf(f, INFINITY)) / 2;
        snprintf(text, sizeof text, "%.*e", 14 + i % 2, midpoint);
        ExpectAsStrtof(text);
        if (HasFailure()) return;
    }
}

// The three single-spaced numbers at the start of text as strtof reads them: their bits, and the
// end of the third.
void ExpectThreeAsStrtof(const std::string& text, const float values[3], const char* end) {
    const char* s = text.data();
    for (int k = 0; k < 3; ++k) {
        if (k) {
            ASSERT_EQ(*s++, ' ') << text;
        }
        char* stop = nullptr;
        const float expected = strtof(s, &stop);
        ASSERT_NE(stop, s) << text;
        uint32_t a, b;
        memcpy(&a, &expected, 4);
        memcpy(&b, &values[k], 4);
        ASSERT_EQ(a, b) << text << " number " << k;
        s = stop;
    }
    ASSERT_EQ(end, s) << text;
}

#if defined(__AVX2__)
// Whether the line's three "%e" exponents are all within -4 .. 16, where the line parser must decide.
bool ExponentsInLineRange(const std::string& text) {
    for (size_t at = text.find_first_of("eE"), count = 0; count < 3; at = text.find_first_of("eE", at + 1), ++count) {
        if (at == std::string::npos) return false;
        const long exponent = strtol(text.c_str() + at + 1, nullptr, 10);
        if (exponent < -4 || exponent > 16) return false;
    }
    return true;
}
#endif

// Three numbers at once, as a vertex line spells them: when the triple parser (and the whole-line
// parser, with its newline) decides, it agrees with strtof on each of the three single-spaced
// numbers; the triple parser decides nearly every triple of exporters' "%e" spelling, the line
// parser every such line whose exponents are within its range; and both leave the pointer alone
// when they do not decide.
TEST(ReadStlNumbers, TriplesReadAsStrtof) {
    std::mt19937_64 random(5);
    std::uniform_int_distribution<uint32_t> bits;
    const char alphabet[] = "0123456789.eE+- x\n,/:*\t\xb5\xea";
    const char* const edges[] = {
        "3.402823e+38 3.402824e+38 3.402823466e+38", "1.175494e-38 1.175493e-38 9.999999e-39",
        "-0.000000e+00 0.000000e+00 1.000000e+22", "1.000000e+23 1.000000e-22 1.000000e-23",
        "2.147000e+09 1.677722e+07 -1.677722e+07", "1.401298e-45 7.006492e-46 -1.000000e-40",
        "9.999999e+21 9.999999e+22 1.000000e+16", "1.000000E+00 2.000000e+0 3.000000e+00",
    };
    int plain = 0, decided = 0;
#if defined(__AVX2__)
    int inLineRange = 0, lineDecided = 0;
#endif
    for (int i = 0; i < 100000; ++i) {
        std::string text;
        const bool edge = i < (int)(sizeof edges / sizeof edges[0]), anyValue = i % 8 == 7;
        if (edge) text = edges[i];
        for (int k = 0; k < 3 && !edge; ++k) {
            // Mostly coordinates from 2^-30 to 2^31 of either sign and zeros of either sign; some
            // of any finite value, next to the ends of the float range and of the table of powers.
            uint32_t b = bits(random) & 0x807FFFFFu;
            if (anyValue) b = bits(random) & 0xFF7FFFFFu;
            else if (random() % 10) b |= (uint32_t)(97 + random() % 61) << 23;
            else b &= 0x80000000u;
            float f;
            memcpy(&f, &b, 4);
            char number[32];
            snprintf(number, sizeof number, "%.6e", f);
            text += (k ? " " : "") + std::string(number);
        }
        text += '\n';
        const bool mutated = i % 2 == 1, coordinates = !mutated && !edge && !anyValue;
        if (mutated) text[random() % text.size()] = alphabet[random() % (sizeof alphabet - 1)];
        text.append(64, ' ');
        const char* p = text.data();
        float values[3];
        const bool ok = ParsePrintfTriple(p, values);
        plain += coordinates;
        decided += ok && coordinates;
        if (ok) {
            ExpectThreeAsStrtof(text, values, p);
        } else {
            EXPECT_EQ(p, text.data()) << text;
        }
#if defined(__AVX2__)
        p = text.data();
        const bool lineOk = ParsePrintfLine(p, values);
        const bool mustDecide = !mutated && !edge && ExponentsInLineRange(text);
        inLineRange += mustDecide;
        lineDecided += lineOk && mustDecide;
        if (lineOk) {
            ASSERT_EQ(p[-1], '\n') << text;
            ExpectThreeAsStrtof(text, values, p - 1);
        } else {
            EXPECT_EQ(p, text.data()) << text;
        }
#endif
        if (HasFailure()) return;
    }
    EXPECT_GT(decided, plain * 99 / 100);
#if defined(__AVX2__)
    EXPECT_GT(inLineRange, 10000);
    EXPECT_EQ(lineDecided, inLineRange);
#endif
}

#if defined(__AVX2__)
// The whole-line parser takes exactly printf's layout, with its newline, and exponents -4 .. 16;
// every other line is left to the parsers after it.
TEST(ReadStlNumbers, LineParserDecidesItsShapeOnly) {
    const struct {
        const char* line;
        bool decides;
    } cases[] = {
        {"1.000000e+00 2.500000e-01 -3.000000e+02\n", true},
        {"-1.000000e-04 9.999999e+16 -0.000000e-04\n", true},
        {"-1.677721e+10 -3.333333E-01 -9.999999e-04\n", true},
        {"0.000000e+00 -0.000000e+00 0.000000e-00\n", true},
        {"1.234567e-05 1.000000e+00 1.000000e+00\n", false},
        {"1.000000e+00 -9.999999e+17 1.000000e+00\n", false},
        {"+1.000000e+00 1.000000e+00 1.000000e+00\n", false},
        {"1.000000e+00 +1.000000e+00 1.000000e+00\n", false},
        {"1.000000e+00  1.000000e+00 1.000000e+00\n", false},
        {"1.000000e+00 1.000000e+00 1.000000e+00 \n", false},
        {"1.000000e+00 1.000000e+00 1.000000e+00\r\n", false},
        {"1.000000e+00 1.000000e+00 1.000000e+00", false},
        {"1.000000e+00 1.000000e+00 1.000000e+000\n", false},
        {"1.000000e+00 1.000000e+00 1.00000e+00\n", false},
        {"1.000000e+00 1.000000e+00 1.0000000e+00\n", false},
        {"1.000000e+00\t1.000000e+00 1.000000e+00\n", false},
        {"1.000000e+00 1.000000e+00 1,000000e+00\n", false},
        {"1.000000e+00 1.000000e+00 1.000000f+00\n", false},
        {"1.000000e+00 1.000000e+00 1.000000e*00\n", false},
        {"1.000000e+00 1.000000e,00 1.000000e+00\n", false},
        {"1.000000e+00 1.000000e+00 1.00000:e+00\n", false},
        {"1.000000e+00 1.000000e+00 --1.00000e+00\n", false},
        {"-1.000000e+00 1.000000e+00 1.000000e+00 -1.000000e+00\n", false},
    };
    for (const auto& c : cases) {
        const std::string text = c.line + std::string(64, ' ');
        const char* p = text.data();
        float values[3];
        const bool ok = ParsePrintfLine(p, values);
        EXPECT_EQ(ok, c.decides) << c.line;
        if (ok) {
            ASSERT_EQ(p[-1], '\n') << c.line;
            ExpectThreeAsStrtof(text, values, p - 1);
        } else {
            EXPECT_EQ(p, text.data()) << c.line;
        }
    }
}
#endif

}  // namespace
