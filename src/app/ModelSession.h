// The viewer's models: the list from the command line (PageDown / PageUp step through it), the
// start views of the model on screen, and --watch's reload of its file when it changes.
#pragma once

#include <SDL/SDL.h>

#include <cstddef>

#include "CommandLine.h"
#include "FileWatch.h"
#include "Input.h"
#include "Model.h"

struct ModelSession {
    const CommandLine* settings = nullptr;
    size_t current = 0;   // index into settings->models of the model on screen
    size_t position = 0;  // the one PageDown / PageUp last went to (it may have failed)
    StartedModel model;
    FileWatch watch;

    const char* Path() const { return settings->models[current]; }
};

// The views a model starts with: the default one (control as InitCameraControl and PlaceLight
// leave it), the fitted one, and the start view the options ask for (--fit, --camera, --light),
// which control becomes and Home goes back to.
void SetStartViews(const ModelSession& session, FrameSize frame, CameraControl& control, ViewerState& viewer);

// PageDown (step +1) / PageUp (step -1) from the last position, wrapping around the list: the
// model there replaces the one on screen and starts from its own start views; one that fails to
// load is reported and the current one stays (the next step goes on past it). True when the
// model changed.
bool StepModel(ModelSession& session, int step, DeviceScene& scene, CameraControl& control,
               ViewerState& viewer);

// --watch: once the model file has changed and settled, reloads it keeping the camera; a failed
// reload is reported and the current model stays. Under TRIVISTA_CACHE_DIR the cache of the
// replaced version is removed once the new one is written. True when the model was reloaded.
bool ReloadChangedModel(ModelSession& session, DeviceScene& scene);
