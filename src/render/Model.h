// The model on screen: started from its file (read, prepared, its hierarchy from the cache or
// built, uploaded), released, and replaced at run time (the next file, a reload) without losing
// the current one when the new one fails.
#pragma once

#include <optional>
#include <string>

#include "ModelUpAxis.h"
#include "Render.h"

struct StartedModel {
    float scale = 1.2f;   // S, from LoadObject
    float radius = 0.f;   // the farthest vertex from the origin, for the fitted view
    std::string cachePath;  // the hierarchy cache this start read or wrote
};

// LoadObject and PrepareBVH; a model without triangles is one warning ("No triangles to draw
// in <path>") and still starts (its frame is black). Failures end the process as LoadObject's do.
StartedModel StartModel(const char* path, std::optional<UpAxis> up);

// The only release of a model: waits for its cache writer, then frees the device arrays, what the
// runtime derived from them, the hierarchy and the scene, in this order. The render target (the
// window's pixel buffer) stays.
void ReleaseModel(DeviceScene& scene);

// Starts the model at path in place of the uploaded one in scene, and uploads it. When it fails
// (a missing or malformed file) the current model stays as it was, uploaded, and the message is
// returned in *error; the process goes on.
bool ReplaceModel(const char* path, std::optional<UpAxis> up, DeviceScene& scene, StartedModel& model, std::string* error);
