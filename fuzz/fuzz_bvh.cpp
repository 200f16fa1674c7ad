// Fuzzes the hierarchy cache reader: the input is a cache image, validated by LoadBVHCacheBytes
// against one of two small fixed scenes, the one whose triangle count the header's list count
// names: a grid of 48 triangles (the default), or a chain of 68 whose surface-area tree is
// deeper than the traversal stack allows. Accepted images must satisfy what the device relies on
// and carry the build's boxes.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "BVH.h"
#include "BVHDeepChain.h"
#include "FuzzSeeds.h"
#include "Types.h"

namespace {

struct Scene {
    std::vector<Vertex> vertices;
    std::vector<Triangle> triangles;

    void Add(const Vector3& a, const Vector3& b, const Vector3& c) {
        Triangle t{};
        t.idx1 = (uint32_t)vertices.size();
        t.idx2 = t.idx1 + 1;
        t.idx3 = t.idx1 + 2;
        for (const Vector3& p : {a, b, c}) {
            Vertex v{};
            v.position = p;
            vertices.push_back(v);
        }
        triangles.push_back(t);
    }
    void Install() {
        g_pVertices = vertices.data();
        g_verticesCount = (unsigned)vertices.size();
        g_pTriangles = triangles.data();
        g_trianglesCount = (unsigned)triangles.size();
    }
};

Scene g_grid, g_chain;

// 48 small triangles on a 4 x 4 x 3 grid inside the prepared cube.
void MakeGrid() {
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 4; ++y)
            for (int z = 0; z < 3; ++z) {
                const Vector3 c(-0.9f + 0.6f * x, -0.9f + 0.6f * y, -0.6f + 0.6f * z);
                g_grid.Add(c, c + Vector3(0.1f, 0.f, 0.02f), c + Vector3(0.f, 0.1f, -0.03f));
            }
}

// A chain of 33 levels: the build cuts it at the deepest level the stack allows.
void MakeChain() {
    for (const deepchain::Corners& t : deepchain::Triangles(33)) g_chain.Add(t[0], t[1], t[2]);
    if (g_chain.triangles.empty()) abort();
}

// The scene an image's list count names.
void InstallSceneOf(const uint8_t* data, size_t size) {
    uint32_t listCount = 0;
    if (size >= 8) memcpy(&listCount, data + 4, 4);
    (listCount == g_chain.triangles.size() ? g_chain : g_grid).Install();
}

std::string CurrentImage() {
    std::string image(8 + 32ull * g_cfbvhNodeCount + 4ull * g_triIdxListCount, '\0');
    memcpy(&image[0], &g_cfbvhNodeCount, 4);
    memcpy(&image[4], &g_triIdxListCount, 4);
    memcpy(&image[8], g_pCFBVH, 32ull * g_cfbvhNodeCount);
    memcpy(&image[8 + 32ull * g_cfbvhNodeCount], g_triIdxList, 4ull * g_triIdxListCount);
    return image;
}

std::string BuiltImage(Scene& scene) {
    scene.Install();
    BuildFlatBVH();
    const std::string image = CurrentImage();
    FreeCFBVH();
    return image;
}

CacheFriendlyBVHNode* NodeOf(std::string& image, uint32_t i) {
    return reinterpret_cast<CacheFriendlyBVHNode*>(&image[8 + 32ull * i]);
}

// Seeds: the grid's real cache, with trailing bytes, cut short, with a wrong count, and with
// every box the root's; the chain's real cache (a leaf of six triangles at the deepest level the
// stack allows), and the same leaf one level up, where the builder splits it.
Seeds MakeSeeds() {
    const std::string valid = BuiltImage(g_grid);
    std::string badCount = valid;
    badCount[4] ^= 1;
    std::string rootBoxes = valid;
    uint32_t n;
    memcpy(&n, &valid[0], 4);
    for (uint32_t i = 1; i < n; ++i) {
        NodeOf(rootBoxes, i)->bottom = NodeOf(rootBoxes, 0)->bottom;
        NodeOf(rootBoxes, i)->top = NodeOf(rootBoxes, 0)->top;
    }

    const std::string chain = BuiltImage(g_chain);
    std::string raised = chain;
    memcpy(&n, &chain[0], 4);
    CacheFriendlyBVHNode* inner = NodeOf(raised, n - 3);
    const CacheFriendlyBVHNode pair = *NodeOf(raised, n - 2), rest = *NodeOf(raised, n - 1);
    inner->leftOrCount = BVH_LEAF_FLAG | ((pair.leftOrCount + rest.leftOrCount) & BVH_LEAF_COUNT_MASK);
    inner->rightOrStart = pair.rightOrStart;
    raised.erase(8 + 32ull * (n - 2), 64);
    n -= 2;
    memcpy(&raised[0], &n, 4);
    return {{"valid.bvh", valid},
            {"trailing.bvh", valid + "trailing bytes"},
            {"short.bvh", valid.substr(0, valid.size() / 2)},
            {"count.bvh", badCount},
            {"header.bvh", valid.substr(0, 8)},
            {"root-boxes.bvh", rootBoxes},
            {"deep-chain.bvh", chain},
            {"deep-chain-raised.bvh", raised}};
}

void Check(bool condition) {
    if (!condition) abort();
}

struct Box {
    Vector3 bottom{EMPTY_BOX_LIMIT, EMPTY_BOX_LIMIT, EMPTY_BOX_LIMIT};
    Vector3 top{-EMPTY_BOX_LIMIT, -EMPTY_BOX_LIMIT, -EMPTY_BOX_LIMIT};
    void Fold(const Vector3& lo, const Vector3& hi) {
        bottom = Vector3(BVHLaneMin(lo.x, bottom.x), BVHLaneMin(lo.y, bottom.y), BVHLaneMin(lo.z, bottom.z));
        top = Vector3(BVHLaneMax(hi.x, top.x), BVHLaneMax(hi.y, top.y), BVHLaneMax(hi.z, top.z));
    }
    bool Is(const CacheFriendlyBVHNode& n) const {
        return n.bottom.x == bottom.x && n.bottom.y == bottom.y && n.bottom.z == bottom.z &&
               n.top.x == top.x && n.top.y == top.y && n.top.z == top.z;
    }
};

// The box of node i's triangles, found from the leaves below it; checks every box on the way.
Box CheckedBox(uint32_t i, int depth) {
    Check(depth <= BVH_MAX_DEPTH);
    const CacheFriendlyBVHNode& n = g_pCFBVH[i];
    Box box;
    if (n.leftOrCount & BVH_LEAF_FLAG) {
        for (uint32_t k = 0; k < (n.leftOrCount & BVH_LEAF_COUNT_MASK); ++k) {
            const Triangle& t = g_pTriangles[g_triIdxList[n.rightOrStart + k]];
            for (uint32_t v : {t.idx1, t.idx2, t.idx3}) box.Fold(g_pVertices[v].position, g_pVertices[v].position);
        }
    } else {
        const Box left = CheckedBox(n.leftOrCount, depth + 1), right = CheckedBox(n.rightOrStart, depth + 1);
        box.Fold(left.bottom, left.top);
        box.Fold(right.bottom, right.top);
    }
    Check(box.Is(n));
    return box;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    MakeGrid();
    MakeChain();
    if (!freopen("/dev/null", "w", stdout)) exit(1);  // the seed build prints its progress
    if (const char* dir = getenv("TRIVISTA_FUZZ_SEEDS")) WriteSeedsAndExit(dir, MakeSeeds());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    InstallSceneOf(data, size);
    if (!LoadBVHCacheBytes(data, size)) {
        Check(g_pCFBVH == nullptr && g_cfbvhNodeCount == 0);
        return 0;
    }
    // What start-up uploads must hold: links and ranges in bounds, every triangle once.
    Check(g_cfbvhNodeCount >= 1 && g_triIdxListCount == g_trianglesCount);
    std::vector<int> seen(g_trianglesCount);
    for (uint32_t i = 0; i < g_cfbvhNodeCount; ++i) {
        const CacheFriendlyBVHNode& n = g_pCFBVH[i];
        if (n.leftOrCount & BVH_LEAF_FLAG) {
            const uint32_t count = n.leftOrCount & ~BVH_LEAF_FLAG;
            Check(n.rightOrStart <= g_triIdxListCount && count <= g_triIdxListCount - n.rightOrStart);
            for (uint32_t k = 0; k < count; ++k) {
                const int32_t t = g_triIdxList[n.rightOrStart + k];
                Check(t >= 0 && (uint32_t)t < g_trianglesCount);
                ++seen[(size_t)t];
            }
        } else {
            Check(n.leftOrCount == i + 1 && n.rightOrStart > i + 1 && n.rightOrStart < g_cfbvhNodeCount);
        }
    }
    for (int s : seen) Check(s == 1);
    // The depth fits the stack, and every box is the build's (its triangles' box, as folded).
    CheckedBox(0, 0);
    FreeCFBVH();
    return 0;
}
