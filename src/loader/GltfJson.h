// What the glTF reader learns from the JSON text before tinygltf parses it: whether it nests
// deeper than the parser's recursion can take, and the root's "buffers" array, whose sources the
// reader loads itself (one copy per distinct source) while tinygltf parses everything else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// tinygltf converts nested values recursively: 11,000 levels still parse, 15,000 overflow the
// stack. Real models nest fewer than 20.
constexpr unsigned GLTF_MAX_JSON_NESTING = 1000;

// True when brackets ([ and {) outside strings nest deeper than `limit`.
bool JsonNestsDeeperThan(const char* begin, const char* end, unsigned limit);

struct GltfBufferEntry {
    bool hasUri = false;
    std::string uri;  // JSON escapes decoded; percent-encoding left as written
    uint64_t byteLength = 0;
};

struct GltfJsonBuffers {
    bool present = false;                 // the root object has a "buffers" member
    size_t valueBegin = 0, valueEnd = 0;  // the bytes of its value in the text
    std::vector<GltfBufferEntry> entries;
};

enum class GltfJsonScan {
    OK,
    NOT_JSON,           // a syntax error where the scan looked: tinygltf's parse says where
    MALFORMED_BUFFERS,  // `error` says what is wrong with "buffers"
};

// Reads the root object's members (skipping every value but "buffers") and the uri and
// byteLength of each buffer entry. Expects nesting already bounded by JsonNestsDeeperThan.
GltfJsonScan ScanGltfBuffers(const char* begin, const char* end, GltfJsonBuffers& buffers, std::string& error);

// The text with the buffers array replaced by as many one-byte data URIs, which tinygltf parses
// without reading or copying any real source.
std::string WithPlaceholderBuffers(const char* begin, const char* end, const GltfJsonBuffers& buffers);
