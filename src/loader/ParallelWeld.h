// The corner weld of VertexWelder on all of the loader's threads, for corners that lie at fixed
// places in memory (the records of a binary .stl): the same vertices, numbered in order of first
// appearance, each with the bits of its first corner. Each corner is first compared with the few
// corners before it (a strip or fan shares most corners with its neighbours); the others are
// partitioned by hash, in corner order, and each partition is welded on its own in a table small
// enough for the core's cache, which finds the first corner of every position. A scan in corner
// order then numbers the first corners.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "Types.h"

// Corner i's three floats are at base + i / 3 * triangleStride + i % 3 * 12 (unaligned is fine).
struct CornerLayout {
    const char* base;
    size_t triangleStride;
    const char* Corner(uint64_t i) const { return base + i / 3 * triangleStride + i % 3 * 12; }
};

// Corner counts the parallel weld takes: a corner index and a flag share 32 bits.
constexpr uint64_t PARALLEL_WELD_MAX_CORNERS = (uint64_t)1 << 31;

// Welds the `count` corners (at most PARALLEL_WELD_MAX_CORNERS), writing the vertex of corner i to
// vertices[i]. Once the vertex count is known, allocate(vertexCount) is called on this thread and
// returns the vertex array; each vertex gets its first corner's position, a zero normal and the
// given ambient factor. `parsedBytes` of the file are counted as parsed in all. Throws
// std::bad_alloc when its scratch memory cannot be had.
void WeldCornersInParallel(const CornerLayout& layout, uint64_t count, uint32_t* vertices, float ambientFactor,
                           uint64_t parsedBytes, const std::function<Vertex*(uint64_t vertexCount)>& allocate);
