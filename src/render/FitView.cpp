#include "FitView.h"

#include <cmath>
#include <initializer_list>

#include "FrameProjection.h"
#include "Types.h"

float FarthestCornerDistance() {
    float farthest = 0.f;
    for (uint32_t t = 0; t < g_trianglesCount; ++t) {
        const Triangle& triangle = g_pTriangles[t];
        for (uint32_t corner : {triangle.idx1, triangle.idx2, triangle.idx3}) {
            const float distance = g_pVertices[corner].position.length();
            if (distance > farthest) farthest = distance;  // false for NaN
        }
    }
    return std::isfinite(farthest) ? farthest : 0.f;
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
