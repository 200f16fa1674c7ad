// Rendering speed on the CPU runtime: frames per second of RenderFrame at 800 x 600 for the
// default features (11110), all on (11111), primary rays only (00000) and points mode, on the
// demo scene and on a generated scene of 1,000,000 triangles; million primary rays per second
// of our traversal against Intel Embree 3's rtcIntersect1 on the same 480,000 rays (same eye,
// same directions, same threads, same run); and the parallel efficiency of all threads against
// one. The thread count is printed first.
//
// Usage: bench_render [DEMO.ply] [--frames N]   (default: generates the demo scene with
// ./make-demo-scene into the temporary directory)
#include <embree3/rtcore.h>
#include <fcntl.h>
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BVH.h"
#include "BenchCommon.h"
#include "Camera.h"
#include "DeviceLayout.h"
#include "Loader.h"
#include "LoaderInternal.h"
#include "CpuRuntime.h"
#include "Render.h"
#include "Toggles.h"
#include "CpuDeviceCode.h"

namespace {

// A floor of coplanar quads and tessellated spheres of several sizes: 1,000,000 triangles that
// fill the view of the starting camera.
void MakeMillionTriangleScene() {
    const int floorSide = 354;  // 2 * 354^2 = 250,632 triangles
    struct Ball {
        float x, y, z, r, red, green, blue;
    };
    const Ball balls[] = {{0.f, 0.f, 0.1f, 0.7f, 220, 60, 40},      {0.6f, 0.9f, -0.3f, 0.3f, 40, 200, 60},
                          {0.7f, -0.9f, -0.25f, 0.35f, 50, 80, 230}, {-0.8f, 0.5f, 0.f, 0.6f, 230, 200, 40},
                          {-0.6f, -0.8f, -0.2f, 0.4f, 200, 200, 200}, {1.0f, 0.1f, -0.4f, 0.2f, 230, 100, 200},
                          {0.2f, 0.6f, 0.5f, 0.25f, 100, 230, 230},  {-0.2f, -0.5f, 0.6f, 0.2f, 240, 140, 20}};
    const int ballCount = sizeof balls / sizeof balls[0];
    const int floorTriangles = 2 * floorSide * floorSide;
    const int perBall = (1000000 - floorTriangles) / ballCount;  // 2 n * n quads, 4 n^2 triangles
    const int n = (int)std::sqrt(perBall / 4.0);
    const uint64_t ballVertices = (uint64_t)(2 * n + 1) * (n + 1);
    const uint64_t vertexCount = (uint64_t)(floorSide + 1) * (floorSide + 1) + ballCount * ballVertices;
    AllocateScene(vertexCount, 1000000);
    unsigned v = 0, t = 0;
    // Triangles wound so that their normals face outwards (flip for the spheres' parametrisation).
    auto grid = [&](int nu, int nv, float red, float green, float blue, bool checker, bool flip,
                    auto at) {
        const unsigned base = v;
        for (int j = 0; j <= nv; ++j)
            for (int i = 0; i <= nu; ++i) {
                Vertex& vertex = g_pVertices[v++];
                vertex.position = at((double)i / nu, (double)j / nv);
                vertex.normal = Vector3();
                vertex.ambientFactor = 60.f;
            }
        for (int j = 0; j < nv; ++j)
            for (int i = 0; i < nu; ++i) {
                const unsigned a = base + j * (nu + 1) + i, b = a + 1, c = a + nu + 1, d = c + 1;
                const float k = checker && ((i / 24 + j / 24) & 1) ? 0.3f : 1.f;
                const unsigned first[3] = {a, flip ? d : b, flip ? b : d};
                const unsigned second[3] = {a, flip ? c : d, flip ? d : c};
                if (t < 1000000)
                    StoreTriangle(g_pTriangles[t++], first[0], first[1], first[2], red * k, green * k,
                                  blue * k, false);
                if (t < 1000000)
                    StoreTriangle(g_pTriangles[t++], second[0], second[1], second[2], red * k,
                                  green * k, blue * k, false);
            }
    };
    grid(floorSide, floorSide, 230, 230, 230, true, false, [](double u, double w) {
        return Vector3((float)(2.4 * u - 1.2), (float)(2.4 * w - 1.2), -0.7f);
    });
    for (const Ball& b : balls)
        grid(2 * n, n, b.red, b.green, b.blue, false, true, [&](double u, double w) {
            const double phi = 2 * M_PI * u, theta = M_PI * w;
            return Vector3((float)(b.x + b.r * std::sin(theta) * std::cos(phi)),
                           (float)(b.y + b.r * std::sin(theta) * std::sin(phi)),
                           (float)(b.z + b.r * std::cos(theta)));
        });
    // Top up to exactly 1,000,000 with a last strip of the floor's pattern (repeats are harmless).
    while (t < 1000000) {
        const Triangle& copy = g_pTriangles[t % (unsigned)floorTriangles];
        StoreTriangle(g_pTriangles[t++], copy.idx1, copy.idx2, copy.idx3, 230, 230, 230, false);
    }
    PrepareScene();
    ComputeVertexNormals();
    FreeCFBVH();
    BuildFlatBVH();
}

struct FrameSetup {
    DeviceScene scene;
    Camera camera{Vector3(1, 0, 0), Vector3(0, 0, 0)};
    Vector3 light;
};

void SetFeatures(const char* sprax, bool points) {
    g_pointsMode = points;
    g_specular = sprax[0] - '0';
    g_phongInterpolation = sprax[1] - '0';
    g_reflections = sprax[2] - '0';
    g_shadows = sprax[3] - '0';
    g_antialias = sprax[4] - '0';
}

// Best of three runs of `frames` frames, in frames per second (the machine may be shared).
double MeasureFps(FrameSetup& s, const char* sprax, bool points, int frames) {
    SetFeatures(sprax, points);
    UploadFrameInputs(s.scene, s.camera.eye, s.light, s.camera.worldToCameraSpace);
    RenderFrame(s.scene);  // warm-up
    double best = 0;
    for (int run = 0; run < 3; ++run) {
        const double t0 = Now();
        for (int f = 0; f < frames; ++f) {
            UploadFrameInputs(s.scene, s.camera.eye, s.light, s.camera.worldToCameraSpace);
            RenderFrame(s.scene);
        }
        best = std::max(best, frames / (Now() - t0));
    }
    return best;
}

// The 480,000 primary rays of the frame, in Morton order as the threads take them.
struct Rays {
    Vector3 origin;
    std::vector<Vector3> directions;
};

Rays PrimaryRays(const Camera& camera) {
    Rays rays;
    rays.origin = camera.eye;
    unsigned* morton = BuildMortonTable(DEFAULT_FRAME_SIZE);
    rays.directions.resize(FRAME_PIXELS);
    for (unsigned i = 0; i < FRAME_PIXELS; ++i)
        rays.directions[i] = trivista_cpu::PrimaryRay((float)(morton[i] & 0xFFFF),
                                                      (float)(morton[i] >> 16),
                                                      camera.worldToCameraSpace, DEFAULT_FRAME_SIZE);
    free(morton);
    return rays;
}

// Our traversal alone (nearest hit, as Raytrace calls it), blocks of 64 rays, dynamic schedule.
double TrivistaMrays(const Rays& rays, std::vector<int>& hits) {
    double best = 0;
    for (int run = 0; run < 3; ++run) {
        const double t0 = Now();
#pragma omp parallel for schedule(dynamic, 1)
        for (int block = 0; block < (int)FRAME_PIXELS / 64; ++block)
            for (unsigned i = block * 64u; i < block * 64u + 64; ++i) {
                int index;
                Vector3 point;
                float kAB, kBC, kCA;
                trivista_cpu::IntersectScene<false>(rays.origin, rays.directions[i], ~0u, index,
                                                    point, kAB, kBC, kCA);
                hits[i] = index;
            }
        best = std::max(best, FRAME_PIXELS / (Now() - t0) / 1e6);
    }
    return best;
}

double EmbreeMrays(const Rays& rays, std::vector<int>& hits) {
    RTCDevice device = rtcNewDevice(nullptr);
    RTCScene scene = rtcNewScene(device);
    RTCGeometry mesh = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    float* vertices = static_cast<float*>(rtcSetNewGeometryBuffer(
        mesh, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float), g_verticesCount));
    for (unsigned v = 0; v < g_verticesCount; ++v) {
        vertices[3 * v] = g_pVertices[v].position.x;
        vertices[3 * v + 1] = g_pVertices[v].position.y;
        vertices[3 * v + 2] = g_pVertices[v].position.z;
    }
    unsigned* indices = static_cast<unsigned*>(rtcSetNewGeometryBuffer(
        mesh, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned), g_trianglesCount));
    for (unsigned t = 0; t < g_trianglesCount; ++t) {
        indices[3 * t] = g_pTriangles[t].idx1;
        indices[3 * t + 1] = g_pTriangles[t].idx2;
        indices[3 * t + 2] = g_pTriangles[t].idx3;
    }
    rtcCommitGeometry(mesh);
    rtcAttachGeometry(scene, mesh);
    rtcReleaseGeometry(mesh);
    rtcCommitScene(scene);
    double best = 0;
    for (int run = 0; run < 3; ++run) {
        const double t0 = Now();
#pragma omp parallel for schedule(dynamic, 1)
        for (int block = 0; block < (int)FRAME_PIXELS / 64; ++block) {
            RTCIntersectContext context;
            rtcInitIntersectContext(&context);
            for (unsigned i = block * 64u; i < block * 64u + 64; ++i) {
                RTCRayHit rh;
                rh.ray.org_x = rays.origin.x;
                rh.ray.org_y = rays.origin.y;
                rh.ray.org_z = rays.origin.z;
                rh.ray.dir_x = rays.directions[i].x;
                rh.ray.dir_y = rays.directions[i].y;
                rh.ray.dir_z = rays.directions[i].z;
                rh.ray.tnear = 0.00001f;
                rh.ray.tfar = INFINITY;
                rh.ray.mask = 0xFFFFFFFFu;
                rh.ray.flags = 0;
                rh.ray.time = 0;
                rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
                rh.hit.primID = RTC_INVALID_GEOMETRY_ID;
                rtcIntersect1(scene, &context, &rh);
                hits[i] = rh.hit.geomID == RTC_INVALID_GEOMETRY_ID ? -1 : (int)rh.hit.primID;
            }
        }
        best = std::max(best, FRAME_PIXELS / (Now() - t0) / 1e6);
    }
    rtcReleaseScene(scene);
    rtcReleaseDevice(device);
    return best;
}

void BenchScene(const char* name, float scale, int frames, bool efficiency) {
    FrameSetup s;
    {
        QuietStdout quiet;
        SetRenderTarget(&g_cpuRuntime, 0, 0, nullptr);
        UploadSceneFirstHalf(s.scene);
        UploadSceneSecondHalf(s.scene);
    }
    CameraControl control;
    InitCameraControl(control, scale);
    PlaceLight(control);
    StepCamera(control);  // the program's first frame
    s.camera.Update(control.eye, control.lookAt);
    s.light = control.lightPos;

    const double fpsDefault = MeasureFps(s, "11110", false, frames);
    const double fpsAll = MeasureFps(s, "11111", false, frames);
    const double fpsPrimary = MeasureFps(s, "00000", false, frames);
    const double fpsPoints = MeasureFps(s, "00000", true, frames);
    printf("%-28s %9u %12.1f %12.1f %12.1f %12.1f\n", name, g_trianglesCount, fpsDefault, fpsAll,
           fpsPrimary, fpsPoints);

    const Rays rays = PrimaryRays(s.camera);
    std::vector<int> ours(FRAME_PIXELS), theirs(FRAME_PIXELS);
    const double trivista = TrivistaMrays(rays, ours);
    const double embree = EmbreeMrays(rays, theirs);
    const int threads = omp_get_max_threads();
    omp_set_num_threads(1);
    const double trivistaOne = TrivistaMrays(rays, ours);
    const double embreeOne = EmbreeMrays(rays, theirs);
    omp_set_num_threads(threads);
    size_t agree = 0, hitCount = 0;
    for (unsigned i = 0; i < FRAME_PIXELS; ++i) {
        agree += ours[i] == theirs[i];
        hitCount += ours[i] >= 0;
    }
    printf("  primary rays, %u of 480000 hit: trivista traversal %.1f Mrays/s, whole 00000 frame "
           "%.1f Mrays/s; Embree 3 rtcIntersect1 %.1f Mrays/s; ratio %.2f (same triangle hit for "
           "%.2f %% of the rays)\n",
           (unsigned)hitCount, trivista, fpsPrimary * FRAME_PIXELS / 1e6, embree, trivista / embree,
           100.0 * agree / FRAME_PIXELS);
    printf("  primary rays on 1 thread: trivista traversal %.1f Mrays/s, Embree 3 rtcIntersect1 %.1f "
           "Mrays/s; ratio %.2f\n",
           trivistaOne, embreeOne, trivistaOne / embreeOne);

    if (efficiency) {
        omp_set_num_threads(1);
        const double one = MeasureFps(s, "11110", false, std::max(1, frames / 8));
        omp_set_num_threads(threads);
        const double all = MeasureFps(s, "11110", false, frames);
        printf("  parallel efficiency, default features: 1 thread %.2f fps, %d threads %.2f fps: "
               "speed-up %.1f, efficiency %.0f %%\n",
               one, threads, all, all / one, 100.0 * all / one / threads);
    }
    {
        QuietStdout quiet;
        FreeDeviceScene(s.scene);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string demo;
    int frames = 40;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--frames") && i + 1 < argc)
            frames = std::max(1, atoi(argv[++i]));
        else
            demo = argv[i];
    }
    if (demo.empty()) {
        const char* tmp = getenv("TMPDIR");
        demo = std::string(tmp ? tmp : "/tmp") + "/trivista-bench-demo.ply";
        const std::string command = "./make-demo-scene '" + demo + "' > /dev/null";
        if (system(command.c_str()) != 0) {
            fprintf(stderr, "bench_render: cannot generate the demo scene (run from the build "
                            "directory, or pass a model)\n");
            return 1;
        }
    }
    const char* waitPolicy = getenv("OMP_WAIT_POLICY");
    printf("Trivista rendering benchmark, CPU runtime: 800 x 600, %d threads (OpenMP, wait policy "
           "%s), %d cores; best of 3 runs\n",
           omp_get_max_threads(), waitPolicy ? waitPolicy : "default", omp_get_num_procs());
    printf("%-28s %9s %12s %12s %12s %12s\n", "frames per second", "triangles", "11110 default",
           "11111 all", "00000 primary", "points");

    float scale;
    {
        QuietStdout quiet;
        scale = LoadObject(demo.c_str());
        FreeCFBVH();
        PrepareBVH(demo.c_str());
    }
    BenchScene("demo scene", scale, frames, true);

    {
        QuietStdout quiet;
        MakeMillionTriangleScene();
    }
    BenchScene("generated 1M triangles", 1.2f, std::max(1, frames / 4), true);
    return 0;
}
