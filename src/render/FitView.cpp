#include "FitView.h"

#include <cmath>

#include "FrameProjection.h"
#include "Types.h"

float FarthestVertexDistance() {
    // One pass over the vertex array (in memory order, squared lengths): the positions the
    // centring measured, less any that is not finite (its triangles were skipped).
    float farthest = 0.f;
    for (uint32_t v = 0; v < g_verticesCount; ++v) {
        const Vector3& p = g_pVertices[v].position;
        const float squared = p.x * p.x + p.y * p.y + p.z * p.z;
        if (squared > farthest && std::isfinite(squared)) farthest = squared;
    }
    return g_trianglesCount ? sqrtf(farthest) : 0.f;
}

void FitCameraControl(CameraControl& control, float radius, FrameSize frame) {
    // Half the field of view across the shorter side, from the ray generation's focal length.
    const float shorter = (float)(frame.width < frame.height ? frame.width : frame.height);
    const float halfView = atanf(0.5f * shorter / TRIVISTA_NS::RayFocalLength(frame));
    const float distance = radius > 0.f ? radius / sinf(FIT_SPAN * halfView) : 4.f * control.scale;
    control.azimuth = FIT_AZIMUTH_DEGREES * DEGREES_TO_RADIANS;
    control.elevation = FIT_ELEVATION_DEGREES * DEGREES_TO_RADIANS;
    control.autoRotate = true;
    control.viewHeld = false;
    control.eye = Vector3(distance * cosf(control.elevation) * cosf(control.azimuth),
                          distance * cosf(control.elevation) * sinf(control.azimuth),
                          distance * sinf(control.elevation));
    control.lookAt = Vector3(0.f, 0.f, 0.f);
}
