/*
 * Turns the text at the start of a .ply file into a PlyHeader, one line at a time, choosing a
 * parser by the line's leading keyword. The order of lines matters: a property line is attached to
 * the element declared last, so an element has to come before its properties. Lines that break the
 * expected form end the process with their line number, so the parsers return nothing and fill the
 * header passed to them. PlyStreamCap stands apart: it applies the magic-line test to the first
 * bytes of a stream, which may stop in the middle of that line.
 */
#include "PlyHeader.h"

#include <cstring>

#include "Fatal.h"
#include "NumberParsing.h"

namespace {

// Does not return, so callers index tokens right after their size checks without an else branch.
[[noreturn]] void MalformedHeader(uint64_t line) {
    FatalError("Malformed 3D file (line %llu)", (unsigned long long)line);
}

// The white-space separated tokens of one line.
std::vector<std::string> Tokens(const char* p, const char* end) {
    // An empty or all-blank line gives an empty vector, so callers check the size before indexing.
    std::vector<std::string> tokens;
    for (;;) {
        p = SkipBlanks(p, end);
        if (p == end) return tokens;
        const char* start = p;
        while (p < end && !IsBlank(*p)) ++p;
        tokens.emplace_back(start, p);
    }
}

// Matches the whole name, case included; on an unknown name it returns false and leaves `type` as
// it was.
bool ParseType(const std::string& name, PlyType& type) {
    static const struct {
        const char* name;
        PlyType type;
    } NAMES[] = {
        {"char", PlyType::INT8},     {"int8", PlyType::INT8},       {"uchar", PlyType::UINT8},
        {"uint8", PlyType::UINT8},   {"short", PlyType::INT16},     {"int16", PlyType::INT16},
        {"ushort", PlyType::UINT16}, {"uint16", PlyType::UINT16},   {"int", PlyType::INT32},
        {"int32", PlyType::INT32},   {"uint", PlyType::UINT32},     {"uint32", PlyType::UINT32},
        {"float", PlyType::FLOAT32}, {"float32", PlyType::FLOAT32}, {"double", PlyType::FLOAT64},
        {"float64", PlyType::FLOAT64},
    };
    for (const auto& entry : NAMES)
        if (name == entry.name) {
            type = entry.type;
            return true;
        }
    return false;
}

inline bool StartsWith(const char* line, const char* end, const char* prefix) {
    // The length test comes first so that memcmp never reads past the end of a short line.
    const size_t length = strlen(prefix);
    return (size_t)(end - line) >= length && memcmp(line, prefix, length) == 0;
}

// "element <name> <count>": the name follows a single blank (a line with more blanks there is
// not an element line, as the first readers of this format had it).
void ParseElement(const char* p, const char* eol, uint64_t line, PlyHeader& header) {
    const std::vector<std::string> tokens = Tokens(p, eol);
    PlyElement element;
    element.line = line;
    if (tokens.size() < 3) MalformedHeader(line);
    element.name = tokens[1];
    // Both pointers point into tokens[2], which must stay unchanged until the count has been
    // parsed.
    const char* count = tokens[2].c_str();
    const char* countEnd = count + tokens[2].size();
    // A decimal count, all of the token ("0x10" is not 0).
    if (!ParseUnsigned(count, countEnd, element.count) || count != countEnd)
        FatalError("Malformed 3D file (line %llu: element count %.40s is not a decimal number below 2^32)",
                   (unsigned long long)line, tokens[2].c_str());
    header.elements.push_back(std::move(element));
}

// "property <type> <name>" or "property list <count type> <item type> <name>".
void ParseProperty(const char* p, const char* eol, uint64_t line, PlyHeader& header) {
    const std::vector<std::string> tokens = Tokens(p, eol);
    // A property needs an element to belong to; this check also makes the back() call below valid.
    if (header.elements.empty()) MalformedHeader(line);
    PlyProperty property;
    if (tokens.size() >= 5 && tokens[1] == "list") {
        property.isList = true;
        // A list length has to be a whole number, so a float count type is refused, while float
        // items are accepted.
        if (!ParseType(tokens[2], property.countType) || PlyTypeIsFloat(property.countType) ||
            !ParseType(tokens[3], property.type))
            MalformedHeader(line);
        property.name = tokens[4];
    } else if (tokens.size() >= 3 && tokens[1] != "list") {
        if (!ParseType(tokens[1], property.type)) MalformedHeader(line);
        property.name = tokens[2];
    } else {
        // Reached when tokens are too few, such as the four of "property list uchar int", which
        // lacks a name.
        MalformedHeader(line);
    }
    header.elements.back().properties.push_back(std::move(property));
}

void ParseFormat(const char* p, const char* eol, uint64_t line, PlyHeader& header) {
    const std::vector<std::string> tokens = Tokens(p, eol);
    if (tokens.size() < 2) MalformedHeader(line);
    // Only the second token is read; anything after it is ignored, and a later format line
    // replaces an earlier one.
    if (tokens[1] == "ascii")
        header.format = PlyFormat::ASCII;
    else if (tokens[1] == "binary_little_endian")
        header.format = PlyFormat::BINARY_LITTLE_ENDIAN;
    else if (tokens[1] == "binary_big_endian")
        header.format = PlyFormat::BINARY_BIG_ENDIAN;
    else
        FatalError("Malformed 3D file (line %llu: unknown format %s)", (unsigned long long)line, tokens[1].c_str());
}

}  // namespace

int PlyElement::Find(const char* propertyName) const {
    // With duplicate names the first declared property wins.
    for (size_t i = 0; i < properties.size(); ++i)
        if (properties[i].name == propertyName) return (int)i;
    return -1;
}

const PlyElement* PlyHeader::Find(const char* elementName) const {
    // The returned pointer refers into `elements`, so it is valid only while that vector is
    // neither changed nor destroyed.
    for (const PlyElement& element : elements)
        if (element.name == elementName) return &element;
    return nullptr;
}

bool PlyHeader::DeclaresProperties() const {
    for (const PlyElement& element : elements)
        if (!element.properties.empty()) return true;
    return false;
}

uint64_t PlyStreamCap(const char* data, size_t size) {
    // What ParsePlyHeader takes as the magic line: "ply", then blanks up to the line end.
    const char* end = data + size;
    const char* eol = static_cast<const char*>(memchr(data, '\n', size));
    if (!eol) eol = end;
    // Compares only the bytes present: a chunk holding just "pl" still matches and gives
    // UINT64_MAX, as does an empty one, whereas "plx" gives `size`.
    const size_t compared = (size_t)(eol - data) < 3 ? (size_t)(eol - data) : 3;
    const bool magic = memcmp(data, "ply", compared) == 0 && (compared < 3 || SkipBlanks(data + 3, eol) == eol);
    return magic ? UINT64_MAX : size;
}

PlyHeader ParsePlyHeader(const char* begin, const char* end) {
    PlyHeader header;
    header.fileBegin = begin;
    const char* p = begin;
    uint64_t line = 0;
    while (p < end) {
        const char* eol = static_cast<const char*>(memchr(p, '\n', (size_t)(end - p)));
        if (!eol) eol = end;
        ++line;
        if (line == 1) {
            // The magic line: "ply", blanks (a carriage return) allowed after it.
            if (!StartsWith(p, eol, "ply") || SkipBlanks(p + 3, eol) != eol) FatalError("Malformed 3D file (not a .ply file)");
        } else if (StartsWith(p, eol, "element ") && p + 8 < eol && !IsBlank(p[8])) {
            ParseElement(p, eol, line, header);
        } else if (StartsWith(p, eol, "property ")) {
            ParseProperty(p, eol, line, header);
        } else if (StartsWith(p, eol, "format ")) {
            ParseFormat(p, eol, line, header);
        } else if (StartsWith(p, eol, "end_header")) {
            header.hasEndHeader = true;
            // Without a newline after end_header the body is empty and starts at `end`, never
            // beyond it.
            header.body = eol < end ? eol + 1 : end;
            header.bodyLine = line + 1;
            return header;
        } else if (StartsWith(p, eol, "comment TextureFile ") && header.textureFile.empty()) {
            // 20 is the length of "comment TextureFile ". The rest of the line is one name, so
            // blanks inside it are kept and only the outer ones are trimmed.
            const char* name = SkipBlanks(p + 20, eol);
            const char* nameEnd = eol;
            while (nameEnd > name && IsBlank(nameEnd[-1])) --nameEnd;
            header.textureFile.assign(name, nameEnd);
        }
        // other comments, obj_info and any other line: skipped
        p = eol < end ? eol + 1 : end;
    }
    // No end_header was found: the body is empty and hasEndHeader stays false. Empty input also
    // lands here, with bodyLine 1.
    header.body = end;
    header.bodyLine = line + 1;
    return header;
}
