// trivista-render: renders one frame of a model without a window and writes it as PNG.
// The model is loaded, cached and uploaded exactly as trivista does, and the frame comes from
// the same RenderFrame path, written into a host frame instead of a GL pixel buffer.
#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BVH.h"
#include "Camera.h"
#include "DeviceLayout.h"
#include "DeviceRuntime.h"
#include "FramePng.h"
#include "Fatal.h"
#include "FitView.h"
#include "HeadlessStart.h"
#include "Model.h"
#include "ProcessStart.h"
#include "ProgramOptions.h"
#include "Render.h"
#include "RuntimeChoice.h"
#include "ShadingVariants.h"
#include "ViewOptions.h"
#include "Toggles.h"

namespace {

// The output is opened before loading; a run that ends early (a model error) leaves no file.
const char* g_pendingOutput = nullptr;
// An atexit handler takes no arguments, so the path has to come from a global. A null pointer
// means there is nothing to remove.
void RemovePendingOutput() {
    if (g_pendingOutput) remove(g_pendingOutput);
}

}  // namespace

int main(int argc, char** argv) {
    PreferSleepingOpenMPWorkers(argv);
    KeepLargeBlocksMapped();
    const ProgramOptions options = ParseProgramOptions(Program::Render, argc, argv);
    const char* modelPath = options.models[0];
    g_pointsMode = options.points ? 1 : 0;
    g_texturesOn = options.noTextures ? 0 : 1;
    SetShadingToggles(options.hasFeatures ? options.features : ShadingVariant(true, true, true, true, false));

    // Checked first, so that an unwritable path is reported before a long load; an existing
    // file is not truncated until the frame is ready, and one this run created is removed again
    // when the run ends early (a model error).
    const bool existed = access(options.out, F_OK) == 0;
    FILE* probe = fopen(options.out, "ab");
    if (!probe) FatalError("trivista-render: cannot write '%s': %s\n", options.out, strerror(errno));
    fclose(probe);
    if (!existed) {
        g_pendingOutput = options.out;
        atexit(RemovePendingOutput);
    }

    const StartedModel model = StartModel(modelPath, options.GivenUp());

    SetRenderTarget(ChooseDeviceRuntime(FrameTarget::HOST_FRAME, options.frameSize), 0, 0, nullptr,
                    options.frameSize);
    printf("Rendering device: %s\n", g_pRuntime->name);
    fflush(stdout);

    DeviceScene scene;
    CameraControl control;
    UploadSceneWithStartView(scene, control, model.scale);
    if (options.fit) FitCameraControl(control, model.radius, options.frameSize);
    for (long step = 0; step < options.orbitSteps; ++step) StepCamera(control);
    // A given view is taken as it is, as trivista's first frame takes it.
    if (options.hasCamera) StartCameraAt(control, options.eye, options.lookAt);
    if (options.hasLight) StartLightAt(control, options.light);
    const Camera camera(control.eye, control.lookAt);

    const auto start = std::chrono::steady_clock::now();
    for (long frame = 0; frame < options.frames; ++frame) {
        UploadFrameInputs(scene, camera.eye, control.lightPos, camera.worldToCameraSpace);
        RenderFrame(scene);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (options.frames > 1)
        printf("Rendered %ld frames in %.3f seconds (%.2f fps)\n", options.frames, seconds,
               seconds > 0 ? options.frames / seconds : 0.0);

    std::vector<unsigned> frame(FramePixels(options.frameSize));
    ReadFrame(frame.data());
    FreeDeviceScene(scene);

    FILE* out = fopen(options.out, "wb");
    const bool written = out && WriteFramePng(out, frame.data(), options.frameSize);
    if (!out || fclose(out) != 0 || !written) FatalError("trivista-render: cannot write '%s'\n", options.out);
    g_pendingOutput = nullptr;
    return 0;
}
