// Scene records shared by host and device, and the four scene globals.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Base3d.h"

// Largest finite float: the empty box is bottom = +FLT_BIG, top = -FLT_BIG.
constexpr float EMPTY_BOX_LIMIT = 3.4028235e38f;

// A colour on a 0..255 scale, stored blue first.
struct Pixel {
    float b, g, r;
};
static_assert(sizeof(Pixel) == 12, "Pixel is three packed floats");

struct Vertex {
    Vector3 position;
    Vector3 normal;
    float ambientFactor;
};
static_assert(sizeof(Vertex) == 28, "Vertex stride is 28 bytes");
static_assert(offsetof(Vertex, position) == 0, "Vertex layout");
static_assert(offsetof(Vertex, normal) == 12, "Vertex layout");
static_assert(offsetof(Vertex, ambientFactor) == 24, "Vertex layout");

// Copied byte for byte to the device: every offset is part of the format.
struct Triangle {
    uint32_t idx1, idx2, idx3;  // corners A, B, C
    Pixel color;                // blue at 12, green at 16, red at 20
    Vector3 center;             // (A + B + C) / 3
    Vector3 normal;             // unit, right-handed over A -> B -> C
    unsigned char twoSided;     // 0: rays from behind the plane skip it
    unsigned char pad[3];
    float d;                    // dot(normal, A)
    float d1, d2, d3;           // dot(e1, A), dot(e2, B), dot(e3, C)
    Vector3 e1, e2, e3;         // inward edge-plane normals of AB, BC, CA
    Vector3 bottom, top;        // triangle box
};
static_assert(sizeof(Triangle) == 128, "Triangle is 128 bytes");
static_assert(offsetof(Triangle, idx1) == 0, "Triangle layout");
static_assert(offsetof(Triangle, idx2) == 4, "Triangle layout");
static_assert(offsetof(Triangle, idx3) == 8, "Triangle layout");
static_assert(offsetof(Triangle, color) == 12, "Triangle layout");
static_assert(offsetof(Triangle, color) + offsetof(Pixel, g) == 16, "Triangle layout");
static_assert(offsetof(Triangle, color) + offsetof(Pixel, r) == 20, "Triangle layout");
static_assert(offsetof(Triangle, center) == 24, "Triangle layout");
static_assert(offsetof(Triangle, normal) == 36, "Triangle layout");
static_assert(offsetof(Triangle, twoSided) == 48, "Triangle layout");
static_assert(offsetof(Triangle, d) == 52, "Triangle layout");
static_assert(offsetof(Triangle, d1) == 56, "Triangle layout");
static_assert(offsetof(Triangle, d2) == 60, "Triangle layout");
static_assert(offsetof(Triangle, d3) == 64, "Triangle layout");
static_assert(offsetof(Triangle, e1) == 68, "Triangle layout");
static_assert(offsetof(Triangle, e2) == 80, "Triangle layout");
static_assert(offsetof(Triangle, e3) == 92, "Triangle layout");
static_assert(offsetof(Triangle, bottom) == 104, "Triangle layout");
static_assert(offsetof(Triangle, top) == 116, "Triangle layout");

inline void SetEmptyBox(Vector3& bottom, Vector3& top) {
    bottom = Vector3(EMPTY_BOX_LIMIT, EMPTY_BOX_LIMIT, EMPTY_BOX_LIMIT);
    top = Vector3(-EMPTY_BOX_LIMIT, -EMPTY_BOX_LIMIT, -EMPTY_BOX_LIMIT);
}

// The scene, written only by LoadObject; read-only afterwards. Defined in Loader.cpp.
extern Vertex* g_pVertices;
extern unsigned g_verticesCount;
extern Triangle* g_pTriangles;
extern unsigned g_trianglesCount;
