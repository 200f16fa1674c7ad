/*
 * The triangle count is tested only after LoadObject has run, and the hierarchy is prepared last,
 * even without triangles.
 */
#include "ModelStart.h"

#include "BVH.h"
#include "FitView.h"
#include "Loader.h"
#include "Types.h"
#include "Warning.h"

StartedModel StartModel(const char* path, UpAxis up) {
    StartedModel model;
    model.scale = LoadObject(path, up);
    if (g_trianglesCount == 0) Warning("No triangles to draw in %s", path);
    model.radius = FarthestCornerDistance();
    PrepareBVH(path);
    return model;
}
