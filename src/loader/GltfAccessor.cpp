/*
 * Turns a glTF accessor into a plain vector of floats or of indices. Both readers first call
 * Locate, which follows the accessor to its buffer view and buffer, checks each link and range,
 * and hands back where the elements start, how far apart they lie and what type they have. Only
 * then is the result sized and filled, so the loops themselves carry no range checks.
 */
#include "GltfAccessor.h"

#include <cstring>
#include <tiny_gltf.h>

#include "Fatal.h"
#include "GltfBuffers.h"

namespace {

// The bytes of an accessor's elements: element i starts at first + i * stride.
struct ElementBytes {
    const unsigned char* first;
    // Bytes from one element's start to the next; more than the element's own size where several
    // attributes are interleaved in one view.
    size_t stride;
    size_t count;
    int componentType;
    int components;
    bool normalized;
};

unsigned ComponentSize(int componentType) {
    switch (componentType) {
        case TINYGLTF_COMPONENT_TYPE_BYTE:
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return 1;
        case TINYGLTF_COMPONENT_TYPE_SHORT:
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: return 2;
        case TINYGLTF_COMPONENT_TYPE_INT:
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
        case TINYGLTF_COMPONENT_TYPE_FLOAT: return 4;
        // Zero marks a component type that is not read, such as double. Locate ends on it, so the
        // default case in Component is left with signed 32-bit integers alone.
        default: return 0;
    }
}

// Each index is tested before it is used as a subscript, for negative values too, since tinygltf
// marks an absent reference with -1. A sparse accessor is refused because part of its values would
// lie outside the one view described here.
ElementBytes Locate(const tinygltf::Model& model, const GltfBuffers& buffers, int index) {
    if (index < 0 || (size_t)index >= model.accessors.size()) FatalError("Malformed 3D file (glTF accessor %d does not exist)", index);
    const tinygltf::Accessor& accessor = model.accessors[index];
    if (accessor.sparse.isSparse) FatalError("Malformed 3D file (glTF accessor %d is sparse, which is not read)", index);
    if (accessor.bufferView < 0 || (size_t)accessor.bufferView >= model.bufferViews.size())
        FatalError("Malformed 3D file (glTF accessor %d has no buffer view)", index);
    const tinygltf::BufferView& view = model.bufferViews[accessor.bufferView];
    if (view.buffer < 0 || (size_t)view.buffer >= buffers.size())
        FatalError("Malformed 3D file (glTF buffer view %d has no buffer)", accessor.bufferView);
    const GltfBufferBytes& data = buffers[(size_t)view.buffer];
    const int components = tinygltf::GetNumComponentsInType((uint32_t)accessor.type);
    const unsigned componentSize = ComponentSize(accessor.componentType);
    if (components <= 0 || componentSize == 0) FatalError("Malformed 3D file (glTF accessor %d has an unknown type)", index);
    const size_t elementSize = (size_t)components * componentSize;
    // A byteStride of 0 means tightly packed: a VEC3 of floats then steps by 3 * 4 = 12 bytes.
    const size_t stride = view.byteStride ? view.byteStride : elementSize;
    // Everything in 128 bits: no sum or product below can wrap.
    using Wide = unsigned __int128;
    if ((Wide)view.byteOffset + view.byteLength > data.size)
        FatalError("Malformed 3D file (glTF buffer view %d reaches past its buffer)", accessor.bufferView);
    // The last element needs only its own bytes, not a whole stride: 10 elements of 12 bytes at
    // stride 16 take 16 * 9 + 12 = 156 bytes from byteOffset. A count of 0 skips the range test,
    // as count - 1 would wrap. Since the stride is at least one element, count cannot exceed the
    // view's length in bytes, which bounds the vectors sized from it.
    if (stride < elementSize ||
        (accessor.count && (Wide)accessor.byteOffset + (Wide)stride * (accessor.count - 1) + elementSize > view.byteLength))
        FatalError("Malformed 3D file (glTF accessor %d reaches past its buffer view)", index);
    return ElementBytes{data.data + view.byteOffset + accessor.byteOffset, stride, accessor.count, accessor.componentType,
                        components, accessor.normalized};
}

template <typename T>
inline T Load(const unsigned char* p) {
    // Copied rather than read through a cast pointer: nothing checks that offsets and strides are
    // aligned for T.
    T value;
    memcpy(&value, p, sizeof value);
    return value;
}

// Component c of element i; normalised integers map to 0..1 (or -1..1), as the format says.
float Component(const ElementBytes& e, size_t i, int c) {
    const unsigned char* p = e.first + i * e.stride + (size_t)c * ComponentSize(e.componentType);
    switch (e.componentType) {
        case TINYGLTF_COMPONENT_TYPE_FLOAT: return Load<float>(p);
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return e.normalized ? p[0] / 255.f : (float)p[0];
        case TINYGLTF_COMPONENT_TYPE_BYTE: {
            const float v = (float)(int8_t)p[0];
            // The signed range has one value more below zero: -128 / 127 falls just under -1, so
            // it is raised to -1, the same as -127 gives.
            return e.normalized ? (v / 127.f < -1.f ? -1.f : v / 127.f) : v;
        }
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: return e.normalized ? Load<uint16_t>(p) / 65535.f : (float)Load<uint16_t>(p);
        case TINYGLTF_COMPONENT_TYPE_SHORT: {
            const float v = (float)Load<int16_t>(p);
            return e.normalized ? (v / 32767.f < -1.f ? -1.f : v / 32767.f) : v;
        }
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: return (float)Load<uint32_t>(p);
        default: return (float)Load<int32_t>(p);
    }
}

}  // namespace

std::vector<float> ReadGltfAccessor(const tinygltf::Model& model, const GltfBuffers& buffers, int index, GltfAccessorKind kind) {
    ElementBytes e = Locate(model, buffers, index);
    const int wanted = kind == GltfAccessorKind::VEC3 ? 3 : kind == GltfAccessorKind::VEC2 ? 2 : 4;
    if (kind == GltfAccessorKind::COLOUR ? e.components != 3 && e.components != 4 : e.components != wanted)
        FatalError("Malformed 3D file (glTF accessor %d has %d components)", index, e.components);
    // Byte and short colours are scaled even where the accessor is not marked normalised, so a
    // byte of 255 gives 1 and not 255.
    if (kind == GltfAccessorKind::COLOUR && e.componentType != TINYGLTF_COMPONENT_TYPE_FLOAT) e.normalized = true;
    // Filled with 1 beforehand because the loop writes only the components the accessor has: a
    // three-component colour keeps 1 as its alpha.
    std::vector<float> values(e.count * wanted, 1.f);
    for (size_t i = 0; i < e.count; ++i)
        for (int c = 0; c < e.components; ++c) values[i * wanted + c] = Component(e, i, c);
    return values;
}

// The values never pass through float, which could not hold every integer above 2^24. They are not
// compared with a vertex count here, so that check falls to the caller.
std::vector<uint32_t> ReadGltfIndices(const tinygltf::Model& model, const GltfBuffers& buffers, int index) {
    const ElementBytes e = Locate(model, buffers, index);
    if (e.components != 1 || (e.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE &&
                              e.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT &&
                              e.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT))
        FatalError("Malformed 3D file (glTF index accessor %d is not of unsigned integers)", index);
    std::vector<uint32_t> indices(e.count);
    for (size_t i = 0; i < e.count; ++i) {
        const unsigned char* p = e.first + i * e.stride;
        indices[i] = e.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE    ? p[0]
                     : e.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT ? Load<uint16_t>(p)
                                                                                 : Load<uint32_t>(p);
    }
    return indices;
}
