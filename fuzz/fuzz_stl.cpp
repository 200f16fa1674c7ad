// Fuzzes the .stl reader (binary and text) and the preparation passes.
#include "FuzzLoader.h"
#include "StlWriter.h"

// Hands the STL fuzzer its starting corpus, then runs each input through the reader. Seeds are
// built in memory from a few small facet lists, each written in several binary and text spellings.
// libFuzzer calls the set-up once, before any input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    using stlwriter::Facet;
    const std::vector<Facet> facets = {
        {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}},
        {{{1, 0, 0}, {1, 1, 0}, {-0.f, 1, 0}}},
        {{{0, 0, 0}, {0, 0, 0}, {0, 0, 1}}},
    };
    // Enough printf-spelt facets, of either sign, for the reader to learn their layout.
    std::vector<Facet> strip;
    // Step 4, for example, spans x from 1 to 1.25, with z at 0.004 and -2000, so "%.6e" prints
    // exponents of both signs.
    for (int i = 0; i < 12; ++i)
        strip.push_back({{{0.25f * i, -1.5f, 1e-3f * i}, {0.25f * i + 0.25f, -1.5f, -2e3f}, {0.25f * i, 1.5f, 1e-3f * i}}});
    // A count of one under three records.
    std::string countBelowRecords = stlwriter::BinaryStl(facets, "solid made in code");
    // Byte 80, just past the 80-byte header, is the low byte of the little-endian facet count: 3
    // becomes 1.
    countBelowRecords[80] = 1;
    const float inf = __builtin_inff();
    const std::vector<Facet> nonFinite = {facets[0], {{{inf, 0, 0}, {1, 0, 0}, {0, 1, 0}}}, {{{1, 0, 0}, {-inf, 1, 0}, {0, 1, 0}}}};
    fuzzloader::SetUp("stl", {
        {"binary.stl", stlwriter::BinaryStl(facets)},
        {"binary-solid-header.stl", stlwriter::BinaryStl(facets, "solid made in code")},
        {"text.stl", stlwriter::TextStl(facets)},
        {"text-capitals-crlf.stl", stlwriter::TextStl(facets, true, "\r\n")},
        {"text-exponents.stl", stlwriter::TextStl(facets, false, "\n", "%.6e")},
        {"text-exponents-strip.stl", stlwriter::TextStl(strip, false, "\n", "%.6e")},
        {"text-byte-order-mark.stl", "\xEF\xBB\xBF" + stlwriter::TextStl(facets)},
        {"binary-solid-header-crlf.stl", stlwriter::BinaryStl(facets, "solid made in code") + "\r\n"},
        {"binary-count-below-records.stl", countBelowRecords},
        {"binary-non-finite.stl", stlwriter::BinaryStl(nonFinite, "solid made in code")},
        {"binary-strip.stl", stlwriter::BinaryStl(strip)},
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzloader::LoadOnce(data, size);
    // Gets the reader but no bytes, so LoadOnce must have handled this input first.
    fuzzloader::ExpectSameOnOneThreadAndOnMany(ReadStl);
    return 0;
}
