// Shared body of the model-reader fuzzers: the input goes to a temp file with the reader's
// extension, LoadObject reads and prepares it, FatalError comes back as an exception, and the
// scene is freed after every run so nothing leaks between inputs.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "Fatal.h"
#include "Loader.h"
#include "LoaderInternal.h"

namespace fuzzloader {

struct FatalErrorThrown {};

inline void ThrowFatalError(const char*) { throw FatalErrorThrown{}; }

inline std::string& TempPath() {
    static std::string path;
    return path;
}

// Seeds: name -> bytes, written to $TRIVISTA_FUZZ_SEEDS (then the process ends) when it is set.
using Seeds = std::vector<std::pair<std::string, std::string>>;

inline void SetUp(const char* extension, const Seeds& seeds) {
    if (const char* dir = getenv("TRIVISTA_FUZZ_SEEDS")) {
        mkdir(dir, 0755);
        for (const auto& seed : seeds) {
            const std::string path = std::string(dir) + "/" + seed.first;
            FILE* f = fopen(path.c_str(), "wb");
            if (!f || fwrite(seed.second.data(), 1, seed.second.size(), f) != seed.second.size()) {
                perror(path.c_str());
                exit(1);
            }
            fclose(f);
        }
        printf("%zu seeds written to %s\n", seeds.size(), dir);
        exit(0);
    }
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

}  // namespace fuzzloader
