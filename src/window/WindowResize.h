// A window resize: everything that has the frame's size is rebuilt for the new one.
#pragma once

#include "FrameSize.h"
#include "Render.h"

// The requested size within the limits (8 x 8 to 7680 x 4320).
FrameSize ClampFrameSize(unsigned width, unsigned height);

// The window, the viewport, the pixel buffer, the display texture, the device frame and the
// pixel-order table at the new size (clamped); nothing when the size is the current one.
void ResizeWindow(DeviceScene& scene, FrameSize requested);
