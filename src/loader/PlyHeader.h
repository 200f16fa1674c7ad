// The header of a .ply file: format, elements in file order, and each element's properties with
// their types. Parsing ends the process with "Malformed 3D file (...)" on a header it cannot use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class PlyFormat { ASCII, BINARY_LITTLE_ENDIAN, BINARY_BIG_ENDIAN };

// The eight scalar types, in both spellings of the format (char = int8, ..., double = float64).
enum class PlyType : uint8_t { INT8, UINT8, INT16, UINT16, INT32, UINT32, FLOAT32, FLOAT64 };

inline unsigned PlyTypeSize(PlyType type) {
    static constexpr unsigned SIZES[] = {1, 1, 2, 2, 4, 4, 4, 8};
    return SIZES[(unsigned)type];
}
inline bool PlyTypeIsFloat(PlyType type) { return type == PlyType::FLOAT32 || type == PlyType::FLOAT64; }

struct PlyProperty {
    std::string name;
    bool isList = false;
    PlyType type = PlyType::FLOAT32;       // the value type; of a list, the type of its items
    PlyType countType = PlyType::UINT8;    // of a list: the type of its length
};

struct PlyElement {
    std::string name;
    uint32_t count = 0;
    uint64_t line = 0;  // header line that declared it
    std::vector<PlyProperty> properties;

    // Index of the property of that name, or -1.
    int Find(const char* propertyName) const;
};

struct PlyHeader {
    PlyFormat format = PlyFormat::ASCII;
    std::vector<PlyElement> elements;
    const char* fileBegin = nullptr;
    const char* body = nullptr;  // first byte after the end_header line
    uint64_t bodyLine = 0;       // line number of the first body line (text files)
    bool hasEndHeader = false;
    // The image of a "comment TextureFile <name>" line (the first such line), or empty.
    std::string textureFile;

    const PlyElement* Find(const char* elementName) const;
    bool DeclaresProperties() const;
};

// Parses the header at the start of [begin, end). The first line must be "ply"; an empty input is
// an empty header. Lines that are none of the known kinds are skipped.
PlyHeader ParsePlyHeader(const char* begin, const char* end);

// The LoaderFile cap of a .ply stream: all of it while its first line may still be the magic
// line, else what was read (which ParsePlyHeader refuses).
uint64_t PlyStreamCap(const char* data, size_t size);
