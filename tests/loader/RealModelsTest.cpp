// Real-world models of the new formats (Debian's assimp-testmodels, where installed): each one
// either loads and prepares or ends with one of the loader's messages, never a crash, a hang or
// another message. Prints the table of results.
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "LoaderTestUtil.h"

namespace {

// Root of the search. Collect walks it and gathers paths by extension, and the test sends each
// through Load and accepts success or a known message. Without the directory the list stays empty
// and the test is skipped.
const char* const MODELS = "/usr/share/assimp/models";

bool HasNewFormatExtension(const std::string& name) {
    // The last dot counts, so a.b.PLY is taken as ply; case is ignored below.
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    const std::string extension = name.substr(dot + 1);
    for (const char* accepted : {"ply", "obj", "stl", "gltf", "glb"})
        if (strcasecmp(extension.c_str(), accepted) == 0) return true;
    return false;
}

void Collect(const std::string& dir, std::vector<std::string>& paths) {
    DIR* d = opendir(dir.c_str());
    // A directory that can't be opened adds no paths and raises no error.
    if (!d) return;
    while (const dirent* entry = readdir(d)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = dir + "/" + name;
        struct stat info;
        // lstat doesn't follow symbolic links, so a link is neither directory nor regular file and
        // is passed over; a link to a parent can't cause endless recursion.
        if (lstat(path.c_str(), &info) != 0) continue;
        if (S_ISDIR(info.st_mode))
            Collect(path, paths);
        else if (S_ISREG(info.st_mode) && HasNewFormatExtension(name))
            paths.push_back(path);
    }
    closedir(d);
}

class RealModelsTest : public loadertest::LoaderTest {};

TEST_F(RealModelsTest, EachLoadsOrEndsWithAClearMessage) {
    std::vector<std::string> paths;
    Collect(MODELS, paths);
    if (paths.empty()) GTEST_SKIP() << "no models under " << MODELS << " (package assimp-testmodels)";
    // readdir gives no fixed order; sorting keeps the printed tables comparable.
    std::sort(paths.begin(), paths.end());
    unsigned loaded = 0;
    for (const std::string& path : paths) {
        const std::string result = Load(path);
        // rfind from position 0 tests for a prefix, so the details after it may vary.
        const bool clear = result == "ok" || result.rfind("Malformed 3D file", 0) == 0 ||
                           result.rfind("Out of memory", 0) == 0;
        EXPECT_TRUE(clear) << path << ": " << result;
        loaded += result == "ok";
        // Skips the root and its slash, with which every collected path starts.
        printf("%-100s %s\n", path.c_str() + strlen(MODELS) + 1,
               result == "ok" ? ("loaded, " + std::to_string(g_trianglesCount) + " triangles").c_str() : result.c_str());
        ReleaseScene();
    }
    printf("%u of %zu models loaded\n", loaded, paths.size());
}

}  // namespace
