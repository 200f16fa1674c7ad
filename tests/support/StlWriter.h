// Writes .stl files of given facets, binary or text, for tests and fuzz seeds.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace stlwriter {

// The nine floats are contiguous, x y z per corner, so BinaryStl can append them as one 36-byte
// block.
struct Facet {
    float corners[3][3];
};

inline std::string BinaryStl(const std::vector<Facet>& facets, const std::string& header = "binary") {
    std::string out = header;
    // Pads or cuts the header to exactly 80 bytes, so the count starts at offset 80.
    out.resize(80, ' ');
    const uint32_t count = (uint32_t)facets.size();
    // Copied in host byte order, which matches the format on a little-endian machine.
    out.append(reinterpret_cast<const char*>(&count), 4);
    for (const Facet& f : facets) {
        const float normal[3] = {0, 0, 1};
        out.append(reinterpret_cast<const char*>(normal), 12);
        out.append(reinterpret_cast<const char*>(f.corners), 36);
        // Closes the record at 12 + 36 + 2 = 50 bytes, so two facets make 84 + 100 = 184.
        out.append(2, '\0');
    }
    return out;
}

// number is the printf format of one coordinate.
inline std::string TextStl(const std::vector<Facet>& facets, bool upperCase = false, const char* lineEnd = "\n",
                           const char* number = "%.9g") {
    // Only keywords pass through here; the name "square" and the numbers keep their case.
    const auto word = [&](std::string w) {
        if (upperCase)
            for (char& c : w) c = (char)toupper(c);
        return w;
    };
    std::string out = word("solid") + " square" + lineEnd;
    for (const Facet& f : facets) {
        out += "  " + word("facet normal") + " 0 0 1" + lineEnd + "    " + word("outer loop") + lineEnd;
        for (const auto& c : f.corners) {
            out += "      " + word("vertex");
            for (const float x : c) {
                char text[64];
                // The default nine significant digits bring a float back exactly when parsed.
                snprintf(text, sizeof text, number, x);
                out += std::string(" ") + text;
            }
            out += lineEnd;
        }
        out += "    " + word("endloop") + lineEnd + "  " + word("endfacet") + lineEnd;
    }
    return out + word("endsolid") + " square" + lineEnd;
}

}  // namespace stlwriter
