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
#include "FatalCatcher.h"
#include "FuzzSeeds.h"
#include "Loader.h"
#include "LoaderInternal.h"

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

}  // namespace fuzzloader
