// The bytes of a glTF model's buffers, loaded by the reader itself so that each distinct source
// is held once, however many buffer entries name it: the .glb's binary chunk and files beside
// the model are used where they are mapped, a data URI is decoded once per entry. Files follow
// the rules of ModelDirectoryFile.h (a URI of any scheme is refused, so a model never makes the
// program reach the network). A buffer's byteLength must fit in what its source really holds.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "GltfJson.h"

class ModelDirectory;

struct GltfBufferBytes {
    const unsigned char* data;
    size_t size;  // the buffer's byteLength
};

class GltfBuffers {
public:
    // `binChunk` null: a .gltf, or a .glb without a binary chunk. A buffer whose source is
    // refused, missing or shorter than its byteLength ends with FatalError naming it.
    GltfBuffers(const std::vector<GltfBufferEntry>& entries, const GltfBufferBytes* binChunk, ModelDirectory& directory);

    size_t size() const { return m_buffers.size(); }
    const GltfBufferBytes& operator[](size_t i) const { return m_buffers[i]; }

private:
    std::vector<GltfBufferBytes> m_buffers;
    std::vector<std::vector<unsigned char>> m_decoded;  // the data URIs' bytes
};

// A URI's %XX escapes decoded (a '+' stays a '+', as in any URI path).
std::string PercentDecoded(const std::string& uri);
