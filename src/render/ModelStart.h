// A model from its file to the hierarchy: read, prepare, the hierarchy read from its cache or
// built, as both programs start one.
#pragma once

#include "ModelUpAxis.h"

struct StartedModel {
    float scale;   // S, from LoadObject
    float radius;  // the farthest triangle corner from the origin, for the fitted view
};

// LoadObject and PrepareBVH; a model without triangles is one warning ("No triangles to draw
// in <path>") and still starts (its frame is black). Failures end the process as LoadObject's do.
StartedModel StartModel(const char* path, UpAxis up);
