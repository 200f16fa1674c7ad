#include "Model.h"

#include "BVH.h"
#include "Fatal.h"
#include "FitView.h"
#include "Loader.h"
#include "Types.h"
#include "Warning.h"

StartedModel StartModel(const char* path, std::optional<UpAxis> up) {
    StartedModel model;
    model.scale = LoadObject(path, up);
    if (g_trianglesCount == 0) Warning("No triangles to draw in %s", path);
    model.radius = FarthestVertexDistance();
    PrepareBVH(path);
    model.cachePath = BVHCachePath(path);
    return model;
}

namespace {
// The host side of a model: a build tree (left only by a build that ended with a fatal message),
// the flat hierarchy, the scene.
void ReleaseHostModel() {
    FreeBVHTree(g_pBVHRoot);
    g_pBVHRoot = nullptr;
    FreeCFBVH();
    ReleaseScene();
}
}  // namespace

void ReleaseModel(DeviceScene& scene) {
    FinishBVHCacheWrite();
    FreeDeviceScene(scene);
    CheckCudaCall(g_pRuntime->ReleaseTraversal());
    ReleaseHostModel();
}

namespace {

// A model's failure unwinds to ReplaceModel instead of ending the process; worker threads of
// the loader hand theirs to the thread that started them.
struct ModelFailure {
    std::string message;
};
[[noreturn]] void ThrowModelFailure(const char* message) { throw ModelFailure{message}; }

// The host arrays of one model, off the globals.
struct HostModel {
    SceneArrays scene;
    FlatBVHArrays bvh;
};
HostModel TakeHostModel() { return {TakeSceneArrays(), TakeFlatBVH()}; }
void PutHostModel(const HostModel& model) {
    PutSceneArrays(model.scene);
    PutFlatBVH(model.bvh);
}

}  // namespace

bool ReplaceModel(const char* path, std::optional<UpAxis> up, DeviceScene& scene, StartedModel& model, std::string* error) {
    // The current model leaves the globals (its device arrays stay uploaded) while the new one
    // is read into them.
    const HostModel current = TakeHostModel();
    StartedModel started;
    SetFatalErrorHandler(ThrowModelFailure);
    try {
        started = StartModel(path, up);
        FinishBVHCacheWrite();
    } catch (const ModelFailure& failure) {
        SetFatalErrorHandler(nullptr);
        ReleaseHostModel();  // what the failed start had read and built
        PutHostModel(current);
        if (error) *error = failure.message;
        return false;
    }
    SetFatalErrorHandler(nullptr);
    const HostModel next = TakeHostModel();
    PutHostModel(current);
    ReleaseModel(scene);
    PutHostModel(next);
    UploadSceneFirstHalf(scene);
    UploadSceneSecondHalf(scene);
    model = started;
    return true;
}
