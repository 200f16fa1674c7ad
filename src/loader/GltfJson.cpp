/*
 * Works on the raw JSON text of a glTF model in three steps that share one buffers record. A flat
 * bracket count bounds the nesting, then a cursor walks the root object once and records where the
 * "buffers" value lies and what its entries say, and last the text is rebuilt with that value
 * swapped out. The rebuild relies on the offsets of a scan that returned OK over the same bytes.
 * Syntax errors and wrongly shaped buffers come back as different results, and only the latter set
 * the error text.
 */
#include "GltfJson.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

// Counts in a plain loop, so deep input costs no stack here. Kinds of bracket are not matched:
// with a limit of 2, "[{[" returns true at the third one.
bool JsonNestsDeeperThan(const char* begin, const char* end, unsigned limit) {
    unsigned depth = 0;
    bool inString = false;
    for (const char* p = begin; p < end; ++p) {
        const char c = *p;
        if (inString) {
            // The escaped character is stepped over, so \" does not end the string and brackets
            // after it stay uncounted.
            if (c == '\\')
                ++p;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

namespace {

// A forward reader of JSON values; any syntax error clears `ok` and stops it.
struct JsonCursor {
    const char* p;
    const char* end;
    bool ok = true;

    void SkipSpace() {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
    }
    // Moving to the end makes every later Take and Peek return false, so the callers' loops stop
    // by themselves after an error.
    bool Fail() {
        ok = false;
        p = end;
        return false;
    }
    // Leading blanks stay consumed even when the character is not there; the cursor then stands on
    // the next token.
    bool Take(char c) {
        SkipSpace();
        if (p < end && *p == c) {
            ++p;
            return true;
        }
        return false;
    }
    bool Peek(char c) {
        SkipSpace();
        return p < end && *p == c;
    }

    static int Hex(char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    }
    // The cursor moves only once all four hex digits are read: "00e9" gives 0xE9.
    bool CodeUnit(unsigned& unit) {
        if (end - p < 4) return false;
        unit = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = Hex(p[i]);
            if (digit < 0) return false;
            unit = unit * 16 + (unsigned)digit;
        }
        p += 4;
        return true;
    }
    // Six bits go into each trailing byte and the rest into the lead byte: 0xE9 becomes 0xC3 0xA9.
    static void AppendUtf8(std::string& out, unsigned code) {
        if (code < 0x80) {
            out += (char)code;
        } else if (code < 0x800) {
            out += (char)(0xC0 | code >> 6);
            out += (char)(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += (char)(0xE0 | code >> 12);
            out += (char)(0x80 | (code >> 6 & 0x3F));
            out += (char)(0x80 | (code & 0x3F));
        } else {
            out += (char)(0xF0 | code >> 18);
            out += (char)(0x80 | (code >> 12 & 0x3F));
            out += (char)(0x80 | (code >> 6 & 0x3F));
            out += (char)(0x80 | (code & 0x3F));
        }
    }

    // A string at the cursor, decoded into `out` when given.
    bool String(std::string* out) {
        if (!Take('"')) return Fail();
        for (;;) {
            const char* run = p;
            while (p < end && *p != '"' && *p != '\\' && (unsigned char)*p >= 0x20) ++p;
            if (out) out->append(run, p);
            if (p == end || (unsigned char)*p < 0x20) return Fail();
            if (*p++ == '"') return true;
            if (p == end) return Fail();
            const char escape = *p++;
            const char* simple = strchr("\"\\/bfnrt", escape);
            // strchr also finds the terminating zero of its string, so a zero byte after the
            // backslash has to be ruled out separately. The two literals list their characters in
            // the same order, so the index of one picks from the other.
            if (escape != '\0' && simple) {
                if (out) *out += "\"\\/\b\f\n\r\t"[simple - "\"\\/bfnrt"];
                continue;
            }
            unsigned code;
            if (escape != 'u' || !CodeUnit(code)) return Fail();
            if (code >= 0xD800 && code < 0xDC00) {
                unsigned low;
                if (end - p < 2 || p[0] != '\\' || p[1] != 'u') return Fail();
                p += 2;
                if (!CodeUnit(low) || low < 0xDC00 || low >= 0xE000) return Fail();
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            } else if (code >= 0xDC00 && code < 0xE000) {
                return Fail();
            }
            if (out) AppendUtf8(*out, code);
        }
    }

    // A number, true, false or null: the characters up to the next delimiter.
    bool Scalar(const char** first = nullptr) {
        SkipSpace();
        const char* start = p;
        while (p < end && (isalnum((unsigned char)*p) || *p == '-' || *p == '+' || *p == '.')) ++p;
        if (p == start) return Fail();
        if (first) *first = start;
        return true;
    }

    // Any value, its inside checked only as far as strings and brackets go (tinygltf parses it).
    bool SkipValue() {
        SkipSpace();
        if (p == end) return Fail();
        if (*p == '"') return String(nullptr);
        if (*p != '{' && *p != '[') return Scalar();
        // The first byte is an opening bracket, so depth is at least 1 before anything closes and
        // cannot wrap. Strings go through String, which keeps brackets inside them out of the
        // count.
        unsigned depth = 0;
        while (p < end) {
            const char c = *p;
            if (c == '"') {
                if (!String(nullptr)) return false;
                continue;
            }
            ++p;
            if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                if (--depth == 0) return true;
            }
        }
        return Fail();
    }
};

enum class Number { OK, NOT_A_COUNT };

// A byteLength: a whole number of bytes, written as an integer or with a fraction of zero.
Number ByteLength(JsonCursor& cursor, uint64_t& value) {
    const char* first;
    // OK here does not mean a value was read: the failed cursor stands at the end, so the caller
    // finds no closing brace and reports NOT_JSON.
    if (!cursor.Scalar(&first)) return Number::OK;
    const std::string text(first, cursor.p);
    // Nineteen digits always fit in 64 bits, as 9999999999999999999 is below 2^64.
    if (text.find_first_not_of("0123456789") == std::string::npos && text.size() <= 19) {
        value = strtoull(text.c_str(), nullptr, 10);
        return Number::OK;
    }
    char* stop;
    const double number = strtod(text.c_str(), &stop);
    // Up to 9.0e15, below 2^53, a double holds every whole number exactly. "1024.0" gives 1024,
    // while "1.5", "true" and "-1" are refused; the negated comparison refuses NaN too.
    if (*stop != '\0' || !(number >= 0) || number > 9.0e15 || std::floor(number) != number) return Number::NOT_A_COUNT;
    value = (uint64_t)number;
    return Number::OK;
}

GltfJsonScan Malformed(std::string& error, const std::string& what) {
    error = what;
    return GltfJsonScan::MALFORMED_BUFFERS;
}

GltfJsonScan ReadBuffers(JsonCursor& cursor, GltfJsonBuffers& buffers, std::string& error) {
    if (!cursor.Take('[')) {
        // glTF 1.0 keeps its buffers in an object, by name, and may not say its version.
        const bool object = cursor.Peek('{');
        // The wrong value is still skipped first, so broken syntax inside it is reported as
        // NOT_JSON and not as a wrong type.
        if (cursor.SkipValue())
            return Malformed(error, object ? "glTF buffers in an object, as in glTF 1.0: only glTF 2.0 is read" : "glTF buffers is not an array");
        return GltfJsonScan::NOT_JSON;
    }
    if (cursor.Take(']')) return GltfJsonScan::OK;
    do {
        // An entry is added only when complete, so the size is the index of the one being read.
        const std::string name = "glTF buffer " + std::to_string(buffers.entries.size());
        if (!cursor.Take('{')) {
            if (cursor.SkipValue()) return Malformed(error, name + " is not an object");
            return GltfJsonScan::NOT_JSON;
        }
        GltfBufferEntry entry;
        bool hasLength = false;
        if (!cursor.Take('}')) {
            do {
                std::string key;
                if (!cursor.String(&key) || !cursor.Take(':')) return GltfJsonScan::NOT_JSON;
                if (key == "uri") {
                    if (!cursor.Peek('"')) {
                        if (cursor.SkipValue()) return Malformed(error, name + ": its uri is not a string");
                        return GltfJsonScan::NOT_JSON;
                    }
                    // String appends, so without this a repeated uri key would join both values;
                    // the last one wins.
                    entry.uri.clear();
                    if (!cursor.String(&entry.uri)) return GltfJsonScan::NOT_JSON;
                    entry.hasUri = true;
                } else if (key == "byteLength") {
                    if (ByteLength(cursor, entry.byteLength) != Number::OK)
                        return Malformed(error, name + ": its byteLength is not a whole number of bytes");
                    hasLength = true;
                } else if (!cursor.SkipValue()) {
                    return GltfJsonScan::NOT_JSON;
                }
            } while (cursor.Take(','));
            if (!cursor.Take('}')) return GltfJsonScan::NOT_JSON;
        }
        if (!cursor.ok) return GltfJsonScan::NOT_JSON;
        if (!hasLength) return Malformed(error, name + " has no byteLength");
        buffers.entries.push_back(std::move(entry));
    } while (cursor.Take(','));
    return cursor.Take(']') ? GltfJsonScan::OK : GltfJsonScan::NOT_JSON;
}

}  // namespace

GltfJsonScan ScanGltfBuffers(const char* begin, const char* end, GltfJsonBuffers& buffers, std::string& error) {
    // Entries left from an earlier scan would shift the buffer numbers and add placeholders.
    buffers = GltfJsonBuffers();
    JsonCursor cursor{begin, end};
    // A UTF-8 byte order mark is skipped, but offsets still count from begin, so they fit the
    // whole text.
    if (end - begin >= 3 && memcmp(begin, "\xEF\xBB\xBF", 3) == 0) cursor.p += 3;
    if (!cursor.Take('{')) return GltfJsonScan::NOT_JSON;
    if (cursor.Take('}')) return GltfJsonScan::OK;
    do {
        std::string key;
        if (!cursor.String(&key) || !cursor.Take(':')) return GltfJsonScan::NOT_JSON;
        if (key == "buffers") {
            // Only one range of the text can be recorded and replaced, so a second "buffers" is
            // refused.
            if (buffers.present) return Malformed(error, "glTF buffers given twice");
            buffers.present = true;
            // Blanks go first so that valueBegin lies on the value itself; valueEnd is then just
            // past its closing bracket.
            cursor.SkipSpace();
            buffers.valueBegin = (size_t)(cursor.p - begin);
            const GltfJsonScan scan = ReadBuffers(cursor, buffers, error);
            if (scan != GltfJsonScan::OK) return scan;
            buffers.valueEnd = (size_t)(cursor.p - begin);
        } else if (!cursor.SkipValue()) {
            return GltfJsonScan::NOT_JSON;
        }
    } while (cursor.Take(','));
    return cursor.Take('}') ? GltfJsonScan::OK : GltfJsonScan::NOT_JSON;
}

std::string WithPlaceholderBuffers(const char* begin, const char* end, const GltfJsonBuffers& buffers) {
    if (!buffers.present) return std::string(begin, end);
    static const char PLACEHOLDER[] = R"({"byteLength":1,"uri":"data:application/octet-stream;base64,AA=="})";
    std::string text(begin, buffers.valueBegin);
    // sizeof counts the terminating zero, which makes room for each comma, and the replaced value
    // had at least the two bytes of its brackets, so the text never outgrows this.
    text.reserve((size_t)(end - begin) + buffers.entries.size() * sizeof PLACEHOLDER);
    text += '[';
    // One placeholder per entry keeps the count, so buffer indices elsewhere in the model still
    // point at the same positions.
    for (size_t i = 0; i < buffers.entries.size(); ++i) {
        if (i) text += ',';
        text += PLACEHOLDER;
    }
    text += ']';
    text.append(begin + buffers.valueEnd, end);
    return text;
}
