// Rendering speed on the CPU runtime, our engines side by side with Intel Embree 3 in one run:
// - frames per second of RenderFrame at 800 x 600 for the default features (11110), all on
//   (11111), primary rays only (00000) and points mode, on the packet engine and on the
//   nearest-first engine it replaces;
// - million rays per second on the same rays and threads: the 480,000 primary rays against
//   rtcIntersect1 and rtcIntersect16 (4 x 4 pixels per call), the shadow rays of a default
//   frame against rtcOccluded1, on all threads and on one;
// - the CPU time per ray on all threads against one thread (the work lost to running in
//   parallel; a preempted thread does not count, so it is steadier than the wall-clock
//   speed-up on a shared machine), ours and Embree's;
// - the parallel efficiency of default frames, and the size of the derived layouts.
// Every figure is the median of alternating runs; the thread count, the OpenMP wait policy and
// the load average are printed too (the machine may be shared).
//
// Scenes: the demo scene, a generated 1M-triangle scene, and (given the 3,674-triangle bunny
// with --bunny) the bunny after 4 and 5 rounds of midpoint subdivision, 940,544 and 3,762,176
// triangles, big scans as users load them.
//
// A textured model's frames against the same frames with textures off: BoxTextured.glb of the
// assimp test models where installed, and (with --bunny) the 940k bunny with spherical texture
// coordinates and a 1024 x 1024 checker.
//
// Usage: bench_render [DEMO.ply] [--frames N] [--bunny BUNNY.ply]
//                     [--only demo,1m,940k,3.76m,textured,940k-textured]
// (default: generates the demo scene with ./make-demo-scene into the temporary directory)
#include <embree3/rtcore.h>
#include <fcntl.h>
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BVH.h"
#include "Algebra.h"
#include "BenchCommon.h"
#include "EmbreeLoadedScene.h"
#include "ProcessStart.h"
#include "Camera.h"
#include "DeviceLayout.h"
#include "Loader.h"
#include "LoaderInternal.h"
#include "CpuRuntime.h"
#include "HeadlessStart.h"
#include "Render.h"
#include "Toggles.h"
#include "CpuDeviceCode.h"
#include "CpuEngine.h"
#include "PacketRaycaster.h"
#include "SubdividedMesh.h"
#include "TestImages.h"

namespace {

// A floor of coplanar quads and tessellated spheres of several sizes: 1,000,000 triangles that
// fill the view of the starting camera.
void MakeMillionTriangleScene() {
    // The sizes work out as follows: the floor takes 250,632 of the 1,000,000 triangles, which
    // leaves 93,671 per ball. The root of a quarter of that, rounded down, gives n = 153, so a
    // ball has 4 * 153^2 = 93,636 triangles. Floor and balls together make 999,720, and the loop
    // near the end adds the remaining 280.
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
    // A grid of nu x nv quads has (nu + 1) * (nv + 1) vertices, here 307 * 154 = 47,278 per ball.
    // The seam at u = 0 and u = 1 therefore has two columns of vertices at the same place. The
    // count must match what grid writes, since AllocateScene is given it before the first vertex
    // is stored.
    const uint64_t ballVertices = (uint64_t)(2 * n + 1) * (n + 1);
    const uint64_t vertexCount = (uint64_t)(floorSide + 1) * (floorSide + 1) + ballCount * ballVertices;
    AllocateScene(vertexCount, 1000000);
    // Both counters are captured by reference, so successive grid calls append to the same two
    // arrays.
    unsigned v = 0, t = 0;
    // Triangles wound so that their normals face outwards (flip for the spheres' parametrisation).
    auto grid = [&](int nu, int nv, float red, float green, float blue, bool checker, bool flip,
                    auto at) {
        // Indices are global to the scene, so the quads of this grid count from its first vertex.
        const unsigned base = v;
        for (int j = 0; j <= nv; ++j)
            for (int i = 0; i <= nu; ++i) {
                Vertex& vertex = g_pVertices[v++];
                vertex.position = at((double)i / nu, (double)j / nv);
                // Normals start at zero; ComputeVertexNormals runs once the triangles are in
                // place.
                vertex.normal = Vector3();
                vertex.ambientFactor = 60.f;
            }
        for (int j = 0; j < nv; ++j)
            for (int i = 0; i < nu; ++i) {
                // The corners are a at (i, j), b at (i + 1, j), c at (i, j + 1) and d at (i + 1, j
                // + 1). Both triangles share the diagonal a-d: a b d and a d c, or a d b and a c d
                // when flipped. On a ball the first row of vertices falls together in the pole, so
                // one triangle of each quad there has no area.
                const unsigned a = base + j * (nu + 1) + i, b = a + 1, c = a + nu + 1, d = c + 1;
                // The checker squares are 24 x 24 quads; odd ones are darkened to 0.3 of the
                // colour.
                const float k = checker && ((i / 24 + j / 24) & 1) ? 0.3f : 1.f;
                const unsigned first[3] = {a, flip ? d : b, flip ? b : d};
                const unsigned second[3] = {a, flip ? c : d, flip ? d : c};
                // The bound protects the array of 1,000,000 triangles if the floor side or the
                // balls are changed; with the present numbers it is not reached.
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
            // u runs around the z axis and w from the top pole to the bottom one. In this order a,
            // b, d would turn inwards, which is why the balls pass flip = true and the floor does
            // not.
            const double phi = 2 * M_PI * u, theta = M_PI * w;
            return Vector3((float)(b.x + b.r * std::sin(theta) * std::cos(phi)),
                           (float)(b.y + b.r * std::sin(theta) * std::sin(phi)),
                           (float)(b.z + b.r * std::cos(theta)));
        });
    // Top up to exactly 1,000,000 with a last strip of the floor's pattern (repeats are harmless).
    while (t < 1000000) {
        // The source index is smaller than t because t is already past the floor, so a triangle is
        // not copied onto itself. The first copy, at t = 999,720, takes triangle 999,720 - 3 *
        // 250,632 = 247,824.
        const Triangle& copy = g_pTriangles[t % (unsigned)floorTriangles];
        StoreTriangle(g_pTriangles[t++], copy.idx1, copy.idx2, copy.idx3, 230, 230, 230, false);
    }
    // These steps need the complete triangle array, so they come after the top-up. The previous
    // model's hierarchy is dropped before the one for this scene is built.
    PrepareScene();
    ComputeVertexNormals();
    FreeCFBVH();
    BuildFlatBVH();
}

// What a frame needs besides the global feature switches; FrameRun uploads the camera and the
// light from here before each render.
struct FrameSetup {
    DeviceScene scene;
    // Placeholder values: BenchScene calls Update before the first frame.
    Camera camera{Vector3(1, 0, 0), Vector3(0, 0, 0)};
    Vector3 light;
};

// Turns a string of five digits into the global switches, in the order specular, Phong
// interpolation, reflections, shadows, antialiasing. "11110" is thus everything except
// antialiasing. The switches stay set until the next call, so FrameRun sets them on each run.
void SetFeatures(const char* sprax, bool points) {
    g_pointsMode = points;
    g_specular = sprax[0] - '0';
    g_phongInterpolation = sprax[1] - '0';
    g_reflections = sprax[2] - '0';
    g_shadows = sprax[3] - '0';
    g_antialias = sprax[4] - '0';
}

// Sorts its own copy, so the caller's order is kept. The list must not be empty. An even count
// averages the middle two: 1, 2, 3, 10 gives 2.5.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

constexpr int RUNS = 5;  // alternating runs per figure; the median is printed

// Frames per second of one run of `frames` frames on the given engine.
double FrameRun(FrameSetup& s, CpuEngine engine, const char* sprax, bool points, int frames) {
    // The engine and the switches are global state, so whatever runs next inherits them; they must
    // be set before the warm-up frame.
    RequestCpuEngine(engine);
    SetFeatures(sprax, points);
    UploadFrameInputs(s.scene, s.camera.eye, s.light, s.camera.worldToCameraSpace);
    RenderFrame(s.scene);  // warm-up, and the layouts of an engine just switched to
    // The clock starts after the warm-up, so the cost of switching engines stays out of the
    // figure. The upload of the frame inputs is inside the loop and does count.
    const double t0 = Now();
    for (int f = 0; f < frames; ++f) {
        UploadFrameInputs(s.scene, s.camera.eye, s.light, s.camera.worldToCameraSpace);
        RenderFrame(s.scene);
    }
    return frames / (Now() - t0);
}

// The packet engine and today's nearest-first one, run after run.
void CompareFrames(FrameSetup& s, const char* label, const char* sprax, bool points, int frames) {
    // Taking the engines in turn lets a change in the machine's load fall on both.
    std::vector<double> packet, ordered;
    for (int run = 0; run < RUNS; ++run) {
        packet.push_back(FrameRun(s, CPU_ENGINE_PACKET, sprax, points, frames));
        ordered.push_back(FrameRun(s, CPU_ENGINE_ORDERED, sprax, points, frames));
    }
    const double p = Median(packet), o = Median(ordered);
    // A ratio above 1 means that the packet engine is faster.
    printf("  %-22s %10.1f %14.1f %8.2fx\n", label, p, o, p / o);
}

// Rays in frame order (Morton order: every 64 consecutive rays are an 8 x 8 tile, every 16 a
// 4 x 4 square); avoidSelf -1 for primary rays; misses of the frame they came from leave gaps
// (used false).
struct Rays {
    // Parallel arrays with one entry per ray position. The lights matter for shadow rays; primary
    // rays carry a zero vector there.
    std::vector<Vector3> origins, directions, lights;
    std::vector<unsigned> avoidSelf;
    std::vector<char> used;
    // The number of used rays, which can be smaller than the array length. Mrays divides by it, so
    // gaps do not inflate the speed.
    size_t count = 0;
};

// Builds one ray per pixel from the eye, in the order of the Morton table. An entry holds x in its
// low 16 bits and y in its high 16 bits: 0x00030005 is pixel x = 5, y = 3.
Rays PrimaryRays(const Camera& camera) {
    Rays rays;
    unsigned* morton = BuildMortonTable(DEFAULT_FRAME_SIZE);
    for (unsigned i = 0; i < FRAME_PIXELS; ++i) {
        rays.origins.push_back(camera.eye);
        rays.directions.push_back(trivista_cpu::PrimaryRay(
            (float)(morton[i] & 0xFFFF), (float)(morton[i] >> 16), camera.worldToCameraSpace,
            DEFAULT_FRAME_SIZE));
        rays.lights.push_back(Vector3());
        rays.avoidSelf.push_back(~0u);
        rays.used.push_back(1);
    }
    rays.count = FRAME_PIXELS;
    // The table belongs to the caller and is released here.
    free(morton);
    return rays;
}

// The primary hits of a frame as the shading reads them.
struct PrimaryHits {
    std::vector<int> triangle;
    std::vector<Vector3> point;
    std::vector<float> kAB, kBC, kCA;
};

PrimaryHits TracePrimary(const Rays& rays) {
    using namespace trivista_cpu;
    PrimaryHits hits;
    const size_t n = rays.origins.size();
    hits.triangle.assign(n, -1);
    hits.point.resize(n);
    hits.kAB.resize(n);
    hits.kBC.resize(n);
    hits.kCA.resize(n);
#pragma omp parallel for schedule(dynamic, 64)
    for (long long i = 0; i < (long long)n; ++i) {
        int index;
        if (IntersectScene<false>(rays.origins[i], rays.directions[i], rays.avoidSelf[i], index, hits.point[i],
                                  hits.kAB[i], hits.kBC[i], hits.kCA[i]))
            hits.triangle[i] = index;
    }
    return hits;
}

// The shadow rays a default (11110) frame traces from its primary hits, as Raytrace builds them;
// skipped counts the hits whose shading leaves the shadow ray out (ShadowRayMatters).
Rays ShadowRays(const Rays& primary, const PrimaryHits& hits, const Vector3& light, size_t& skipped) {
    using namespace trivista_cpu;
    Rays rays = primary;
    rays.count = 0;
    skipped = 0;
    for (size_t i = 0; i < primary.origins.size(); ++i) {
        rays.used[i] = 0;
        if (hits.triangle[i] < 0) continue;
        const ShadePoint shade = ShadeHit<true>(hits.triangle[i], hits.point[i], hits.kAB[i], hits.kBC[i],
                                                hits.kCA[i], g_pShadingTriangles, &light);
        if (!ShadowRayMatters<true, true>(shade)) {
            ++skipped;
            continue;
        }
        rays.used[i] = 1;
        rays.origins[i] = hits.point[i];
        rays.directions[i] = shade.light;
        rays.lights[i] = light;
        rays.avoidSelf[i] = (unsigned)hits.triangle[i];
        ++rays.count;
    }
    return rays;
}

// The CPU time per ray of the last Mrays run, summed over its threads (without the wait at its
// end): on all threads against one it shows the work the threads lose to each other, which the
// wall-clock speed-up hides under the noise of a shared machine.
double g_lastCpuPerRay = 0;

double ThreadCpuSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + 1e-9 * t.tv_nsec;
}

// Every peer's rays are scheduled as a launch schedules its tiles.
template <typename Body>
double Mrays(const Rays& rays, Body body) {
    const double t0 = Now();
    double cpu = 0;
#pragma omp parallel reduction(+ : cpu)
    {
        const double start = ThreadCpuSeconds();
#pragma omp for schedule(dynamic, CPU_TILES_PER_GRAB) nowait
        for (int block = 0; block < (int)rays.origins.size() / 64; ++block) body(block);
        cpu += ThreadCpuSeconds() - start;
    }
    g_lastCpuPerRay = cpu / rays.count;
    return rays.count / (Now() - t0) / 1e6;
}

// Nearest hits (shadow: occlusion, 1 or 0) by the nearest-first traversal, ray by ray.
double OrderedRun(const Rays& rays, bool shadow, std::vector<int>& hits,
                  std::vector<Vector3>& points) {
    using namespace trivista_cpu;
    return Mrays(rays, [&](int block) {
        for (unsigned i = block * 64u; i < block * 64u + 64; ++i) {
            if (!rays.used[i]) continue;
            int index;
            // The point goes in holding the ray's light and, for a nearest hit, comes back as the
            // hit point from which ShadowRays starts.
            Vector3 point = rays.lights[i];
            float kAB, kBC, kCA;
            const bool hit =
                shadow ? IntersectScene<true>(rays.origins[i], rays.directions[i], rays.avoidSelf[i],
                                              index, point, kAB, kBC, kCA)
                       : IntersectScene<false>(rays.origins[i], rays.directions[i],
                                               rays.avoidSelf[i], index, point, kAB, kBC, kCA);
            // Triangle 0 is a valid hit, so a miss is -1. The index is read just when there was a
            // hit.
            hits[i] = shadow ? (hit ? 1 : 0) : (hit ? index : -1);
            points[i] = point;
        }
    });
}

// The same by the packet traversal, 64 rays (one 8 x 8 tile) per packet.
double PacketRun(const Rays& rays, bool shadow, std::vector<int>& hits) {
    using namespace trivista_cpu;
    return Mrays(rays, [&](int block) {
        RayPacket packet;
        // The mask of occupied lanes must be cleared before the first SetPacketRay, since gaps
        // skip that call and have to stay empty.
        packet.rays = 0;
        for (int lane = 0; lane < 64; ++lane) {
            const unsigned i = block * 64u + lane;
            if (!rays.used[i]) continue;
            SetPacketRay(packet, lane, rays.origins[i], rays.directions[i], rays.avoidSelf[i]);
            packet.light[0][lane] = rays.lights[i].x;
            packet.light[1][lane] = rays.lights[i].y;
            packet.light[2][lane] = rays.lights[i].z;
        }
        // Padding comes after the last ray is set and before the traversal.
        PadPacket(packet);
        if (shadow) {
            // One bit per lane: a result of binary 101 marks lanes 0 and 2 as occluded. Gaps are
            // written as well, but CompareRays skips them.
            const uint64_t occluded = PacketOccluded(packet);
            for (int lane = 0; lane < 64; ++lane) hits[block * 64 + lane] = (int)(occluded >> lane & 1);
        } else {
            // The shift binds tighter than the &, so the test picks the lane's bit in the mask; a
            // lane without a ray gets -1.
            PacketHits result;
            PacketNearestHits(packet, result);
            for (int lane = 0; lane < 64; ++lane)
                hits[block * 64 + lane] = packet.rays >> lane & 1 ? result.triangle[lane] : -1;
        }
    });
}

struct EmbreeScene {
    RTCDevice device;
    RTCScene scene;
    EmbreeScene() {
        device = rtcNewDevice(nullptr);
        scene = rtcNewScene(device);
        AttachLoadedTriangles(device, scene);
        rtcCommitScene(scene);
    }
    ~EmbreeScene() {
        rtcReleaseScene(scene);
        rtcReleaseDevice(device);
    }
};

// Fills one Embree ray from position i. Embree is not given avoidSelf; the small tnear takes its
// place by excluding hits right at the origin. For shadow rays tfar is the plain distance to the
// light, which is correct because their directions have length 1: a light 2 units away gives tfar
// = 2.
void SetEmbreeRay(RTCRay& ray, const Rays& rays, unsigned i, bool shadow) {
    ray.org_x = rays.origins[i].x;
    ray.org_y = rays.origins[i].y;
    ray.org_z = rays.origins[i].z;
    ray.dir_x = rays.directions[i].x;
    ray.dir_y = rays.directions[i].y;
    ray.dir_z = rays.directions[i].z;
    ray.tnear = 0.00001f;
    // A shadow ray ends at the light.
    ray.tfar = shadow ? std::sqrt(distancesq(rays.origins[i], rays.lights[i])) : INFINITY;
    ray.mask = 0xFFFFFFFFu;
    ray.flags = 0;
    ray.time = 0;
}

// rtcIntersect1 (or, shadow, rtcOccluded1) per ray.
double EmbreeRun1(const EmbreeScene& e, const Rays& rays, bool shadow, std::vector<int>& hits) {
    return Mrays(rays, [&](int block) {
        RTCIntersectContext context;
        rtcInitIntersectContext(&context);
        for (unsigned i = block * 64u; i < block * 64u + 64; ++i) {
            if (!rays.used[i]) continue;
            if (shadow) {
                RTCRay ray;
                SetEmbreeRay(ray, rays, i, true);
                rtcOccluded1(e.scene, &context, &ray);
                // Embree sets tfar to minus infinity when something blocks the ray and leaves it
                // alone otherwise.
                hits[i] = ray.tfar < 0.f ? 1 : 0;
                continue;
            }
            RTCRayHit rh;
            SetEmbreeRay(rh.ray, rays, i, false);
            // Embree leaves the hit untouched on a miss, so the invalid ID must be set beforehand
            // for the test below to recognise one.
            rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
            rh.hit.primID = RTC_INVALID_GEOMETRY_ID;
            rtcIntersect1(e.scene, &context, &rh);
            hits[i] = rh.hit.geomID == RTC_INVALID_GEOMETRY_ID ? -1 : (int)rh.hit.primID;
        }
    });
}

// rtcIntersect16 on the same rays, 4 x 4 pixels per call (primary rays only).
double EmbreeRun16(const EmbreeScene& e, const Rays& rays) {
    // Fills and traces four groups of 16 per block. There is no check for gaps, so the rays passed
    // in must all be used, as primary rays are. The hits are discarded; just the speed is
    // returned.
    return Mrays(rays, [&](int block) {
        RTCIntersectContext context;
        rtcInitIntersectContext(&context);
        for (unsigned first = block * 64u; first < block * 64u + 64; first += 16) {
            // In Embree -1 marks an active lane and 0 an inactive one. The 16-wide call requires
            // the mask and the rays to be aligned to 64 bytes.
            alignas(64) int valid[16];
            alignas(64) RTCRayHit16 rh;
            for (int lane = 0; lane < 16; ++lane) {
                const unsigned i = first + lane;
                valid[lane] = -1;
                RTCRay ray;
                SetEmbreeRay(ray, rays, i, false);
                rh.ray.org_x[lane] = ray.org_x;
                rh.ray.org_y[lane] = ray.org_y;
                rh.ray.org_z[lane] = ray.org_z;
                rh.ray.dir_x[lane] = ray.dir_x;
                rh.ray.dir_y[lane] = ray.dir_y;
                rh.ray.dir_z[lane] = ray.dir_z;
                rh.ray.tnear[lane] = ray.tnear;
                rh.ray.tfar[lane] = ray.tfar;
                rh.ray.mask[lane] = ray.mask;
                rh.ray.flags[lane] = 0;
                rh.ray.time[lane] = 0;
                rh.hit.geomID[lane] = RTC_INVALID_GEOMETRY_ID;
            }
            rtcIntersect16(valid, e.scene, &context, &rh);
        }
    });
}

struct RayFigures {
    double packet, packetAvx2, ordered, embree1, embree16;
    double packetCpu, embree1Cpu, embree16Cpu;  // CPU nanoseconds per ray (g_lastCpuPerRay)
};

// The packet engine on AVX2 lanes beside the default (AVX-512) ones, where both are built.
bool CompareAvx2Lanes() {
    return BestPacketLanes() != PACKET_LANES_AVX2 && PacketLanesBuilt(PACKET_LANES_AVX2);
}

RayFigures CompareRays(const EmbreeScene& e, const Rays& rays, bool shadow, double& agree) {
    std::vector<double> packet, packetAvx2, ordered, embree1, embree16, packetCpu, embree1Cpu, embree16Cpu;
    std::vector<int> ours(rays.origins.size(), -1), theirs(rays.origins.size(), -1),
        plainOrder(rays.origins.size(), -1), narrow(rays.origins.size(), -1);
    std::vector<Vector3> points(rays.origins.size());
    for (int run = 0; run < RUNS; ++run) {
        packet.push_back(PacketRun(rays, shadow, ours));
        packetCpu.push_back(1e9 * g_lastCpuPerRay);
        if (CompareAvx2Lanes()) {
            RequestPacketLanes(PACKET_LANES_AVX2);
            packetAvx2.push_back(PacketRun(rays, shadow, narrow));
            RequestPacketLanes(BestPacketLanes());
        }
        ordered.push_back(OrderedRun(rays, shadow, plainOrder, points));
        embree1.push_back(EmbreeRun1(e, rays, shadow, theirs));
        embree1Cpu.push_back(1e9 * g_lastCpuPerRay);
        if (!shadow) {
            embree16.push_back(EmbreeRun16(e, rays));
            embree16Cpu.push_back(1e9 * g_lastCpuPerRay);
        }
    }
    size_t same = 0, packetSame = 0;
    for (size_t i = 0; i < rays.origins.size(); ++i) {
        if (!rays.used[i]) continue;
        same += ours[i] == theirs[i];
        packetSame += ours[i] == plainOrder[i] && (!CompareAvx2Lanes() || ours[i] == narrow[i]);
    }
    agree = 100.0 * same / rays.count;
    if (packetSame != rays.count)
        printf("  (!) the packet engine's lane sets and the nearest-first traversal differ on %zu rays\n",
               rays.count - packetSame);
    return RayFigures{Median(packet), packetAvx2.empty() ? 0.0 : Median(packetAvx2), Median(ordered),
                      Median(embree1),
                      shadow ? 0.0 : Median(embree16), Median(packetCpu), Median(embree1Cpu),
                      shadow ? 0.0 : Median(embree16Cpu)};
}

void PrintRays(const char* label, const RayFigures& all, const RayFigures& one, bool shadow,
               int threads, double agree) {
    printf("  %s, Mrays/s        %d threads   1 thread\n", label, threads);
    printf("    packet engine (%-7s)  %8.1f %10.1f\n", PacketLanesName(BestPacketLanes()), all.packet,
           one.packet);
    if (CompareAvx2Lanes())
        printf("    packet engine (AVX2)     %8.1f %10.1f   default / AVX2 lanes: %.2f, %.2f\n",
               all.packetAvx2, one.packetAvx2, all.packet / all.packetAvx2, one.packet / one.packetAvx2);
    printf("    nearest-first (before)   %8.1f %10.1f\n", all.ordered, one.ordered);
    printf("    Embree 3 %-15s %8.1f %10.1f   packet / Embree: %.2f, %.2f\n",
           shadow ? "rtcOccluded1" : "rtcIntersect1", all.embree1, one.embree1,
           all.packet / all.embree1, one.packet / one.embree1);
    if (!shadow)
        printf("    Embree 3 rtcIntersect16  %8.1f %10.1f   packet / Embree: %.2f, %.2f (the share of "
               "Embree's best mode, coherent rays: %.0f %%, %.0f %%)\n",
               all.embree16, one.embree16, all.packet / all.embree16, one.packet / one.embree16,
               100.0 * all.packet / all.embree16, 100.0 * one.packet / one.embree16);
    printf("    speed-up from 1 to %d threads: packet engine %.1fx, Embree %s %.1fx", threads,
           all.packet / one.packet, shadow ? "rtcOccluded1" : "rtcIntersect1", all.embree1 / one.embree1);
    if (!shadow) printf(", rtcIntersect16 %.1fx", all.embree16 / one.embree16);
    printf("\n");
    printf("    CPU time per ray, %d threads / 1 thread: packet engine %.1f / %.1f ns (%.2fx), Embree %s "
           "%.1f / %.1f ns (%.2fx)",
           threads, all.packetCpu, one.packetCpu, all.packetCpu / one.packetCpu,
           shadow ? "rtcOccluded1" : "rtcIntersect1", all.embree1Cpu, one.embree1Cpu,
           all.embree1Cpu / one.embree1Cpu);
    if (!shadow)
        printf(", rtcIntersect16 %.1f / %.1f ns (%.2fx)", all.embree16Cpu, one.embree16Cpu,
               all.embree16Cpu / one.embree16Cpu);
    printf("\n");
    printf("    same answer as Embree for %.2f %% of the rays\n", agree);
}

void BenchScene(const char* name, float scale, int frames) {
    // Embree's scene first: after our upload the scene's triangle records are gone (the CPU
    // runtime shades from its own).
    const EmbreeScene embree;
    FrameSetup s;
    RequestCpuEngine(CPU_ENGINE_PACKET);  // the default engine, whose layouts the upload builds
    double upload;
    // What the upload is given (it frees the flat hierarchy once it has its layouts).
    const double given = (double)g_cfbvhNodeCount * (sizeof(PackedNodeIndexes) + sizeof(PackedNodeLimits)) +
                         (double)g_trianglesCount * (sizeof(PackedTriangle) + sizeof(Triangle)) +
                         (double)g_triIdxListCount * sizeof(unsigned);
    {
        QuietStdout quiet;
        SetRenderTarget(&g_cpuRuntime, 0, 0, nullptr);
        const double t0 = Now();
        UploadSceneFirstHalf(s.scene);
        UploadSceneSecondHalf(s.scene);
        upload = Now() - t0;
    }
    CameraControl control;
    InitCameraControl(control, scale);
    PlaceLight(control);
    StepCamera(control);  // the program's first frame
    s.camera.Update(control.eye, control.lookAt);
    s.light = control.lightPos;

    printf("\n%s, %u triangles\n", name, g_trianglesCount);
    // The first default frame after the upload against the steady ones that follow.
    SetFeatures("11110", false);
    std::vector<double> steady;
    double first = 0;
    for (int f = 0; f < 6; ++f) {
        UploadFrameInputs(s.scene, s.camera.eye, s.light, s.camera.worldToCameraSpace);
        const double t0 = Now();
        RenderFrame(s.scene);
        (f == 0 ? first : steady.emplace_back()) = Now() - t0;
    }
    printf("  upload (with the engine's layouts) %.1f ms; first 11110 frame %.1f ms, steady %.1f ms "
           "(median of 5): %.2fx\n",
           1e3 * upload, 1e3 * first, 1e3 * Median(steady), first / Median(steady));
    printf("  %-22s %10s %14s %9s\n", "frames per second", "packet", "nearest-first", "ratio");
    CompareFrames(s, "11110 default", "11110", false, frames);
    CompareFrames(s, "11111 all", "11111", false, frames);
    CompareFrames(s, "00000 primary only", "00000", false, frames);
    CompareFrames(s, "points", "00000", true, frames);

    // The ray figures run on the packet engine's layouts (the nearest-first traversal reads the
    // same ones).
    FrameRun(s, CPU_ENGINE_PACKET, "11110", false, 1);
    const Rays primary = PrimaryRays(s.camera);
    size_t skipped = 0;
    const Rays shadow = ShadowRays(primary, TracePrimary(primary), s.light, skipped);
    const int threads = omp_get_max_threads();
    double agreePrimary, agreeShadow, unused;
    const RayFigures primaryAll = CompareRays(embree, primary, false, agreePrimary);
    const RayFigures shadowAll = CompareRays(embree, shadow, true, agreeShadow);
    omp_set_num_threads(1);
    const RayFigures primaryOne = CompareRays(embree, primary, false, unused);
    const RayFigures shadowOne = CompareRays(embree, shadow, true, unused);
    omp_set_num_threads(threads);
    char label[192];
    snprintf(label, sizeof label, "primary rays (%zu)", primary.count);
    PrintRays(label, primaryAll, primaryOne, false, threads, agreePrimary);
    snprintf(label, sizeof label, "shadow rays of an 11110 frame (%zu traced; %zu hits skipped, the shading "
             "needs no answer)", shadow.count, skipped);
    PrintRays(label, shadowAll, shadowOne, true, threads, agreeShadow);

    // Whole primary-only frames (rays, shading and the frame's writes) as rays per second, against
    // rtcIntersect1 on the same rays, which shades nothing.
    std::vector<double> frameOne, frameAll;
    for (int run = 0; run < RUNS; ++run) {
        omp_set_num_threads(1);
        frameOne.push_back(FrameRun(s, CPU_ENGINE_PACKET, "00000", false, std::max(1, frames / 8)));
        omp_set_num_threads(threads);
        frameAll.push_back(FrameRun(s, CPU_ENGINE_PACKET, "00000", false, frames));
    }
    const double raysAll = Median(frameAll) * FRAME_PIXELS / 1e6, raysOne = Median(frameOne) * FRAME_PIXELS / 1e6;
    printf("  whole 00000 frames, packet engine: %.1f Mrays/s on %d threads, %.1f on 1 thread; / Embree 3 "
           "rtcIntersect1's rays: %.2f, %.2f\n",
           raysAll, threads, raysOne, raysAll / primaryAll.embree1, raysOne / primaryOne.embree1);

    // Scaling of whole default frames on the packet engine.
    std::vector<double> one, all;
    for (int run = 0; run < RUNS; ++run) {
        omp_set_num_threads(1);
        one.push_back(FrameRun(s, CPU_ENGINE_PACKET, "11110", false, std::max(1, frames / 8)));
        omp_set_num_threads(threads);
        all.push_back(FrameRun(s, CPU_ENGINE_PACKET, "11110", false, frames));
    }
    const double fpsOne = Median(one), fpsAll = Median(all);
    printf("  parallel efficiency, 11110 frames, packet engine: 1 thread %.2f fps, %d threads "
           "%.2f fps: speed-up %.1f, efficiency %.0f %%\n",
           fpsOne, threads, fpsAll, fpsAll / fpsOne, 100.0 * fpsAll / fpsOne / threads);

    // What the CPU runtime keeps after start-up in place of what it was given.
    const double derived = (double)CpuTraversalLayoutBytes();
    printf("  memory: 128-byte triangle records, triangle texels, flat node and list arrays %.1f MB "
           "(%.0f bytes per triangle); the CPU runtime's layouts and shading records in their place "
           "%.1f MB (%.0f bytes per triangle)\n",
           given / 1e6, given / g_trianglesCount, derived / 1e6, derived / g_trianglesCount);
    const CpuLayoutSizes sizes = CpuTraversalLayoutSizes();
    const double perTriangle = 1.0 / g_trianglesCount;
    printf("    kept, bytes per triangle: leaf records %.1f, their members %.1f, child pairs %.1f, shading "
           "records %.1f (palette slots in use %.2f), packed vertices %.1f\n",
           sizes.records * perTriangle, sizes.members * perTriangle, sizes.pairs * perTriangle,
           sizes.shading * perTriangle, sizes.palette * perTriangle,
           (double)g_verticesCount * sizeof(PackedVertex) * perTriangle);
    {
        QuietStdout quiet;
        FreeDeviceScene(s.scene);
    }
}

// A textured model's frames with textures on and off (the T key), run after run on the default
// engine: the texture lookups' share of a frame.
void BenchTextured(const char* path, const char* name, int frames) {
    float scale;
    {
        QuietStdout quiet;
        scale = LoadObject(path);
        FreeCFBVH();
        PrepareBVH(path);
    }
    FrameSetup s;
    RequestCpuEngine(CPU_ENGINE_PACKET);
    {
        QuietStdout quiet;
        SetRenderTarget(&g_cpuRuntime, 0, 0, nullptr);
        UploadSceneFirstHalf(s.scene);
        UploadSceneSecondHalf(s.scene);
    }
    CameraControl control;
    InitCameraControl(control, scale);
    PlaceLight(control);
    StepCamera(control);
    s.camera.Update(control.eye, control.lookAt);
    s.light = control.lightPos;

    printf("\n%s, %u triangles\n", name, g_trianglesCount);
    printf("  %-22s %10s %14s %9s\n", "frames per second", "textured", "--no-textures", "slower by");
    for (const char* sprax : {"11110", "01110", "11111"}) {
        std::vector<double> on, off;
        for (int run = 0; run < RUNS; ++run) {
            g_texturesOn = 1;
            on.push_back(FrameRun(s, CPU_ENGINE_PACKET, sprax, false, frames));
            g_texturesOn = 0;
            off.push_back(FrameRun(s, CPU_ENGINE_PACKET, sprax, false, frames));
        }
        g_texturesOn = 1;
        const double a = Median(on), b = Median(off);
        printf("  %-22s %10.1f %14.1f %8.1f %%\n", sprax, a, b, 100.0 * (b / a - 1.0));
    }
    {
        QuietStdout quiet;
        FreeDeviceScene(s.scene);
    }
}

// The bunny after `rounds` rounds of subdivision with spherical texture coordinates about its
// centre (u the longitude, v the colatitude) and a 1024 x 1024 checker of 32-texel squares, as a
// binary .ply with per-vertex texture_u / texture_v and its TextureFile beside it. False when the
// files cannot be written.
bool WriteTexturedBunny(const std::string& bunny, int rounds, const std::string& path, const std::string& image) {
    subdivision::Mesh mesh;
    {
        QuietStdout quiet;
        LoadObject(bunny.c_str());
        mesh = subdivision::Subdivide(subdivision::SceneMesh(), rounds);
        ReleaseScene();
    }
    const int side = 1024, square = 32;
    std::vector<uint8_t> texels((size_t)side * side * 4);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            uint8_t* t = &texels[((size_t)y * side + x) * 4];
            const bool light = (x / square + y / square) % 2 == 0;
            t[0] = light ? 240 : 40;
            t[1] = light ? 220 : 90;
            t[2] = light ? 160 : 200;
            t[3] = 255;
        }
    const std::string png = testimages::Png(side, side, texels);
    FILE* out = fopen(image.c_str(), "wb");
    if (!out) return false;
    const bool imageWritten = fwrite(png.data(), 1, png.size(), out) == png.size();
    if (fclose(out) != 0 || !imageWritten) return false;

    std::vector<float> uv;
    uv.reserve(2 * mesh.positions.size());
    for (const Vector3& p : mesh.positions) {  // the loader centred the bunny on the origin
        const float r = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
        uv.push_back(std::atan2(p.y, p.x) / (2.f * (float)M_PI) + 0.5f);
        uv.push_back(r > 0.f ? std::acos(std::max(-1.f, std::min(1.f, p.z / r))) / (float)M_PI : 0.f);
    }
    return subdivision::WriteBinaryPly(path, mesh, &uv, image.substr(image.find_last_of('/') + 1));
}

// The textured subdivided bunny's frames with textures on and off; its files are removed again.
bool BenchTexturedBunny(const std::string& bunny, int rounds, const char* name, int frames) {
    const char* tmp = getenv("TMPDIR");
    const std::string stem = std::string(tmp ? tmp : "/tmp") + "/trivista-bench-textured-bunny-" +
                             std::to_string(rounds) + "-" + std::to_string(getpid());
    const std::string path = stem + ".ply", image = stem + ".png";
    const bool written = WriteTexturedBunny(bunny, rounds, path, image);
    if (written) BenchTextured(path.c_str(), name, frames);
    unlink(BVHCachePath(path.c_str()).c_str());
    unlink(path.c_str());
    unlink(image.c_str());
    return written;
}

// The resident bytes of the process by what holds them, from /proc/self/smaps: the named blocks
// (begin, bytes) a mapping overlaps take its resident bytes, up to their overlap (shared by
// overlap where it holds less, as a block whose pages past its arrays went back to the system);
// the rest goes by kind.
struct ResidentBlock {
    const char* name;
    const void* begin;
    size_t bytes;
    double resident = 0;
};
struct ResidentRest {
    double heap = 0, anonymous = 0, files = 0;
};
ResidentRest ResidentByBlock(std::vector<ResidentBlock>& blocks) {
    ResidentRest rest;
    FILE* smaps = fopen("/proc/self/smaps", "r");
    if (!smaps) return rest;
    char line[512];
    uintptr_t begin = 0, end = 0;
    char kind = 'a';  // 'h' heap, 'f' a file, 'a' anonymous (thread stacks and allocator arenas among them)
    while (fgets(line, sizeof line, smaps)) {
        unsigned long long b, e;
        char path[256] = "";
        if (sscanf(line, "%llx-%llx %*s %*s %*s %*s %255s", &b, &e, path) >= 2 && strchr(line, '-') < strchr(line, ' ')) {
            begin = (uintptr_t)b;
            end = (uintptr_t)e;
            kind = !strcmp(path, "[heap]") ? 'h' : path[0] == '/' ? 'f' : 'a';
            continue;
        }
        double kb = 0;
        if (sscanf(line, "Rss: %lf kB", &kb) != 1) continue;
        const double bytes = kb * 1024;
        std::vector<double> overlap(blocks.size(), 0);
        double overlaps = 0;
        for (size_t k = 0; k < blocks.size(); ++k) {
            const uintptr_t from = reinterpret_cast<uintptr_t>(blocks[k].begin), to = from + blocks[k].bytes;
            if (blocks[k].begin && from < end && begin < to) overlap[k] = (double)(std::min(to, end) - std::max(from, begin));
            overlaps += overlap[k];
        }
        const double share = overlaps > bytes ? bytes / overlaps : 1.0;
        for (size_t k = 0; k < blocks.size(); ++k) blocks[k].resident += overlap[k] * share;
        const double left = bytes - std::min(bytes, overlaps);
        (kind == 'h' ? rest.heap : kind == 'f' ? rest.files : rest.anonymous) += left;
    }
    fclose(smaps);
    return rest;
}

// Child process: the model loaded, its hierarchy read from the cache or built, uploaded and two
// default frames rendered as trivista-render does; prints resident and peak bytes and the count,
// then the resident bytes by array and by kind.
int MeasureOurMemory(const char* path) {
    KeepLargeBlocksMapped();  // as trivista and trivista-render set it before they load the model
    DeviceScene scene;
    CameraControl control;
    {
        QuietStdout quiet;
        const float scale = LoadObject(path);
        PrepareBVH(path);
        SetRenderTarget(&g_cpuRuntime, 0, 0, nullptr);
        UploadSceneWithStartView(scene, control, scale);
    }
    StepCamera(control);
    const Camera camera(control.eye, control.lookAt);
    SetFeatures("11110", false);
    for (int frame = 0; frame < 2; ++frame) {
        UploadFrameInputs(scene, camera.eye, control.lightPos, camera.worldToCameraSpace);
        RenderFrame(scene);
    }
    const double residentAfterFrames = ProcessMemoryBytes("VmRSS");
    // Without a cache the writer holds the flat node and list arrays until the file is complete.
    FinishBVHCacheWrite();
    RenderFrame(scene);
    printf("%.0f %.0f %u %.0f\n", residentAfterFrames, ProcessMemoryBytes("VmHWM"), g_trianglesCount,
           ProcessMemoryBytes("VmRSS"));
    const CpuLayoutSizes sizes = CpuTraversalLayoutSizes();
    const size_t listSlots = sizes.records / sizeof(LeafTriangle);  // a record, an id and a group slot per list entry
    int* frame = nullptr;
    g_pRuntime->MapPixelBuffer(&frame, 0);
    g_pRuntime->UnmapPixelBuffer(0);
    std::vector<ResidentBlock> blocks = {
        {"leaf records", trivista_cpu::g_pLeafTriangles, sizes.records},
        {"member ids", trivista_cpu::g_leafMembers.ids, listSlots * sizeof(unsigned)},
        {"member groups", trivista_cpu::g_leafMembers.groups, listSlots * sizeof(LeafMembers)},
        {"child pairs", trivista_cpu::g_pChildPairs, sizes.pairs},
        {"shading records", g_pShadingTriangles, sizes.shading},
        {"palette", g_pShadingPalette, (size_t)(g_trianglesCount / SHADING_BLOCK + 1) * SHADING_BLOCK * sizeof(Pixel)},
        {"packed vertices", scene.cudaPackedVertices, (size_t)g_verticesCount * sizeof(PackedVertex)},
        {"frame", frame, FrameBytes(DEFAULT_FRAME_SIZE)},
        {"pixel order", scene.cudaMortonTable, (size_t)FrameThreads(DEFAULT_FRAME_SIZE) * sizeof(unsigned)}};
    const ResidentRest rest = ResidentByBlock(blocks);
    for (const ResidentBlock& block : blocks) printf("%s=%.0f;", block.name, block.resident);
    printf("heap=%.0f;other anonymous (stacks, arenas, page tails)=%.0f;program and libraries=%.0f\n", rest.heap, rest.anonymous, rest.files);
    return 0;
}

// Child process: Embree's scene of the same model (read by our loader, whose arrays are then
// released), committed and one ray traced; prints resident and peak bytes and the count.
int MeasureEmbreeMemory(const char* path) {
    {
        QuietStdout quiet;
        LoadObject(path);
    }
    const unsigned triangles = g_trianglesCount;
    const EmbreeScene embree;
    ReleaseScene();
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    RTCRayHit rh = {};
    rh.ray.org_x = 3.f;
    rh.ray.dir_x = -1.f;
    rh.ray.tfar = INFINITY;
    rh.ray.mask = ~0u;
    rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    rtcIntersect1(embree.scene, &context, &rh);
    printf("%.0f %.0f %u\n", ProcessMemoryBytes("VmRSS"), ProcessMemoryBytes("VmHWM"), triangles);
    return 0;
}

// Resident memory after the first frames and the peak, per triangle, in fresh processes: ours
// without a cache (it is written; resident again once the writer is done), with the valid
// cache, and Embree's.
void PrintMemoryPerTriangle(const std::string& path) {
    struct Case {
        const char* label;
        const char* mode;
    } cases[] = {{"ours, no cache", "--measure-memory"},
                 {"ours, valid cache", "--measure-memory"},
                 {"Embree 3 (scene only)", "--measure-embree-memory"}};
    unlink(BVHCachePath(path.c_str()).c_str());
    printf("  process memory per triangle (fresh processes): resident after the first frames / peak\n");
    for (const Case& c : cases) {
        std::string output;
        double rss = 0, peak = 0, written = 0;
        unsigned count = 0;
        const int fields = RunSelf({c.mode, path}, output)
                               ? sscanf(output.c_str(), "%lf %lf %u %lf", &rss, &peak, &count, &written)
                               : 0;
        if (fields < 3 || count == 0) {
            printf("    %-24s (the measuring process failed)\n", c.label);
            continue;
        }
        printf("    %-24s %6.0f / %6.0f bytes (%.0f / %.0f MB)", c.label, rss / count, peak / count,
               rss / 1e6, peak / 1e6);
        if (fields == 4) printf("; once the cache is written %.0f bytes", written / count);
        printf("\n");
        // Ours: the resident bytes by array and kind ("name=bytes;..." on the second line).
        const size_t second = output.find('\n');
        if (second == std::string::npos || second + 1 >= output.size()) continue;
        printf("      resident once the cache is written, bytes per triangle:");
        std::string rest = output.substr(second + 1);
        const char* separator = " ";
        for (size_t at = 0; at < rest.size();) {
            size_t stop = rest.find_first_of(";\n", at);
            if (stop == std::string::npos) stop = rest.size();
            const std::string item = rest.substr(at, stop - at);
            const size_t equals = item.find('=');
            if (equals != std::string::npos) {
                printf("%s%s %.1f", separator, item.substr(0, equals).c_str(), atof(item.c_str() + equals + 1) / count);
                separator = ", ";
            }
            at = stop + 1;
        }
        printf("\n");
    }
}

// A scene of the run: its name on the command line (--only) and in the figures.
bool Wanted(const std::string& only, const char* name) {
    if (only.empty()) return true;
    return ("," + only + ",").find(std::string(",") + name + ",") != std::string::npos;
}

// The bunny after `rounds` rounds of midpoint subdivision, loaded as the program loads a model
// (a binary .ply in the temporary directory, its hierarchy built and cached beside it); both
// files are removed again. False when the model cannot be written.
bool BenchSubdividedBunny(const std::string& bunny, int rounds, const char* name, int frames) {
    const char* tmp = getenv("TMPDIR");
    const std::string path = std::string(tmp ? tmp : "/tmp") + "/trivista-bench-bunny-" +
                             std::to_string(rounds) + "-" + std::to_string(getpid()) + ".ply";
    float scale;
    {
        QuietStdout quiet;
        if (!subdivision::WriteSubdividedModel(bunny.c_str(), rounds, path)) return false;
    }
    printf("\n%s: %s\n", name, path.c_str());
    PrintMemoryPerTriangle(path);
    {
        QuietStdout quiet;
        scale = LoadObject(path.c_str());
        FreeCFBVH();
        PrepareBVH(path.c_str());
    }
    BenchScene(name, scale, frames);
    unlink(BVHCachePath(path.c_str()).c_str());
    unlink(path.c_str());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && !strcmp(argv[1], "--measure-memory")) return MeasureOurMemory(argv[2]);
    if (argc == 3 && !strcmp(argv[1], "--measure-embree-memory")) return MeasureEmbreeMemory(argv[2]);
    std::string demo, bunny, only;
    int frames = 40;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--frames") && i + 1 < argc)
            frames = std::max(1, atoi(argv[++i]));
        else if (!strcmp(argv[i], "--bunny") && i + 1 < argc)
            bunny = argv[++i];
        else if (!strcmp(argv[i], "--only") && i + 1 < argc)
            only = argv[++i];
        else
            demo = argv[i];
    }
    if (demo.empty() && Wanted(only, "demo")) {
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
           "%s), %d cores; medians of %d alternating runs; peer: Intel Embree 3 on the same rays\n",
           omp_get_max_threads(), waitPolicy ? waitPolicy : "default", omp_get_num_procs(), RUNS);
    PrintMachine();
    PrintLoad("at the start");
    if (Wanted(only, "demo")) {
        float scale;
        {
            QuietStdout quiet;
            scale = LoadObject(demo.c_str());
            FreeCFBVH();
            PrepareBVH(demo.c_str());
        }
        BenchScene("demo scene", scale, frames);
    }
    if (Wanted(only, "1m")) {
        {
            QuietStdout quiet;
            MakeMillionTriangleScene();
        }
        BenchScene("generated 1M triangles", 1.2f, std::max(1, frames / 4));
    }
    const bool bunnies = Wanted(only, "940k") || Wanted(only, "3.76m") || Wanted(only, "940k-textured");
    if (bunnies && bunny.empty())
        printf("\n(the subdivided bunnies need --bunny PATH, the 3,674-triangle bunny .ply)\n");
    if (!bunny.empty()) {
        const struct {
            const char* key;
            int rounds;
            const char* name;
        } scans[] = {{"940k", 4, "bunny, 4 rounds of midpoint subdivision"},
                     {"3.76m", 5, "bunny, 5 rounds of midpoint subdivision"}};
        for (const auto& scan : scans)
            if (Wanted(only, scan.key) &&
                !BenchSubdividedBunny(bunny, scan.rounds, scan.name, std::max(1, frames / 4))) {
                fprintf(stderr, "bench_render: cannot write the subdivided bunny\n");
                return 1;
            }
    }
    // A textured model from the assimp test models, where installed.
    const char* textured = "/usr/share/assimp/models/glTF2/BoxTextured-glTF-Binary/BoxTextured.glb";
    if (Wanted(only, "textured") && access(textured, R_OK) == 0) BenchTextured(textured, textured, frames);
    if (!bunny.empty() && (Wanted(only, "textured") || Wanted(only, "940k-textured")) &&
        !BenchTexturedBunny(bunny, 4, "bunny, 4 rounds of midpoint subdivision, spherical coordinates, "
                                      "1024 x 1024 checker", std::max(1, frames / 4))) {
        fprintf(stderr, "bench_render: cannot write the textured bunny\n");
        return 1;
    }
    PrintLoad("at the end");
    return 0;
}
