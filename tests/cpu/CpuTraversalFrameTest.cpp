// Whole frames of the runtime's traversal against the plain one, for all 32 instances, on scenes
// with shared edges, coplanar and overlapping triangles, and on the demo scene.
#define TRIVISTA_NS trivista_reference
#include "Trivista.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>

#include <unistd.h>

#include "CpuEngine.h"
#include "RenderTestScene.h"

namespace render_test {

namespace {

typedef void (*ReferenceThread)(unsigned idx, const DeviceScene& scene, int* pixels);

template <unsigned f>
void ReferenceInstance(unsigned idx, const DeviceScene& s, int* pixels) {
    trivista_reference::CoreLoopTrianglesRaycaster<DoSpecular(f), DoPhongInterpolation(f),
                                                   DoReflections(f), DoShadows(f), DoAntialias(f)>(
        idx, DEFAULT_FRAME_SIZE, pixels, s.cudaWorldToCameraSpace, s.cudaTriangles, s.cudaEyePosInWorldSpace,
        s.cudaLightPosInWorldSpace, s.cudaMortonTable);
}

template <unsigned... f>
constexpr std::array<ReferenceThread, sizeof...(f)> ReferenceTable(
    std::integer_sequence<unsigned, f...>) {
    return {ReferenceInstance<f>...};
}

template <typename T>
void BindReference(Texture1D<T>& texture, const void* data, size_t count) {
    texture.data = static_cast<const T*>(data);
    texture.count = (unsigned)count;
}

}  // namespace

void RenderReferenceFrame(const DeviceScene& s, unsigned features, unsigned* frame) {
    using namespace trivista_reference;
    BindReference(g_triIdxListTexture, s.cudaTriIdxList, g_triIdxListCount);
    BindReference(g_pCFBVHlimitsTexture, s.cudaCFBVHlimits, (size_t)g_cfbvhNodeCount * 3);
    BindReference(g_pCFBVHindexesOrTrilistsTexture, s.cudaCFBVHindexesOrTrilists, g_cfbvhNodeCount);
    BindReference(g_verticesTexture, s.cudaPackedVertices, (size_t)g_verticesCount * 2);
    BindReference(g_trianglesTexture, s.cudaPackedTriangles, (size_t)g_trianglesCount * 5);
    VERTICES = g_verticesCount;
    static const auto table = ReferenceTable(std::make_integer_sequence<unsigned, 32>());
    const ReferenceThread thread = table[features];
    int* pixels = reinterpret_cast<int*>(frame);
    // A plain loop over the thread indices gives the frame of any launch.
#pragma omp parallel for schedule(dynamic, 64)
    for (int idx = 0; idx < (int)FRAME_PIXELS; ++idx) thread((unsigned)idx, s, pixels);
}

}  // namespace render_test

using namespace render_test;

namespace {

// A checkered floor of coplanar quads sharing their edges, a tessellated sphere and a box over it,
// two coplanar triangles that overlap (equal distances: the list order decides), and a
// mirror wall.
void BuildTestWorld() {
    TinyScene tiny;
    const int cells = 24;
    for (int i = 0; i < cells; ++i)
        for (int j = 0; j < cells; ++j) {
            const float x0 = -1.2f + 2.4f * i / cells, x1 = -1.2f + 2.4f * (i + 1) / cells;
            const float y0 = -1.2f + 2.4f * j / cells, y1 = -1.2f + 2.4f * (j + 1) / cells;
            const float c = ((i + j) & 1) ? 230.f : 40.f;
            const unsigned a = tiny.AddVertex(Vector3(x0, y0, -0.6f));
            const unsigned b = tiny.AddVertex(Vector3(x1, y0, -0.6f));
            const unsigned d = tiny.AddVertex(Vector3(x1, y1, -0.6f));
            const unsigned e = tiny.AddVertex(Vector3(x0, y1, -0.6f));
            tiny.triangles.push_back({a, b, d, c, c, c, false});
            tiny.triangles.push_back({a, d, e, c, c, c, false});
        }
    // Sphere: shared vertices, so every edge is shared by two triangles.
    const int rings = 14, segments = 24;
    const Vector3 center(0.2f, -0.3f, -0.05f);
    const float radius = 0.55f;
    const unsigned first = (unsigned)tiny.positions.size();
    for (int r = 0; r <= rings; ++r)
        for (int s = 0; s < segments; ++s) {
            const double theta = M_PI * r / rings, phi = 2 * M_PI * s / segments;
            tiny.AddVertex(center + Vector3((float)(sin(theta) * cos(phi)),
                                            (float)(sin(theta) * sin(phi)), (float)cos(theta)) *
                                        radius);
        }
    for (int r = 0; r < rings; ++r)
        for (int s = 0; s < segments; ++s) {
            const unsigned a = first + r * segments + s, b = first + r * segments + (s + 1) % segments;
            const unsigned c = a + segments, d = b + segments;
            if (r > 0) tiny.triangles.push_back({a, c, b, 220.f, 60.f, 30.f, false});
            if (r < rings - 1) tiny.triangles.push_back({b, c, d, 220.f, 60.f, 30.f, false});
        }
    // Box: coplanar triangle pairs on each face.
    tiny.AddBox(Vector3(-0.9f, 0.35f, -0.6f), Vector3(-0.35f, 0.9f, 0.1f), 60.f, 200.f, 90.f);
    // Two overlapping coplanar two-sided triangles of different colours, standing up.
    tiny.AddTriangle(Vector3(0.6f, 0.3f, -0.6f), Vector3(0.6f, 0.9f, -0.6f), Vector3(0.6f, 0.6f, 0.2f),
                     250.f, 250.f, 0.f, true);
    tiny.AddTriangle(Vector3(0.6f, 0.2f, -0.5f), Vector3(0.6f, 1.0f, -0.5f), Vector3(0.6f, 0.6f, 0.1f),
                     0.f, 120.f, 250.f, true);
    // A mirror wall behind everything.
    tiny.AddTriangle(Vector3(-1.2f, -1.2f, -0.6f), Vector3(-1.2f, 1.2f, -0.6f),
                     Vector3(-1.2f, 1.2f, 1.0f), 30.f, 30.f, 30.f);
    tiny.AddTriangle(Vector3(-1.2f, -1.2f, -0.6f), Vector3(-1.2f, 1.2f, 1.0f),
                     Vector3(-1.2f, -1.2f, 1.0f), 30.f, 30.f, 30.f);
    LoadTinyScene(tiny);
    BuildHierarchy();
}

struct View {
    const char* name;
    Vector3 eye, lookAt, light;
};

// The runtime's engines that are compared with the plain traversal of the reference, the packet
// engine on every lane set this build has.
const CpuEngine FAST_ENGINES[] = {CPU_ENGINE_ORDERED, CPU_ENGINE_PACKET};

struct FastEngine {
    CpuEngine engine;
    CpuPacketLanes lanes;
};
std::vector<FastEngine> FastEngines() {
    std::vector<FastEngine> engines = {{CPU_ENGINE_ORDERED, BestPacketLanes()}};
    for (CpuPacketLanes lanes : {PACKET_LANES_PORTABLE, PACKET_LANES_AVX2, PACKET_LANES_AVX512})
        if (PacketLanesBuilt(lanes)) engines.push_back({CPU_ENGINE_PACKET, lanes});
    // The lane set the processor runs last: its frames are returned.
    std::stable_partition(engines.begin() + 1, engines.end(),
                          [](const FastEngine& e) { return e.lanes != BestPacketLanes(); });
    return engines;
}

void ExpectSameFrame(const std::vector<unsigned>& frame, const std::vector<unsigned>& reference,
                     const char* view, unsigned f, CpuEngine engine) {
    size_t differing = 0, firstDiffering = 0;
    for (size_t i = 0; i < FRAME_PIXELS; ++i)
        if (frame[i] != reference[i] && differing++ == 0) firstDiffering = i;
    EXPECT_EQ(differing, 0u) << view << ", instance " << f << ", "
                             << CpuEngineDescription(engine) << ": first at pixel ("
                             << firstDiffering % FRAME_WIDTH << ", "
                             << firstDiffering / FRAME_WIDTH << ")";
}

// Compares the given instances on every fast engine (the packet engine where it is built, on
// each lane set); returns the frames of the last engine for further checks.
std::vector<std::vector<unsigned>> CompareInstances(const UploadedScene& uploaded, const View& v,
                                                    const std::vector<unsigned>& instances) {
    std::vector<std::vector<unsigned>> frames;
    std::vector<unsigned> reference(FRAME_PIXELS);
    const std::vector<FastEngine> engines = FastEngines();
    for (unsigned f : instances) {
        RenderScene(uploaded, v.eye, v.lookAt, v.light, f);  // the frame inputs
        RenderReferenceFrame(uploaded.scene, f, reference.data());
        for (const FastEngine& e : engines) {
            const CpuEngine engine = e.engine;
            RequestCpuEngine(engine);
            RequestPacketLanes(e.lanes);
            const std::vector<unsigned> frame = RenderScene(uploaded, v.eye, v.lookAt, v.light, f);
            EXPECT_TRUE(CpuRuntimeUsesOrderedTraversal());
            EXPECT_EQ(ActiveCpuEngine(), CpuPacketsBuilt() || engine != CPU_ENGINE_PACKET
                                             ? engine
                                             : CPU_ENGINE_ORDERED);
            ExpectSameFrame(frame, reference, v.name, f, engine);
            if (&e == &engines.back()) frames.push_back(frame);
        }
    }
    RequestPacketLanes(BestPacketLanes());
    return frames;
}

std::vector<unsigned> AllInstances() {
    std::vector<unsigned> all;
    for (unsigned f = 0; f < 32; ++f) all.push_back(f);
    return all;
}

std::vector<std::vector<unsigned>> CompareAllInstances(const UploadedScene& uploaded, const View& v) {
    return CompareInstances(uploaded, v, AllInstances());
}

const View TEST_WORLD_VIEWS[] = {
    {"orbit start", Vector3(4.8f, 0.f, 0.f), Vector3(0, 0, 0), Vector3(3.394f, 3.394f, 4.8f)},
    {"grazing the floor", Vector3(3.0f, 0.4f, -0.58f), Vector3(0, 0, -0.6f), Vector3(-2.f, 3.f, 1.f)},
    {"from above", Vector3(1.0f, 0.5f, 4.0f), Vector3(0, 0, 0), Vector3(3.394f, -3.394f, 4.8f)},
    {"inside the scene", Vector3(0.9f, 0.f, -0.3f), Vector3(-1.f, 0.2f, -0.4f), Vector3(0.f, 0.f, 0.9f)},
};

}  // namespace

TEST(RenderReference, AllInstancesMatchThePlainTraversal) {
    BuildTestWorld();
    UploadedScene uploaded;
    for (const View& view : TEST_WORLD_VIEWS) {
        SCOPED_TRACE(view.name);
        const auto frames = CompareAllInstances(uploaded, view);
        if (std::string(view.name) != "orbit start") continue;
        // Each feature changes the frame whatever the others are.
        for (unsigned f = 0; f < 32; ++f)
            for (unsigned bit = 0; bit < 5; ++bit)
                if (!(f & (1u << bit))) {
                    EXPECT_NE(frames[f], frames[f | (1u << bit)])
                        << "instance " << f << " against " << (f | (1u << bit));
                }
    }
}

// The demo scene, loaded and cached as the program does it.
TEST(RenderReference, DemoSceneMatchesThePlainTraversal) {
    const std::string model =
        ::testing::TempDir() + "render_reference_demo_" + std::to_string(getpid()) + ".ply";
    const std::string generate = "./make-demo-scene '" + model + "' > /dev/null";
    ASSERT_EQ(system(generate.c_str()), 0) << "make-demo-scene is built beside the tests";
    const float scale = LoadObject(model.c_str());
    FreeCFBVH();  // PrepareBVH keeps a hierarchy that is already there
    PrepareBVH(model.c_str());
    UploadedScene uploaded;
    CameraControl control;
    InitCameraControl(control, scale);
    PlaceLight(control);
    StepCamera(control);
    const View start = {"demo, first frame", control.eye, control.lookAt, control.lightPos};
    CompareAllInstances(uploaded, start);
    for (int i = 0; i < 300; ++i) StepCamera(control);
    const View turned = {"demo, 300 steps on", control.eye, control.lookAt, control.lightPos};
    CompareAllInstances(uploaded, turned);
    remove(model.c_str());
    remove((model + ".bvh").c_str());
}

// A pile of identical triangles in one leaf, each copy in its own colour, standing on the floor
// and lying on it: the fast engines test the pile once and must still name the copy the plain
// traversal finds (the first in list order), in lit, shadowed and mirrored pixels.
TEST(RenderReference, PilesOfIdenticalTrianglesMatchThePlainTraversal) {
    TinyScene tiny;
    tiny.AddTriangle(Vector3(-1.2f, -1.2f, -0.6f), Vector3(1.2f, -1.2f, -0.6f),
                     Vector3(1.2f, 1.2f, -0.6f), 200.f, 200.f, 200.f);
    tiny.AddTriangle(Vector3(-1.2f, -1.2f, -0.6f), Vector3(1.2f, 1.2f, -0.6f),
                     Vector3(-1.2f, 1.2f, -0.6f), 200.f, 200.f, 200.f);
    for (int copy = 0; copy < 300; ++copy)
        tiny.AddTriangle(Vector3(0.f, -0.8f, -0.6f), Vector3(0.f, 0.8f, -0.6f),
                         Vector3(0.f, 0.f, 0.7f), (float)(copy % 250), (float)(copy * 7 % 256),
                         (float)(255 - copy % 200), copy % 2 == 0);
    for (int copy = 0; copy < 40; ++copy)
        tiny.AddTriangle(Vector3(0.4f, -1.f, -0.55f), Vector3(1.1f, -1.f, -0.55f),
                         Vector3(0.7f, -0.3f, -0.55f), (float)(copy * 5), 90.f, 250.f);
    LoadTinyScene(tiny);
    BuildHierarchy();
    UploadedScene uploaded;
    const View views[] = {
        {"pile, front", Vector3(3.5f, 1.5f, 1.0f), Vector3(0, 0, -0.2f), Vector3(2.f, 3.f, 3.f)},
        {"pile, back", Vector3(-3.5f, -1.f, 0.6f), Vector3(0, 0, -0.2f), Vector3(2.f, -3.f, 3.f)},
    };
    for (const View& view : views) CompareAllInstances(uploaded, view);
}

// The upload the programs make frees the scene's triangle records and the arrays only the plain
// traversal reads once the engine's layouts and shading records hold everything: the frames stay
// the plain traversal's on every engine asked for afterwards (the plain engine cannot be chosen
// then, the fast one renders instead).
TEST(RenderReference, UploadWithoutThePlainArraysGivesTheSameFrames) {
    BuildTestWorld();
    const View& view = TEST_WORLD_VIEWS[0];
    const std::vector<unsigned> instances = {0u, 6u, 30u, 31u};
    std::vector<std::vector<unsigned>> reference;
    {
        UploadedScene uploaded;
        std::vector<unsigned> frame(FRAME_PIXELS);
        for (unsigned f : instances) {
            RenderScene(uploaded, view.eye, view.lookAt, view.light, f);  // the frame inputs
            RenderReferenceFrame(uploaded.scene, f, frame.data());
            reference.push_back(frame);
        }
    }
    for (CpuEngine first : FAST_ENGINES) {
        BuildTestWorld();  // that upload freed the scene's triangle records
        RequestCpuEngine(first);
        UploadedScene released(true);
        EXPECT_EQ(g_pTriangles, nullptr);
        EXPECT_EQ(g_pVertices, nullptr);
        EXPECT_TRUE(g_pCFBVH == nullptr && g_triIdxList == nullptr);  // no cache writer reads them
        EXPECT_EQ(released.scene.cudaTriangles, nullptr);
        EXPECT_EQ(released.scene.cudaPackedTriangles, nullptr);
        EXPECT_EQ(released.scene.cudaTriIdxList, nullptr);
        EXPECT_EQ(released.scene.cudaCFBVHlimits, nullptr);
        EXPECT_EQ(released.scene.cudaCFBVHindexesOrTrilists, nullptr);
        EXPECT_NE(released.scene.cudaPackedVertices, nullptr);  // the shading reads them
        for (CpuEngine engine : {FAST_ENGINES[0], FAST_ENGINES[1], CPU_ENGINE_PLAIN}) {
            RequestCpuEngine(engine);
            for (size_t k = 0; k < instances.size(); ++k) {
                const auto frame = RenderScene(released, view.eye, view.lookAt, view.light, instances[k]);
                EXPECT_TRUE(CpuRuntimeUsesOrderedTraversal());
                ExpectSameFrame(frame, reference[k], view.name, instances[k], engine);
            }
        }
    }
}

namespace {

// A comb of `levels` levels: chain node k has a small inner node (two leaves of one triangle) on
// its left and chain node k + 1 on its right; the last is a small inner node. All triangles
// cover the viewing axis, level k's at x = 0.01 k, so a ray down the axis meets both children at
// every level and the nearest-first traversal keeps one pending subtree per level. Installed as
// the flat hierarchy over a scene of those triangles.
void InstallComb(int levels) {
    TinyScene tiny;
    for (int k = 0; k < levels; ++k)
        for (int side = 0; side < 2; ++side) {
            const float x = 0.01f * k + 0.004f * side;
            tiny.AddTriangle(Vector3(x, -0.5f, -0.5f), Vector3(x, 0.5f, -0.5f), Vector3(x, 0.f, 0.6f),
                             (float)(40 + 3 * k), (float)(200 - 2 * k), (float)(100 + 60 * side));
        }
    LoadTinyScene(tiny);
    FreeCFBVH();
    const unsigned triangles = g_trianglesCount;
    // Per level: chain node, small node, its two leaves (the last level: a small node alone).
    std::vector<CacheFriendlyBVHNode> nodes;
    auto box = [](unsigned first, unsigned last) {  // the triangles first .. last - 1
        CacheFriendlyBVHNode n{};
        n.bottom = Vector3(FLT_MAX, FLT_MAX, FLT_MAX);
        n.top = Vector3(-FLT_MAX, -FLT_MAX, -FLT_MAX);
        for (unsigned t = first; t < last; ++t)
            for (uint32_t v : {g_pTriangles[t].idx1, g_pTriangles[t].idx2, g_pTriangles[t].idx3}) {
                n.bottom.assignMin(g_pVertices[v].position);
                n.top.assignMax(g_pVertices[v].position);
            }
        return n;
    };
    auto addSmall = [&](int k) {  // the small node of level k and its leaves
        const unsigned at = (unsigned)nodes.size();
        CacheFriendlyBVHNode small = box(2 * k, 2 * k + 2);
        small.leftOrCount = at + 1;
        small.rightOrStart = at + 2;
        nodes.push_back(small);
        for (int side = 0; side < 2; ++side) {
            CacheFriendlyBVHNode leaf = box(2 * k + side, 2 * k + side + 1);
            leaf.leftOrCount = BVH_LEAF_FLAG | 1u;
            leaf.rightOrStart = 2 * k + side;
            nodes.push_back(leaf);
        }
        return at;
    };
    std::vector<unsigned> chainAt;
    for (int k = 0; k + 1 < levels; ++k) {
        chainAt.push_back((unsigned)nodes.size());
        nodes.push_back(box(2 * k, triangles));
        const unsigned small = addSmall(k);
        nodes[chainAt.back()].leftOrCount = small;
    }
    const unsigned last = addSmall(levels - 1);
    for (size_t k = 0; k < chainAt.size(); ++k)
        nodes[chainAt[k]].rightOrStart = k + 1 < chainAt.size() ? chainAt[k + 1] : last;
    g_pCFBVH = new CacheFriendlyBVHNode[nodes.size()];
    std::copy(nodes.begin(), nodes.end(), g_pCFBVH);
    g_cfbvhNodeCount = (unsigned)nodes.size();
    g_triIdxList = new int32_t[triangles];
    for (unsigned t = 0; t < triangles; ++t) g_triIdxList[t] = (int32_t)t;
    g_triIdxListCount = triangles;
}

}  // namespace

// Where the nearest-first traversal may run out of pending subtrees (inner nodes 64 levels deep
// or more) it falls back to the plain traversal, so the upload keeps the plain traversal's arrays;
// a shallower comb gives them up. Both render the plain traversal's frames.
TEST(RenderReference, DeepHierarchiesKeepThePlainArraysTheirFallbackReads) {
    const View view = {"down the comb", Vector3(4.8f, 0.f, 0.f), Vector3(0, 0, 0), Vector3(4.f, 1.f, 2.f)};
    for (int levels : {10, 70}) {
        SCOPED_TRACE(levels);
        InstallComb(levels);
        std::vector<unsigned> reference(FRAME_PIXELS);
        {
            UploadedScene kept;
            RenderScene(kept, view.eye, view.lookAt, view.light, 30u);  // the frame inputs
            RenderReferenceFrame(kept.scene, 30u, reference.data());
        }
        size_t lit = 0;
        for (unsigned p : reference) lit += p != 0;
        EXPECT_GT(lit, FRAME_PIXELS / 20) << "the comb is in view";
        for (CpuEngine engine : FAST_ENGINES) {
            InstallComb(levels);  // the released upload frees the scene's records
            RequestCpuEngine(engine);
            UploadedScene released(true);
            EXPECT_TRUE(CpuRuntimeUsesOrderedTraversal());
            EXPECT_EQ(released.scene.cudaPackedTriangles != nullptr, levels == 70);
            EXPECT_EQ(released.scene.cudaCFBVHindexesOrTrilists != nullptr, levels == 70);
            ExpectSameFrame(RenderScene(released, view.eye, view.lookAt, view.light, 30u), reference,
                            view.name, 30u, engine);
        }
    }
    FreeCFBVH();
}
