// Small glTF 2.0 models made in code for tests and fuzz seeds: a buffer of positions, indices and
// optional normals and colours, embedded as a data URI, kept as a separate .bin, or packed as .glb.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace gltfwriter {

inline std::string Base64(const std::string& bytes) {
    static const char* const DIGITS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t chunk = (uint32_t)(unsigned char)bytes[i] << 16;
        if (i + 1 < bytes.size()) chunk |= (uint32_t)(unsigned char)bytes[i + 1] << 8;
        if (i + 2 < bytes.size()) chunk |= (unsigned char)bytes[i + 2];
        out += DIGITS[chunk >> 18 & 63];
        out += DIGITS[chunk >> 12 & 63];
        out += i + 1 < bytes.size() ? DIGITS[chunk >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? DIGITS[chunk & 63] : '=';
    }
    return out;
}

template <typename T>
void Append(std::string& out, const std::vector<T>& values) {
    out.append(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
    while (out.size() % 4) out += '\0';
}

struct Mesh {
    std::vector<float> positions;  // 3 per vertex
    std::vector<uint16_t> indices;  // empty: no index accessor
    std::vector<float> normals;     // empty or 3 per vertex
    std::vector<float> colours;     // empty or 4 per vertex
    std::vector<float> texcoords;   // empty or 2 per vertex: TEXCOORD_0
    int mode = 4;                   // TRIANGLES
    std::string material = R"({"pbrMetallicRoughness":{"baseColorFactor":[1,1,1,1]}})";
    std::string nodes = R"([{"mesh":0}])";  // the scene holds node 0
    std::string rootMembers;                 // more members of the root object, each after a comma
    std::vector<std::string> moreBuffers;    // more buffer entries after the one that holds the data
};

inline std::string MoreBuffers(const Mesh& mesh) {
    std::string entries;
    for (const std::string& entry : mesh.moreBuffers) entries += "," + entry;
    return entries;
}

// The buffer's bytes and the JSON without its "buffers" entry, which the caller adds: `uri` is
// the buffer's uri member (empty for a .glb's own chunk).
inline std::string Json(const Mesh& mesh, const std::string& bufferEntry, std::string& bin) {
    bin.clear();
    std::string views, accessors, attributes;
    const size_t vertices = mesh.positions.size() / 3;
    const auto add = [&](const std::string& bytes, const char* type, int componentType, size_t count, const char* attribute) {
        const size_t offset = bin.size();
        bin += bytes;
        const int index = (int)(accessors.empty() ? 0 : std::count(accessors.begin(), accessors.end(), '{'));
        views += std::string(views.empty() ? "" : ",") + R"({"buffer":0,"byteOffset":)" + std::to_string(offset) +
                 R"(,"byteLength":)" + std::to_string(bytes.size()) + "}";
        accessors += std::string(accessors.empty() ? "" : ",") + R"({"bufferView":)" + std::to_string(index) +
                     R"(,"componentType":)" + std::to_string(componentType) + R"(,"count":)" + std::to_string(count) +
                     R"(,"type":")" + type + "\"}";
        if (attribute) attributes += std::string(attributes.empty() ? "" : ",") + "\"" + attribute + "\":" + std::to_string(index);
        return index;
    };
    std::string bytes;
    Append(bytes, mesh.positions);
    add(bytes, "VEC3", 5126, vertices, "POSITION");
    if (!mesh.normals.empty()) {
        bytes.clear();
        Append(bytes, mesh.normals);
        add(bytes, "VEC3", 5126, vertices, "NORMAL");
    }
    if (!mesh.colours.empty()) {
        bytes.clear();
        Append(bytes, mesh.colours);
        add(bytes, "VEC4", 5126, vertices, "COLOR_0");
    }
    if (!mesh.texcoords.empty()) {
        bytes.clear();
        Append(bytes, mesh.texcoords);
        add(bytes, "VEC2", 5126, vertices, "TEXCOORD_0");
    }
    std::string indices;
    if (!mesh.indices.empty()) {
        bytes.clear();
        Append(bytes, mesh.indices);
        indices = R"(,"indices":)" + std::to_string(add(bytes, "SCALAR", 5123, mesh.indices.size(), nullptr));
    }
    return R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":)" + mesh.nodes +
           R"(,"meshes":[{"primitives":[{"attributes":{)" + attributes + "}" + indices + R"(,"material":0,"mode":)" +
           std::to_string(mesh.mode) + R"(}]}],"materials":[)" + mesh.material + R"(],"accessors":[)" + accessors +
           R"(],"bufferViews":[)" + views + R"(],"buffers":[)" + bufferEntry + MoreBuffers(mesh) + "]" + mesh.rootMembers + "}";
}

inline std::string EmbeddedGltf(const Mesh& mesh) {
    std::string bin;
    Json(mesh, "", bin);  // sizes the buffer
    return Json(mesh, R"({"byteLength":)" + std::to_string(bin.size()) +
                          R"(,"uri":"data:application/octet-stream;base64,)" + Base64(bin) + "\"}",
                bin);
}

// The JSON naming `uri` for its buffer; the buffer's bytes go to `bin`.
inline std::string ExternalGltf(const Mesh& mesh, const std::string& uri, std::string& bin) {
    Json(mesh, "", bin);
    return Json(mesh, R"({"byteLength":)" + std::to_string(bin.size()) + R"(,"uri":")" + uri + "\"}", bin);
}

// A .glb of the given version holding these JSON and binary chunks.
inline std::string PackGlb(std::string json, const std::string& bin, uint32_t version = 2) {
    while (json.size() % 4) json += ' ';
    const auto word = [](uint32_t value) { return std::string(reinterpret_cast<const char*>(&value), 4); };
    const uint32_t total = 12 + 8 + (uint32_t)json.size() + 8 + (uint32_t)bin.size();
    return "glTF" + word(version) + word(total) + word((uint32_t)json.size()) + "JSON" + json + word((uint32_t)bin.size()) +
           std::string("BIN\0", 4) + bin;
}

// `binPadding` more zero bytes follow the buffer's in the binary chunk.
inline std::string Glb(const Mesh& mesh, size_t binPadding = 0) {
    std::string bin;
    Json(mesh, "", bin);
    const std::string json = Json(mesh, R"({"byteLength":)" + std::to_string(bin.size()) + "}", bin);
    return PackGlb(json, bin + std::string(binPadding, '\0'));
}

}  // namespace gltfwriter
