// Shared body of the model-reader fuzzers: the input goes to a temp file with the reader's
// extension, LoadObject reads and prepares it, FatalError comes back as an exception, and the
// scene is freed after every run so nothing leaks between inputs.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Fatal.h"
#include "FatalCatcher.h"
#include "FuzzSeeds.h"
#include "Loader.h"
#include "LoaderInternal.h"
#include "Types.h"

namespace fuzzloader {

using testsupport::FatalErrorThrown;
using testsupport::ThrowFatalError;

inline std::string& TempPath() {
    static std::string path;
    return path;
}

inline void SetUp(const char* extension, const Seeds& seeds) {
    if (const char* dir = getenv("TRIVISTA_FUZZ_SEEDS")) WriteSeedsAndExit(dir, seeds);
    SetFatalErrorHandler(ThrowFatalError);
    // The loader's progress lines would only slow the fuzzer down; libFuzzer reports on stderr.
    if (!freopen("/dev/null", "w", stdout)) exit(1);
    TempPath() = "/tmp/trivista-fuzz-" + std::to_string(getpid()) + "." + extension;
    atexit([] { remove(TempPath().c_str()); });
}

inline int LoadOnce(const uint8_t* data, size_t size) {
    FILE* f = fopen(TempPath().c_str(), "wb");
    if (!f) abort();
    if (size && fwrite(data, 1, size, f) != size) abort();
    fclose(f);
    try {
        LoadObject(TempPath().c_str());
    } catch (const FatalErrorThrown&) {
    }
    ReleaseScene();
    return 0;
}

// The scene a reader leaves for the input of the last LoadOnce, or its message.
struct ReadResult {
    std::string message;
    std::vector<Vertex> vertices;
    std::vector<Triangle> triangles;
    bool operator==(const ReadResult& o) const {
        const auto same = [](const auto& a, const auto& b) {
            return a.size() == b.size() && (a.empty() || memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0);
        };
        return message == o.message && same(vertices, o.vertices) && same(triangles, o.triangles);
    }
};
inline ReadResult ReadAgain(void (*reader)(const char*)) {
    ReadResult result;
    try {
        reader(TempPath().c_str());
        result.vertices.assign(g_pVertices, g_pVertices + g_verticesCount);
        result.triangles.assign(g_pTriangles, g_pTriangles + g_trianglesCount);
    } catch (const FatalErrorThrown& e) {
        result.message = e.message;
    }
    ReleaseScene();
    return result;
}

// Reads the input of the last LoadOnce again with `reader`, on one thread and split among three
// threads however small it is: a different message or different records are a finding (abort).
inline void ExpectSameOnOneThreadAndOnMany(void (*reader)(const char*)) {
    const unsigned threads = g_loaderThreads;
    const uint64_t minBytes = g_loaderParallelMinBytes, minRecords = g_loaderParallelMinRecords;
    g_loaderThreads = 1;
    const ReadResult one = ReadAgain(reader);
    g_loaderThreads = 3;
    g_loaderParallelMinBytes = 0;
    g_loaderParallelMinRecords = 1;
    const ReadResult many = ReadAgain(reader);
    g_loaderThreads = threads;
    g_loaderParallelMinBytes = minBytes;
    g_loaderParallelMinRecords = minRecords;
    if (!(one == many)) {
        fprintf(stderr, "three threads read differently: '%s' against '%s'\n", many.message.c_str(), one.message.c_str());
        abort();
    }
}

// Reads the input of the last LoadOnce again with `reader`, once with simple lines split at once
// and once number by number (g_loaderSplitLines): a different message or different records are
// a finding (abort).
inline void ExpectSplitReadsAsNumberByNumber(void (*reader)(const char*)) {
    g_loaderSplitLines = true;
    const ReadResult split = ReadAgain(reader);
    g_loaderSplitLines = false;
    const ReadResult numberByNumber = ReadAgain(reader);
    g_loaderSplitLines = true;
    if (!(split == numberByNumber)) {
        fprintf(stderr, "split lines read differently: '%s' against '%s'\n", split.message.c_str(),
                numberByNumber.message.c_str());
        abort();
    }
}

}  // namespace fuzzloader
