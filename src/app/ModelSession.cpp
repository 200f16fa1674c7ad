/*
 * Switches and reloads the model on screen. Stepping and reloading both go through Replace, which
 * changes the session's current index and restarts the file watch only on success. A step then
 * rebuilds the camera, light and start views, while a reload leaves them alone.
 */
#include "ModelSession.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "FitView.h"
#include "Screenshot.h"
#include "Warning.h"

void SetStartViews(const ModelSession& session, FrameSize frame, CameraControl& control, ViewerState& viewer) {
    const CommandLine& settings = *session.settings;
    // Control must still be untouched here: the fit, camera and light options below change it, and
    // startControl is taken after them.
    viewer.defaultControl = viewer.fittedControl = control;
    FitCameraControl(viewer.fittedControl, session.model.radius, frame);
    if (settings.fit) control = viewer.fittedControl;
    viewer.fitted = settings.fit;
    if (settings.hasCamera) StartCameraAt(control, settings.eye, settings.lookAt);
    if (settings.hasLight) StartLightAt(control, settings.light);
    viewer.startControl = control;
    viewer.screenshotStem = ScreenshotStem(session.Path());
    viewer.upName = settings.UpNameFor(session.Path());
}

namespace {

bool Replace(ModelSession& session, size_t index, DeviceScene& scene) {
    const char* path = session.settings->models[index];
    std::string error;
    if (!ReplaceModel(path, session.settings->GivenUp(), scene, session.model, &error)) {
        Warning("%s", error.c_str());
        Warning("Staying on %s", session.Path());
        return false;
    }
    session.current = session.position = index;
    StartFileWatch(session.watch, path, SDL_GetTicks());
    return true;
}

}  // namespace

bool StepModel(ModelSession& session, int step, DeviceScene& scene, CameraControl& control,
               ViewerState& viewer) {
    const size_t count = session.settings->models.size();
    if (count < 2) return false;
    // Adding count keeps the offset from going negative before the cast: with 3 models, position 0
    // and step -1, it is -1 + 3 = 2, which gives index 2.
    const size_t index = (session.position + (size_t)(step % (int)count + (int)count)) % count;
    // Set before loading, so if model 1 fails after model 0, the next step down tries 2 rather
    // than 1 again.
    session.position = index;
    printf("Model %zu of %zu: %s\n", index + 1, count, session.settings->models[index]);
    fflush(stdout);
    if (!Replace(session, index, scene)) return false;
    // The new model's scale sizes the controls, and both calls come before SetStartViews, which
    // saves control as the default view.
    InitCameraControl(control, session.model.scale);
    PlaceLight(control);
    SetStartViews(session, g_frameSize, control, viewer);
    return true;
}

bool ReloadChangedModel(ModelSession& session, DeviceScene& scene) {
    if (!FileChangeSettled(session.watch, session.Path(), SDL_GetTicks())) return false;
    printf("Reloading %s\n", session.Path());
    fflush(stdout);
    // Copied because a successful Replace puts the new model in session.model.
    const std::string replacedCache = session.model.cachePath;
    if (!Replace(session, session.current, scene)) return false;
    // Caches in a shared directory carry the model's size and time in their name: the replaced
    // version's would stay behind for good. Removed only once the new one is in place.
    const char* cacheDir = getenv("TRIVISTA_CACHE_DIR");
    struct stat st;
    // When both versions share one cache path, unlinking would delete the new model's cache, hence
    // the comparison.
    if (cacheDir && *cacheDir && !replacedCache.empty() && replacedCache != session.model.cachePath &&
        stat(session.model.cachePath.c_str(), &st) == 0)
        unlink(replacedCache.c_str());
    return true;
}
