/*
 * Gathers SDL key and mouse events into flags and counters, then applies them once per frame to
 * the camera, the light, the render toggles and the viewer actions. PollOneEvent feeds ApplyEvent
 * from the queue, and HandleKeyboard consumes the result. A held movement key acts on each pass
 * while its flag is set, whereas drag motion and wheel clicks add up until a pass applies and
 * zeroes them. Some keys are waited for inside HandleKeyboard, and those waits keep polling, so
 * other flags can change in the middle of a pass.
 */
#include "Input.h"

#include <cstdio>

#include "FrameRateLine.h"
#include "Render.h"
#include "Screenshot.h"
#include "ShadingVariants.h"
#include "StopSignals.h"
#include "Toggles.h"
#include "ViewOptions.h"
#include "Window.h"

KeyboardState::KeyboardState()
    : keyLeft(0), keyRight(0), keyUp(0), keyDown(0), keyA(0), keyZ(0), keyS(0), keyF(0),
      keyD(0), keyE(0), keyW(0), keyQ(0), keyR(0), keyH(0), keyEsc(0), keyF4(0), keyF5(0),
      keyF6(0), keyF7(0), keyF8(0), keyF9(0), keyT(0), keyC(0), keyF12(0), keyF2(0), keyHome(0), keyEnter(0), keyPageDown(0), keyPageUp(0),
      keyShift(0), mouseLeft(0), mouseMiddle(0), turnX(0), turnY(0), strafeX(0), strafeY(0),
      wheelToward(0), wheelAway(0), resizeWidth(0), resizeHeight(0) {}

// Two keys may share a flag, as both Enter keys and both Shift keys do; the latest event of either
// one then decides its value.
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
        case SDLK_c: return &keyC;
        case SDLK_t: return &keyT;
        case SDLK_F12: return &keyF12;
        case SDLK_F2: return &keyF2;
        case SDLK_HOME: return &keyHome;
        case SDLK_RETURN:
        case SDLK_KP_ENTER: return &keyEnter;
        case SDLK_PAGEDOWN: return &keyPageDown;
        case SDLK_PAGEUP: return &keyPageUp;
        case SDLK_LSHIFT:
        case SDLK_RSHIFT: return &keyShift;
        default: return nullptr;
    }
}

void KeyboardState::ApplyEvent(const SDL_Event& event) {
    switch (event.type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            if (int* flag = FlagOf(event.key.keysym.sym)) *flag = event.type == SDL_KEYDOWN ? 1 : 0;
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            const int down = event.type == SDL_MOUSEBUTTONDOWN ? 1 : 0;
            switch (event.button.button) {
                case SDL_BUTTON_LEFT: mouseLeft = down; break;
                case SDL_BUTTON_MIDDLE: mouseMiddle = down; break;
                // SDL 1.2 reports a wheel click as a button press and a release. Adding down
                // counts the press as 1 and the release as 0.
                case SDL_BUTTON_WHEELUP: wheelToward += down; break;
                case SDL_BUTTON_WHEELDOWN: wheelAway += down; break;
                default: break;
            }
            break;
        }
        case SDL_MOUSEMOTION:
            // Motion is sorted by the buttons and Shift as they stand when it arrives. Pressing
            // Shift during a left drag sends later motion to strafing, while the turn gathered so
            // far stays pending.
            if (mouseMiddle || (mouseLeft && keyShift)) {
                strafeX += event.motion.xrel;
                strafeY += event.motion.yrel;
            } else if (mouseLeft) {
                turnX += event.motion.xrel;
                turnY += event.motion.yrel;
            }
            break;
        case SDL_VIDEORESIZE:
            resizeWidth = event.resize.w;
            resizeHeight = event.resize.h;
            break;
        default: break;
    }
}

void KeyboardState::PollOneEvent() {
    SDL_Event event;
    if (!SDL_PollEvent(&event)) return;
    ApplyEvent(event);
    if (event.type != SDL_MOUSEMOTION) return;
    // The motion events right behind it belong to the same pass: a drag sends dozens a frame.
    SDL_PumpEvents();
    // The head of the queue is looked at before anything is removed. Fetching by the motion mask
    // alone would also take motion from behind a button event and apply it with the wrong button
    // state.
    while (SDL_PeepEvents(&event, 1, SDL_PEEKEVENT, SDL_ALLEVENTS) == 1 &&
           event.type == SDL_MOUSEMOTION &&
           SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_MOUSEMOTIONMASK) == 1)
        ApplyEvent(event);
}

void FrameTiming::Reset() {
    startTicks = SDL_GetTicks();
    frameCount = 1;
}

namespace {
// Busy-waits over the event queue; the window keeps showing the last frame meanwhile.
void WaitForRelease(KeyboardState& keys, const int& flag) {
    while (flag && !StopRequested()) keys.PollOneEvent();
}

// C, F12, F2, Home and Enter act once per press, on the frame that is on screen.
void HandleViewerKeys(KeyboardState& keys, CameraControl& control, FrameTiming& timing,
                      ViewerState& viewer) {
    if (keys.keyC) {
        // Clearing the flag makes a press act once: it stays 0 until another key-down event, and
        // the key-up that follows merely writes 0 again.
        keys.keyC = 0;
        // Eye and look-at come from the frame on screen, the light from control. shownCamera must
        // point to a camera by the time C is handled.
        const Camera& shown = *viewer.shownCamera;
        const unsigned features = ShadingVariant(g_specular, g_phongInterpolation, g_reflections, g_shadows, g_antialias);
        const WholeView view{g_frameSize, viewer.upName, shown.eye, shown.lookAt, control.lightPos, features,
                             g_pointsMode != 0, g_texturesOn == 0};
        printf("%s\n", WholeViewText(view).c_str());
        fflush(stdout);
    }
    if (keys.keyF12) {
        keys.keyF12 = 0;
        SaveScreenshot(viewer.screenshotStem);
    }
    if (keys.keyF2) {
        keys.keyF2 = 0;
        ToggleFrameRateLine();
    }
    if (keys.keyHome) {
        keys.keyHome = 0;
        // The fitted flag is left as it is, so Enter after Home still switches away from the view
        // that Enter took last.
        control = viewer.startControl;
        timing.Reset();
    }
    if (keys.keyEnter) {
        keys.keyEnter = 0;
        viewer.fitted = !viewer.fitted;
        control = viewer.fitted ? viewer.fittedControl : viewer.defaultControl;
        puts(viewer.fitted ? "Fitted view" : "Default view");
        fflush(stdout);
        timing.Reset();
    }
}

// W and Q are left out: they turn the light, so they do not release a held view.
bool AnyMove(const KeyboardState& k) {
    return k.keyLeft || k.keyRight || k.keyUp || k.keyDown || k.keyA || k.keyZ || k.keyS ||
           k.keyF || k.keyD || k.keyE || k.keyR || k.turnX || k.turnY || k.strafeX || k.strafeY ||
           k.wheelToward || k.wheelAway;
}
}  // namespace

void HandleKeyboard(KeyboardState& keys, CameraControl& control, FrameTiming& timing,
                    ViewerState* viewer) {
    // The viewer keys come first because Home and Enter replace control as a whole; movement from
    // the same pass is then applied on top of the new view.
    if (viewer) HandleViewerKeys(keys, control, timing, *viewer);
    if (AnyMove(keys)) ReleaseHeldView(control);

    TurnCamera(control, keys.keyLeft, keys.keyRight, keys.keyUp, keys.keyDown);
    // A drag to the left turns as the left arrow does, a drag upward as the up arrow.
    TurnCameraBy(control, (float)keys.turnX * MOUSE_TURN_PER_PIXEL,
                 -(float)keys.turnY * MOUSE_TURN_PER_PIXEL);
    keys.turnX = keys.turnY = 0;
    FlyCamera(control, keys.keyA, keys.keyZ);
    // Each pending click is one full step, so three clicks call FlyCamera three times and leave
    // the counter at 0.
    for (; keys.wheelToward > 0; --keys.wheelToward) FlyCamera(control, true, false);
    for (; keys.wheelAway > 0; --keys.wheelAway) FlyCamera(control, false, true);

    // A toggle flips once per press, on release, and restarts the timing.
    struct {
        // A reference, so that the wait sees the change PollOneEvent makes in keys. A copy would
        // stay at 1 and only a stop signal would end the wait.
        const int& flag;
        int& toggle;
    } functionKeys[] = {{keys.keyF4, g_pointsMode}, {keys.keyF5, g_specular},
                        {keys.keyF6, g_phongInterpolation}, {keys.keyF7, g_reflections},
                        {keys.keyF8, g_shadows}, {keys.keyF9, g_antialias}, {keys.keyT, g_texturesOn}};
    for (auto& key : functionKeys) {
        if (!key.flag) continue;
        timing.Reset();
        WaitForRelease(keys, key.flag);
        key.toggle = key.toggle ? 0 : 1;
        UpdateWindowCaption();
    }

    StrafeCamera(control, keys.keyS, keys.keyF, keys.keyD, keys.keyE);
    // A drag to the right moves the eye as F does, upward as E does.
    const float strafeStep = MOUSE_STRAFE_PER_PIXEL * control.scale;
    StrafeCameraBy(control, (float)keys.strafeX * strafeStep, -(float)keys.strafeY * strafeStep);
    keys.strafeX = keys.strafeY = 0;

    if (keys.keyR) {
        WaitForRelease(keys, keys.keyR);
        SwitchAutoRotate(control);
        timing.Reset();
    }

    TurnLight(control, keys.keyW, keys.keyQ);

    if (keys.keyH) {
        // Help takes three waits: for the opening H to be released, for H or ESC to be pressed,
        // and for that key to be released. Without the first, the H still held would close the
        // help at once; without the last, it would open the help again on the next pass.
        WaitForRelease(keys, keys.keyH);
        ShowHelpScreen();
        while (!keys.keyH && !keys.keyEsc && !StopRequested()) keys.PollOneEvent();
        while ((keys.keyH || keys.keyEsc) && !StopRequested()) keys.PollOneEvent();
        timing.frameCount = 1;
        timing.startTicks = SDL_GetTicks();
    }
}
