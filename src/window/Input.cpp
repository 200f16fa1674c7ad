#include "Input.h"

#include "Toggles.h"
#include "Window.h"

KeyboardState::KeyboardState()
    : keyLeft(0), keyRight(0), keyUp(0), keyDown(0), keyA(0), keyZ(0), keyS(0), keyF(0),
      keyD(0), keyE(0), keyW(0), keyQ(0), keyR(0), keyH(0), keyEsc(0), keyF4(0), keyF5(0),
      keyF6(0), keyF7(0), keyF8(0), keyF9(0) {}

int* KeyboardState::FlagOf(SDLKey key) {
    switch (key) {
        case SDLK_LEFT: return &keyLeft;
        case SDLK_RIGHT: return &keyRight;
        case SDLK_UP: return &keyUp;
        case SDLK_DOWN: return &keyDown;
        case SDLK_a: return &keyA;
        case SDLK_z: return &keyZ;
        case SDLK_s: return &keyS;
        case SDLK_f: return &keyF;
        case SDLK_d: return &keyD;
        case SDLK_e: return &keyE;
        case SDLK_w: return &keyW;
        case SDLK_q: return &keyQ;
        case SDLK_r: return &keyR;
        case SDLK_h: return &keyH;
        case SDLK_ESCAPE: return &keyEsc;
        case SDLK_F4: return &keyF4;
        case SDLK_F5: return &keyF5;
        case SDLK_F6: return &keyF6;
        case SDLK_F7: return &keyF7;
        case SDLK_F8: return &keyF8;
        case SDLK_F9: return &keyF9;
        default: return nullptr;
    }
}

void KeyboardState::ApplyEvent(const SDL_Event& event) {
    if (event.type != SDL_KEYDOWN && event.type != SDL_KEYUP) return;
    if (int* flag = FlagOf(event.key.keysym.sym)) *flag = event.type == SDL_KEYDOWN ? 1 : 0;
}

void KeyboardState::PollOneEvent() {
    SDL_Event event;
    if (SDL_PollEvent(&event)) ApplyEvent(event);
}

void FrameTiming::Reset() {
    startTicks = SDL_GetTicks();
    frameCount = 1;
}

namespace {
// Busy-waits over the event queue; the window keeps showing the last frame meanwhile.
void WaitForRelease(KeyboardState& keys, const int& flag) {
    while (flag) keys.PollOneEvent();
}
}  // namespace

void HandleKeyboard(KeyboardState& keys, CameraControl& control, FrameTiming& timing) {
    TurnCamera(control, keys.keyLeft, keys.keyRight, keys.keyUp, keys.keyDown);
    FlyCamera(control, keys.keyA, keys.keyZ);

    // A toggle flips once per press, on release, and restarts the timing.
    struct {
        const int& flag;
        int& toggle;
    } functionKeys[] = {{keys.keyF4, g_pointsMode}, {keys.keyF5, g_specular},
                        {keys.keyF6, g_phongInterpolation}, {keys.keyF7, g_reflections},
                        {keys.keyF8, g_shadows}, {keys.keyF9, g_antialias}};
    for (auto& key : functionKeys) {
        if (!key.flag) continue;
        timing.Reset();
        WaitForRelease(keys, key.flag);
        key.toggle = key.toggle ? 0 : 1;
        UpdateWindowCaption();
    }

    StrafeCamera(control, keys.keyS, keys.keyF, keys.keyD, keys.keyE);

    if (keys.keyR) {
        WaitForRelease(keys, keys.keyR);
        SwitchAutoRotate(control);
        timing.Reset();
    }

    TurnLight(control, keys.keyW, keys.keyQ);

    if (keys.keyH) {
        WaitForRelease(keys, keys.keyH);
        ShowHelpScreen();
        while (!keys.keyH && !keys.keyEsc) keys.PollOneEvent();
        while (keys.keyH || keys.keyEsc) keys.PollOneEvent();
        timing.frameCount = 1;
        timing.startTicks = SDL_GetTicks();
    }
}
