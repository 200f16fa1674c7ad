// The fitted start view (--fit, Enter): the whole model in sight from above the horizon, so a
// plate in any axis plane is never seen edge-on.
#pragma once

#include "Camera.h"
#include "FrameSize.h"

constexpr float FIT_AZIMUTH_DEGREES = 30.f;
constexpr float FIT_ELEVATION_DEGREES = 20.f;
constexpr float FIT_SPAN = 0.9f;  // of the shorter side's field of view

// The distance from the origin (where the model is centred) of the farthest finite vertex; 0 for
// a scene without triangles. Read before the upload, which may release the vertex records.
float FarthestVertexDistance();

// The orbit of the default view, started at the fit azimuth and elevation, looking at the
// origin from where the sphere of that radius about it spans FIT_SPAN of the shorter side's
// field of view. A radius that is not positive (no triangles, one point) keeps the default
// distance 4S.
void FitCameraControl(CameraControl& control, float radius, FrameSize frame);
