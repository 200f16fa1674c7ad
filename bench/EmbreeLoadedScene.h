// The loaded scene (g_pVertices, g_pTriangles) as one Embree 3 triangle geometry of a scene.
#pragma once

#include <embree3/rtcore.h>

#include "Loader.h"
#include "Types.h"

// Copies the positions and corner indices into Embree's buffers, commits the geometry and
// attaches it to the scene (medium build quality, Embree's default); the scene is not committed.
inline void AttachLoadedTriangles(RTCDevice device, RTCScene scene) {
    RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    rtcSetGeometryBuildQuality(geometry, RTC_BUILD_QUALITY_MEDIUM);
    float* vertices = static_cast<float*>(rtcSetNewGeometryBuffer(
        geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float), g_verticesCount));
    for (unsigned v = 0; v < g_verticesCount; ++v) {
        const Vector3& p = g_pVertices[v].position;
        vertices[3 * v] = p.x, vertices[3 * v + 1] = p.y, vertices[3 * v + 2] = p.z;
    }
    unsigned* indices = static_cast<unsigned*>(rtcSetNewGeometryBuffer(
        geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned), g_trianglesCount));
    for (unsigned t = 0; t < g_trianglesCount; ++t) {
        indices[3 * t] = g_pTriangles[t].idx1;
        indices[3 * t + 1] = g_pTriangles[t].idx2;
        indices[3 * t + 2] = g_pTriangles[t].idx3;
    }
    rtcCommitGeometry(geometry);
    rtcAttachGeometry(scene, geometry);
    rtcReleaseGeometry(geometry);
}
