// Loading speed of the .ply reader: a generated 1,000,000-triangle ASCII .ply is read and
// prepared by LoadObject, on one core and on all cores, and imported by assimp (no
// post-processing) as the peer, in the same run. Prints seconds, MB/s, triangles/s, the ratios
// and the core count. An optional argument names the file to use (kept afterwards).
#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Loader.h"
#include "LoaderInternal.h"
#include "Types.h"

namespace {

// A height field of 1000 x 500 quads: 501,501 vertices and 1,000,000 coloured triangles, written
// the way exporters write ASCII .ply (six decimals, one record per line).
void WritePly(const std::string& path, unsigned quadsX, unsigned quadsY) {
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
            fprintf(out, "%.6f %.6f %.6f\n", x, y, 0.1 * sin(9 * x) * cos(13 * y));
        }
    for (unsigned j = 0; j < quadsY; ++j)
        for (unsigned i = 0; i < quadsX; ++i) {
            const unsigned a = j * vx + i, b = a + 1, c = a + vx + 1, d = a + vx;
            fprintf(out, "3 %u %u %u %u %u %u\n", a, b, c, i % 256, j % 256, 128u);
            fprintf(out, "3 %u %u %u %u %u %u\n", a, c, d, j % 256, i % 256, 64u);
        }
    fclose(out);
}

double Seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Best of `runs`, with standard output silenced (LoadObject prints its progress lines).
double BestOf(int runs, const std::function<void()>& work) {
    fflush(stdout);
    const int saved = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    double best = 1e30;
    for (int i = 0; i < runs; ++i) best = std::min(best, Seconds(work));
    fflush(stdout);
    dup2(saved, 1);
    close(null);
    close(saved);
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string path = argc > 1 ? argv[1] : "/tmp/trivista-bench-" + std::to_string(getpid()) + ".ply";
    const unsigned cores = std::thread::hardware_concurrency();
    cpu_set_t all, one;
    sched_getaffinity(0, sizeof all, &all);
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);

    WritePly(path, 1000, 500);
    FILE* f = fopen(path.c_str(), "rb");
    fseek(f, 0, SEEK_END);
    const double megabytes = ftell(f) / 1e6;
    fclose(f);
    const int runs = 5;
    unsigned triangles = 0;
    auto load = [&] {
        LoadObject(path.c_str());
        triangles = g_trianglesCount;
        ReleaseScene();
    };

    // One core: the process is pinned, so the loader runs on one thread. assimp is measured the
    // same way (its PLY import is single-threaded).
    const bool pinned = sched_setaffinity(0, sizeof one, &one) == 0;
    BestOf(1, load);  // warms the page cache
    const double readOne = BestOf(runs, [&] { ReadPly(path.c_str()); ReleaseScene(); });
    const double loadOne = BestOf(runs, load);
    unsigned assimpFaces = 0;
    const double assimp = BestOf(3, [&] {
        Assimp::Importer importer;
        const aiScene* scene = importer.ReadFile(path, 0);
        assimpFaces = 0;
        for (unsigned m = 0; scene && m < scene->mNumMeshes; ++m) assimpFaces += scene->mMeshes[m]->mNumFaces;
    });
    // All cores this process may use.
    sched_setaffinity(0, sizeof all, &all);
    const unsigned threads = LoaderThreadCount();
    const double loadAll = BestOf(runs, load);
    if (argc < 2) remove(path.c_str());

    printf("bench_loader: ASCII .ply, %.1f MB, %u triangles; %u cores on this machine\n", megabytes, triangles, cores);
    if (!pinned) printf("  (could not pin to one core: the 1-core rows are not on one core)\n");
    const auto row = [&](const char* what, double seconds, unsigned count) {
        printf("  %-44s %7.3f s %7.0f MB/s %7.2f Mtri/s\n", what, seconds, megabytes / seconds, count / seconds / 1e6);
    };
    row("Trivista ReadPly, read only, 1 core", readOne, triangles);
    row("Trivista LoadObject, read + prepare, 1 core", loadOne, triangles);
    char label[64];
    snprintf(label, sizeof label, "Trivista LoadObject, read + prepare, %u thr", threads);
    row(label, loadAll, triangles);
    row("assimp ReadFile, no post-processing, 1 core", assimp, assimpFaces);
    printf("  LoadObject vs assimp: %.1fx on 1 core, %.1fx with %u threads (best of %d runs; assimp of 3)\n",
           assimp / loadOne, assimp / loadAll, threads, runs);
    return 0;
}
