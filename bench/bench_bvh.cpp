// Hierarchy build speed and quality: the exact surface-area build on generated scenes of about
// 100,000, 1,000,000 and 4,000,000 triangles (seconds, million triangles per second), the plain
// sweep it reproduces on the 100,000-triangle scene (ratio), and Embree 3's SAH builder
// (rtcBuildBVH, medium and high quality, on the same triangles' boxes, the same thread count)
// as the peer, with each tree's total surface-area cost. Then Embree's scene build of a triangle
// geometry (rtcCommitScene, medium quality) against ours, on all threads and on one, at 1M and 4M
// triangles and (given --bunny BUNNY.ply) on the bunny after 4 rounds of midpoint subdivision
// (940,544 triangles), after the cache read path on the 1,000,000-triangle scene. Our times are
// BuildBVH and CreateCFBVH together: the flat arrays a traversal reads, as rtcCommitScene leaves
// Embree's. All in one run; the core count is printed first.
//
// Usage: bench_bvh [--quick] [--bunny BUNNY.ply]; bench_bvh --commit [--bunny BUNNY.ply] runs
// only the rtcCommitScene rows.
#include <embree3/rtcore.h>
#include <fcntl.h>
#include <omp.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "BVH.h"
#include "BVHReference.h"
#include "BenchCommon.h"
#include "EmbreeLoadedScene.h"
#include "Loader.h"
#include "SubdividedMesh.h"
#include "Types.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Scenes: a wavy terrain (half the triangles) with spheres of many sizes standing on it, the
// kind of surface meshes a model file holds, scaled into the prepared cube [-1.2, 1.2].

struct Scene {
    std::vector<Vertex> vertices;
    std::vector<Triangle> triangles;

    uint32_t AddVertex(double x, double y, double z) {
        Vertex v{};
        v.position = Vector3((float)x, (float)y, (float)z);
        v.ambientFactor = 60.f;
        vertices.push_back(v);
        return (uint32_t)vertices.size() - 1;
    }
    void AddTriangle(uint32_t a, uint32_t b, uint32_t c) {
        Triangle t{};
        t.idx1 = a;
        t.idx2 = b;
        t.idx3 = c;
        triangles.push_back(t);
    }
    void Install() {
        g_pVertices = vertices.data();
        g_verticesCount = (unsigned)vertices.size();
        g_pTriangles = triangles.data();
        g_trianglesCount = (unsigned)triangles.size();
    }
};

void AddGrid(Scene& s, int nu, int nv, const std::function<void(double, double, double&, double&, double&)>& at) {
    const uint32_t base = (uint32_t)s.vertices.size();
    for (int j = 0; j <= nv; ++j)
        for (int i = 0; i <= nu; ++i) {
            double x, y, z;
            at((double)i / nu, (double)j / nv, x, y, z);
            s.AddVertex(x, y, z);
        }
    for (int j = 0; j < nv; ++j)
        for (int i = 0; i < nu; ++i) {
            const uint32_t a = base + j * (nu + 1) + i, b = a + 1, c = a + nu + 1, d = c + 1;
            s.AddTriangle(a, b, d);
            s.AddTriangle(a, d, c);
        }
}

Scene MakeScene(int triangles) {
    Scene s;
    std::mt19937 rng(1234);
    const int side = (int)std::sqrt(triangles / 4.0);
    AddGrid(s, side, side, [](double u, double v, double& x, double& y, double& z) {
        x = 20 * u - 10;
        y = 20 * v - 10;
        z = 0.4 * std::sin(3 * x) * std::cos(2 * y) + 0.1 * std::sin(11 * x + 7 * y);
    });
    std::uniform_real_distribution<double> pos(-9, 9), unit(0, 1);
    while ((int)s.triangles.size() < triangles) {
        const double r = 0.05 + 1.5 * std::pow(unit(rng), 3.0);
        const double cx = pos(rng), cy = pos(rng), cz = r + 0.2 * unit(rng);
        // A sphere of 2n x n quads: 4 n^2 triangles, finer for bigger spheres.
        const int remaining = triangles - (int)s.triangles.size();
        int n = std::max(4, (int)(0.02 * std::sqrt((double)triangles) * (0.3 + r)));
        n = std::min(n, std::max(2, (int)std::sqrt(remaining / 4.0) + 1));
        AddGrid(s, 2 * n, n, [&](double u, double v, double& x, double& y, double& z) {
            const double phi = 2 * M_PI * u, theta = M_PI * v;
            x = cx + r * std::sin(theta) * std::cos(phi);
            y = cy + r * std::sin(theta) * std::sin(phi);
            z = cz + r * std::cos(theta);
        });
    }
    s.triangles.resize((size_t)triangles);
    // Centre and scale like the preparation passes: largest half-extent 1.2.
    Vector3 lo, hi;
    SetEmptyBox(lo, hi);
    for (const Vertex& v : s.vertices) {
        lo.assignMin(v.position);
        hi.assignMax(v.position);
    }
    const Vector3 c = (lo + hi) * 0.5f;
    const Vector3 h = (hi - lo) * 0.5f;
    const float scale = 1.2f / std::max(h.x, std::max(h.y, h.z));
    for (Vertex& v : s.vertices) v.position = (v.position - c) * scale;
    return s;
}

// ---------------------------------------------------------------------------------------------
// Surface-area cost of a tree: sum of the inner nodes' half areas plus each leaf's half area
// times its triangle count, over the root's half area (traversal and intersection cost 1).

float HalfArea(const Vector3& lo, const Vector3& hi) {
    const float dx = hi.x - lo.x, dy = hi.y - lo.y, dz = hi.z - lo.z;
    return dx * dy + dy * dz + dz * dx;
}

double OurSahCost() {
    double sum = 0;
    for (uint32_t i = 0; i < g_cfbvhNodeCount; ++i) {
        const CacheFriendlyBVHNode& n = g_pCFBVH[i];
        const double a = HalfArea(n.bottom, n.top);
        sum += (n.leftOrCount & BVH_LEAF_FLAG) ? a * (n.leftOrCount & ~BVH_LEAF_FLAG) : a;
    }
    return sum / HalfArea(g_pCFBVH[0].bottom, g_pCFBVH[0].top);
}

struct EmbreeNode {
    bool leaf;
    unsigned count;
    RTCBounds bounds[2];
    EmbreeNode* children[2];
};

void* CreateNode(RTCThreadLocalAllocator alloc, unsigned int, void*) {
    EmbreeNode* n = (EmbreeNode*)rtcThreadLocalAlloc(alloc, sizeof(EmbreeNode), 16);
    n->leaf = false;
    n->count = 0;
    return n;
}
void SetChildren(void* node, void** children, unsigned int, void*) {
    for (int i = 0; i < 2; ++i) ((EmbreeNode*)node)->children[i] = (EmbreeNode*)children[i];
}
void SetBounds(void* node, const RTCBounds** bounds, unsigned int, void*) {
    for (int i = 0; i < 2; ++i) ((EmbreeNode*)node)->bounds[i] = *bounds[i];
}
void* CreateLeaf(RTCThreadLocalAllocator alloc, const RTCBuildPrimitive*, size_t count, void*) {
    EmbreeNode* n = (EmbreeNode*)rtcThreadLocalAlloc(alloc, sizeof(EmbreeNode), 16);
    n->leaf = true;
    n->count = (unsigned)count;
    return n;
}

double HalfArea(const RTCBounds& b) {
    const float dx = b.upper_x - b.lower_x, dy = b.upper_y - b.lower_y, dz = b.upper_z - b.lower_z;
    return dx * dy + dy * dz + dz * dx;
}

double EmbreeSum(const EmbreeNode* n, double area) {
    if (n->leaf) return area * n->count;
    return area + EmbreeSum(n->children[0], HalfArea(n->bounds[0])) +
           EmbreeSum(n->children[1], HalfArea(n->bounds[1]));
}

struct EmbreeResult {
    double seconds = 1e30;
    double sah = 0;
};

EmbreeResult RunEmbree(RTCDevice device, const std::vector<RTCBuildPrimitive>& source,
                       RTCBuildQuality quality, int repeats) {
    EmbreeResult r;
    std::vector<RTCBuildPrimitive> prims;
    RTCBounds rootBounds{};
    {
        float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
        for (const RTCBuildPrimitive& p : source) {
            lo[0] = std::min(lo[0], p.lower_x), lo[1] = std::min(lo[1], p.lower_y), lo[2] = std::min(lo[2], p.lower_z);
            hi[0] = std::max(hi[0], p.upper_x), hi[1] = std::max(hi[1], p.upper_y), hi[2] = std::max(hi[2], p.upper_z);
        }
        rootBounds.lower_x = lo[0], rootBounds.lower_y = lo[1], rootBounds.lower_z = lo[2];
        rootBounds.upper_x = hi[0], rootBounds.upper_y = hi[1], rootBounds.upper_z = hi[2];
    }
    for (int rep = 0; rep < repeats; ++rep) {
        prims = source;  // the builder reorders its input
        RTCBVH bvh = rtcNewBVH(device);
        RTCBuildArguments args = rtcDefaultBuildArguments();
        args.byteSize = sizeof(args);
        args.buildFlags = RTC_BUILD_FLAG_NONE;
        args.buildQuality = quality;
        args.maxBranchingFactor = 2;
        args.maxDepth = 1024;
        args.sahBlockSize = 1;
        args.minLeafSize = 1;
        args.maxLeafSize = 3;
        args.traversalCost = 1.0f;
        args.intersectionCost = 1.0f;
        args.bvh = bvh;
        args.primitives = prims.data();
        args.primitiveCount = prims.size();
        args.primitiveArrayCapacity = prims.size();  // no spatial splits: same primitives as ours
        args.createNode = CreateNode;
        args.setNodeChildren = SetChildren;
        args.setNodeBounds = SetBounds;
        args.createLeaf = CreateLeaf;
        args.splitPrimitive = nullptr;
        args.buildProgress = nullptr;
        args.userPtr = nullptr;
        const double t0 = Now();
        EmbreeNode* root = (EmbreeNode*)rtcBuildBVH(&args);
        const double t1 = Now();
        r.seconds = std::min(r.seconds, t1 - t0);
        if (rep == 0) r.sah = EmbreeSum(root, HalfArea(rootBounds)) / HalfArea(rootBounds);
        rtcReleaseBVH(bvh);
    }
    return r;
}

std::vector<RTCBuildPrimitive> Primitives() {
    std::vector<RTCBuildPrimitive> prims(g_trianglesCount);
    for (unsigned i = 0; i < g_trianglesCount; ++i) {
        Vector3 lo, hi;
        SetEmptyBox(lo, hi);
        const Triangle& t = g_pTriangles[i];
        for (uint32_t v : {t.idx1, t.idx2, t.idx3}) {
            lo.assignMin(g_pVertices[v].position);
            hi.assignMax(g_pVertices[v].position);
        }
        prims[i] = {lo.x, lo.y, lo.z, 0, hi.x, hi.y, hi.z, i};
    }
    return prims;
}

struct OurResult {
    double seconds = 1e30;
    double flattenSeconds = 0, freeSeconds = 0;
    double sah = 0;
    uint32_t nodes = 0;
    int depth = 0;
};

// BuildBVH and CreateCFBVH, PrepareBVH's steps to the flat arrays a traversal reads (the build
// writes them itself; an older build left a tree for the flattening to copy), timed together;
// the flattening's share, and after the last build when asked, the tree's figures.
OurResult RunOurs(int repeats, bool figures = true) {
    OurResult r;
    for (int rep = 0; rep < repeats; ++rep) {
        double t0, t1, t2;
        {
            QuietStdout quiet;
            t0 = Now();
            g_pBVHRoot = BuildBVH();
            t1 = Now();
            CreateCFBVH();
            t2 = Now();
        }
        if (t2 - t0 < r.seconds) {
            r.seconds = t2 - t0;
            r.flattenSeconds = t2 - t1;
        }
        if (figures && rep == repeats - 1) {
            r.sah = OurSahCost();
            r.nodes = g_cfbvhNodeCount;
            MeasureBVHDepth(g_pBVHRoot, 0, r.depth);
        }
        FreeCFBVH();
        const double f0 = Now();
        FreeBVHTree(g_pBVHRoot);
        g_pBVHRoot = nullptr;
        r.freeSeconds = Now() - f0;
    }
    return r;
}

// One build and flattening with the phase timers on; their sums over the threads, in seconds, and
// the build's wall time (longer than untimed: every step reads the clock twice).
void PrintPhases(const char* label) {
    double ignored[BVH_BUILD_PHASES];
    TakeBVHBuildPhaseTimes(ignored);
    EnableBVHBuildPhaseTiming(true);
    double wall;
    {
        QuietStdout quiet;
        const double t0 = Now();
        g_pBVHRoot = BuildBVH();
        CreateCFBVH();
        wall = Now() - t0;
    }
    EnableBVHBuildPhaseTiming(false);
    double seconds[BVH_BUILD_PHASES];
    TakeBVHBuildPhaseTimes(seconds);
    FreeCFBVH();
    FreeBVHTree(g_pBVHRoot);
    g_pBVHRoot = nullptr;
    printf("%-10s   phases, %s (thread-seconds; timed wall %.3f s):", "", label, wall);
    for (int p = 0; p < BVH_BUILD_PHASES; ++p)
        printf(" %s %.3f%s", BVHBuildPhaseName((BVHBuildPhase)p), seconds[p], p + 1 < BVH_BUILD_PHASES ? "," : "\n");
    fflush(stdout);
}

double PeakRssGiB() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / (1024.0 * 1024.0);
}


// One core each: ours on one OpenMP thread and Embree on a device of one thread, in a fresh process
// pinned to one CPU (a second Embree device in a process does not shrink the task pool the first
// one made), alternating, medians of three.
int RunOneCore() {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    sched_setaffinity(0, sizeof one, &one);
    omp_set_num_threads(1);
    RTCDevice device = rtcNewDevice("threads=1");
    Scene scene = MakeScene(1000000);
    scene.Install();
    const std::vector<RTCBuildPrimitive> prims = Primitives();
    std::vector<double> ours, embree;
    OurResult o;
    EmbreeResult e;
    for (int rep = 0; rep < 3; ++rep) {
        o = RunOurs(1);
        ours.push_back(o.seconds);
        e = RunEmbree(device, prims, RTC_BUILD_QUALITY_MEDIUM, 1);
        embree.push_back(e.seconds);
    }
    std::sort(ours.begin(), ours.end());
    std::sort(embree.begin(), embree.end());
    const double mt = 1.0;
    printf("%-10d %-34s %9.3f %9.2f %10.2f %9s\n", 1000000, "exact SAH build, 1 core", ours[1],
           mt / ours[1], o.sah, "1.00");
    PrintPhases("1 core");
    printf("%-10d %-34s %9.3f %9.2f %10.2f %9.2f\n", 1000000, "Embree 3 medium, 1 core", embree[1],
           mt / embree[1], e.sah, embree[1] / ours[1]);
    fflush(stdout);
    rtcReleaseDevice(device);
    return 0;
}

// Ours and Embree medium on all threads, one build each in turn (each builder releasing its tree
// before the other builds), medians: the ratio the goal is
// judged by, less exposed to a burst of load than the best-of rows above.
void PrintAlternating(RTCDevice device, const std::vector<RTCBuildPrimitive>& prims, int rounds) {
    std::vector<double> ours, embree;
    for (int rep = 0; rep < rounds; ++rep) {
        ours.push_back(RunOurs(1, false).seconds);
        embree.push_back(RunEmbree(device, prims, RTC_BUILD_QUALITY_MEDIUM, 1).seconds);
    }
    std::sort(ours.begin(), ours.end());
    std::sort(embree.begin(), embree.end());
    const double o = ours[rounds / 2], e = embree[rounds / 2];
    printf("%-10s   alternating, medians of %d: ours %.3f s, Embree medium %.3f s: ours take %.2fx Embree's time\n",
           "", rounds, o, e, o / e);
    fflush(stdout);
}

// One build in a process of its own, as the program makes it: fresh memory, fresh allocator
// arenas. Ours: BuildBVH, the flattening and the release of the build tree (PrepareBVH's steps
// without the cache: the tree's release is the wait for its start); Embree: rtcBuildBVH medium. Prints the seconds of each step.
int RunFresh(const char* who) {
    Scene scene = MakeScene(1000000);
    scene.Install();
    if (std::string(who) == "embree") {
        RTCDevice device = rtcNewDevice(("threads=" + std::to_string(omp_get_max_threads())).c_str());
        const std::vector<RTCBuildPrimitive> prims = Primitives();
        printf("%.6f\n", RunEmbree(device, prims, RTC_BUILD_QUALITY_MEDIUM, 1).seconds);
        rtcReleaseDevice(device);
        return 0;
    }
    double t[4];
    {
        QuietStdout quiet;
        t[0] = Now();
        g_pBVHRoot = BuildBVH();
        t[1] = Now();
        CreateCFBVH();
        t[2] = Now();
        ReleaseBVHTreeInBackground(g_pBVHRoot);  // as BuildFlatBVH does
        g_pBVHRoot = nullptr;
        t[3] = Now();
        FinishBVHTreeRelease();
    }
    printf("%.6f %.6f %.6f\n", t[1] - t[0], t[2] - t[1], t[3] - t[2]);
    return 0;
}

// Runs `self --fresh who` and reads the seconds it prints; false when the child failed.
bool FreshChild(const char* who, double seconds[3]) {
    std::string text;
    if (!RunSelf({"--fresh", who}, text)) return false;
    seconds[0] = seconds[1] = seconds[2] = 0;
    return sscanf(text.c_str(), "%lf %lf %lf", &seconds[0], &seconds[1], &seconds[2]) >= 1;
}

// The 1M build in fresh processes, ours and Embree medium in turn, medians of `rounds`: the
// build a user waits for, page faults and allocator growth included.
void PrintFresh(int rounds) {
    std::vector<double> build, flatten, release, total, embree;
    for (int rep = 0; rep < rounds; ++rep) {
        double o[3], e[3];
        if (!FreshChild("ours", o) || !FreshChild("embree", e)) {
            printf("fresh-process measurement failed\n");
            return;
        }
        build.push_back(o[0]);
        flatten.push_back(o[1]);
        release.push_back(o[2]);
        total.push_back(o[0] + o[1] + o[2]);
        embree.push_back(e[0]);
    }
    for (auto* v : {&build, &flatten, &release, &total, &embree}) std::sort(v->begin(), v->end());
    const int m = rounds / 2;
    printf("%-10s   fresh process, medians of %d: ours build %.3f s (+ flatten %.3f, tree release %.3f: %.3f), "
           "Embree medium %.3f s: our build takes %.2fx Embree's time\n",
           "", rounds, build[m], flatten[m], release[m], total[m], embree[m], build[m] / embree[m]);
    fflush(stdout);
}

void RunOneCoreChild() {
    std::string rows;
    if (RunSelf({"--one-core"}, rows))
        fputs(rows.c_str(), stdout);
    else
        printf("one-core measurement failed\n");
}


// ---------------------------------------------------------------------------------------------
// Embree's scene build: a triangle geometry of the installed triangles (positions copied into
// Embree's buffers beforehand), medium quality; only rtcCommitScene is timed.

double RunEmbreeCommit(RTCDevice device) {
    RTCScene scene = rtcNewScene(device);
    rtcSetSceneBuildQuality(scene, RTC_BUILD_QUALITY_MEDIUM);
    AttachLoadedTriangles(device, scene);
    const double t0 = Now();
    rtcCommitScene(scene);
    const double t1 = Now();
    rtcReleaseScene(scene);
    return t1 - t0;
}

// The bunny after `rounds` rounds of midpoint subdivision, loaded as the program loads it
// (centred and scaled), as a scene of its own.
bool MakeBunnyScene(const std::string& bunny, int rounds, Scene& s) {
    TakeSceneArrays();  // an installed bench scene is not the loader's to free
    {
        QuietStdout quiet;
        LoadObject(bunny.c_str());
    }
    if (g_trianglesCount == 0) return false;
    const subdivision::Mesh mesh = subdivision::Subdivide(subdivision::SceneMesh(), rounds);
    ReleaseScene();
    s = Scene();
    s.vertices.reserve(mesh.positions.size());
    s.triangles.reserve(mesh.triangles.size());
    for (const Vector3& p : mesh.positions) s.AddVertex(p.x, p.y, p.z);
    for (const auto& t : mesh.triangles) s.AddTriangle(t[0], t[1], t[2]);
    return true;
}

// The scenes of the rtcCommitScene rows by name: "1m", "4m", "bunny940k" (needs the bunny).
bool MakeNamedScene(const std::string& name, const std::string& bunny, Scene& s) {
    if (name == "1m") s = MakeScene(1000000);
    else if (name == "4m") s = MakeScene(4000000);
    else if (name == "bunny940k") return !bunny.empty() && MakeBunnyScene(bunny, 4, s);
    else return false;
    return true;
}

// Ours (BuildBVH and CreateCFBVH, as RunOurs times them), Embree's rtcCommitScene and its rtcBuildBVH medium on
// the installed scene, one build each in turn, `rounds` rounds; prints the medians and ratios.
void PrintCommitRow(RTCDevice device, const char* label, const char* cores, int rounds) {
    const std::vector<RTCBuildPrimitive> prims = Primitives();
    std::vector<double> ours, commit, generic;
    double load0[3] = {0, 0, 0}, load1[3] = {0, 0, 0};
    getloadavg(load0, 3);
    for (int rep = 0; rep < rounds; ++rep) {
        ours.push_back(RunOurs(1, false).seconds);
        commit.push_back(RunEmbreeCommit(device));
        generic.push_back(RunEmbree(device, prims, RTC_BUILD_QUALITY_MEDIUM, 1).seconds);
    }
    getloadavg(load1, 3);
    for (auto* v : {&ours, &commit, &generic}) std::sort(v->begin(), v->end());
    const double o = ours[(size_t)rounds / 2], c = commit[(size_t)rounds / 2], g = generic[(size_t)rounds / 2];
    printf("%-10u %-9s %-8s ours %.3f s, rtcCommitScene medium %.3f s (ours %.2fx), rtcBuildBVH "
           "medium %.3f s (ours %.2fx); medians of %d alternating, load %.0f -> %.0f\n",
           g_trianglesCount, label, cores, o, c, o / c, g, o / g, rounds, load0[0], load1[0]);
    fflush(stdout);
}

// The one-core rows in a fresh process pinned to one CPU, ours on one OpenMP thread and Embree on a
// device of one thread (see RunOneCore).
int RunOneCoreCommit(const std::string& name, const std::string& bunny) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    sched_setaffinity(0, sizeof one, &one);
    omp_set_num_threads(1);
    Scene scene;
    if (!MakeNamedScene(name, bunny, scene)) return 1;
    scene.Install();
    RTCDevice device = rtcNewDevice("threads=1");
    PrintCommitRow(device, name.c_str(), "1 core", 3);
    rtcReleaseDevice(device);
    return 0;
}

// The rtcCommitScene rows of one scene: all threads in this process, one core in a child.
void PrintCommitRows(RTCDevice device, const std::string& name, const std::string& bunny, int threads) {
    Scene scene;
    if (!MakeNamedScene(name, bunny, scene)) {
        printf("%-10s %s: no scene (the bunny needs --bunny BUNNY.ply)\n", "", name.c_str());
        return;
    }
    scene.Install();
    char cores[32];
    snprintf(cores, sizeof cores, "%d thr", threads);
    PrintCommitRow(device, name.c_str(), cores, name == "4m" ? 5 : 7);
    std::vector<std::string> args = {"--one-core-commit", name};
    if (!bunny.empty()) args.push_back(bunny);
    std::string rows;
    if (RunSelf(args, rows))
        fputs(rows.c_str(), stdout);
    else
        printf("%-10s %s: one-core measurement failed\n", "", name.c_str());
    fflush(stdout);
}

// The cache read path: PrepareBVH on the installed scene with a valid cache beside it (reading,
// validation, adoption), the median of `reads` reads.
void PrintCacheRead(int size, int reads = 5) {
    const std::string path = "/tmp/bench_bvh_" + std::to_string(getpid()) + ".ply";
    {
        QuietStdout quiet;
        PrepareBVH(path.c_str());  // builds and writes path.bvh
        FinishBVHCacheWrite();
    }
    FreeCFBVH();
    std::vector<double> seconds;
    bool accepted = true;
    uint32_t nodes = 0, entries = 0;
    for (int rep = 0; rep < reads; ++rep) {
        double t0, t1;
        {
            QuietStdout quiet;
            t0 = Now();
            PrepareBVH(path.c_str());
            t1 = Now();
        }
        seconds.push_back(t1 - t0);
        accepted = accepted && g_pCFBVH;
        nodes = g_cfbvhNodeCount;
        entries = g_triIdxListCount;
        FreeCFBVH();
    }
    std::sort(seconds.begin(), seconds.end());
    printf("%-10d %-34s %9.3f   (%u nodes, %u entries, %s; median of %d)\n", size,
           "cache read + validation", seconds[seconds.size() / 2], nodes, entries,
           accepted ? "accepted" : "REJECTED", reads);
    fflush(stdout);
    remove((path + ".bvh").c_str());
}
}  // namespace

int main(int argc, char** argv) {
    const int threads = omp_get_max_threads();
    const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
    std::string bunny;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--bunny") bunny = argv[i + 1];
    if (argc > 1 && std::string(argv[1]) == "--one-core") return RunOneCore();
    if (argc > 2 && std::string(argv[1]) == "--one-core-commit")
        return RunOneCoreCommit(argv[2], argc > 3 ? argv[3] : "");
    if (argc > 1 && std::string(argv[1]) == "--commit") {
        // The rtcCommitScene rows alone: --commit [--bunny BUNNY.ply].
        PrintLoad("at the start");
        RTCDevice device = rtcNewDevice(("threads=" + std::to_string(threads)).c_str());
        for (const char* name : {"1m", "4m", "bunny940k"}) PrintCommitRows(device, name, bunny, threads);
        rtcReleaseDevice(device);
        PrintLoad("at the end");
        return 0;
    }
    if (argc > 2 && std::string(argv[1]) == "--fresh") return RunFresh(argv[2]);
    if (argc > 1 && std::string(argv[1]) == "--fresh-only") {
        PrintFresh(argc > 2 ? std::max(1, atoi(argv[2])) : 5);
        return 0;
    }
    if (argc > 1 && std::string(argv[1]) == "--cache") {
        // The cache read alone on the 1M scene, for profiling: --cache [reads].
        Scene scene = MakeScene(1000000);
        scene.Install();
        PrintCacheRead(1000000, argc > 2 ? std::max(1, atoi(argv[2])) : 5);
        return 0;
    }
    if (argc > 1 && std::string(argv[1]) == "--alternating") {
        // The 1M row the goal is judged by, alone: --alternating [rounds].
        Scene scene = MakeScene(1000000);
        scene.Install();
        PrintLoad("at the start");
        RTCDevice device = rtcNewDevice(("threads=" + std::to_string(threads)).c_str());
        PrintAlternating(device, Primitives(), argc > 2 ? std::max(1, atoi(argv[2])) : 9);
        rtcReleaseDevice(device);
        return 0;
    }
    if (argc > 2 && std::string(argv[1]) == "--phases") {
        // Where one build's time goes, on one scene size: --phases SIZE [builds].
        Scene scene = MakeScene(atoi(argv[2]));
        scene.Install();
        PrintLoad("at the start");
        for (int i = 0, n = argc > 3 ? std::max(1, atoi(argv[3])) : 3; i < n; ++i) PrintPhases("this build");
        return 0;
    }
    if (argc > 2 && std::string(argv[1]) == "--only") {
        // Our builder alone on one scene (a size, or a name of the rtcCommitScene rows), for
        // profiling: --only SIZE|1m|4m|bunny940k [taskMinItems chunkMinItems] [--bunny BUNNY.ply].
        Scene scene;
        if (!MakeNamedScene(argv[2], bunny, scene)) scene = MakeScene(atoi(argv[2]));
        scene.Install();
        if (argc > 4 && std::string(argv[3]) != "--bunny") {
            g_bvhBuildSettings.taskMinItems = atoi(argv[3]);
            g_bvhBuildSettings.chunkMinItems = atoi(argv[4]);
        }
        const OurResult ours = RunOurs(3);
        printf("%u triangles: %.3f s, SAH %.2f\n", g_trianglesCount, ours.seconds, ours.sah);
        return 0;
    }
    const char* wait = getenv("OMP_WAIT_POLICY");
    printf("bench_bvh: %d threads (OpenMP and Embree), %u hardware threads, OMP_WAIT_POLICY=%s\n",
           threads, std::thread::hardware_concurrency(), wait ? wait : "(default)");
    PrintLoad("at the start");
    RTCDevice device = rtcNewDevice(("threads=" + std::to_string(threads)).c_str());
    printf("%-10s %-34s %9s %9s %10s %9s\n", "triangles", "builder", "seconds", "Mtris/s", "SAH cost",
           "vs ours");

    const int sizes[] = {100000, 1000000, 4000000};
    for (int size : sizes) {
        if (quick && size > 1000000) break;
        Scene scene = MakeScene(size);
        scene.Install();
        const double mt = size / 1e6;
        const int repeats = size >= 4000000 ? 2 : 3;

        const OurResult ours = RunOurs(repeats);
        printf("%-10d %-34s %9.3f %9.2f %10.2f %9s\n", size, "exact SAH build (this)", ours.seconds,
               mt / ours.seconds, ours.sah, "1.00");
        printf("%-10s   of it flatten %.3f s; free tree %.3f s, %u nodes, depth %d, peak RSS %.2f GiB\n", "",
               ours.flattenSeconds, ours.freeSeconds, ours.nodes, ours.depth, PeakRssGiB());
        fflush(stdout);
        if (size >= 1000000) {
            char label[32];
            snprintf(label, sizeof label, "%d threads", threads);
            PrintPhases(label);
        }

        if (size == 100000) {
            const int saved = omp_get_max_threads();
            omp_set_num_threads(1);
            const OurResult single = RunOurs(1);
            omp_set_num_threads(saved);
            printf("%-10d %-34s %9.3f %9.2f %10.2f %9.2f\n", size, "exact SAH build, 1 thread",
                   single.seconds, mt / single.seconds, single.sah, single.seconds / ours.seconds);
            double plainSeconds;
            {
                QuietStdout quiet;
                plain::Progress pr;
                const double t0 = Now();
                BVHNode* root = plain::BuildBVH(pr);
                plainSeconds = Now() - t0;
                FreeBVHTree(root);
            }
            printf("%-10d %-34s %9.3f %9.2f %10s %9.1f\n", size, "plain sweep (1 thread)", plainSeconds,
                   mt / plainSeconds, "same tree", plainSeconds / ours.seconds);
            fflush(stdout);
        }

        const std::vector<RTCBuildPrimitive> prims = Primitives();
        for (RTCBuildQuality q : {RTC_BUILD_QUALITY_MEDIUM, RTC_BUILD_QUALITY_HIGH}) {
            const EmbreeResult e = RunEmbree(device, prims, q, repeats);
            const char* name = q == RTC_BUILD_QUALITY_MEDIUM ? "Embree 3 rtcBuildBVH medium"
                                                              : "Embree 3 rtcBuildBVH high";
            printf("%-10d %-34s %9.3f %9.2f %10.2f %9.2f\n", size, name, e.seconds, mt / e.seconds,
                   e.sah, e.seconds / ours.seconds);
            fflush(stdout);
        }

        if (size >= 1000000) PrintAlternating(device, prims, size >= 4000000 ? 5 : 9);
        if (size == 1000000) PrintFresh(5);
        if (size == 1000000) RunOneCoreChild();

        if (size == 1000000) PrintCacheRead(size);
    }
    printf("Embree's scene build (rtcCommitScene, a triangle geometry) against ours:\n");
    for (const char* name : {"1m", "4m", "bunny940k"}) {
        if (quick && std::string(name) == "4m") continue;
        PrintCommitRows(device, name, bunny, threads);
    }
    rtcReleaseDevice(device);
    printf("peak RSS %.2f GiB\n", PeakRssGiB());
    PrintLoad("at the end");
    return 0;
}
