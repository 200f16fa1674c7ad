// Polygons as triangles: a face with corners c0 .. ck gives (c0, c1, c2), (c0, c2, c3), ...,
// (c0, ck-1, ck), consecutive and in this order, each with the face's colour. Readers that learn
// the triangle count only at the end of the file collect them here, then store them at once.
#pragma once

#include <cstdint>
#include <vector>

struct PendingTriangle {
    uint32_t corners[3];
    float red, green, blue;  // 0..255
    bool twoSided;
};

class PendingTriangles {
public:
    // A face of `count` corners: count - 2 triangles, or none (and one more skipped face) when
    // it has fewer than three corners.
    void AddPolygon(const uint32_t* corners, uint64_t count, float red, float green, float blue, bool twoSided) {
        if (count < 3) {
            ++m_skippedFaces;
            return;
        }
        for (uint64_t i = 1; i + 1 < count; ++i)
            m_triangles.push_back(PendingTriangle{{corners[0], corners[i], corners[i + 1]}, red, green, blue, twoSided});
    }
    // Faces that have no corners at all (an element without properties).
    void SkipFaces(uint64_t count) { m_skippedFaces += count; }
    std::vector<PendingTriangle>& triangles() { return m_triangles; }
    const std::vector<PendingTriangle>& triangles() const { return m_triangles; }
    uint64_t skippedFaces() const { return m_skippedFaces; }

private:
    std::vector<PendingTriangle> m_triangles;
    uint64_t m_skippedFaces = 0;
};

// Allocates the triangle array for the collected triangles and stores them (every corner must be
// below g_verticesCount), after one line saying how many faces were skipped, if any.
void StorePendingTriangles(const PendingTriangles& pending);
