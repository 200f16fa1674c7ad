// The keyboard: one flag per watched key fed from SDL's event queue, and the keyboard handling
// of one pass of the frame loop.
#pragma once

#include <SDL/SDL.h>

#include "Camera.h"

// One signed flag per watched key: 1 while held, 0 otherwise.
struct KeyboardState {
    int keyLeft, keyRight, keyUp, keyDown;
    int keyA, keyZ, keyS, keyF, keyD, keyE, keyW, keyQ;
    int keyR, keyH, keyEsc;
    int keyF4, keyF5, keyF6, keyF7, keyF8, keyF9;

    KeyboardState();

    // Takes at most one event from the SDL queue. Key down sets the key's flag, key up clears
    // it; keys that are not watched and every other event (the window's close request too) are
    // dropped.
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

// One frame's keyboard handling (interactive mode only), in its fixed order: arrows, A/Z, F4-F9
// (each waited for until released), strafing, R, W/Q, H with the help screen.
void HandleKeyboard(KeyboardState& keys, CameraControl& control, FrameTiming& timing);
