// The fast builder against the plain sweep: same flattened arrays bit for bit on random and
// degenerate scenes, with one thread and with many; same progress output when single-threaded.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "BVHTestScenes.h"
#include "Fatal.h"
#include "FatalCatcher.h"

namespace {

// Runs the body with a thread count and builder thresholds, restoring both afterwards.
struct BuildConfig {
    const char* name;
    int threads;
    int taskMinItems;
    int chunkMinItems;
};

const BuildConfig kConfigs[] = {
    {"one thread", 1, 2048, 32768},
    {"8 threads, tasks and chunks on tiny nodes", 8, 4, 64},
    {"all threads, default thresholds", 0, 2048, 32768},
    {"4 threads, chunks of a few partition runs", 4, 2048, 8192},
};

BuildResult BuildFastWith(const BuildConfig& config, int32_t counterStart = 0) {
    const int savedThreads = omp_get_max_threads();
    const BVHBuildSettings saved = g_bvhBuildSettings;
    if (config.threads > 0) omp_set_num_threads(config.threads);
    g_bvhBuildSettings.taskMinItems = config.taskMinItems;
    g_bvhBuildSettings.chunkMinItems = config.chunkMinItems;
    BuildResult r = BuildFast(counterStart);
    g_bvhBuildSettings = saved;
    omp_set_num_threads(savedThreads);
    return r;
}

// Root candidate planes of an axis spanning [start, stop], by the accumulated sum.
std::vector<float> RootPlanes(float start, float stop) {
    std::vector<float> planes;
    const float step = (stop - start) / (1024. / 1.);
    for (float t = start + step; t < stop - step; t += step) planes.push_back(t);
    return planes;
}

// 4 x 4 x 2 equal triangles whose centres are symmetric in x and y.
void AddSymmetricGrid(TestScene& s) {
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 4; ++y)
            for (int z = 0; z < 2; ++z) {
                const Vector3 c(-0.75f + 0.5f * x, -0.75f + 0.5f * y, -0.25f + 0.5f * z);
                s.Add(c + Vector3(-0.1f, -0.1f, 0.f), c + Vector3(0.1f, -0.1f, 0.f),
                      c + Vector3(0.f, 0.1f, 0.f));
            }
}

struct SceneCase {
    const char* name;
    std::function<void(TestScene&)> make;
};

const SceneCase kScenes[] = {
    {"0 triangles", [](TestScene&) {}},
    {"1 triangle", [](TestScene& s) { AddRandomTriangles(s, 1, 1, 0.3f); }},
    {"3 triangles", [](TestScene& s) { AddRandomTriangles(s, 3, 2, 0.3f); }},
    {"4 triangles", [](TestScene& s) { AddRandomTriangles(s, 4, 3, 0.3f); }},
    {"5 triangles", [](TestScene& s) { AddRandomTriangles(s, 5, 4, 0.3f); }},
    {"random small", [](TestScene& s) { AddRandomTriangles(s, 2500, 5, 0.05f); }},
    // Enough for levels of big nodes whose chunks take several partition runs.
    {"random, 40000 triangles", [](TestScene& s) { AddRandomTriangles(s, 40000, 13, 0.01f); }},
    {"random mixed sizes",
     [](TestScene& s) {
         AddRandomTriangles(s, 1500, 6, 0.02f);
         AddRandomTriangles(s, 300, 7, 0.8f);
     }},
    {"clusters",
     [](TestScene& s) {
         std::mt19937 rng(8);
         std::normal_distribution<float> g(0.f, 0.03f);
         for (int c = 0; c < 12; ++c) {
             const Vector3 centre(Uniform(rng, -1, 1), Uniform(rng, -1, 1), Uniform(rng, -1, 1));
             for (int i = 0; i < 200; ++i)
                 s.AddAround(centre + Vector3(g(rng), g(rng), g(rng)), 0.004f);
         }
     }},
    {"many equal centres",
     [](TestScene& s) {
         for (int i = 0; i < 400; ++i) s.AddAround(Vector3(0.25f, -0.5f, 0.1f), 0.01f);
         AddRandomTriangles(s, 300, 9, 0.05f);
     }},
    {"only equal centres",
     [](TestScene& s) {
         for (int i = 0; i < 50; ++i) s.AddAround(Vector3(0.25f, -0.5f, 0.1f), 0.01f);
     }},
    // Nodes of up to 32 items are searched by sorting; 33 goes through the buckets.
    {"32 triangles, equal centres in pairs",
     [](TestScene& s) {
         for (int i = 0; i < 16; ++i)
             for (int copy = 0; copy < 2; ++copy)
                 s.AddAround(Vector3(-1.f + 0.125f * i, 0.5f - 0.0625f * i, 0.03f * (i % 3)), 0.02f);
     }},
    {"32 triangles, a grid symmetric in x and y (equal costs on both)",
     [](TestScene& s) { AddSymmetricGrid(s); }},
    {"33 triangles, the same grid and one at its centre",
     [](TestScene& s) {
         AddSymmetricGrid(s);
         s.AddAround(Vector3(0.f, 0.f, 0.f), 0.05f);
     }},
    {"flat scene",
     [](TestScene& s) {
         std::mt19937 rng(10);
         for (int i = 0; i < 2000; ++i) {
             const float x = Uniform(rng, -1.2f, 1.2f), y = Uniform(rng, -1.2f, 1.2f);
             s.Add(Vector3(x, y, 0), Vector3(x + 0.01f, y, 0), Vector3(x, y + 0.01f, 0));
         }
     }},
    {"thin sliver",
     [](TestScene& s) {
         std::mt19937 rng(11);
         for (int i = 0; i < 1500; ++i) {
             const float x = Uniform(rng, -1.2f, 1.2f);
             s.Add(Vector3(x, 0, 0), Vector3(x + 0.002f, 1e-6f, 0), Vector3(x, 0, 2e-6f));
         }
     }},
    {"zero bounds reached by +0 and -0 in varying order",
     [](TestScene& s) {
         // Many nodes' boxes end at x = 0 (bottom) and y = 0 (top), with both zeros among their
         // items: the sign the record keeps is that of the first of them.
         std::mt19937 rng(14);
         auto zeroOr = [&](float v) { return rng() % 3 ? v : (rng() % 2 ? 0.f : -0.f); };
         for (int i = 0; i < 3000; ++i) {
             const float x = Uniform(rng, 0.f, 1.2f), y = Uniform(rng, -1.2f, 0.f);
             const float z = Uniform(rng, -1.2f, 1.2f);
             s.Add(Vector3(zeroOr(x), zeroOr(y), z), Vector3(zeroOr(x + 0.02f), zeroOr(y), z + 0.01f),
                   Vector3(zeroOr(x), zeroOr(y + 0.02f), z));
         }
     }},
    {"grid of repeated coordinates",
     [](TestScene& s) {
         for (int x = 0; x < 12; ++x)
             for (int y = 0; y < 12; ++y)
                 for (int z = 0; z < 12; ++z)
                     s.AddAround(Vector3(-1.1f + 0.2f * x, -1.1f + 0.2f * y, -1.1f + 0.2f * z),
                                 0.05f);
     }},
    {"centres exactly on root planes",
     [](TestScene& s) {
         // Two corner triangles fix the root box to [-1.2, 1.2]; point triangles sit exactly
         // on candidate planes, which send them to the right side.
         s.Add(Vector3(-1.2f, -1.2f, -1.2f), Vector3(-1.2f, -1.2f, -1.2f), Vector3(-1.1f, -1.2f, -1.2f));
         s.Add(Vector3(1.2f, 1.2f, 1.2f), Vector3(1.2f, 1.2f, 1.2f), Vector3(1.1f, 1.2f, 1.2f));
         const std::vector<float> planes = RootPlanes(-1.2f, 1.2f);
         std::mt19937 rng(12);
         for (int i = 0; i < 600; ++i) {
             const float x = planes[rng() % planes.size()], y = planes[rng() % planes.size()];
             const Vector3 p(x, y, planes[rng() % planes.size()]);
             s.Add(p, p, p);
         }
     }},
};

class BuildMatchesPlain : public testing::TestWithParam<int> {};

TEST_P(BuildMatchesPlain, FlattenedArraysAreIdentical) {
    const SceneCase& scene = kScenes[GetParam()];
    TestScene s;
    scene.make(s);
    s.Install();
    const BuildResult plainTree = BuildPlain();
    ASSERT_EQ(plainTree.flat.list.size(), s.triangles.size());
    for (const BuildConfig& config : kConfigs) {
        SCOPED_TRACE(std::string(scene.name) + ", " + config.name);
        const BuildResult fast = BuildFastWith(config);
        EXPECT_TRUE(SameBits(fast.flat, plainTree.flat))
            << "nodes " << fast.flat.nodes.size() << " vs " << plainTree.flat.nodes.size();
        EXPECT_EQ(fast.ticks, plainTree.ticks);
    }
}

INSTANTIATE_TEST_SUITE_P(Scenes, BuildMatchesPlain,
                         testing::Range(0, (int)(sizeof kScenes / sizeof kScenes[0])),
                         [](const testing::TestParamInfo<int>& info) {
                             std::string name = kScenes[info.param].name;
                             for (char& c : name)
                                 if (!isalnum((unsigned char)c)) c = '_';
                             return name;
                         });

// Each build's nodes come from the memory of the tree freed before it: scenes that grow and
// shrink from build to build must each still give the plain tree.
TEST(BuildBVH, SuccessiveBuildsOfOtherSizesMatchPlain) {
    for (int count : {2500, 20000, 300, 20001, 0, 4}) {
        SCOPED_TRACE(count);
        TestScene s;
        AddRandomTriangles(s, count, 60 + (unsigned)count, 0.02f);
        s.Install();
        const BuildResult plainTree = BuildPlain();
        for (const BuildConfig& config : {kConfigs[0], kConfigs[2]}) {
            SCOPED_TRACE(config.name);
            EXPECT_TRUE(SameBits(BuildFastWith(config).flat, plainTree.flat));
        }
    }
}

// The parallel gathering takes its chunks out of address order, spread over the huge pages of
// the item array: a scene over several of them (the last one partly filled, the scene's extremes
// in its last chunk) must still give the one-thread tree.
TEST(BuildBVH, GatheringOverSeveralHugePagesGivesTheOneThreadTree) {
    TestScene s;
    AddRandomTriangles(s, 150000, 70, 0.01f);
    s.Add(Vector3(-1.2f, -1.2f, -1.2f), Vector3(-1.19f, -1.2f, -1.2f), Vector3(-1.2f, -1.19f, -1.2f));
    s.Add(Vector3(1.2f, 1.2f, 1.2f), Vector3(1.19f, 1.2f, 1.2f), Vector3(1.2f, 1.19f, 1.2f));
    s.Install();
    const BuildResult one = BuildFastWith(kConfigs[0]);
    for (const BuildConfig& config : {kConfigs[1], kConfigs[2]}) {
        SCOPED_TRACE(config.name);
        const BuildResult many = BuildFastWith(config);
        EXPECT_TRUE(SameBits(many.flat, one.flat));
        EXPECT_EQ(many.ticks, one.ticks);
    }
}

TEST(BuildBVH, SmallScenesAreOneLeafWithoutTicks) {
    for (int count : {0, 1, 3}) {
        TestScene s;
        AddRandomTriangles(s, count, 20 + count, 0.2f);
        s.Install();
        const BuildResult r = BuildFast(0);
        EXPECT_EQ(r.output,
                  "Gathering bounding box info from all triangles...\n"
                  "Creating Bounding Volume Hierarchy data...    \b\b\b100%\n");
        ASSERT_EQ(r.flat.nodes.size(), 1u);
        EXPECT_EQ(r.flat.nodes[0].leftOrCount, BVH_LEAF_FLAG | (uint32_t)count);
        EXPECT_EQ(r.ticks, 0);
        if (count == 0) {
            EXPECT_EQ(r.flat.nodes[0].bottom.x, EMPTY_BOX_LIMIT);
            EXPECT_EQ(r.flat.nodes[0].top.z, -EMPTY_BOX_LIMIT);
        }
    }
}

TEST(BuildBVH, IdenticalBoxesMakeOneLeaf) {
    TestScene s;
    for (int i = 0; i < 9; ++i) s.AddAround(Vector3(0.1f, 0.2f, 0.3f), 0.1f);
    s.Install();
    const BuildResult r = BuildFast();
    ASSERT_EQ(r.flat.nodes.size(), 1u);
    EXPECT_EQ(r.flat.nodes[0].leftOrCount, BVH_LEAF_FLAG | 9u);
    EXPECT_EQ(r.flat.list, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(BuildBVH, SingleThreadedProgressIsThePlainSequence) {
    TestScene s;
    AddRandomTriangles(s, 3000, 30, 0.04f);
    s.Install();
    const int saved = omp_get_max_threads();
    omp_set_num_threads(1);
    for (int32_t start : {0, 700, -5}) {
        SCOPED_TRACE(start);
        const BuildResult plainTree = BuildPlain(start);
        const BuildResult fast = BuildFast(start);
        EXPECT_EQ(fast.output, plainTree.output);
        EXPECT_GT(std::count(fast.output.begin(), fast.output.end(), '%'), 20);
    }
    omp_set_num_threads(saved);
}

TEST(BuildBVH, ParallelProgressRisesInTheSameFormats) {
    TestScene s;
    AddRandomTriangles(s, 60000, 31, 0.02f);
    s.Install();
    const BuildConfig config = {"parallel", 8, 64, 4096};
    const BuildResult r = BuildFastWith(config);
    const std::string head =
        "Gathering bounding box info from all triangles...\n"
        "Creating Bounding Volume Hierarchy data...    ";
    ASSERT_EQ(r.output.compare(0, head.size(), head), 0) << r.output;
    const std::string tail = "\b\b\b100%\n";
    ASSERT_GE(r.output.size(), head.size() + tail.size());
    ASSERT_EQ(r.output.substr(r.output.size() - tail.size()), tail);
    const std::string ticks =
        r.output.substr(head.size(), r.output.size() - head.size() - tail.size());
    // Every tick is "\b\b\b" and two characters (a digit, or a blank then a digit) and "%".
    ASSERT_EQ(ticks.size() % 6, 0u) << ticks;
    int last = -1, printed = 0;
    for (size_t at = 0; at < ticks.size(); at += 6, ++printed) {
        const std::string tick = ticks.substr(at, 6);
        ASSERT_EQ(tick.compare(0, 3, "\b\b\b"), 0) << at;
        ASSERT_EQ(tick[5], '%') << at;
        ASSERT_TRUE(isdigit((unsigned char)tick[4]) &&
                    (isdigit((unsigned char)tick[3]) || tick[3] == ' '))
            << tick;
        const int value = (tick[3] == ' ' ? 0 : (tick[3] - '0') * 10) + (tick[4] - '0');
        EXPECT_GT(value, last);
        last = value;
    }
    EXPECT_GT(printed, 5);
    EXPECT_LT(last, 100);
}

TEST(BuildBVH, NonFiniteCoordinatesEndWithAValidTree) {
    // A model whose used corners coincide is scaled by 1.2 / 0: every corner becomes NaN.
    // Mixed in with ordinary triangles, NaN and infinite corners must neither hang nor crash
    // the build, and the tree must still list every triangle once; so must coordinates that
    // were never prepared.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::function<void(TestScene&)> make;
    } cases[] = {
        {"all NaN",
         [&](TestScene& s) {
             for (int i = 0; i < 300; ++i)
                 s.Add(Vector3(nan, nan, nan), Vector3(nan, nan, nan), Vector3(nan, nan, nan));
         }},
        {"NaN among ordinary",
         [&](TestScene& s) {
             AddRandomTriangles(s, 3000, 40, 0.05f);
             for (int i = 0; i < 500; ++i)
                 s.Add(Vector3(nan, 0.f, 0.f), Vector3(nan, nan, nan),
                       Vector3(0.5f, nan, (float)i / 500.f));
         }},
        {"far from the origin (the plane sum stops moving)",
         [&](TestScene& s) {
             // Unprepared coordinates: extents above 0.0001 but steps below the spacing of
             // floats near 1e6, where a sequential sweep would never reach its last plane.
             std::mt19937 rng(42);
             for (int i = 0; i < 400; ++i) {
                 // Floats near 1e6 are 0.0625 apart: x spans 0.1875, a root step is 0.00018.
                 const Vector3 c(1e6f + 0.0625f * (float)(rng() % 4), Uniform(rng, -1, 1),
                                 Uniform(rng, -1, 1));
                 s.Add(c, c + Vector3(0.f, 0.01f, 0.f), c + Vector3(0.f, 0.f, 0.01f));
             }
         }},
        {"infinities",
         [&](TestScene& s) {
             AddRandomTriangles(s, 2000, 41, 0.05f);
             for (int i = 0; i < 50; ++i)
                 s.Add(Vector3(-inf, 0.f, 0.f), Vector3(inf, 1.f, 0.f), Vector3(0.f, inf, -inf));
         }},
    };
    for (const Case& c : cases) {
        for (const BuildConfig& config : kConfigs) {
            SCOPED_TRACE(std::string(c.name) + ", " + config.name);
            TestScene s;
            c.make(s);
            s.Install();
            const BuildResult r = BuildFastWith(config);
            ASSERT_EQ(r.flat.list.size(), s.triangles.size());
            EXPECT_TRUE(ValidateBVHArrays(r.flat.nodes.data(), (uint32_t)r.flat.nodes.size(),
                                          r.flat.list.data(), (uint32_t)r.flat.list.size()));
        }
    }
}

std::string FlattenExpectingFatal() {
    return testsupport::FatalMessageOf(CreateCFBVH);
}

TEST(BuildBVH, CreateCFBVHGivesTheWalkersArrays) {
    // CreateCFBVH cuts the tree below its top levels and fills the pieces in parallel; the
    // result must be the single pre-order walk's.
    TestScene s;
    AddRandomTriangles(s, 20000, 50, 0.03f);
    s.Install();
    testing::internal::CaptureStdout();
    g_pBVHRoot = BuildBVH();
    testing::internal::GetCapturedStdout();
    const FlatTree walked = Flatten(g_pBVHRoot);
    ASSERT_GT(walked.depth, 10);
    CreateCFBVH();
    FlatTree created;
    created.nodes.assign(g_pCFBVH, g_pCFBVH + g_cfbvhNodeCount);
    created.list.assign(g_triIdxList, g_triIdxList + g_triIdxListCount);
    EXPECT_TRUE(SameBits(created, walked));
    FreeBVHTree(g_pBVHRoot);
    g_pBVHRoot = nullptr;
    FreeCFBVH();
}

// A chain deeper than the traversal stack allows is cut at the deepest level the stack allows:
// the node there becomes a leaf of all its triangles, everything above it is the plain tree, and
// a chain that fits is left whole. The fast builds give the plain tree, ticks included, and the
// flattening accepts it.
TEST(BuildBVH, DeepChainsAreCutAtTheDeepestLevelTheStackAllows) {
    for (int levels : {30, 31, 32, 33}) {
        SCOPED_TRACE(levels);
        TestScene s;
        ASSERT_TRUE(AddDeepChain(s, levels));
        s.Install();
        const BuildResult plainTree = BuildPlain();
        const int cut = std::min(levels, BVH_MAX_DEPTH);
        EXPECT_EQ(plainTree.flat.depth, cut);
        // Pre-order: each level's inner node and its pair's leaf, then the deepest leaf: the
        // anchor pair, and where the chain is cut, every pair below the cut as well.
        ASSERT_EQ(plainTree.flat.nodes.size(), 2u * cut + 1);
        EXPECT_EQ(plainTree.flat.nodes.back().leftOrCount, BVH_LEAF_FLAG | (uint32_t)(2 * (levels - cut) + 2));
        for (const BuildConfig& config : kConfigs) {
            SCOPED_TRACE(config.name);
            const BuildResult fast = BuildFastWith(config);
            EXPECT_TRUE(SameBits(fast.flat, plainTree.flat));
            EXPECT_EQ(fast.ticks, plainTree.ticks);
        }
        testing::internal::CaptureStdout();
        g_pBVHRoot = BuildBVH();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(FlattenExpectingFatal(), "");
        FreeBVHTree(g_pBVHRoot);
        g_pBVHRoot = nullptr;
        FreeCFBVH();
    }
}

}  // namespace
