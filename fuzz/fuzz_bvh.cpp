// Fuzzes the hierarchy cache reader: the input is a cache image, validated against a small fixed
// scene by LoadBVHCacheBytes. Accepted images must satisfy what the device relies on.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "BVH.h"
#include "FuzzSeeds.h"
#include "Types.h"

namespace {

std::vector<Vertex> g_vertices;
std::vector<Triangle> g_triangles;

// 48 small triangles on a 4 x 4 x 3 grid inside the prepared cube.
void MakeScene() {
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 4; ++y)
            for (int z = 0; z < 3; ++z) {
                const Vector3 c(-0.9f + 0.6f * x, -0.9f + 0.6f * y, -0.6f + 0.6f * z);
                Triangle t{};
                t.idx1 = (uint32_t)g_vertices.size();
                t.idx2 = t.idx1 + 1;
                t.idx3 = t.idx1 + 2;
                for (const Vector3& p : {c, c + Vector3(0.1f, 0.f, 0.02f), c + Vector3(0.f, 0.1f, -0.03f)}) {
                    Vertex v{};
                    v.position = p;
                    g_vertices.push_back(v);
                }
                g_triangles.push_back(t);
            }
    g_pVertices = g_vertices.data();
    g_verticesCount = (unsigned)g_vertices.size();
    g_pTriangles = g_triangles.data();
    g_trianglesCount = (unsigned)g_triangles.size();
}

std::string CurrentImage() {
    std::string image(8 + 32ull * g_cfbvhNodeCount + 4ull * g_triIdxListCount, '\0');
    memcpy(&image[0], &g_cfbvhNodeCount, 4);
    memcpy(&image[4], &g_triIdxListCount, 4);
    memcpy(&image[8], g_pCFBVH, 32ull * g_cfbvhNodeCount);
    memcpy(&image[8 + 32ull * g_cfbvhNodeCount], g_triIdxList, 4ull * g_triIdxListCount);
    return image;
}

// Seeds: the scene's real cache, with trailing bytes, cut short, and with a wrong count.
Seeds MakeSeeds() {
    BuildFlatBVH();
    const std::string valid = CurrentImage();
    FreeCFBVH();
    std::string badCount = valid;
    badCount[4] ^= 1;
    return {{"valid.bvh", valid},
            {"trailing.bvh", valid + "trailing bytes"},
            {"short.bvh", valid.substr(0, valid.size() / 2)},
            {"count.bvh", badCount},
            {"header.bvh", valid.substr(0, 8)}};
}

void Check(bool condition) {
    if (!condition) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    MakeScene();
    if (!freopen("/dev/null", "w", stdout)) exit(1);  // the seed build prints its progress
    if (const char* dir = getenv("TRIVISTA_FUZZ_SEEDS")) WriteSeedsAndExit(dir, MakeSeeds());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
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
    FreeCFBVH();
    return 0;
}
