// The camera of a frame: the optical axis through the centre (pixel (400, 300) at 800 x 600) and
// a focal length in proportion to the height, so the field of view is the same at every size:
// 1200 pixels for 600 rows when ray tracing, 1024 in points mode. Both products are exact at
// 600 rows, so 800 x 600 frames use the very constants 1200, 1024, 400 and 300. The host's
// fitted view reads the same focal length.
#pragma once

#include "DeviceCompat.h"
#include "FrameSize.h"

namespace TRIVISTA_NS {

TRIVISTA_DEVICE float RayFocalLength(FrameSize frame) { return 2.f * (float)frame.height; }
TRIVISTA_DEVICE float PointFocalLength(FrameSize frame) { return (float)frame.height * (1024.f / 600.f); }
TRIVISTA_DEVICE float OpticalCenterX(FrameSize frame) { return 0.5f * (float)frame.width; }
TRIVISTA_DEVICE float OpticalCenterY(FrameSize frame) { return 0.5f * (float)frame.height; }

}  // namespace TRIVISTA_NS
