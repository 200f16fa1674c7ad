/*
 * Finds the bytes behind each glTF buffer entry and keeps a pointer and the declared length. Each
 * entry takes one of three sources, passes CheckFits and adds one element, so positions in
 * m_buffers match the model's buffer indices. Only decoded data URIs are owned here; the binary
 * chunk's and the files' bytes must outlive this object.
 */
#include "GltfBuffers.h"

#include <cstdint>
#include <tiny_gltf.h>

#include "Fatal.h"
#include "ModelDirectoryFile.h"

namespace {

// A source may hold more than byteLength, as a padded .glb chunk does. Passing this test also
// means byteLength fits in size_t, so the callers' casts lose nothing.
void CheckFits(size_t index, uint64_t byteLength, size_t held, const std::string& source) {
    if (byteLength == 0) FatalError("Malformed 3D file (glTF buffer %zu has a byteLength of 0)", index);
    if (byteLength > held)
        FatalError("Malformed 3D file (glTF buffer %zu declares %llu bytes, %s holds %zu)", index, (unsigned long long)byteLength,
                   source.c_str(), held);
}

}  // namespace

std::string PercentDecoded(const std::string& uri) {
    const auto hex = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    std::string decoded;
    for (size_t i = 0; i < uri.size(); ++i) {
        // An escape needs two hex digits: %20 gives 2 * 16 + 0 = 32, a space, while %zz or a
        // trailing % is kept as written. Decoded characters are not scanned again, so %2520 gives
        // %20.
        if (uri[i] == '%' && i + 2 < uri.size() && hex(uri[i + 1]) >= 0 && hex(uri[i + 2]) >= 0) {
            decoded += (char)(hex(uri[i + 1]) * 16 + hex(uri[i + 2]));
            i += 2;
        } else {
            decoded += uri[i];
        }
    }
    return decoded;
}

GltfBuffers::GltfBuffers(const std::vector<GltfBufferEntry>& entries, const GltfBufferBytes* binChunk, ModelDirectory& directory) {
    m_buffers.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const GltfBufferEntry& entry = entries[i];
        if (!entry.hasUri) {
            if (!binChunk) FatalError("Malformed 3D file (glTF buffer %zu has no uri, and no .glb binary chunk holds it)", i);
            CheckFits(i, entry.byteLength, binChunk->size, "the .glb binary chunk");
            m_buffers.push_back(GltfBufferBytes{binChunk->data, (size_t)entry.byteLength});
        } else if (entry.uri.compare(0, 5, "data:") == 0) {
            std::vector<unsigned char> bytes;
            std::string mimeType;
            // The 0 and false switch off tinygltf's own length check; CheckFits compares the
            // decoded size instead.
            if (!tinygltf::IsDataURI(entry.uri) || !tinygltf::DecodeDataURI(&bytes, mimeType, entry.uri, 0, false))
                FatalError("Malformed 3D file (glTF buffer %zu: its data URI is not base64 data of a known type)", i);
            CheckFits(i, entry.byteLength, bytes.size(), "its data URI");
            // Moving a vector keeps its heap block, also when m_decoded grows, so data pointers
            // taken for earlier entries stay valid.
            m_decoded.push_back(std::move(bytes));
            m_buffers.push_back(GltfBufferBytes{m_decoded.back().data(), (size_t)entry.byteLength});
        } else {
            const std::string name = PercentDecoded(entry.uri);
            std::string reason;
            const ModelDirectoryFile* file = directory.Open(name, UINT64_MAX, reason);
            if (!file) FatalError("Malformed 3D file (glTF buffer %zu: '%s' %s)", i, PrintableName(name).c_str(), reason.c_str());
            CheckFits(i, entry.byteLength, file->size(), "'" + PrintableName(name) + "'");
            m_buffers.push_back(GltfBufferBytes{file->begin(), (size_t)entry.byteLength});
        }
    }
}
