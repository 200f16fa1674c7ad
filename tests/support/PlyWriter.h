// Writes a .ply model described in code, in any of the three encodings, so that tests and fuzz
// seeds can hold one model in every layout, type and byte order.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace plywriter {

enum class Encoding { ASCII, LITTLE_ENDIAN_BINARY, BIG_ENDIAN_BINARY };

struct Property {
    std::string type;       // any spelling: "float", "uint8", ...
    std::string name;
    std::string countType;  // set for a list
};

struct Element {
    std::string name;
    std::vector<Property> properties;
    // Per record, the values in property order; a list is its length followed by its items.
    std::vector<std::vector<double>> records;
};

inline unsigned TypeSize(const std::string& type) {
    if (type == "char" || type == "int8" || type == "uchar" || type == "uint8") return 1;
    if (type == "short" || type == "int16" || type == "ushort" || type == "uint16") return 2;
    if (type == "double" || type == "float64") return 8;
    return 4;
}
inline bool IsFloatType(const std::string& type) {
    return type == "float" || type == "float32" || type == "double" || type == "float64";
}
inline bool IsSigned(const std::string& type) {
    return type == "char" || type == "int8" || type == "short" || type == "int16" || type == "int" || type == "int32";
}

inline void AppendBinary(std::string& out, const std::string& type, double value, bool bigEndian) {
    unsigned char bytes[8];
    const unsigned size = TypeSize(type);
    if (IsFloatType(type)) {
        if (size == 4) {
            const float f = (float)value;
            memcpy(bytes, &f, 4);
        } else {
            memcpy(bytes, &value, 8);
        }
    } else {
        const uint64_t bits = IsSigned(type) ? (uint64_t)(int64_t)value : (uint64_t)value;
        memcpy(bytes, &bits, 8);  // the low bytes, on this little-endian host
    }
    if (bigEndian)
        for (unsigned i = 0; i < size / 2; ++i) std::swap(bytes[i], bytes[size - 1 - i]);
    out.append(reinterpret_cast<const char*>(bytes), size);
}

inline std::string AsciiNumber(const std::string& type, double value) {
    char text[64];
    if (IsFloatType(type))
        snprintf(text, sizeof text, "%.9g", value);
    else
        snprintf(text, sizeof text, "%lld", (long long)value);
    return text;
}

// The header lines between "format" and "end_header" may be extended by `extraHeader`.
inline std::string Write(const std::vector<Element>& elements, Encoding encoding, const std::string& extraHeader = "") {
    static const char* const FORMATS[] = {"ascii", "binary_little_endian", "binary_big_endian"};
    std::string out = std::string("ply\nformat ") + FORMATS[(int)encoding] + " 1.0\n" + extraHeader;
    for (const Element& element : elements) {
        out += "element " + element.name + " " + std::to_string(element.records.size()) + "\n";
        for (const Property& p : element.properties)
            out += p.countType.empty() ? "property " + p.type + " " + p.name + "\n"
                                       : "property list " + p.countType + " " + p.type + " " + p.name + "\n";
    }
    out += "end_header\n";
    const bool bigEndian = encoding == Encoding::BIG_ENDIAN_BINARY;
    for (const Element& element : elements)
        for (const std::vector<double>& record : element.records) {
            size_t v = 0;
            std::string line;
            for (const Property& p : element.properties) {
                size_t items = 1;
                if (!p.countType.empty()) {
                    items = record.at(v) < 0 ? 0 : (size_t)record.at(v);
                    if (encoding == Encoding::ASCII)
                        line += (line.empty() ? "" : " ") + AsciiNumber(p.countType, record[v]);
                    else
                        AppendBinary(out, p.countType, record[v], bigEndian);
                    ++v;
                }
                // A hostile list may declare more items than the record holds: only those are written.
                for (size_t i = 0; i < items && v < record.size(); ++i, ++v) {
                    if (encoding == Encoding::ASCII)
                        line += (line.empty() ? "" : " ") + AsciiNumber(p.type, record.at(v));
                    else
                        AppendBinary(out, p.type, record.at(v), bigEndian);
                }
            }
            if (encoding == Encoding::ASCII) out += line + "\n";
        }
    return out;
}

}  // namespace plywriter
