// The keyboard and the mouse: one flag per watched key and the mouse's buttons and pending
// motion, fed from SDL's event queue, and the input handling of one pass of the frame loop.
#pragma once

#include <SDL/SDL.h>

#include <string>

#include "Camera.h"

// One signed flag per watched key: 1 while held, 0 otherwise. The viewer keys (C, F12, F2,
// Home, Enter, PageDown, PageUp) act once per press and clear their flag when they have acted.
struct KeyboardState {
    int keyLeft, keyRight, keyUp, keyDown;
    int keyA, keyZ, keyS, keyF, keyD, keyE, keyW, keyQ;
    int keyR, keyH, keyEsc;
    int keyF4, keyF5, keyF6, keyF7, keyF8, keyF9, keyT;
    int keyC, keyF12, keyF2, keyHome, keyEnter, keyPageDown, keyPageUp, keyShift;

    // Mouse buttons held, and the motion and wheel clicks not yet applied: a left drag turns,
    // a middle drag (or a left drag with Shift held) strafes; wheel up flies toward, down away.
    int mouseLeft, mouseMiddle;
    int turnX, turnY, strafeX, strafeY;
    int wheelToward, wheelAway;

    // The last window size the window manager asked for, 0 x 0 when none is pending; the frame
    // loop rebuilds the frame for it.
    int resizeWidth, resizeHeight;

    KeyboardState();

    // Takes at most one event from the SDL queue (mouse motion that follows directly is taken
    // with it and added up, so a drag never piles up events). Key down sets the key's flag, key
    // up clears it; a resize request is kept for the frame loop; keys that are not watched and
    // every other event (the window's close request too) are dropped.
    void PollOneEvent();
    void ApplyEvent(const SDL_Event& event);

    // The flag of a watched key, or null.
    int* FlagOf(SDLKey key);
};

// Frames since the last timing reset, and when it happened.
struct FrameTiming {
    int frameCount = 0;
    Uint32 startTicks = 0;

    // startTicks = now, frameCount = 1: toggles, R and the help screen restart the measurement.
    void Reset();
};

// What the viewer keys act on, besides the camera control.
struct ViewerState {
    CameraControl startControl;       // Home goes back to it
    CameraControl defaultControl, fittedControl;  // Enter switches between them
    bool fitted = false;              // the last of the two views taken
    const Camera* shownCamera = nullptr;  // the camera of the frame on screen (C prints it)
    const char* upName = nullptr;     // --up as C prints it; null for the format's own
    std::string screenshotStem;       // F12 writes <stem>_<n>.png
};

// Mouse rates: a drag of one pixel turns by a quarter of a degree, or strafes 0.005 S; a wheel
// click is one frame of A or Z.
constexpr float MOUSE_TURN_PER_PIXEL = 0.25f * DEGREES_TO_RADIANS;
constexpr float MOUSE_STRAFE_PER_PIXEL = 0.005f;  // times S

// One frame's input handling (interactive mode only), in its fixed order: the viewer keys (when
// a viewer is given), arrows and the mouse turn, A/Z and the wheel, F4-F9 (each waited for until
// released), strafing by keys and mouse, R, W/Q, H with the help screen. A pending stop signal
// ends every wait.
void HandleKeyboard(KeyboardState& keys, CameraControl& control, FrameTiming& timing,
                    ViewerState* viewer = nullptr);
