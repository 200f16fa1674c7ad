// Scenes made in code for the hierarchy tests, and helpers that build and flatten a tree.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "BVH.h"
#include "BVHDeepChain.h"
#include "BVHReference.h"
#include "Types.h"

// Owns the scene globals while alive.
struct TestScene {
    std::vector<Vertex> vertices;
    std::vector<Triangle> triangles;

    // Corners are not shared between triangles: each call appends three new vertices, so the
    // second triangle gets indices 3, 4 and 5.
    void Add(const Vector3& a, const Vector3& b, const Vector3& c) {
        Triangle tri{};
        tri.idx1 = (uint32_t)vertices.size();
        tri.idx2 = tri.idx1 + 1;
        tri.idx3 = tri.idx1 + 2;
        for (const Vector3& p : {a, b, c}) {
            Vertex v;
            v.position = p;
            v.ambientFactor = 60.f;
            vertices.push_back(v);
        }
        tri.center = (a + b + c) / 3.f;
        // The box stays empty here; the corners are not folded into it.
        SetEmptyBox(tri.bottom, tri.top);
        triangles.push_back(tri);
    }
    // A triangle of the given size around c.
    void AddAround(const Vector3& c, float size) {
        Add(c + Vector3(-size, -size * 0.5f, 0.f), c + Vector3(size, -size * 0.3f, size * 0.2f),
            c + Vector3(0.f, size, -size * 0.4f));
    }
    // The globals borrow the vectors' storage, and a later Add may reallocate it, so call this
    // after the last Add, and again if more triangles follow.
    void Install() {
        g_pVertices = vertices.empty() ? nullptr : vertices.data();
        g_verticesCount = (unsigned)vertices.size();
        g_pTriangles = triangles.empty() ? nullptr : triangles.data();
        g_trianglesCount = (unsigned)triangles.size();
    }
    // Runs before the vectors release their memory, so the globals do not outlive what they point
    // to. It clears them whichever scene was installed last, so scenes should not overlap in time.
    ~TestScene() {
        g_pVertices = nullptr;
        g_verticesCount = 0;
        g_pTriangles = nullptr;
        g_trianglesCount = 0;
    }
};

inline float Uniform(std::mt19937& rng, float lo, float hi) {
    return std::uniform_real_distribution<float>(lo, hi)(rng);
}

// Random triangles inside the prepared cube [-1.2, 1.2].
inline void AddRandomTriangles(TestScene& scene, int count, unsigned seed, float maxSize) {
    std::mt19937 rng(seed);
    for (int i = 0; i < count; ++i) {
        const Vector3 c(Uniform(rng, -1.1f, 1.1f), Uniform(rng, -1.1f, 1.1f),
                        Uniform(rng, -1.1f, 1.1f));
        // Each corner lies up to s from c on each axis, so the cube holds the triangles while
        // maxSize is at most 0.2: 1.1 + 0.1 = 1.2.
        const float s = maxSize * 0.5f;
        scene.Add(c + Vector3(Uniform(rng, -s, s), Uniform(rng, -s, s), Uniform(rng, -s, s)),
                  c + Vector3(Uniform(rng, -s, s), Uniform(rng, -s, s), Uniform(rng, -s, s)),
                  c + Vector3(Uniform(rng, -s, s), Uniform(rng, -s, s), Uniform(rng, -s, s)));
    }
}

// Triangles whose corners are drawn one by one across the prepared cube: long triangles that all
// overlap, whose surface-area tree can grow deeper than the traversal stack allows.
inline void AddTrianglesAcrossTheCube(TestScene& scene, int count, unsigned seed) {
    std::mt19937 rng(seed);
    Vector3 corner[3];
    for (int i = 0; i < count; ++i) {
        for (Vector3& c : corner) {
            const float x = Uniform(rng, -1.2f, 1.2f), y = Uniform(rng, -1.2f, 1.2f);
            c = Vector3(x, y, Uniform(rng, -1.2f, 1.2f));
        }
        scene.Add(corner[0], corner[1], corner[2]);
    }
}

// The chain of deepchain::Triangles; false when it cannot be made.
inline bool AddDeepChain(TestScene& scene, int levels) {
    const std::vector<deepchain::Corners> triangles = deepchain::Triangles(levels);
    for (const deepchain::Corners& t : triangles) scene.Add(t[0], t[1], t[2]);
    return !triangles.empty();
}

// The flat hierarchy of a tree, filled by the production walkers without the depth check.
struct FlatTree {
    std::vector<CacheFriendlyBVHNode> nodes;
    std::vector<int32_t> list;
    int depth = 0;
};

// FillCFBVH writes through the global pointers, so they are aimed at this tree's own vectors for
// the call and then put back.
inline FlatTree Flatten(const BVHNode* root) {
    FlatTree flat;
    flat.nodes.resize(CountCFBVHNodes(root));
    // The extra entry gives data() real storage even when the tree has no triangles; it is popped
    // again after the fill.
    flat.list.resize(CountCFBVHTriangles(root) + 1);
    CacheFriendlyBVHNode* savedNodes = g_pCFBVH;
    int32_t* savedList = g_triIdxList;
    g_pCFBVH = flat.nodes.data();
    g_triIdxList = flat.list.data();
    uint32_t nodeIndex = 0, listIndex = 0;
    FillCFBVH(g_pTriangles, root, nodeIndex, listIndex);
    g_pCFBVH = savedNodes;
    g_triIdxList = savedList;
    flat.list.pop_back();
    MeasureBVHDepth(root, 0, flat.depth);
    return flat;
}

struct BuildResult {
    FlatTree flat;
    std::string output;     // everything the build printed
    int32_t ticks = 0;      // progress ticks taken
};

// Only BuildBVH runs under the capture, so output holds nothing printed by the flattening. The
// tree is flattened before it is freed.
inline BuildResult BuildFast(int32_t counterStart = 0) {
    BuildResult r;
    g_buildProgressCounter = counterStart;
    testing::internal::CaptureStdout();
    BVHNode* root = BuildBVH();
    r.output = testing::internal::GetCapturedStdout();
    // Unsigned subtraction keeps the count right when the counter wraps: from 2147483647, three
    // ticks end at -2147483646, and the difference is still 3.
    r.ticks = (int32_t)((uint32_t)g_buildProgressCounter.load() - (uint32_t)counterStart);
    r.flat = Flatten(root);
    FreeBVHTree(root);
    return r;
}

// Mirrors BuildFast for the plain builder, but counts in a local Progress and leaves
// g_buildProgressCounter alone.
inline BuildResult BuildPlain(int32_t counterStart = 0) {
    BuildResult r;
    plain::Progress pr;
    pr.counter = counterStart;
    testing::internal::CaptureStdout();
    BVHNode* root = plain::BuildBVH(pr);
    r.output = testing::internal::GetCapturedStdout();
    r.ticks = (int32_t)((uint32_t)pr.counter - (uint32_t)counterStart);
    r.flat = Flatten(root);
    FreeBVHTree(root);
    return r;
}

inline bool SameBits(const FlatTree& a, const FlatTree& b) {
    return a.nodes.size() == b.nodes.size() && a.list == b.list &&
           memcmp(a.nodes.data(), b.nodes.data(), a.nodes.size() * sizeof(CacheFriendlyBVHNode)) ==
               0;
}
