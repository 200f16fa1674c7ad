// Fuzzes a model's whole road to the screen: the first input byte picks the format (.ply, .tri,
// .ra2, .3ds, .stl, .obj, .gltf), the rest is the file; LoadObject reads and prepares it, the
// hierarchy is built and flattened (no cache), the scene is uploaded to the CPU runtime and one
// small frame is rendered, ray traced or in points mode. A fatal message (bad file, too deep a
// tree) is a fine outcome; a crash, a leak, a sanitizer report or a launch error is not.
#include <omp.h>

#include "BVH.h"
#include "Camera.h"
#include "CpuRuntime.h"
#include "FuzzLoader.h"
#include "HeadlessStart.h"
#include "LoaderFixtures.h"
#include "Model.h"
#include "Render.h"
#include "ShadingVariants.h"
#include "Toggles.h"

namespace {

constexpr int FORMATS = 7;
const char* const EXTENSIONS[FORMATS] = {"ply", "tri", "ra2", "3ds", "stl", "obj", "gltf"};
std::string g_paths[FORMATS];

std::string Seed(int format, const std::string& model) { return std::string(1, (char)format) + model; }

Seeds MakeSeeds() {
    std::string pile = "ply\nelement vertex 3\nelement face 40\nend_header\n0 0 0\n1 0 0\n0 1 0\n";
    for (int i = 0; i < 40; ++i) pile += "3 0 1 2 " + std::to_string(i * 6) + " 9 9\n";
    return {
        {"tetrahedron", Seed(0, fixtures::TetrahedronPly())},
        {"cloud", Seed(0, "ply\nelement vertex 3\nelement face 0\nend_header\n0 0 0\n1 0 0\n0 1 1\n")},
        {"pile", Seed(0, pile)},
        {"tri", Seed(1, fixtures::TetrahedronTri(0xDEADC0DE))},
        {"ra2", Seed(2, fixtures::TwoTrianglesRa2())},
        {"3ds", Seed(3, fixtures::Cube3ds())},
        {"stl", Seed(4, "solid t\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n"
                        "endloop\nendfacet\nendsolid t\n")},
        {"obj", Seed(5, "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 2 3\nf 1 3 4\n")},
    };
}

void RenderOneFrame(DeviceScene& scene, float scale, bool points, unsigned features) {
    g_pointsMode = points ? 1 : 0;
    SetShadingToggles(features);
    CameraControl control;
    UploadSceneWithStartView(scene, control, scale);
    const Camera camera(control.eye, control.lookAt);
    UploadFrameInputs(scene, camera.eye, control.lightPos, camera.worldToCameraSpace);
    RenderFrame(scene);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (const char* dir = getenv("TRIVISTA_FUZZ_SEEDS")) WriteSeedsAndExit(dir, MakeSeeds());
    SetFatalErrorHandler(fuzzloader::ThrowFatalError);
    if (!freopen("/dev/null", "w", stdout)) exit(1);
    omp_set_num_threads(2);  // small frames: more threads would only wait
    SetRenderTarget(&g_cpuRuntime, 0, 0, nullptr, FrameSize{80, 60});
    for (int f = 0; f < FORMATS; ++f)
        g_paths[f] = "/tmp/trivista-fuzz-frame-" + std::to_string(getpid()) + "." + EXTENSIONS[f];
    atexit([] {
        for (const std::string& path : g_paths) remove(path.c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string& path = g_paths[data[0] % FORMATS];
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) abort();
    if (size > 1 && fwrite(data + 1, 1, size - 1, f) != size - 1) abort();
    fclose(f);
    DeviceScene scene;
    try {
        const float scale = LoadObject(path.c_str());
        BuildFlatBVH();
        // The input's length picks points mode or one of the 32 shading variants.
        RenderOneFrame(scene, scale, size % 33 == 32, (unsigned)(size % 33) % 32);
    } catch (const fuzzloader::FatalErrorThrown&) {
    }
    ReleaseModel(scene);
    return 0;
}
