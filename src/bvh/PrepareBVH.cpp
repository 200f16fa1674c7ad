// Obtaining the hierarchy at start-up: the cache beside the model when it is valid for the loaded
// scene, else a build, flattened into the flat arrays and written to the cache.
#include <chrono>
#include <cstdio>
#include <string>

#include "BVH.h"

namespace {

uint32_t NowMilliseconds() {
    using namespace std::chrono;
    return (uint32_t)duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string BVHCachePath(const char* modelPath) { return std::string(modelPath) + ".bvh"; }

void BuildFlatBVH(bool reportTime) {
    const uint32_t t0 = NowMilliseconds();
    g_pBVHRoot = BuildBVH();
    const uint32_t t1 = NowMilliseconds();
    if (reportTime) {
        printf("Building the BVH%s took %.2f seconds\n", " with SSE", (t1 - t0) / 1000.0);
        fflush(stdout);
    }
    CreateCFBVH();
    // The build tree is not used after flattening.
    FreeBVHTree(g_pBVHRoot);
    g_pBVHRoot = nullptr;
}

void PrepareBVH(const char* modelPath) {
    if (g_pBVHRoot || g_pCFBVH) return;  // already prepared in this run
    const std::string cachePath = BVHCachePath(modelPath);

    if (FILE* fp = fopen(cachePath.c_str(), "rb")) {
        puts("Cache exists, reading the pre-calculated BVH data...");
        const bool loaded = ReadBVHCacheFile(fp);
        fclose(fp);
        if (loaded) return;
        puts("Cache is stale or damaged, rebuilding the BVH...");
    }
    fflush(stdout);

    BuildFlatBVH(true);
    WriteBVHCacheFile(cachePath.c_str());  // an unwritable directory is not an error
}
