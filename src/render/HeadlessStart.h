// The start of a frame source without a window (trivista-render, the frame fuzzer): the scene
// uploaded in its two halves, the camera set up between them and the light placed after, in the
// order the viewer's start-up takes.
#pragma once

#include "Camera.h"
#include "Render.h"

void UploadSceneWithStartView(DeviceScene& scene, CameraControl& control, float scale);
