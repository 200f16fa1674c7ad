// Reading glTF accessors with every range checked against its buffer view and buffer (the bytes
// of GltfBuffers, not tinygltf's): a hostile
// count, offset or stride ends with "Malformed 3D file (...)" before anything is read or sized.
#pragma once

#include <cstdint>
#include <vector>

class GltfBuffers;
namespace tinygltf {
class Model;
}

enum class GltfAccessorKind {
    VEC3,    // 3 values per element: positions, normals (float, or integers, normalised if marked)
    COLOUR,  // 4 values per element on 0..1: VEC3 (alpha 1) or VEC4, float or normalised integers
    VEC2,    // 2 values per element: texture coordinates (float, or integers, normalised if marked)
};

std::vector<float> ReadGltfAccessor(const tinygltf::Model& model, const GltfBuffers& buffers, int accessor, GltfAccessorKind kind);

// A SCALAR accessor of unsigned bytes, shorts or ints.
std::vector<uint32_t> ReadGltfIndices(const tinygltf::Model& model, const GltfBuffers& buffers, int accessor);
