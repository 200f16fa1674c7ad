#include "WindowResize.h"

#include "Window.h"

FrameSize ClampFrameSize(unsigned width, unsigned height) {
    const auto clamp = [](unsigned value, unsigned lo, unsigned hi) {
        return value < lo ? lo : (value > hi ? hi : value);
    };
    return FrameSize{clamp(width, MIN_FRAME_SIDE, MAX_FRAME_WIDTH),
                     clamp(height, MIN_FRAME_SIDE, MAX_FRAME_HEIGHT)};
}

void ResizeWindow(DeviceScene& scene, FrameSize requested) {
    const FrameSize size = ClampFrameSize(requested.width, requested.height);
    if (size == g_frameSize) return;
    // The device lets go of the old buffer before the video mode changes (a device that shares
    // the GL context must not hold a buffer across it) and before GL deletes it.
    DetachPixelBuffer(scene);
    // SDL 1.2 on X11 keeps the window and its GL context when only the size changes.
    SetVideoMode(size);
    unsigned pixelBuffer = g_pixelBuffer, displayTexture = g_displayTexture;
    DeleteDisplayTexture(&displayTexture);
    DeletePixelBuffer(&pixelBuffer);
    SetGLState(size);
    CreatePixelBuffer(&pixelBuffer, size);
    CreateDisplayTexture(&displayTexture, size);
    AttachPixelBuffer(scene, pixelBuffer, displayTexture, size);
}
