// Obtaining the hierarchy at start-up: the cache when it is valid for the loaded scene, else a
// build, flattened into the flat arrays and written to the cache.
//
// TRIVISTA_CACHE=off never reads or writes a cache, readonly reads but never writes; unset (or
// "on") does both. TRIVISTA_CACHE_DIR=dir keeps the caches in dir instead of beside the models.
// A model that is not a regular file (a pipe, a device) has no cache.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <mutex>
#include <thread>

#include "BVH.h"
#include "Fatal.h"
#include "ModelUpAxis.h"
#include "Warning.h"

namespace {

uint32_t NowMilliseconds() {
    using namespace std::chrono;
    return (uint32_t)duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

enum class CacheMode { On, ReadOnly, Off };

CacheMode CacheModeOf(const char* modelPath) {
    struct stat st;
    if (stat(modelPath, &st) == 0 && !S_ISREG(st.st_mode)) return CacheMode::Off;
    const char* mode = getenv("TRIVISTA_CACHE");
    if (!mode || !*mode || strcmp(mode, "on") == 0) return CacheMode::On;
    if (strcmp(mode, "readonly") == 0) return CacheMode::ReadOnly;
    if (strcmp(mode, "off") == 0) return CacheMode::Off;
    FatalError("TRIVISTA_CACHE=%s is not one of on, readonly, off", mode);
}

// FNV-1a, 64 bits.
uint64_t Hash(uint64_t hash, const void* data, size_t bytes) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < bytes; ++i) hash = (hash ^ p[i]) * 0x100000001B3ull;
    return hash;
}

// A cache in a shared directory: "<model file name>-<hash>.bvh", the hash over the model's
// absolute path, size and modification time, so models of one name never share a cache and a
// changed model gets a new one.
std::string CacheInDirectory(const std::string& dir, const char* modelPath) {
    char* absolute = realpath(modelPath, nullptr);
    const std::string path = absolute ? absolute : modelPath;
    free(absolute);
    struct stat st = {};
    stat(modelPath, &st);
    const int64_t key[3] = {(int64_t)st.st_size, (int64_t)st.st_mtim.tv_sec, (int64_t)st.st_mtim.tv_nsec};
    const uint64_t hash = Hash(Hash(0xCBF29CE484222325ull, path.c_str(), path.size() + 1), key, sizeof key);
    const size_t slash = path.rfind('/');
    char suffix[32];
    snprintf(suffix, sizeof suffix, "-%016llx.bvh", (unsigned long long)hash);
    return dir + "/" + path.substr(slash == std::string::npos ? 0 : slash + 1) + suffix;
}

// The owner of the model file, whose caches are trusted as the running user's are; the running
// user when the model cannot be looked at.
unsigned ModelOwner(const char* modelPath) {
    struct stat st;
    return stat(modelPath, &st) == 0 ? (unsigned)st.st_uid : (unsigned)geteuid();
}

}  // namespace

// The loaded scene's up axis is part of the name (".up+y" before ".bvh"; nothing for +z): a
// model turned otherwise has other triangles.
std::string BVHCachePath(const char* modelPath) {
    const char* dir = getenv("TRIVISTA_CACHE_DIR");
    std::string path = dir && *dir ? CacheInDirectory(dir, modelPath) : std::string(modelPath) + ".bvh";
    return path.insert(path.size() - 4, UpAxisCacheTag(g_sceneTurn));
}

void BuildFlatBVH(bool reportTime) {
    FinishBVHTreeRelease();  // the last build's tree, before this one allocates its own
    const uint32_t t0 = NowMilliseconds();
    g_pBVHRoot = BuildBVH();
    const uint32_t t1 = NowMilliseconds();
    if (reportTime) {
        printf("Building the BVH%s took %.2f seconds\n", " with SSE", (t1 - t0) / 1000.0);
        fflush(stdout);
    }
    CreateCFBVH();
    // The build tree is not used after flattening; freeing its millions of nodes need not hold
    // up the first frame.
    ReleaseBVHTreeInBackground(g_pBVHRoot);
    g_pBVHRoot = nullptr;
}

void PrepareBVH(const char* modelPath) {
    if (g_pBVHRoot || g_pCFBVH) return;  // already prepared in this run
    g_validatedHierarchy = ValidatedHierarchy();
    const CacheMode mode = CacheModeOf(modelPath);
    const std::string cachePath = BVHCachePath(modelPath);

    if (mode != CacheMode::Off) {
        if (mode == CacheMode::On) RemoveStaleCacheTemporaries(cachePath.c_str());
        std::string why;
        const BVHCacheRead read = ReadBVHCacheFile(cachePath.c_str(), ModelOwner(modelPath), &why);
        if (read == BVHCacheRead::Loaded) return;
        if (read == BVHCacheRead::Damaged) Warning("Cache is stale or damaged, rebuilding the BVH...");
        if (read == BVHCacheRead::Untrusted) Warning("Ignoring the BVH cache %s: %s", cachePath.c_str(), why.c_str());
    }
    fflush(stdout);

    BuildFlatBVH(true);
    if (mode == CacheMode::On) DeferBVHCacheWrite(cachePath);
}

namespace {

std::thread g_cacheWriter;

// The writer's arrays, and who frees them: once ReleaseFlatBVHOnceWritten has emptied the globals
// while the writer still has to read them, the writer frees them when it is done. A deferred
// write holds its arrays and path until StartDeferredBVHCacheWrite (or FinishBVHCacheWrite)
// starts the thread.
std::mutex g_writerMutex;
FlatBVHArrays g_writerArrays = {};
bool g_writerRunning = false;
bool g_writerFrees = false;
bool g_writeDeferred = false;
std::string g_deferredPath;

void FreeFlatBVHArrays(const FlatBVHArrays& bvh) {
    if (bvh.nodesFromAllocator)
        free(bvh.nodes);
    else
        delete[] bvh.nodes;
    delete[] bvh.list;
}

void FinishAtExit() { FinishBVHCacheWrite(); }

void RegisterFinishAtExit() {
    static const bool registered = atexit(FinishAtExit) == 0;
    (void)registered;
}

// The current flat arrays, left in place; the record says how the nodes are freed.
FlatBVHArrays CurrentArrays() {
    const FlatBVHArrays arrays = TakeFlatBVH();
    PutFlatBVH(arrays);
    return arrays;
}

// Starts the writer thread over g_writerArrays (set, g_writerRunning true).
void RunWriter(const std::string& cachePath) {
    g_cacheWriter = std::thread([cachePath] {
        std::string reason;
        if (!WriteBVHCacheImage(cachePath.c_str(), g_writerArrays, &reason)) {
            Warning("Could not write the BVH cache %s: %s", cachePath.c_str(), reason.c_str());
        }
        std::lock_guard<std::mutex> lock(g_writerMutex);
        if (g_writerFrees) FreeFlatBVHArrays(g_writerArrays);
        g_writerArrays = FlatBVHArrays{};
        g_writerRunning = g_writerFrees = false;
    });
}

}  // namespace

// The flat arrays are read-only from here on, so the writer reads them while the program goes on;
// FreeCFBVH and the exit handler wait for it, so the process never ends with a write half done.
// The write of a freshly built hierarchy waits until the first frame is done: written beside
// the upload, its hundreds of megabytes of file pages compete with the layouts' fresh memory,
// and the kernel then hands the layouts pages that cost several times as much to fault in.
void DeferBVHCacheWrite(const std::string& cachePath) {
    FinishBVHCacheWrite();
    RegisterFinishAtExit();
    const FlatBVHArrays arrays = CurrentArrays();
    std::lock_guard<std::mutex> lock(g_writerMutex);
    g_writerArrays = arrays;
    g_writerFrees = false;
    g_writeDeferred = true;
    g_deferredPath = cachePath;
}

void StartDeferredBVHCacheWrite() {
    std::string path;
    {
        std::lock_guard<std::mutex> lock(g_writerMutex);
        if (!g_writeDeferred) return;
        g_writeDeferred = false;
        g_writerRunning = true;
        path.swap(g_deferredPath);
    }
    RunWriter(path);
}

bool BVHCacheWriteWaiting() {
    std::lock_guard<std::mutex> lock(g_writerMutex);
    return g_writeDeferred;
}

void FinishBVHCacheWrite() {
    StartDeferredBVHCacheWrite();
    if (g_cacheWriter.joinable()) g_cacheWriter.join();
}

void ReleaseFlatBVHOnceWritten() {
    g_validatedHierarchy = ValidatedHierarchy();
    {
        std::lock_guard<std::mutex> lock(g_writerMutex);
        if (g_writerRunning || g_writeDeferred) {
            // The writer holds the same arrays (the globals never change while it runs or waits).
            g_writerFrees = true;
            PutFlatBVH(FlatBVHArrays{});
            return;
        }
    }
    FreeFlatBVHArrays(TakeFlatBVH());
}
