// The keyboard flags and the waits of one pass, fed through SDL's real event queue (dummy video
// driver, no display needed).
#include <gtest/gtest.h>

#include <SDL/SDL.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

#include "FitView.h"
#include "Input.h"
#include "StopSignals.h"
#include "ViewOptions.h"
#include "Toggles.h"
#include "Window.h"

namespace {
// Every test gets a new fixture object, so keys, control and timing start fresh, while SDL itself
// is started once for the whole suite. Tests push synthetic events and let PollOneEvent or
// HandleKeyboard take them. SDL's queue and the g_ toggles outlive a test: SetUp drains the first,
// and a test that changes the second puts them back.
class KeyboardTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // Must precede SDL_Init, which reads the variable to choose its driver; the 1 replaces a
        // value already set in the environment.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    }
    static void TearDownTestSuite() { SDL_Quit(); }

    void SetUp() override {
        // The queue belongs to the process, so events left by an earlier test or by SDL's start
        // would shift the polls and the QueuedEvents counts.
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
        }
        InitCameraControl(control, 1.2f);
        // An arbitrary count other than 1: a timing restart sets 1, so 57 still being there proves
        // that no restart happened.
        timing.frameCount = 57;
        timing.startTicks = 0;
    }

    // ASSERT_EQ returns from this helper only; after a failed push the calling test is marked
    // failed but goes on.
    static void PushKey(SDLKey key, bool down) {
        SDL_Event event{};
        event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        event.key.keysym.sym = key;
        ASSERT_EQ(SDL_PushEvent(&event), 0);
    }

    // Peeking leaves the events in place. The count stops at 16, the size of the buffer, so a test
    // that needs an exact number must queue fewer than that.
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
    // Reads the record as an array of ints from keyLeft on, which holds only while keyLeft is the
    // first member and no member has another type.
    const int* flags = &keys.keyLeft;
    const int count = sizeof(KeyboardState) / sizeof(int);  // every member is an int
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
        // One push is matched by one poll, so each flag is checked right after its own event and
        // the queue is empty again for the next row.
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
    // Copied before any poll. Comparing the whole record later shows that the two ignored events
    // touched no member at all, which checks on single flags could not.
    const KeyboardState before = keys;

    keys.PollOneEvent();  // the close request
    keys.PollOneEvent();  // X
    EXPECT_EQ(memcmp(&keys, &before, sizeof keys), 0);
    // Four events were pushed and two taken, so W and Q must still wait: an ignored event uses up
    // its poll instead of being skipped over.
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
        // Set directly, as if the key press had already been polled; only the release has to come
        // through the queue.
        keys.*k.flag = 1;
        PushKey(SDLK_w, true);  // taken while waiting for the release
        PushKey(k.key, false);
        PushKey(SDLK_q, true);  // stays queued: the wait ends at the release
        // The previous row's restart left 1 here, which would make the check below pass without a
        // new restart.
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
        // The caption handed to SDL must agree with what CaptionText gives after the flip, so the
        // title has to be renewed within the same call.
        EXPECT_EQ(CaptionText(), title);
        EXPECT_EQ(keys.keyW, 1);
        EXPECT_EQ(keys.keyQ, 0);
        EXPECT_EQ(QueuedEvents(), 1);
        // Takes the leftover Q so that the next row starts with an empty queue; the assignment
        // below then clears the W and Q flags.
        keys.PollOneEvent();
        keys = KeyboardState();
        *k.toggle = before;
    }
}

TEST_F(KeyboardTest, RSwitchesToFreeFlightOnReleaseAndRestartsTiming) {
    StepCamera(control);
    keys.keyR = 1;
    // The release has to be queued before the call: HandleKeyboard waits on this same thread, so
    // nothing could push it later.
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
    // The light is checked against its angle before the call, but azimuth and elevation as totals,
    // which include whatever the StepCamera call above left in them.
    const float step = control.angleStep;
    const float lightAngle = control.lightAngle;
    // No release is queued, so a handler that waited for one here would never return.
    HandleKeyboard(keys, control, timing);
    EXPECT_FLOAT_EQ(control.azimuth, -2.f * step);
    EXPECT_FLOAT_EQ(control.elevation, step);
    EXPECT_FLOAT_EQ(control.lightAngle, lightAngle + 4.f * step);
    EXPECT_EQ(timing.frameCount, 57);  // no timing reset
}

namespace {
// Field by field, bit for bit (the record has padding, which memcmp would compare too).
bool SameControl(const CameraControl& a, const CameraControl& b) {
    // Comparing bytes is stricter than ==: 0 and -0 count as different, and a NaN equals its own
    // copy.
    const auto same = [](const auto& x, const auto& y) { return memcmp(&x, &y, sizeof x) == 0; };
    // A field added to CameraControl has to be added here too, or the tests will miss differences
    // in it.
    return same(a.scale, b.scale) && same(a.azimuth, b.azimuth) && same(a.elevation, b.elevation) &&
           same(a.angleStep, b.angleStep) && same(a.lightAngle, b.lightAngle) &&
           a.autoRotate == b.autoRotate && a.viewHeld == b.viewHeld && same(a.eye, b.eye) &&
           same(a.lookAt, b.lookAt) && same(a.lightPos, b.lightPos);
}

// Serves the wheel as well, since SDL 1.2 reports each wheel click as a button press and release.
void PushButton(Uint8 button, bool down) {
    SDL_Event event{};
    event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    event.button.button = button;
    event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    ASSERT_EQ(SDL_PushEvent(&event), 0);
}

// Fills only the relative movement; the absolute position stays 0. Positive dy is downwards, as on
// the screen.
void PushMotion(int dx, int dy) {
    SDL_Event event{};
    event.type = SDL_MOUSEMOTION;
    event.motion.xrel = (Sint16)dx;
    event.motion.yrel = (Sint16)dy;
    ASSERT_EQ(SDL_PushEvent(&event), 0);
}
}  // namespace

// A left drag adds up as a turn, a middle drag or a Shift + left drag as a strafe, the wheel as
// clicks; motion without a button counts for nothing. The motion events right behind the first
// are taken in the same poll, but never those behind another event.
TEST_F(KeyboardTest, MouseDragsAndWheelClicksAddUp) {
    PushButton(SDL_BUTTON_LEFT, true);
    PushMotion(-10, 4);
    PushMotion(-10, 4);
    PushMotion(-10, 4);
    PushButton(SDL_BUTTON_LEFT, false);
    PushMotion(50, 50);
    keys.PollOneEvent();
    EXPECT_EQ(keys.mouseLeft, 1);
    keys.PollOneEvent();  // three motions at once
    EXPECT_EQ(keys.turnX, -30);
    EXPECT_EQ(keys.turnY, 12);
    // Of the six events the press and three motions are gone. The release ends the gathering, so
    // it and the stray motion behind it remain.
    EXPECT_EQ(QueuedEvents(), 2);
    keys.PollOneEvent();
    keys.PollOneEvent();
    EXPECT_EQ(keys.mouseLeft, 0);
    // Had the motion after the release counted, this would be -30 + 50 = 20.
    EXPECT_EQ(keys.turnX, -30);  // no button held
    EXPECT_EQ(keys.strafeX, 0);

    const struct {
        Uint8 button;
        bool shift;
    } strafes[] = {{SDL_BUTTON_MIDDLE, false}, {SDL_BUTTON_LEFT, true}};
    for (const auto& s : strafes) {
        // Clears the turn of -30 from the first part, and later the strafe of the previous row,
        // since the counters add up.
        keys = KeyboardState();
        if (s.shift) PushKey(SDLK_LSHIFT, true);
        PushButton(s.button, true);
        PushMotion(7, -3);
        // The button goes up before Shift, so the motion and the button's release both happen with
        // Shift still down.
        PushButton(s.button, false);
        if (s.shift) PushKey(SDLK_LSHIFT, false);
        while (QueuedEvents()) keys.PollOneEvent();
        EXPECT_EQ(keys.strafeX, 7);
        EXPECT_EQ(keys.strafeY, -3);
        EXPECT_EQ(keys.turnX, 0);
    }

    keys = KeyboardState();
    for (Uint8 button : {SDL_BUTTON_WHEELUP, SDL_BUTTON_WHEELUP, SDL_BUTTON_WHEELDOWN}) {
        PushButton(button, true);
        PushButton(button, false);
    }
    while (QueuedEvents()) keys.PollOneEvent();
    // Four events came from the two clicks towards and two from the one away; only presses may
    // count, or these would be 4 and 2.
    EXPECT_EQ(keys.wheelToward, 2);
    EXPECT_EQ(keys.wheelAway, 1);

    SDL_Event resize{};
    resize.type = SDL_VIDEORESIZE;
    resize.resize.w = 640;
    resize.resize.h = 480;
    ASSERT_EQ(SDL_PushEvent(&resize), 0);
    keys.PollOneEvent();
    EXPECT_EQ(keys.resizeWidth, 640);
    EXPECT_EQ(keys.resizeHeight, 480);
}

// The mouse goes through the keys' own code: a drag of n pixels is n quarter degrees of the
// arrows, a wheel click one frame of A or Z, a strafe drag moves along the axes S/F and E/D use.
TEST_F(KeyboardTest, MouseActsAsTheCorrespondingKeys) {
    for (const bool orbit : {true, false}) {
        SCOPED_TRACE(orbit ? "orbit" : "free flight");
        CameraControl start;
        InitCameraControl(start, 1.2f);
        start.autoRotate = orbit;
        StepCamera(start);
        // Makes one frame of an arrow key equal to the 12-pixel drags below: 12 quarter degrees,
        // or 3 degrees.
        start.angleStep = 12.f * MOUSE_TURN_PER_PIXEL;
        const struct {
            const char* name;
            void (*byKey)(KeyboardState&);
            void (*byMouse)(KeyboardState&);
        } pairs[] = {
            {"left", [](KeyboardState& k) { k.keyLeft = 1; }, [](KeyboardState& k) { k.turnX = -12; }},
            {"right", [](KeyboardState& k) { k.keyRight = 1; }, [](KeyboardState& k) { k.turnX = 12; }},
            {"up", [](KeyboardState& k) { k.keyUp = 1; }, [](KeyboardState& k) { k.turnY = -12; }},
            {"down", [](KeyboardState& k) { k.keyDown = 1; }, [](KeyboardState& k) { k.turnY = 12; }},
            {"A", [](KeyboardState& k) { k.keyA = 1; }, [](KeyboardState& k) { k.wheelToward = 1; }},
            {"Z", [](KeyboardState& k) { k.keyZ = 1; }, [](KeyboardState& k) { k.wheelAway = 1; }},
        };
        for (const auto& p : pairs) {
            // Both copies come from the same start, so movements do not build up from row to row.
            CameraControl byKey = start, byMouse = start;
            KeyboardState keyKeys, mouseKeys;
            p.byKey(keyKeys);
            p.byMouse(mouseKeys);
            HandleKeyboard(keyKeys, byKey, timing);
            HandleKeyboard(mouseKeys, byMouse, timing);
            EXPECT_TRUE(SameControl(byKey, byMouse)) << p.name;
            // Without this the comparison above would also pass if neither the key nor the mouse
            // did anything.
            EXPECT_FALSE(SameControl(byKey, start)) << p.name;
            EXPECT_EQ(byMouse.autoRotate, orbit) << p.name;
            // The OR is 0 only when all four counters are. The handler must use them up, or one
            // drag would be applied again on the next frame.
            EXPECT_EQ(mouseKeys.turnX | mouseKeys.turnY | mouseKeys.wheelToward | mouseKeys.wheelAway, 0);
        }
        // Ten pixels of strafe drag to the right and up: as F and E, 0.05 S each.
        CameraControl byKey = start, byMouse = start;
        KeyboardState keyKeys, mouseKeys;
        keyKeys.keyF = keyKeys.keyE = 1;
        mouseKeys.strafeX = 10;
        mouseKeys.strafeY = -10;
        HandleKeyboard(keyKeys, byKey, timing);
        HandleKeyboard(mouseKeys, byMouse, timing);
        // A tolerance instead of SameControl, because the two paths may round differently.
        EXPECT_NEAR((byMouse.eye - byKey.eye).length(), 0.f, 1e-6f);
        // With S = 1.2 each axis moves 0.06, together about 0.085, so 0.08 is passed only when
        // both axes moved.
        EXPECT_GT((byMouse.eye - start.eye).length(), 0.08f);
    }
}

TEST_F(KeyboardTest, HomeGoesBackToTheStartAndCPrintsTheShownView) {
    ViewerState viewer;
    StartCameraAt(control, Vector3(3.f, -1.f, 0.5f), Vector3(0.f, 0.25f, 0.f));
    viewer.startControl = control;
    // Differs from the control's own view on purpose, so the text printed by C shows which of the
    // two it was taken from.
    const Camera shown(Vector3(1.5f, 2.f, -0.125f), Vector3(0.f, 0.f, 0.f));
    viewer.shownCamera = &shown;

    keys.keyA = keys.keyLeft = keys.keyW = 1;
    HandleKeyboard(keys, control, timing, &viewer);
    StepCamera(control);
    // Home proves something only if the camera has really left the start, hence an ASSERT.
    ASSERT_FALSE(SameControl(control, viewer.startControl));
    keys = KeyboardState();
    keys.keyHome = 1;
    HandleKeyboard(keys, control, timing, &viewer);
    EXPECT_TRUE(SameControl(control, viewer.startControl));
    EXPECT_EQ(keys.keyHome, 0);  // once per press
    EXPECT_EQ(timing.frameCount, 1);
    // The held view survives the next frames: the first frame is the given camera exactly.
    StepCamera(control);
    EXPECT_EQ(control.lookAt.y, 0.25f);

    // C prints the whole view: size, the up axis when given, the toggles.
    keys.keyC = 1;
    testing::internal::CaptureStdout();
    HandleKeyboard(keys, control, timing, &viewer);
    // The digits come from the global toggles, so this text relies on earlier tests having
    // restored them.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "--size 800x600 --camera 1.5,2,-0.125,0,0,0 --light 4.8,4.8,4.8 --features 11110\n");
    EXPECT_EQ(keys.keyC, 0);
    viewer.upName = "-y";
    // Clearing g_specular changes the first digit and setting g_antialias the last, so 11110
    // becomes 01111; g_pointsMode adds --points.
    g_specular = 0;
    g_antialias = 1;
    g_pointsMode = 1;
    keys.keyC = 1;
    testing::internal::CaptureStdout();
    HandleKeyboard(keys, control, timing, &viewer);
    // Back to the values the first print showed, since later tests in the process share these
    // globals.
    g_specular = 1;
    g_antialias = g_pointsMode = 0;
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "--size 800x600 --up -y --camera 1.5,2,-0.125,0,0,0 --light 4.8,4.8,4.8 --features 01111 --points\n");
}

// Enter switches between the default and the fitted view, and says which.
TEST_F(KeyboardTest, EnterSwitchesBetweenTheDefaultAndTheFittedView) {
    ViewerState viewer;
    viewer.defaultControl = control;
    viewer.fittedControl = control;
    FitCameraControl(viewer.fittedControl, 1.2f, DEFAULT_FRAME_SIZE);
    const Camera shown(control.eye, control.lookAt);
    viewer.shownCamera = &shown;
    // The control starts as the default view, so the first press must give the fitted one; the
    // third shows that the switch keeps alternating.
    for (bool fitted : {true, false, true}) {
        keys.keyEnter = 1;
        testing::internal::CaptureStdout();
        HandleKeyboard(keys, control, timing, &viewer);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), fitted ? "Fitted view\n" : "Default view\n");
        EXPECT_TRUE(SameControl(control, fitted ? viewer.fittedControl : viewer.defaultControl));
        EXPECT_EQ(keys.keyEnter, 0);
    }
}

// Ctrl-C ends a wait for a key's release (it would otherwise spin until the release comes).
TEST_F(KeyboardTest, StopSignalEndsTheWaits) {
    // The statement runs in a child process, so the signal handler and the recorded stop do not
    // reach the other tests. raise returns only after the handler has run, so the stop is already
    // requested when the wait begins. Exit code 3 would mean that the wait ended without a
    // recorded stop.
    EXPECT_EXIT(
        {
            InstallStopSignals();
            raise(SIGINT);
            keys.keyF5 = 1;  // never released
            HandleKeyboard(keys, control, timing);
            exit(StopRequested() ? 0 : 3);
        },
        testing::ExitedWithCode(0), "");
}
