// Loading .3ds files of many one-face meshes (20,000 and 200,000), as exporters write scenes of
// many small parts. lib3ds sorts meshes into a list by name on insertion; the reader hands it a
// copy ordered so that each insertion is one comparison. Peers in the same run: lib3ds loading
// the original file directly (20,000 only: 200,000 takes hours), and assimp's 3DS import.
#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#include <lib3ds/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "BenchCommon.h"
#include "LoaderFixtures.h"
#include "LoaderInternal.h"

namespace {

// n meshes "Object000000", "Object000001", ... of one triangle each, in file order by name.
std::string ManyMeshes(unsigned n) {
    std::vector<fixtures::Mesh3ds> meshes(n);
    for (unsigned i = 0; i < n; ++i) {
        char name[32];
        snprintf(name, sizeof name, "Object%06u", i);
        meshes[i].name = name;
        const float x = (float)(i % 1000), y = (float)(i / 1000);
        meshes[i].points = {x, y, 0.f, x + 1, y, 0.f, x, y + 1, 0.f};
        meshes[i].faces.push_back({0, 1, 2});
    }
    return fixtures::Build3ds({}, meshes);
}

double Time(void (*work)(const char*), const char* path) {
    const double start = Now();
    work(path);
    return Now() - start;
}

void OurReader(const char* path) {
    QuietStdout quiet;
    Read3ds(path);
    ReleaseScene();
}

void PlainLib3ds(const char* path) { lib3ds_file_free(lib3ds_file_load(path)); }

void AssimpImport(const char* path) {
    Assimp::Importer importer;
    if (!importer.ReadFile(path, 0)) fprintf(stderr, "assimp: %s\n", importer.GetErrorString());
}

}  // namespace

int main() {
    printf("bench_3ds_meshes: .3ds files of one-face meshes; %u cores, load average ", std::thread::hardware_concurrency());
    double load[3];
    if (getloadavg(load, 3) == 3) printf("%.2f %.2f %.2f\n", load[0], load[1], load[2]);
    printf("  %-10s %14s %14s %14s\n", "meshes", "Trivista", "lib3ds alone", "assimp");
    for (unsigned n : {20000u, 200000u}) {
        const std::string path = "/tmp/trivista-bench-3ds-" + std::to_string(getpid()) + ".3ds";
        const std::string bytes = ManyMeshes(n);
        FILE* f = fopen(path.c_str(), "wb");
        if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) return 1;
        fclose(f);
        // Alternating the programs, median of three where each run is short enough.
        std::vector<double> ours, plain, assimp;
        for (int run = 0; run < 3; ++run) {
            ours.push_back(Time(OurReader, path.c_str()));
            if (n <= 20000) plain.push_back(Time(PlainLib3ds, path.c_str()));
            assimp.push_back(Time(AssimpImport, path.c_str()));
        }
        auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        char plainText[32] = "not run";
        if (!plain.empty()) snprintf(plainText, sizeof plainText, "%.3f s", median(plain));
        printf("  %-10u %12.3f s %14s %12.3f s\n", n, median(ours), plainText, median(assimp));
        remove(path.c_str());
    }
    return 0;
}
