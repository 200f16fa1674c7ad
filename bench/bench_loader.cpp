// Loading speed of the .ply reader: a generated 1,000,000-triangle ASCII .ply is read and
// prepared by LoadObject, and imported by assimp (no post-processing) as the peer, in the same
// run, pinned to one core. Prints seconds, MB/s, triangles/s, the ratio and the core count.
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
    // One core for both sides: the figures compare single-threaded parsers.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    const bool pinned = sched_setaffinity(0, sizeof one, &one) == 0;

    WritePly(path, 1000, 500);
    FILE* f = fopen(path.c_str(), "rb");
    fseek(f, 0, SEEK_END);
    const double megabytes = ftell(f) / 1e6;
    fclose(f);
    const int runs = 5;

    // Warm the page cache once so both readers see the file in memory.
    BestOf(1, [&] { LoadObject(path.c_str()); ReleaseScene(); });
    const double readOnly = BestOf(runs, [&] { ReadPly(path.c_str()); ReleaseScene(); });
    unsigned triangles = 0;
    const double loadPrepare = BestOf(runs, [&] {
        LoadObject(path.c_str());
        triangles = g_trianglesCount;
        ReleaseScene();
    });
    unsigned assimpFaces = 0;
    const double assimp = BestOf(3, [&] {
        Assimp::Importer importer;
        const aiScene* scene = importer.ReadFile(path, 0);
        assimpFaces = 0;
        for (unsigned m = 0; scene && m < scene->mNumMeshes; ++m) assimpFaces += scene->mMeshes[m]->mNumFaces;
    });
    if (argc < 2) remove(path.c_str());

    printf("bench_loader: ASCII .ply, %.1f MB, %u triangles; %u cores on this machine, %s\n", megabytes,
           triangles, cores, pinned ? "measured on 1 core" : "NOT pinned to one core");
    printf("  %-34s %8.3f s %8.0f MB/s %8.2f Mtri/s\n", "Trivista ReadPly (read only)", readOnly,
           megabytes / readOnly, triangles / readOnly / 1e6);
    printf("  %-34s %8.3f s %8.0f MB/s %8.2f Mtri/s\n", "Trivista LoadObject (read+prepare)", loadPrepare,
           megabytes / loadPrepare, triangles / loadPrepare / 1e6);
    printf("  %-34s %8.3f s %8.0f MB/s %8.2f Mtri/s  (%u faces)\n", "assimp ReadFile, no post-processing",
           assimp, megabytes / assimp, assimpFaces / assimp / 1e6, assimpFaces);
    printf("  LoadObject is %.1fx faster than assimp (best of %d and of 3 runs)\n", assimp / loadPrepare, runs);
    return 0;
}
