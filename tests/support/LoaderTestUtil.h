// Helpers of the loader tests: files in a private temp directory, FatalError taken back as an
// exception, and the outcome of LoadObject as text.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "Fatal.h"
#include "FatalCatcher.h"
#include "Loader.h"
#include "LoaderInternal.h"
#include "Types.h"

namespace loadertest {

// The scene array holds exactly these records, byte for byte (an empty one may be null).
template <typename T>
inline bool SameRecords(const T* scene, const std::vector<T>& expected) {
    return expected.empty() || memcmp(scene, expected.data(), expected.size() * sizeof(T)) == 0;
}

// One expected triangle of the scene: its corners and its colour (one-sided).
struct ExpectedTriangle {
    unsigned i1, i2, i3;
    float red, green, blue;
};

// The scene's triangles are exactly these, in this order; `what` names the case in failures.
inline void ExpectTriangles(const std::vector<ExpectedTriangle>& expected, const std::string& what) {
    ASSERT_EQ(g_trianglesCount, expected.size()) << what;
    for (size_t i = 0; i < expected.size(); ++i) {
        const Triangle& t = g_pTriangles[i];
        const ExpectedTriangle& e = expected[i];
        EXPECT_EQ(t.idx1, e.i1) << what << " triangle " << i;
        EXPECT_EQ(t.idx2, e.i2) << what << " triangle " << i;
        EXPECT_EQ(t.idx3, e.i3) << what << " triangle " << i;
        EXPECT_EQ(t.color.r, e.red) << what << " triangle " << i;
        EXPECT_EQ(t.color.g, e.green) << what << " triangle " << i;
        EXPECT_EQ(t.color.b, e.blue) << what << " triangle " << i;
        EXPECT_EQ(t.twoSided, 0) << what << " triangle " << i;
    }
}

using testsupport::FatalErrorThrown;
using testsupport::ThrowFatalError;

// A directory of its own per test process, removed at exit.
inline const std::string& TempDir() {
    static const std::string dir = [] {
        char pattern[] = "/tmp/trivista-loader-test-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (!made) abort();
        std::string path = made;
        static std::string toRemove = path;
        atexit([] { (void)!system(("rm -rf '" + toRemove + "'").c_str()); });
        return path;
    }();
    return dir;
}

inline std::string WriteFile(const std::string& name, const std::string& content) {
    const std::string path = TempDir() + "/" + name;
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) abort();
    fwrite(content.data(), 1, content.size(), f);
    fclose(f);
    return path;
}

// Base of every loader test: FatalError throws, the scene is freed after each test.
class LoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetFatalErrorHandler(ThrowFatalError);
        unsetenv("RA2");
    }
    void TearDown() override {
        SetFatalErrorHandler(nullptr);
        ReleaseScene();
        unsetenv("RA2");
        g_loaderThreads = 0;
        g_loaderParallelMinBytes = s_defaultMinBytes;
        g_loaderParallelMinRecords = s_defaultMinRecords;
        g_loaderSplitLines = true;
    }

    // 1: everything on this thread; more: every parallel step split even for tiny inputs.
    static void UseThreads(unsigned threads) {
        g_loaderThreads = threads;
        g_loaderParallelMinBytes = threads > 1 ? 0 : s_defaultMinBytes;
        g_loaderParallelMinRecords = threads > 1 ? 1 : s_defaultMinRecords;
    }

    // "ok" when LoadObject returns 1.2, otherwise the FatalError message. Standard output is
    // kept in `console`, the warnings (standard error) in `warnings`.
    std::string Load(const std::string& path, std::optional<UpAxis> up = std::nullopt) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        std::string result;
        try {
            const float scale = LoadObject(path.c_str(), up);
            result = scale == 1.2f ? "ok" : "scale " + std::to_string(scale);
        } catch (const FatalErrorThrown& e) {
            result = e.message;
        }
        warnings = testing::internal::GetCapturedStderr();
        console = testing::internal::GetCapturedStdout();
        return result;
    }
    // Reads without the preparation passes: the records exactly as the reader left them.
    // Output is kept as by Load.
    template <typename Reader>
    std::string Read(Reader reader, const std::string& path) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        std::string result = "ok";
        try {
            reader(path.c_str());
        } catch (const FatalErrorThrown& e) {
            result = e.message;
        }
        warnings = testing::internal::GetCapturedStderr();
        console = testing::internal::GetCapturedStdout();
        return result;
    }

    std::string console, warnings;
    static inline const uint64_t s_defaultMinBytes = g_loaderParallelMinBytes;
    static inline const uint64_t s_defaultMinRecords = g_loaderParallelMinRecords;
};

// A loader test run once on one thread and once split among four.
class LoaderThreadsTest : public LoaderTest, public ::testing::WithParamInterface<unsigned> {
protected:
    void SetUp() override {
        LoaderTest::SetUp();
        UseThreads(GetParam());
    }
};

}  // namespace loadertest
