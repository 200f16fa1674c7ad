// Time to the first picture: from the model path of an ASCII .ply (a generated 1,000,000-triangle
// height field; given the bunny, its midpoint subdivisions of 940,544 and, with --big, 15,048,704
// triangles) to the first finished 800 x 600 frame in host memory, (a) without a hierarchy cache
// and (b) with a valid one, the way trivista and trivista-render start (load and prepare,
// hierarchy, upload, the first frame of the orbit). Beside it, in the same run, the pipeline a
// user would put together from the usual libraries: Embree 3's device, assimp's import of the
// same file, Embree's scene build (medium quality, rtcCommitScene) and one frame of rtcIntersect1
// primary rays from the same camera over the same threads. Each start runs in a process of its
// own, as a program starts (fresh memory, fresh thread pools); runs alternate and each figure is
// the median of its runs; the phases of our start-up are printed beside the totals, and the
// floor of any start beside them: reading the file plus one steady frame.
#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#include <embree3/rtcore.h>
#include <omp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "BVH.h"
#include "BenchCommon.h"
#include "Camera.h"
#include "ProcessStart.h"
#include "CpuRuntime.h"
#include "Loader.h"
#include "LoaderInternal.h"
#include "Model.h"
#include "Render.h"
#include "SubdividedMesh.h"

namespace {

// A height field of quadsX x quadsY quads, two coloured triangles each, six decimals per number,
// the way exporters write ASCII .ply. It stands upright in the y-z plane, facing +x, where the
// start-up camera looks from.
void WriteHeightFieldPly(const std::string& path, unsigned quadsX, unsigned quadsY) {
    FILE* out = fopen(path.c_str(), "wb");
    if (!out) {
        perror(path.c_str());
        exit(1);
    }
    const unsigned vx = quadsX + 1, vy = quadsY + 1;
    fprintf(out,
            "ply\nformat ascii 1.0\nelement vertex %u\nproperty float x\nproperty float y\n"
            "property float z\nelement face %u\nproperty list uchar int vertex_indices\n"
            "property uchar red\nproperty uchar green\nproperty uchar blue\nend_header\n",
            vx * vy, 2 * quadsX * quadsY);
    for (unsigned j = 0; j < vy; ++j)
        for (unsigned i = 0; i < vx; ++i) {
            const double x = -1.0 + 2.0 * i / quadsX, y = -0.5 + 1.0 * j / quadsY;
            fprintf(out, "%.6f %.6f %.6f\n", 0.1 * sin(9 * x) * cos(13 * y), x, y);
        }
    for (unsigned j = 0; j < quadsY; ++j)
        for (unsigned i = 0; i < quadsX; ++i) {
            const unsigned a = j * vx + i, b = a + 1, c = a + vx + 1, d = a + vx;
            fprintf(out, "3 %u %u %u %u %u %u\n", a, b, c, i % 256, j % 256, 128u);
            fprintf(out, "3 %u %u %u %u %u %u\n", a, c, d, j % 256, i % 256, 64u);
        }
    fclose(out);
}

long MinorFaults() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

struct StartupTimes {
    double load = 0, hierarchy = 0, upload = 0, frame = 0;
    double secondFrame = 0;  // the same frame again: the first frame's cost beyond rendering
    long uploadFaults = 0, frameFaults = 0;  // minor page faults: first touches of fresh memory
    double Total() const { return load + hierarchy + upload + frame; }
};

// Our start-up as trivista-render runs it, on the CPU runtime; everything is released afterwards
// so the next run starts from nothing but the files.
StartupTimes OursToFirstFrame(const std::string& path, std::vector<unsigned>& frame) {
    StartupTimes t;
    QuietStdout quiet;
    double t0 = Now();
    const float scale = LoadObject(path.c_str());
    double t1 = Now();
    t.load = t1 - t0;
    PrepareBVH(path.c_str());
    t0 = Now();
    t.hierarchy = t0 - t1;

    long faults = MinorFaults();
    SetRenderTarget(&g_cpuRuntime, 0, 0, nullptr);
    DeviceScene scene;
    UploadSceneFirstHalf(scene);
    CameraControl control;
    InitCameraControl(control, scale);
    Camera camera(control.eye, control.lookAt);
    UploadSceneSecondHalf(scene);
    PlaceLight(control);
    t1 = Now();
    t.upload = t1 - t0;
    t.uploadFaults = MinorFaults() - faults;
    faults = MinorFaults();

    StepCamera(control);
    camera.Update(control.eye, control.lookAt);
    UploadFrameInputs(scene, camera.eye, control.lightPos, camera.worldToCameraSpace);
    RenderFrame(scene);
    frame.resize(FRAME_PIXELS);
    ReadFrame(frame.data());
    t.frame = Now() - t1;
    t.frameFaults = MinorFaults() - faults;
    t1 = Now();
    RenderFrame(scene);
    t.secondFrame = Now() - t1;

    ReleaseModel(scene);
    return t;
}

struct PeerTimes {
    double device = 0, import = 0, build = 0, frame = 0;
    unsigned hits = 0;
    double Total() const { return device + import + build + frame; }
};

// assimp import, the model centred and scaled as a viewer must to place its camera, Embree's
// build, and one frame of primary rays from the camera of our first frame.
PeerTimes PeerToFirstFrame(const std::string& path) {
    PeerTimes t;
    double t0 = Now();
    RTCDevice device = rtcNewDevice(("threads=" + std::to_string(omp_get_max_threads())).c_str());
    t.device = Now() - t0;
    t0 = Now();
    Assimp::Importer importer;
    const aiScene* model = importer.ReadFile(path, 0);
    if (!model || model->mNumMeshes == 0) {
        fprintf(stderr, "assimp could not read %s\n", path.c_str());
        exit(1);
    }
    double t1 = Now();
    t.import = t1 - t0;

    const aiMesh* mesh = model->mMeshes[0];
    float low[3] = {INFINITY, INFINITY, INFINITY}, high[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (unsigned v = 0; v < mesh->mNumVertices; ++v)
        for (int a = 0; a < 3; ++a) {
            low[a] = std::min(low[a], mesh->mVertices[v][a]);
            high[a] = std::max(high[a], mesh->mVertices[v][a]);
        }
    float center[3], half = 0;
    for (int a = 0; a < 3; ++a) {
        center[a] = (low[a] + high[a]) / 2;
        half = std::max(half, (high[a] - low[a]) / 2);
    }
    const float toScene = 1.2f / half;

    RTCScene scene = rtcNewScene(device);
    RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    float* vertices = static_cast<float*>(rtcSetNewGeometryBuffer(
        geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float), mesh->mNumVertices));
    for (unsigned v = 0; v < mesh->mNumVertices; ++v)
        for (int a = 0; a < 3; ++a) vertices[3 * v + a] = (mesh->mVertices[v][a] - center[a]) * toScene;
    unsigned* indices = static_cast<unsigned*>(rtcSetNewGeometryBuffer(
        geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned), mesh->mNumFaces));
    for (unsigned f = 0; f < mesh->mNumFaces; ++f)
        for (int k = 0; k < 3; ++k) indices[3 * f + k] = mesh->mFaces[f].mIndices[k];
    rtcCommitGeometry(geometry);
    rtcAttachGeometry(scene, geometry);
    rtcReleaseGeometry(geometry);
    rtcCommitScene(scene);
    t0 = Now();
    t.build = t0 - t1;

    // The camera of our first frame: one orbit step from the start, the same pinhole.
    CameraControl control;
    InitCameraControl(control, 1.2f);
    StepCamera(control);
    const Camera camera(control.eye, control.lookAt);
    const Matrix3& m = camera.worldToCameraSpace;
    unsigned hits = 0;
#pragma omp parallel for schedule(dynamic, 1) reduction(+ : hits)
    for (int y = 0; y < (int)FRAME_HEIGHT; ++y) {
        RTCIntersectContext context;
        rtcInitIntersectContext(&context);
        for (unsigned x = 0; x < FRAME_WIDTH; ++x) {
            const float u = ((float)x - 400.f) / 1200.f, v = (300.f - (float)y) / 1200.f;
            float d[3];
            for (int a = 0; a < 3; ++a) d[a] = v * m.m[0][a] + u * m.m[1][a] + m.m[2][a];
            RTCRayHit rh;
            rh.ray.org_x = camera.eye.x;
            rh.ray.org_y = camera.eye.y;
            rh.ray.org_z = camera.eye.z;
            rh.ray.dir_x = d[0];
            rh.ray.dir_y = d[1];
            rh.ray.dir_z = d[2];
            rh.ray.tnear = 0.00001f;
            rh.ray.tfar = INFINITY;
            rh.ray.mask = 0xFFFFFFFFu;
            rh.ray.flags = 0;
            rh.ray.time = 0;
            rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
            rh.hit.primID = RTC_INVALID_GEOMETRY_ID;
            rtcIntersect1(scene, &context, &rh);
            hits += rh.hit.geomID != RTC_INVALID_GEOMETRY_ID;
        }
    }
    t.frame = Now() - t0;
    t.hits = hits;
    rtcReleaseScene(scene);
    rtcReleaseDevice(device);
    return t;
}

// One start in this process, its figures printed on one line for the parent (RunSelf):
// "ours" as trivista starts (its process settings included), or the peer's pipeline.
int RunOneStart(const std::string& who, const std::string& path, char** argv) {
    if (who == "ours") {
        PreferSleepingOpenMPWorkers(argv);
        KeepLargeBlocksMapped();
        std::vector<unsigned> frame;
        const StartupTimes t = OursToFirstFrame(path, frame);
        unsigned lit = 0;
        for (unsigned p : frame) lit += p != 0;
        printf("%.6f %.6f %.6f %.6f %.6f %ld %ld %u\n", t.load, t.hierarchy, t.upload, t.frame, t.secondFrame,
               t.uploadFaults, t.frameFaults, lit);
        return 0;
    }
    const PeerTimes t = PeerToFirstFrame(path);
    printf("%.6f %.6f %.6f %.6f %u\n", t.device, t.import, t.build, t.frame, t.hits);
    return 0;
}

bool OursInFreshProcess(const std::string& path, StartupTimes& t, unsigned& lit) {
    std::string text;
    return RunSelf({"--start", "ours", path}, text) &&
           sscanf(text.c_str(), "%lf %lf %lf %lf %lf %ld %ld %u", &t.load, &t.hierarchy, &t.upload, &t.frame,
                  &t.secondFrame, &t.uploadFaults, &t.frameFaults, &lit) == 8;
}

bool PeerInFreshProcess(const std::string& path, PeerTimes& t) {
    std::string text;
    return RunSelf({"--start", "peer", path}, text) &&
           sscanf(text.c_str(), "%lf %lf %lf %lf %u", &t.device, &t.import, &t.build, &t.frame, &t.hits) == 5;
}

template <typename T>
T Median(std::vector<T> values, double (T::*total)() const) {
    std::sort(values.begin(), values.end(),
              [total](const T& a, const T& b) { return (a.*total)() < (b.*total)(); });
    return values[values.size() / 2];
}

void PrintStartup(const char* what, const StartupTimes& t) {
    printf("%s %.3f s (load + prepare %.3f, hierarchy %.3f, upload %.3f, frame %.3f; the same frame "
           "again %.3f; minor page faults: upload %ld, frame %ld)\n",
           what, t.Total(), t.load, t.hierarchy, t.upload, t.frame, t.secondFrame, t.uploadFaults,
           t.frameFaults);
}

// Our start-up alone, once without a cache, then `rounds` times with the valid cache, each run's
// phases printed: for profiling.
int ProfileCachedStartups(const std::string& path, int rounds) {
    std::vector<unsigned> frame;
    PrintStartup("no cache   ", OursToFirstFrame(path, frame));  // builds and writes the cache
    FinishBVHCacheWrite();
    for (int r = 0; r < rounds; ++r) PrintStartup("valid cache", OursToFirstFrame(path, frame));
    remove(BVHCachePath(path.c_str()).c_str());
    remove(path.c_str());
    return 0;
}

// Seconds to read the whole file (from the page cache, warmed by the starts before).
double ReadFileSeconds(const std::string& path) {
    const double t0 = Now();
    FILE* in = fopen(path.c_str(), "rb");
    if (!in) return 0;
    std::vector<char> block((size_t)1 << 20);
    while (fread(block.data(), 1, block.size(), in) == block.size()) {
    }
    fclose(in);
    return Now() - t0;
}

// The three starts of one model in turns, `rounds` rounds after one warm-up start of each; prints
// the medians, the floor (reading the file plus one steady frame) and the ratios against the
// goals. False when a start failed.
bool CompareStartups(const char* name, const std::string& path, int rounds, double noCacheGoal,
                     double cacheGoal) {
    const std::string cache = BVHCachePath(path.c_str());
    double load0[3] = {0, 0, 0}, load1[3] = {0, 0, 0};
    getloadavg(load0, 3);
    std::vector<StartupTimes> noCache, withCache;
    std::vector<PeerTimes> peer;
    std::vector<double> reads;
    unsigned lit = 0;
    const auto fail = [&](const char* what) {
        fprintf(stderr, "bench_startup: the %s start on %s failed\n", what, name);
        remove(cache.c_str());
        return false;
    };
    remove(cache.c_str());
    StartupTimes ours;
    PeerTimes theirs;
    if (!OursInFreshProcess(path, ours, lit)) return fail("first");
    if (!PeerInFreshProcess(path, theirs)) return fail("peer's first");
    for (int r = 0; r < rounds; ++r) {
        remove(cache.c_str());
        if (!OursInFreshProcess(path, ours, lit)) return fail("no-cache");
        noCache.push_back(ours);
        if (!PeerInFreshProcess(path, theirs)) return fail("peer's");
        peer.push_back(theirs);
        if (!OursInFreshProcess(path, ours, lit)) return fail("valid-cache");
        withCache.push_back(ours);
        reads.push_back(ReadFileSeconds(path));
    }
    remove(cache.c_str());
    getloadavg(load1, 3);

    const StartupTimes a = Median(noCache, &StartupTimes::Total);
    const StartupTimes b = Median(withCache, &StartupTimes::Total);
    const PeerTimes p = Median(peer, &PeerTimes::Total);
    std::sort(reads.begin(), reads.end());
    std::vector<double> steady;
    for (const StartupTimes& t : withCache) steady.push_back(t.secondFrame);
    std::sort(steady.begin(), steady.end());
    const double read = reads[reads.size() / 2], frame = steady[steady.size() / 2];
    printf("%s: median of %d, load average %.0f at the start, %.0f at the end\n", name, rounds, load0[0], load1[0]);
    printf("  %-44s %7.3f s  (load + prepare %.3f, hierarchy %.3f, upload %.3f, frame %.3f; the same frame again %.3f)\n",
           "Trivista, no cache (build, write cache)", a.Total(), a.load, a.hierarchy, a.upload, a.frame, a.secondFrame);
    printf("  %-44s %7.3f s  (load + prepare %.3f, hierarchy %.3f, upload %.3f, frame %.3f; the same frame again %.3f)\n",
           "Trivista, valid cache", b.Total(), b.load, b.hierarchy, b.upload, b.frame, b.secondFrame);
    printf("  %-44s %7.3f s  (rtcNewDevice %.3f, import %.3f, rtcCommitScene %.3f, frame %.3f; %u rays hit)\n",
           "assimp + Embree 3 medium + rtcIntersect1", p.Total(), p.device, p.import, p.build, p.frame, p.hits);
    printf("  %-44s %7.3f s  (reading the file %.3f, one steady frame %.3f)\n", "floor", read + frame, read, frame);
    printf("  our frame: %u of %u pixels lit\n", lit, FRAME_PIXELS);
    printf("  no cache: %.2fx the peer's time (goal %.2fx or less); valid cache: %.2fx (goal %.2fx or less)\n",
           a.Total() / p.Total(), noCacheGoal, b.Total() / p.Total(), cacheGoal);
    fflush(stdout);
    return true;
}

}  // namespace

// bench_startup [rounds] [--bunny BUNNY.ply [--big]]: the 1M height field; with the bunny, also
// the bunny after 4 rounds of midpoint subdivision (940,544 triangles) and, with --big, after 6
// (15,048,704 triangles; fewer rounds). bench_startup --cached N profiles our cached start-ups.
int main(int argc, char** argv) {
    if (argc > 3 && std::string(argv[1]) == "--start") return RunOneStart(argv[2], argv[3], argv);
    const std::string path = "/tmp/trivista-bench-startup-" + std::to_string(getpid()) + ".ply";
    WriteHeightFieldPly(path, 1000, 500);
    if (argc > 2 && std::string(argv[1]) == "--cached") return ProfileCachedStartups(path, std::max(1, atoi(argv[2])));
    const int rounds = argc > 1 && argv[1][0] != '-' ? std::max(1, atoi(argv[1])) : 5;
    std::string bunny;
    bool big = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--bunny" && i + 1 < argc) bunny = argv[++i];
        if (std::string(argv[i]) == "--big") big = true;
    }

    const int threads = omp_get_max_threads();
    const char* wait = getenv("OMP_WAIT_POLICY");
    printf("bench_startup: ASCII .ply models to the first 800 x 600 frame; %d threads, %u hardware threads, "
           "OMP_WAIT_POLICY=%s (ours: %s, as trivista sets it); each start in a fresh process, the three starts in turns\n",
           threads, std::thread::hardware_concurrency(), wait ? wait : "(default)",
           wait ? wait : getenv("GOMP_SPINCOUNT") ? "GOMP_SPINCOUNT" : "passive");
    bool ok = CompareStartups("1,000,000-triangle height field", path, rounds, 0.50, 0.25);
    remove(path.c_str());

    if (ok && !bunny.empty()) {
        {
            QuietStdout quiet;
            LoadObject(bunny.c_str());
        }
        const subdivision::Mesh base = subdivision::SceneMesh();
        ReleaseScene();
        struct Model {
            int rounds;
            const char* name;
            int starts;
            double noCacheGoal, cacheGoal;
        };
        const Model models[] = {{4, "bunny, 4 subdivisions (940,544 triangles)", rounds, 0.50, 0.25},
                                {6, "bunny, 6 subdivisions (15,048,704 triangles)", std::min(rounds, 3), 0.40, 0.20}};
        for (const Model& m : models) {
            if (m.rounds == 6 && !big) continue;
            const std::string model = "/tmp/trivista-bench-startup-" + std::to_string(getpid()) + "-bunny" +
                                      std::to_string(m.rounds) + ".ply";
            if (!subdivision::WriteTextPly(model, subdivision::Subdivide(base, m.rounds))) {
                fprintf(stderr, "bench_startup: cannot write %s\n", model.c_str());
                ok = false;
                break;
            }
            ok = CompareStartups(m.name, model, m.starts, m.noCacheGoal, m.cacheGoal) && ok;
            remove(model.c_str());
        }
    }
    return ok ? 0 : 1;
}
