// The host side of rendering against a recording runtime: the order of the upload, the first
// frame's bindings, the per-frame sequence, the kernel chosen by the toggles, the shutdown order.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Model.h"
#include "RenderTestScene.h"

using namespace render_test;

namespace {

// One entry in the log that the Rec functions append to. The op is the function's name without its
// Rec prefix, and the tests compare the sequence of ops first, then the numbers and addresses of
// single entries.
struct Call {
    std::string op;
    unsigned a = 0, b = 0, c = 0;  // operation-specific: sizes, features, grid
    // The address the call was about, kept only to be compared with another address; it may
    // already be freed when a test looks at it.
    const void* pointer = nullptr;
};

// Shared by the whole fixture: it grows through a test and is emptied in SetUp. A test notes its
// size before a step and reads that step's entries relative to the mark.
std::vector<Call> g_calls;
// The status that both launch functions return; 0 lets them succeed.
int g_failLaunchWith = 0;
// Set by each launch and handed out once by RecLastError, so a failure can be seen in the launch's
// return value or in the later query.
int g_pendingError = 0;
// Stands in for the mapped pixel buffer. No function here draws into it; its address shows that a
// launch got what RecMap handed out.
int g_frameStore[FRAME_PIXELS];

void Record(const char* op, unsigned a = 0, unsigned b = 0, unsigned c = 0,
            const void* pointer = nullptr) {
    g_calls.push_back(Call{op, a, b, c, pointer});
}

// Allocates real host memory, so each live array has an address of its own that RecBind and
// RecFree entries can be matched against. A request for 0 bytes gives null but is logged all the
// same. The entry is made after the allocation because it holds the resulting address.
int RecMalloc(void** p, size_t bytes) {
    *p = bytes ? malloc(bytes) : nullptr;
    Record("Malloc", (unsigned)bytes, 0, 0, *p);
    return 0;
}
// Copies nothing: the destination stays uninitialised, which does no harm because the launches
// here never read it.
int RecCopyIn(void* dst, const void*, size_t bytes) {
    Record("CopyIn", (unsigned)bytes, 0, 0, dst);
    return 0;
}
// Logs the source, the device's side of the copy, where RecCopyIn logs the destination; the host
// memory is left untouched.
int RecCopyOut(void*, const void* src, size_t bytes) {
    Record("CopyOut", (unsigned)bytes, 0, 0, src);
    return 0;
}
// Here a is the fill value and b the size, unlike RecMalloc and the copies, which put the size in
// a. Nothing is filled.
int RecMemset(void* p, int value, size_t bytes) {
    Record("Memset", (unsigned)value, (unsigned)bytes, 0, p);
    return 0;
}
int RecFree(void* p) {
    Record("Free", 0, 0, 0, p);
    free(p);
    return 0;
}
// Logs the value behind the pointer, not its address, so the test can compare it with the vertex
// count.
int RecSymbol(const unsigned* count) {
    Record("Symbol", *count);
    return 0;
}
int RecBind(DeviceTexture texture, const void* p, size_t bytes) {
    Record("Bind", (unsigned)texture, (unsigned)bytes, 0, p);
    return 0;
}
// Answers that the triangles are still needed; the shutdown test accordingly expects cudaTriangles
// among the arrays freed at the end.
int RecPrepareShading(const Triangle* triangles, bool* trianglesUnused) {
    *trianglesUnused = false;
    Record("PrepareShading", 0, 0, 0, triangles);
    return 0;
}
int RecPrepareTraversal(bool* hierarchyUnused) {
    *hierarchyUnused = false;
    Record("PrepareTraversal");
    return 0;
}
int RecRegister(unsigned buffer, size_t) {
    Record("Register", buffer);
    return 0;
}
int RecMap(int** pixels, unsigned buffer) {
    *pixels = g_frameStore;
    Record("Map", buffer);
    return 0;
}
int RecUnmap(unsigned buffer) {
    Record("Unmap", buffer);
    return 0;
}
int RecUnregister(unsigned buffer) {
    Record("Unregister", buffer);
    return 0;
}
// The return value repeats what RecLastError will report, and args.pixels is logged to show which
// buffer the frame is drawn into.
int RecLaunchRaycaster(unsigned features, unsigned blocks, unsigned threads, const RaycasterArgs& args) {
    Record("LaunchRaycaster", features, blocks, threads, args.pixels);
    g_pendingError = g_failLaunchWith;
    return g_failLaunchWith;
}
// Blocks and threads sit in a and b here, one place earlier than for the raycaster, which has its
// features in a.
int RecLaunchVertices(unsigned blocks, unsigned threads, const VerticesArgs& args) {
    Record("LaunchVertices", blocks, threads, 0, args.pixels);
    g_pendingError = g_failLaunchWith;
    return g_failLaunchWith;
}
// Reading the error clears it, so a second query without a launch in between returns 0.
int RecLastError() {
    Record("LastError");
    const int error = g_pendingError;
    g_pendingError = 0;
    return error;
}
// The same text for every code; LaunchErrorEndsTheProcess expects exactly these words.
const char* RecErrorString(int) { return "invalid configuration argument"; }
int RecSynchronize() {
    Record("Synchronize");
    return 0;
}
int RecReleaseTraversal() {
    Record("ReleaseTraversal");
    return 0;
}
// Not an entry of the runtime's table: SetRenderTarget takes it as a separate callback.
void RecPresent() { Record("Present"); }

// A device of its own memory: every array reaches it by a copy.
const DeviceRuntime g_recordingRuntime = {
    "recording",     false,
    RecMalloc,       RecCopyIn,      RecCopyOut,         RecMemset,
    RecFree,         RecSymbol,      RecBind,   RecPrepareShading, RecPrepareTraversal, RecRegister,        RecMap,
    RecUnmap,        RecUnregister,  RecLaunchRaycaster, RecLaunchVertices, RecLastError,
    RecErrorString,  RecSynchronize, RecReleaseTraversal, nullptr, nullptr,
};

// The names of the calls from index from to the end of the log; with a mark taken before a step,
// exactly that step's calls.
std::vector<std::string> Ops(size_t from = 0) {
    std::vector<std::string> ops;
    for (size_t i = from; i < g_calls.size(); ++i) ops.push_back(g_calls[i].op);
    return ops;
}

class RenderFrameOrder : public ::testing::Test {
protected:
    void SetUp() override {
        TinyScene tiny;
        for (int i = 0; i < 40; ++i)  // 120 vertices: two points-mode blocks
            tiny.AddTriangle(Vector3(0.f, (float)i, 0.f), Vector3(0.f, (float)i + 1.f, 0.f),
                             Vector3(0.f, (float)i, 1.f), 100.f, 100.f, 100.f);
        LoadTinyScene(tiny);
        BuildHierarchy();
        // Emptied after the scene is built and before the render target is set, so that the first
        // entry of every test is the Register call.
        g_calls.clear();
        g_failLaunchWith = 0;
        // The 7 is the pixel buffer's number, which the test expects back in Register, Map, Unmap
        // and Unregister.
        SetRenderTarget(&g_recordingRuntime, 7, 0, RecPresent);
    }
    // The target and the toggles outlive a test, so both are put back. The device arrays are not
    // freed here: each test does that itself.
    void TearDown() override {
        SetRenderTarget(nullptr, 0, 0, nullptr);
        SetToggles(FeaturesFromDigits("11110"));
    }
    DeviceScene scene;
};

}  // namespace

TEST_F(RenderFrameOrder, UploadFramesAndShutdown) {
    // The render target registers its pixel buffer once, before any model is uploaded.
    EXPECT_EQ(Ops(), std::vector<std::string>{"Register"});
    EXPECT_EQ(g_calls[0].a, 7u);
    size_t mark = g_calls.size();
    UploadSceneFirstHalf(scene);
    const std::vector<std::string> firstHalf = {"Malloc", "CopyIn", "Malloc", "CopyIn",
                                                "Malloc", "CopyIn", "Symbol"};
    EXPECT_EQ(Ops(mark), firstHalf);
    // Each allocation is followed by its copy, so the sizes are at offsets 0, 2 and 4 and the
    // vertex count of Symbol at 6.
    EXPECT_EQ(g_calls[mark].a, g_verticesCount * 32);
    EXPECT_EQ(g_calls[mark + 2].a, g_trianglesCount * 80);
    EXPECT_EQ(g_calls[mark + 4].a, g_trianglesCount * 128);
    EXPECT_EQ(g_calls[mark + 6].a, g_verticesCount);

    mark = g_calls.size();
    UploadSceneSecondHalf(scene);
    // Then the five bindings in their order and the runtime's preparations: all before the
    // first frame.
    const std::vector<std::string> secondHalf = {"Malloc", "Malloc", "Malloc", "Malloc", "CopyIn",
                                                 "Malloc", "CopyIn", "Malloc", "CopyIn", "Malloc",
                                                 "CopyIn", "Bind",   "Bind",   "Bind",   "Bind",
                                                 "Bind",   "PrepareShading", "PrepareTraversal"};
    EXPECT_EQ(Ops(mark), secondHalf);
    // The first three allocations have no copy after them. From the fourth on each is followed by
    // its own, which puts the remaining sizes at the odd offsets 3, 5, 7 and 9.
    EXPECT_EQ(g_calls[mark].a, 36u);
    EXPECT_EQ(g_calls[mark + 1].a, 12u);
    EXPECT_EQ(g_calls[mark + 2].a, 12u);
    EXPECT_EQ(g_calls[mark + 3].a, g_triIdxListCount * 4);
    EXPECT_EQ(g_calls[mark + 5].a, g_cfbvhNodeCount * 24);
    EXPECT_EQ(g_calls[mark + 7].a, g_cfbvhNodeCount * 16);
    EXPECT_EQ(g_calls[mark + 9].a, 1920000u);
    EXPECT_EQ(g_calls[mark + 10].a, 1920000u);

    // Three bare allocations and four pairs make 11 calls, so mark now stands on the first Bind,
    // and PrepareShading is at mark + 5.
    mark += 11;
    const std::pair<DeviceTexture, const void*> bindings[] = {
        {TEXTURE_TRI_IDX_LIST, scene.cudaTriIdxList},
        {TEXTURE_CFBVH_LIMITS, scene.cudaCFBVHlimits},
        {TEXTURE_CFBVH_INDEXES_OR_TRILISTS, scene.cudaCFBVHindexesOrTrilists},
        {TEXTURE_VERTICES, scene.cudaPackedVertices},
        {TEXTURE_TRIANGLES, scene.cudaPackedTriangles}};
    // In the same order as bindings; each size equals that of the array's allocation above.
    const unsigned bytes[] = {g_triIdxListCount * 4, g_cfbvhNodeCount * 24, g_cfbvhNodeCount * 16,
                              g_verticesCount * 32, g_trianglesCount * 80};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(g_calls[mark + i].a, (unsigned)bindings[i].first);
        EXPECT_EQ(g_calls[mark + i].pointer, bindings[i].second);
        EXPECT_EQ(g_calls[mark + i].b, bytes[i]);
    }
    // The runtime prepares shading from the full triangles of 128 bytes, not from the packed ones
    // of 80 that are bound as a texture.
    EXPECT_EQ(g_calls[mark + 5].pointer, scene.cudaTriangles);

    // First frame: one launch of the initial instance, no binding.
    SetToggles(FeaturesFromDigits("11110"));
    mark = g_calls.size();
    RenderFrame(scene);
    const std::vector<std::string> firstFrame = {"Map", "LaunchRaycaster", "LastError",
                                                 "Synchronize", "Unmap", "Present"};
    EXPECT_EQ(Ops(mark), firstFrame);
    // A reference into the log, good only until the next recorded call may move the vector's
    // storage; it is last used before the second frame.
    const Call& launch = g_calls[mark + 1];
    EXPECT_EQ(launch.a, 30u);  // (true, true, true, true, false)
    // 7500 blocks of 64 threads are 480000 threads, one for each 4-byte pixel of the 1920000 bytes
    // that points mode clears below.
    EXPECT_EQ(launch.b, 7500u);
    EXPECT_EQ(launch.c, 64u);
    EXPECT_EQ(launch.pointer, g_frameStore);  // the mapped buffer
    EXPECT_EQ(g_calls[mark].a, 7u);
    EXPECT_EQ(g_calls[mark + 4].a, 7u);

    // A second frame the same.
    mark = g_calls.size();
    RenderFrame(scene);
    const std::vector<std::string> nextFrame = {"Map", "LaunchRaycaster", "LastError",
                                                "Synchronize", "Unmap", "Present"};
    EXPECT_EQ(Ops(mark), nextFrame);

    // Points mode: clear to 0x40, then one vertex thread per vertex in blocks of 64.
    SetToggles(FeaturesFromDigits("00000"), true);
    mark = g_calls.size();
    RenderFrame(scene);
    const std::vector<std::string> pointsFrame = {"Map",       "Memset",      "LaunchVertices",
                                                  "LastError", "Synchronize", "Unmap", "Present"};
    EXPECT_EQ(Ops(mark), pointsFrame);
    EXPECT_EQ(g_calls[mark + 1].a, 0x40u);
    EXPECT_EQ(g_calls[mark + 1].b, 1920000u);
    // Rounded up so that the last, partly filled block is launched too: (120 + 63) / 64 = 2, where
    // 120 / 64 would give 1 and lose 56 vertices.
    EXPECT_EQ(g_calls[mark + 2].a, (g_verticesCount + 63) / 64);
    EXPECT_EQ(g_calls[mark + 2].a, 2u);
    EXPECT_EQ(g_calls[mark + 2].b, 64u);

    // Shutdown: the model's release frees the ten device arrays in their fixed order and what
    // the runtime derived from them, then the host arrays; the render target stays registered
    // until it is released itself.
    const void* order[] = {scene.cudaMortonTable,        scene.cudaCFBVHindexesOrTrilists,
                           scene.cudaCFBVHlimits,        scene.cudaTriIdxList,
                           scene.cudaLightPosInWorldSpace, scene.cudaEyePosInWorldSpace,
                           scene.cudaWorldToCameraSpace, scene.cudaTriangles,
                           scene.cudaPackedTriangles,    scene.cudaPackedVertices};
    // The addresses were put into order before the release, so the comparison does not depend on
    // what the scene's fields hold afterwards.
    mark = g_calls.size();
    ReleaseModel(scene);
    // Ten frees and one ReleaseTraversal. A shorter log has to stop the test here, because the
    // lines below index into it.
    ASSERT_EQ(g_calls.size(), mark + 11);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(g_calls[mark + i].op, "Free");
        EXPECT_EQ(g_calls[mark + i].pointer, order[i]);
    }
    EXPECT_EQ(g_calls[mark + 10].op, "ReleaseTraversal");
    EXPECT_TRUE(g_pCFBVH == nullptr && g_pTriangles == nullptr && g_pVertices == nullptr);
    EXPECT_EQ(g_trianglesCount + g_verticesCount + g_cfbvhNodeCount + g_triIdxListCount, 0u);
    mark = g_calls.size();
    ReleaseRenderTarget();
    EXPECT_EQ(Ops(mark), std::vector<std::string>{"Unregister"});
    EXPECT_EQ(g_calls[mark].a, 7u);
}

TEST_F(RenderFrameOrder, KernelFollowsTheToggles) {
    UploadSceneFirstHalf(scene);
    UploadSceneSecondHalf(scene);
    // The digits are read as a binary number with the leftmost worth 16: "10101" is 16 + 4 + 1 =
    // 21. Each digit is also tried alone, so two swapped toggles would show.
    const struct {
        const char* sprax;
        unsigned instance;
    } cases[] = {{"11110", 30}, {"11111", 31}, {"00000", 0}, {"10000", 16}, {"01000", 8},
                 {"00100", 4},  {"00010", 2},  {"00001", 1}, {"10101", 21}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sprax);
        SetToggles(FeaturesFromDigits(c.sprax));
        const size_t mark = g_calls.size();
        RenderFrame(scene);
        bool launched = false;
        // Searches the whole frame for the launch instead of relying on its offset, so this test
        // depends on the kernel alone and not on the order of the calls around it.
        for (size_t i = mark; i < g_calls.size(); ++i)
            if (g_calls[i].op == "LaunchRaycaster") {
                EXPECT_FALSE(launched) << "one launch per frame";
                launched = true;
                EXPECT_EQ(g_calls[i].a, c.instance);
            }
        EXPECT_TRUE(launched);
    }
    FreeDeviceScene(scene);
}

// A failed launch ends the process with status -1 after "CUDA error: <text>" on standard error.
TEST_F(RenderFrameOrder, LaunchErrorEndsTheProcess) {
    UploadSceneFirstHalf(scene);
    UploadSceneSecondHalf(scene);
    const std::string capture = ::testing::TempDir() + "render_launch_error.txt";
    // Set after the upload, so only the launch fails. Any value but 0 would do, since
    // RecErrorString ignores the code.
    g_failLaunchWith = 9;
    // Re-run in a fresh process: a forked child lacks the OpenMP workers whose thread-local
    // scratch LeakSanitizer would otherwise report at exit.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child sends its standard error to the file, which leaves nothing for the matcher, hence
    // the empty pattern. The status -1 arrives as 255 because only its low eight bits are kept. If
    // the file cannot be opened, abort ends the child by a signal and the expectation fails.
    EXPECT_EXIT(
        {
            if (!freopen(capture.c_str(), "w", stderr)) abort();
            RenderFrame(scene);
        },
        ::testing::ExitedWithCode(255), "");
    // Back in the parent, which reads the first line the child wrote.
    FILE* f = fopen(capture.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char line[256] = {};
    ASSERT_NE(fgets(line, sizeof line, f), nullptr);
    fclose(f);
    EXPECT_STREQ(line, "CUDA error: invalid configuration argument\n");
    g_failLaunchWith = 0;
    FreeDeviceScene(scene);
}
