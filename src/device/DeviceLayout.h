// The scene as the device reads it: texel records built from the host arrays, and the
// pixel-order table that gives each device thread its pixel.
#pragma once

#include <cstdint>

#include "DeviceCompat.h"
#include "FrameSize.h"

// Texel 2v: position and ambient factor; texel 2v + 1: vertex normal and 0.
struct PackedVertex {
    float4 positionAndAmbient;
    float4 normal;
};
static_assert(sizeof(PackedVertex) == 32, "a vertex is two four-float texels");

// Texel 5t: centre and the two-sided flag (1 or 0); 5t + 1: plane normal and d;
// 5t + 2 .. 5t + 4: inward edge normals of AB, BC, CA with d1, d2, d3.
struct PackedTriangle {
    float4 centerAndTwoSided;
    float4 normalAndD;
    float4 e1AndD1;
    float4 e2AndD2;
    float4 e3AndD3;
};
static_assert(sizeof(PackedTriangle) == 80, "a triangle is five four-float texels");

// Texel 3n + a: (minimum, maximum) of node n's box on axis a.
struct PackedNodeLimits {
    float2 limits[3];
};
static_assert(sizeof(PackedNodeLimits) == 24, "a node box is three two-float texels");

// leftOrCount, rightOrStart, leftOrCount, rightOrStart: word 0 tells a leaf (bit 31), words 1 and
// 2 are the right and left child of an inner node, word 3 the start of a leaf's triangles.
struct PackedNodeIndexes {
    uint4 words;
};
static_assert(sizeof(PackedNodeIndexes) == 16, "a node's structure is one four-word texel");

// Each returns a malloc'ed array (free() it) of one record per host record, in index order;
// an allocation failure ends the process through FatalError. Empty inputs give null.
PackedVertex* PackVertices();
PackedTriangle* PackTriangles();
PackedNodeLimits* PackNodeLimits();
PackedNodeIndexes* PackNodeIndexes();

// The same records written into out (one per host record) over all threads, each thread
// touching the pages it fills.
void PackVerticesInto(PackedVertex* out);
void PackTrianglesInto(PackedTriangle* out);
void PackNodeLimitsInto(PackedNodeLimits* out);
void PackNodeIndexesInto(PackedNodeIndexes* out);

// The pixel-order table of a frame: FrameThreads(size) entries (y << 16) | x. The frame's 8 x 8
// tiles come in Z order over the tile grid, each tile's 64 pixels in Z order, so entries
// 64b .. 64b + 63 always form the aligned tile b. Every pixel of the frame occurs once; the
// pixels of edge tiles that lie outside the frame keep their places (the kernel skips them).
// For 800 x 600, a multiple of the tile, this is the plain Z order of the 1024 x 1024 grid
// restricted to the frame.
unsigned* BuildMortonTable(FrameSize size);
// The same table written into table (FrameThreads(size) entries), e.g. straight into device
// memory that is host memory.
void BuildMortonTableInto(unsigned* table, FrameSize size);
