// The numbers of a split line read all at once, in vector lanes, against the same tokens read one
// by one (indices) or by strtof (decimals): same values whatever precedes the line, and taken for
// the shapes files usually hold.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "LineTokens.h"

namespace {

#if defined(TRIVISTA_TOKEN_LANES)

// What may precede a line: nothing (the start of the input), another line ending in digits, or
// digits that are not a line end. Lines are followed by enough others that the split reads
// the input in place, not a padded copy, where the line is not at the start.
const char* const BEFORE[] = {"", "999 99999999\n", "12345678"};
const std::string AFTER(100, '\n');

TEST(LineTokensTest, DigitLanesReadEachTokenAlone) {
    const char* const lines[] = {"3 0 1 2", "12 345 6 78901234", "00000007 1 22 333", "5 5 5 5 5 5 5", "3 10 200 3000 40000 5 60"};
    for (const char* before : BEFORE)
        for (const char* line : lines) {
            const std::string buffer = std::string(before) + line + "\n" + AFTER;
            LineSplitter<false> splitter(buffer.data());
            LineTokens tokens;
            ASSERT_TRUE(splitter.Split(buffer.data() + strlen(before), buffer.data() + buffer.size(), tokens)) << line;
            ASSERT_TRUE(OnlyDigits(tokens) && !HasRunOver8(tokens.nonBlank)) << line;
            LineTokens oneByOne = tokens;
            uint64_t ends = tokens.ends;
            uint32_t lanes[8] = {};
            _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), NextUnsignedLanes<4>(tokens.base, ends));
            if (tokens.count > 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes + 4), NextUnsignedLanes<3>(tokens.base, ends));
            for (unsigned k = 0; k < tokens.count; ++k) {
                uint32_t expected = 0;
                ASSERT_TRUE(NextUnsigned(oneByOne, expected)) << line;
                EXPECT_EQ(lanes[k], expected) << "token " << k << " of '" << line << "' after '" << before << "'";
            }
        }
}

TEST(LineTokensTest, DecimalLanesReadAsStrtof) {
    const struct {
        const char* line;
        bool taken;  // read in lanes; otherwise left to NextDecimal
    } cases[] = {
        {"-0.998000 -0.500000 -0.041842", true},
        {"1 2 3", true},
        {"+1.5 -.5 7.", true},
        {"0.000001 -0 +0.0", true},
        {".1234567 1234567. 12.45678", true},
        {"1 2 3 60.25", true},
        {"16777217 -33554435 99999999", true},  // integers rounded once, as strtof does
        {"1.2.3 4 5", false},
        {"-. 1 2", false},
        {". 1 2", false},
        {"- 1 2", false},
    };
    for (const char* before : BEFORE)
        for (const auto& c : cases) {
            const std::string buffer = std::string(before) + c.line + "\n" + AFTER;
            LineSplitter<true> splitter(buffer.data());
            LineTokens tokens;
            ASSERT_TRUE(splitter.Split(buffer.data() + strlen(before), buffer.data() + buffer.size(), tokens)) << c.line;
            ASSERT_TRUE(OnlyDecimals(tokens) && !HasRunOver8(tokens.nonBlank & ~tokens.signs)) << c.line;
            __m128 values;
            const bool taken = tokens.count == 3 ? DecimalLanes<3>(tokens, values) : DecimalLanes<4>(tokens, values);
            EXPECT_EQ(taken, c.taken) << c.line;
            if (!taken) continue;
            float lanes[4];
            _mm_storeu_ps(lanes, values);
            const char* token = c.line;
            for (unsigned k = 0; k < tokens.count; ++k) {
                char* next = nullptr;
                const float expected = strtof(token, &next);
                token = next;
                EXPECT_EQ(memcmp(&lanes[k], &expected, sizeof expected), 0)
                    << "token " << k << " of '" << c.line << "': " << lanes[k] << " against " << expected;
            }
        }
}

#endif

}  // namespace
