// Trivista: command line, start-up, frame loop, benchmark mode, speed report, shutdown.
#include <SDL/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include <vector>

#include "BVH.h"
#include "Camera.h"
#include "CommandLine.h"
#include "DeviceRuntime.h"
#include "FitView.h"
#include "Input.h"
#include "Model.h"
#include "ModelSession.h"
#include "ProcessStart.h"
#include "Render.h"
#include "RuntimeChoice.h"
#include "Screenshot.h"
#include "StopSignals.h"
#include "Toggles.h"
#include "Window.h"
#include "WindowResize.h"

namespace {
// The CPU runtime's OpenMP workers would otherwise spin for milliseconds after each frame's
// kernel, on every core, just when the GL rasterizer's threads draw and present the frame.
// GLUT gets the program name and its own options only: the rest was parsed already.
void InitGlutWithItsOptions(char* program, const CommandLine& settings) {
    std::vector<char*> arguments = {program};
    arguments.insert(arguments.end(), settings.glutArguments.begin(), settings.glutArguments.end());
    int count = (int)arguments.size();
    arguments.push_back(nullptr);
    InitGlutFont(&count, arguments.data());
}

// Renders until ESC (or a stop signal) or, in benchmark mode, until the requested number of
// frames is done. A window resize rebuilds the frame before the next one; PageDown / PageUp and
// a changed file under --watch replace the model between frames.
void RunFrameLoop(const CommandLine& settings, DeviceScene& scene, KeyboardState& keys,
                  CameraControl& control, Camera& camera, FrameTiming& timing,
                  ViewerState& viewer, ModelSession& session) {
    for (;;) {
        if (keys.keyEsc || StopRequested()) break;
        ++timing.frameCount;
        if (settings.benchmarkMode && timing.frameCount > settings.benchmarkFrames) break;
        if (keys.resizeWidth) {
            ResizeWindow(scene, ClampFrameSize((unsigned)keys.resizeWidth, (unsigned)keys.resizeHeight));
            keys.resizeWidth = keys.resizeHeight = 0;
        }
        if (!settings.benchmarkMode) {
            if (keys.keyPageDown || keys.keyPageUp) {
                const int step = keys.keyPageDown ? 1 : -1;
                keys.keyPageDown = keys.keyPageUp = 0;
                if (StepModel(session, step, scene, control, viewer)) timing.Reset();
            }
            if (settings.watch && ReloadChangedModel(session, scene)) timing.Reset();
            HandleKeyboard(keys, control, timing, &viewer);
        }
        StepCamera(control);
        camera.Update(control.eye, control.lookAt);
        UploadFrameInputs(scene, camera.eye, control.lightPos, camera.worldToCameraSpace);
        RenderFrame(scene);
        keys.PollOneEvent();
        control.angleStep =
            AdaptAngleStep(control.angleStep, timing.frameCount, SDL_GetTicks() - timing.startTicks);
    }
}
}  // namespace

int main(int argc, char** argv) {
    PreferSleepingOpenMPWorkers(argv);
    KeepLargeBlocksMapped();
    const CommandLine settings = ParseCommandLine(argc, argv);
    if (settings.hasFeatures) SetShadingToggles(settings.features);
    if (settings.points) g_pointsMode = 1;
    if (settings.noTextures) g_texturesOn = 0;
    ModelSession session;
    session.settings = &settings;
    session.model = StartModel(session.Path(), settings.GivenUp());
    const float scale = session.model.scale;

    const FrameSize frameSize = settings.frameSize;
    OpenWindow(frameSize, !settings.benchmarkMode);
    InitGlutWithItsOptions(argv[0], settings);  // after the window: freeglut ends the process without a display
    LoadExtensions();
    SetGLState(frameSize);
    unsigned pixelBuffer = 0, displayTexture = 0;
    CreatePixelBuffer(&pixelBuffer, frameSize);
    CreateDisplayTexture(&displayTexture, frameSize);
    ConfigureFirstFrameCapture(getenv("TRIVISTA_CAPTURE_FIRST_FRAME"));

    // After the GL context exists: the device that drives it renders.
    SetRenderTarget(ChooseDeviceRuntime(FrameTarget::GL_PIXEL_BUFFER, frameSize), pixelBuffer, displayTexture,
                    PresentFrame, frameSize);
    printf("Rendering device: %s\n", g_pRuntime->name);
    fflush(stdout);
    DeviceScene scene;
    UploadSceneFirstHalf(scene);

    CameraControl control;
    InitCameraControl(control, scale);
    KeyboardState keys;
    Camera camera(control.eye, control.lookAt);
    FrameTiming timing;
    timing.startTicks = SDL_GetTicks();
    keys.PollOneEvent();

    UploadSceneSecondHalf(scene);

    PlaceLight(control);
    ViewerState viewer;
    SetStartViews(session, frameSize, control, viewer);
    viewer.shownCamera = &camera;
    StartFileWatch(session.watch, session.Path(), SDL_GetTicks());
    UpdateWindowCaption();
    timing.startTicks = SDL_GetTicks();

    RunFrameLoop(settings, scene, keys, control, camera, timing, viewer, session);

    // The loop counted the frame that ended it, unless it ended before its first frame. The
    // elapsed time is read twice, once for the rate and once for the printed seconds, as the
    // report has always done; the two may differ by a millisecond.
    if (timing.frameCount > 0) --timing.frameCount;
    const unsigned t1 = SDL_GetTicks() - timing.startTicks;
    const unsigned t2 = SDL_GetTicks() - timing.startTicks;
    ShowSpeedReport(SpeedReportText(timing.frameCount, t1, t2));

    ReleaseModel(scene);
    ReleaseRenderTarget();
    DeleteDisplayTexture(&g_displayTexture);
    DeletePixelBuffer(&g_pixelBuffer);
    return 0;
}
