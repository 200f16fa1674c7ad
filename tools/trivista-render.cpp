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
#include "HeadlessStart.h"
#include "Loader.h"
#include "Render.h"
#include "RuntimeChoice.h"
#include "ShadingVariants.h"
#include "ViewOptions.h"
#include "Toggles.h"

namespace {

// Turns the command line into Options, checks that the output can be written, loads the model,
// places camera and light, renders the frame one or more times and saves the last result. The
// order in main matters: the toggles are set first, the scene upload fills in the camera control,
// and orbit steps, a given view and a given light are then applied on top. A file created by the
// early check is tracked in g_pendingOutput and removed at exit unless the PNG was written in
// full.
const char* const USAGE =
    "Usage: trivista-render MODEL --out FRAME.png [options]\n"
    "Renders one frame of MODEL (.ply .obj .stl .gltf .glb .tri .ra2 .3ds) without a window.\n"
    "  --out FILE          the PNG to write (required)\n"
    "  --size WxH          the frame's size, 8x8 to 7680x4320 (default 800x600)\n"
    "  --camera EX,EY,EZ,LX,LY,LZ  the eye and the point it looks at (as trivista's C key\n"
    "                      prints them; default: the orbit after --orbit-steps)\n"
    "  --light X,Y,Z       the light's position (default: the program's start-up light)\n"
    "  --up x|y|z|-x|-y|-z the model's axis that points up (default z)\n"
    "  --features SPRAX    five 0/1 digits: specular, normal interpolation, reflections,\n"
    "                      shadows, anti-aliasing (default 11110, the program's start-up)\n"
    "  --points            points mode: the vertices as white dots\n"
    "  --orbit-steps K     the camera after K orbit steps of 0.3 degrees (default 1, the\n"
    "                      program's first frame)\n"
    "  --frames N          render N frames and print frames per second (default 1)\n"
    "  --help              this text\n";

constexpr int STATUS_USAGE = 2;

// The output is opened before loading; a run that ends early (a model error) leaves no file.
const char* g_pendingOutput = nullptr;
// An atexit handler takes no arguments, so the path has to come from a global. A null pointer
// means there is nothing to remove.
void RemovePendingOutput() {
    if (g_pendingOutput) remove(g_pendingOutput);
}

struct Options {
    const char* model = nullptr;
    const char* out = nullptr;
    const char* features = "11110";
    // Must describe the same choice as the "11110" above, because ParseShadingVariant runs only
    // when --features is given.
    unsigned variant = ShadingVariant(true, true, true, true, false);
    bool points = false;
    long orbitSteps = 1;
    long frames = 1;
    FrameSize size = DEFAULT_FRAME_SIZE;
    bool hasCamera = false, hasLight = false;
    Vector3 eye, lookAt, light;
    UpAxis up = UpAxis::PLUS_Z;
};

// The format needs exactly one %s, filled by detail. As the function doesn't return, callers can
// go on as if their value were valid.
[[noreturn]] void UsageError(const char* format, const char* detail) {
    fprintf(stderr, "trivista-render: ");
    fprintf(stderr, format, detail);
    fprintf(stderr, "\n%s", USAGE);
    exit(STATUS_USAGE);
}

long ParseCount(const char* option, const char* text, long minimum) {
    char* end = nullptr;
    errno = 0;
    const long value = strtol(text, &end, 10);
    // errno catches a number outside long, end == text a text without digits, and *end trailing
    // characters such as "10x". The upper limit is 100 million.
    if (errno || end == text || *end || value < minimum || value > 100000000L)
        UsageError(minimum > 0 ? "%s needs a positive whole number" : "%s needs a whole number of 0 or more",
                   option);
    return value;
}

Options ParseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](const char* option) -> const char* {
            if (i + 1 >= argc) UsageError("%s needs a value", option);
            // Moves i past the value, so the loop doesn't read it as an option of its own. The
            // value may begin with a dash, which lets "--up -x" work.
            return argv[++i];
        };
        if (arg == "--help") {
            fputs(USAGE, stdout);
            exit(0);
        } else if (arg == "--out") {
            options.out = value("--out");
        } else if (arg == "--features") {
            options.features = value("--features");
            if (!ParseShadingVariant(options.features, options.variant))
                UsageError("--features needs five digits 0 or 1 (SPRAX), not '%s'", options.features);
        } else if (arg == "--size") {
            const char* text = value("--size");
            if (!ParseFrameSize(text, options.size))
                UsageError("--size needs WxH from 8x8 to 7680x4320, not '%s'", text);
        } else if (arg == "--camera") {
            const char* text = value("--camera");
            options.hasCamera = ParseCameraOption(text, options.eye, options.lookAt);
            if (!options.hasCamera)
                UsageError("--camera needs EX,EY,EZ,LX,LY,LZ with the look-at point beside the eye, not '%s'", text);
        } else if (arg == "--light") {
            const char* text = value("--light");
            options.hasLight = ParseLightOption(text, options.light);
            if (!options.hasLight) UsageError("--light needs three numbers X,Y,Z, not '%s'", text);
        } else if (arg == "--up") {
            const char* text = value("--up");
            if (!ParseUpAxis(text, options.up)) UsageError("--up needs x, y, z, -x, -y or -z, not '%s'", text);
        } else if (arg == "--points") {
            options.points = true;
        } else if (arg == "--orbit-steps") {
            options.orbitSteps = ParseCount("--orbit-steps", value("--orbit-steps"), 0);
        } else if (arg == "--frames") {
            options.frames = ParseCount("--frames", value("--frames"), 1);
        } else if (arg.size() > 1 && arg[0] == '-') {
            UsageError("unknown option '%s'", argv[i]);
        } else if (options.model) {
            UsageError("more than one model given ('%s')", argv[i]);
        } else {
            // A lone "-" also ends up here, since the option check above needs more than one
            // character.
            options.model = argv[i];
        }
    }
    if (!options.model) UsageError("%s", "no model given");
    if (!options.out) UsageError("%s", "no output file given (--out FRAME.png)");
    return options;
}

void ApplyFeatures(const Options& options) {
    // The choices reach the renderer through the global toggles and not as arguments.
    g_pointsMode = options.points ? 1 : 0;
    SetShadingToggles(options.variant);
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = ParseOptions(argc, argv);
    ApplyFeatures(options);

    // Checked first, so that an unwritable path is reported before a long load; an existing
    // file is not truncated until the frame is ready, and one this run created is removed again
    // when the run ends early (a model error).
    const bool existed = access(options.out, F_OK) == 0;
    // Append mode creates a missing file but leaves the content of an existing one alone. Whether
    // it existed has to be asked before this call, as afterwards it does.
    FILE* probe = fopen(options.out, "ab");
    if (!probe) {
        fprintf(stderr, "trivista-render: cannot write '%s': %s\n", options.out, strerror(errno));
        return STATUS_USAGE;
    }
    fclose(probe);
    if (!existed) {
        // Set only for a file that this run created, so an early end never removes one that was
        // there before.
        g_pendingOutput = options.out;
        atexit(RemovePendingOutput);
    }

    const float scale = LoadObject(options.model, options.up);
    // Comes after LoadObject, because it works on the model that was just loaded.
    PrepareBVH(options.model);

    SetRenderTarget(ChooseDeviceRuntime(), 0, 0, nullptr, options.size);
    printf("Rendering device: %s\n", g_pRuntime->name);
    // Output to a pipe or file is buffered, so without the flush this line could appear long after
    // the rendering began.
    fflush(stdout);

    DeviceScene scene;
    CameraControl control;
    UploadSceneWithStartView(scene, control, scale);
    // With the default of 1 this gives the program's first frame; 0 keeps the view that the upload
    // set up.
    for (long step = 0; step < options.orbitSteps; ++step) StepCamera(control);
    // A given view is taken as it is, as trivista's first frame takes it.
    if (options.hasCamera) StartCameraAt(control, options.eye, options.lookAt);
    // Applied after the orbit steps, so they can't move a light given by the user.
    if (options.hasLight) StartLightAt(control, options.light);
    const Camera camera(control.eye, control.lookAt);

    const auto start = std::chrono::steady_clock::now();
    // The camera and light stay the same, so with --frames N the same picture is rendered N times
    // and the last one is saved. The inputs are uploaded again for each frame and count toward the
    // measured time.
    for (long frame = 0; frame < options.frames; ++frame) {
        UploadFrameInputs(scene, camera.eye, control.lightPos, camera.worldToCameraSpace);
        RenderFrame(scene);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A time of 0 prints 0.00 fps instead of dividing by zero.
    if (options.frames > 1)
        printf("Rendered %ld frames in %.3f seconds (%.2f fps)\n", options.frames, seconds,
               seconds > 0 ? options.frames / seconds : 0.0);

    std::vector<unsigned> frame(FramePixels(options.size));
    // Read after the timing has ended and before the scene is freed.
    ReadFrame(frame.data());
    FreeDeviceScene(scene);

    // This is the point where an existing file is truncated, now that the finished frame is in
    // memory.
    FILE* out = fopen(options.out, "wb");
    const bool written = out && WriteFramePng(out, frame.data(), options.size);
    // The file is closed before the write result is looked at, so it is closed even after a failed
    // write. fclose also flushes, and an error there, such as a full disk, counts as a failure.
    if (!out || fclose(out) != 0 || !written) {
        fprintf(stderr, "trivista-render: cannot write '%s'\n", options.out);
        return STATUS_USAGE;
    }
    // Returning from main runs the atexit handler, so the path must be cleared here or a newly
    // created PNG would be deleted. On the failure path above it stays set, and an incomplete file
    // created by this run is removed.
    g_pendingOutput = nullptr;
    return 0;
}
