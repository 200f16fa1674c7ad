// The keyboard flags and the waits of one pass, fed through SDL's real event queue (dummy video
// driver, no display needed).
#include <gtest/gtest.h>

#include <SDL/SDL.h>

#include <cstdlib>
#include <cstring>

#include "Input.h"
#include "Toggles.h"
#include "Window.h"

namespace {
class KeyboardTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    }
    static void TearDownTestSuite() { SDL_Quit(); }

    void SetUp() override {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
        }
        InitCameraControl(control, 1.2f);
        timing.frameCount = 57;
        timing.startTicks = 0;
    }

    static void PushKey(SDLKey key, bool down) {
        SDL_Event event{};
        event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        event.key.keysym.sym = key;
        ASSERT_EQ(SDL_PushEvent(&event), 0);
    }

    static int QueuedEvents() {
        SDL_Event events[16];
        return SDL_PeepEvents(events, 16, SDL_PEEKEVENT, SDL_ALLEVENTS);
    }

    KeyboardState keys;
    CameraControl control;
    FrameTiming timing;
};
}  // namespace

TEST_F(KeyboardTest, StartsWithEveryFlagClear) {
    const int* flags = &keys.keyLeft;
    const int count = sizeof(KeyboardState) / sizeof(int);
    EXPECT_EQ(count, 21);
    for (int i = 0; i < count; ++i) EXPECT_EQ(flags[i], 0) << "flag " << i;
}

TEST_F(KeyboardTest, KeyDownSetsAndKeyUpClearsTheWatchedFlags) {
    const struct {
        SDLKey key;
        int KeyboardState::*flag;
    } watched[] = {{SDLK_LEFT, &KeyboardState::keyLeft}, {SDLK_RIGHT, &KeyboardState::keyRight},
                   {SDLK_UP, &KeyboardState::keyUp},     {SDLK_DOWN, &KeyboardState::keyDown},
                   {SDLK_a, &KeyboardState::keyA},       {SDLK_z, &KeyboardState::keyZ},
                   {SDLK_s, &KeyboardState::keyS},       {SDLK_f, &KeyboardState::keyF},
                   {SDLK_d, &KeyboardState::keyD},       {SDLK_e, &KeyboardState::keyE},
                   {SDLK_w, &KeyboardState::keyW},       {SDLK_q, &KeyboardState::keyQ},
                   {SDLK_r, &KeyboardState::keyR},       {SDLK_h, &KeyboardState::keyH},
                   {SDLK_ESCAPE, &KeyboardState::keyEsc}, {SDLK_F4, &KeyboardState::keyF4},
                   {SDLK_F5, &KeyboardState::keyF5},     {SDLK_F6, &KeyboardState::keyF6},
                   {SDLK_F7, &KeyboardState::keyF7},     {SDLK_F8, &KeyboardState::keyF8},
                   {SDLK_F9, &KeyboardState::keyF9}};
    for (const auto& w : watched) {
        PushKey(w.key, true);
        keys.PollOneEvent();
        EXPECT_EQ(keys.*w.flag, 1) << SDL_GetKeyName(w.key);
        PushKey(w.key, false);
        keys.PollOneEvent();
        EXPECT_EQ(keys.*w.flag, 0) << SDL_GetKeyName(w.key);
    }
}

TEST_F(KeyboardTest, TakesOneEventPerPollAndDropsEverythingElse) {
    SDL_Event quit{};
    quit.type = SDL_QUIT;  // the window's close button
    ASSERT_EQ(SDL_PushEvent(&quit), 0);
    PushKey(SDLK_x, true);  // not watched
    PushKey(SDLK_w, true);
    PushKey(SDLK_q, true);
    const KeyboardState before = keys;

    keys.PollOneEvent();  // the close request
    keys.PollOneEvent();  // X
    EXPECT_EQ(memcmp(&keys, &before, sizeof keys), 0);
    EXPECT_EQ(QueuedEvents(), 2);
    keys.PollOneEvent();
    EXPECT_EQ(keys.keyW, 1);
    EXPECT_EQ(keys.keyQ, 0);
    keys.PollOneEvent();
    EXPECT_EQ(keys.keyQ, 1);
    keys.PollOneEvent();  // empty queue: nothing happens
    EXPECT_EQ(keys.keyEsc, 0);
}

TEST_F(KeyboardTest, FunctionKeyWaitsForReleaseFlipsItsToggleAndRestartsTiming) {
    const struct {
        int KeyboardState::*flag;
        SDLKey key;
        int* toggle;
    } functionKeys[] = {{&KeyboardState::keyF4, SDLK_F4, &g_pointsMode},
                        {&KeyboardState::keyF5, SDLK_F5, &g_specular},
                        {&KeyboardState::keyF6, SDLK_F6, &g_phongInterpolation},
                        {&KeyboardState::keyF7, SDLK_F7, &g_reflections},
                        {&KeyboardState::keyF8, SDLK_F8, &g_shadows},
                        {&KeyboardState::keyF9, SDLK_F9, &g_antialias}};
    for (const auto& k : functionKeys) {
        const int before = *k.toggle;
        keys.*k.flag = 1;
        PushKey(SDLK_w, true);  // taken while waiting for the release
        PushKey(k.key, false);
        PushKey(SDLK_q, true);  // stays queued: the wait ends at the release
        timing.frameCount = 57;
        const Uint32 ticksBefore = SDL_GetTicks();
        HandleKeyboard(keys, control, timing);
        EXPECT_EQ(*k.toggle, 1 - before) << SDL_GetKeyName(k.key);
        EXPECT_EQ(keys.*k.flag, 0);
        EXPECT_EQ(timing.frameCount, 1);
        EXPECT_GE(timing.startTicks, ticksBefore);
        char* title = nullptr;
        SDL_WM_GetCaption(&title, nullptr);
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(CaptionText(), title);
        EXPECT_EQ(keys.keyW, 1);
        EXPECT_EQ(keys.keyQ, 0);
        EXPECT_EQ(QueuedEvents(), 1);
        keys.PollOneEvent();
        keys = KeyboardState();
        *k.toggle = before;
    }
}

TEST_F(KeyboardTest, RSwitchesToFreeFlightOnReleaseAndRestartsTiming) {
    StepCamera(control);
    keys.keyR = 1;
    PushKey(SDLK_r, false);
    HandleKeyboard(keys, control, timing);
    EXPECT_FALSE(control.autoRotate);
    EXPECT_EQ(timing.frameCount, 1);
    EXPECT_EQ(QueuedEvents(), 0);
}

TEST_F(KeyboardTest, HeldCameraKeysActWithoutWaiting) {
    StepCamera(control);
    keys.keyLeft = 1;
    keys.keyUp = 1;
    keys.keyW = 1;
    const float step = control.angleStep;
    const float lightAngle = control.lightAngle;
    HandleKeyboard(keys, control, timing);
    EXPECT_FLOAT_EQ(control.azimuth, -2.f * step);
    EXPECT_FLOAT_EQ(control.elevation, step);
    EXPECT_FLOAT_EQ(control.lightAngle, lightAngle + 4.f * step);
    EXPECT_EQ(timing.frameCount, 57);  // no timing reset
}
