// The cache file: layout and round trip, rejection of damaged or stale images (then a rebuild
// that rewrites the file), atomic writes that never leave a partial file.
#include <gtest/gtest.h>
#include <omp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "BVHTestScenes.h"
#include "FatalCatcher.h"
#include "ModelUpAxis.h"

namespace {

using Bytes = std::vector<unsigned char>;

std::string MakeTempDir() {
    char pattern[] = "/tmp/trivista-bvh-cache-XXXXXX";
    const char* dir = mkdtemp(pattern);
    return dir ? dir : "";
}

Bytes ReadFile(const std::string& path) {
    Bytes bytes;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return bytes;
    int c;
    while ((c = fgetc(f)) != EOF) bytes.push_back((unsigned char)c);
    fclose(f);
    return bytes;
}

// With the mode of a cache the program writes, whatever the umask of the test's run.
void WriteFile(const std::string& path, const Bytes& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    fclose(f);
    chmod(path.c_str(), 0644);
}

unsigned ModeOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (unsigned)(st.st_mode & 07777) : 0u;
}

// The depth of the deepest record of the flat globals, and the largest leaf at that depth.
struct DeepestLeaves {
    int depth = -1;
    uint32_t largest = 0;
};

DeepestLeaves MeasureFlatDepth() {
    DeepestLeaves d;
    std::vector<std::pair<uint32_t, int>> stack{{0, 0}};
    while (!stack.empty()) {
        const auto [node, depth] = stack.back();
        stack.pop_back();
        const CacheFriendlyBVHNode& n = g_pCFBVH[node];
        if (depth > d.depth) d = {depth, 0};
        if (n.leftOrCount & BVH_LEAF_FLAG) {
            if (depth == d.depth) d.largest = std::max(d.largest, n.leftOrCount & BVH_LEAF_COUNT_MASK);
        } else {
            stack.push_back({n.rightOrStart, depth + 1});
            stack.push_back({n.leftOrCount, depth + 1});
        }
    }
    return d;
}

std::vector<std::string> DirEntries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

Bytes FlatImage() {
    Bytes image(8 + 32ull * g_cfbvhNodeCount + 4ull * g_triIdxListCount);
    memcpy(&image[0], &g_cfbvhNodeCount, 4);
    memcpy(&image[4], &g_triIdxListCount, 4);
    memcpy(&image[8], g_pCFBVH, 32ull * g_cfbvhNodeCount);
    memcpy(&image[8 + 32ull * g_cfbvhNodeCount], g_triIdxList, 4ull * g_triIdxListCount);
    return image;
}

// Views into a cache image.
CacheFriendlyBVHNode* Node(Bytes& image, uint32_t i) {
    return reinterpret_cast<CacheFriendlyBVHNode*>(&image[8 + 32ull * i]);
}
uint32_t NodeCount(const Bytes& image) { return *reinterpret_cast<const uint32_t*>(&image[0]); }
int32_t* Entry(Bytes& image, uint32_t i) {
    return reinterpret_cast<int32_t*>(&image[8 + 32ull * NodeCount(image) + 4ull * i]);
}
uint32_t FirstInner(Bytes& image) {
    for (uint32_t i = 0; i < NodeCount(image); ++i)
        if (!(Node(image, i)->leftOrCount & BVH_LEAF_FLAG)) return i;
    return 0;
}
uint32_t FirstLeaf(Bytes& image) {
    for (uint32_t i = 0; i < NodeCount(image); ++i)
        if (Node(image, i)->leftOrCount & BVH_LEAF_FLAG) return i;
    return 0;
}

// A hand-made chain image whose deepest leaf is `depth` levels down, over 2 * depth + 2
// triangles that all sit at the origin (so every box is the point box at the origin).
Bytes ChainImage(int depth) {
    std::vector<CacheFriendlyBVHNode> nodes;
    std::vector<int32_t> list;
    // Each level: an inner node whose left child is a leaf of two triangles and whose right
    // child is the next level.
    for (int d = 0; d < depth; ++d) {
        const uint32_t i = (uint32_t)nodes.size();
        nodes.push_back({Vector3(0, 0, 0), Vector3(0, 0, 0), i + 1, i + 2});
        nodes.push_back({Vector3(0, 0, 0), Vector3(0, 0, 0), BVH_LEAF_FLAG | 2u,
                         (uint32_t)list.size()});
        list.push_back((int32_t)list.size());
        list.push_back((int32_t)list.size());
    }
    nodes.push_back({Vector3(0, 0, 0), Vector3(0, 0, 0), BVH_LEAF_FLAG | 2u, (uint32_t)list.size()});
    list.push_back((int32_t)list.size());
    list.push_back((int32_t)list.size());
    Bytes image(8 + 32 * nodes.size() + 4 * list.size());
    const uint32_t n = (uint32_t)nodes.size(), m = (uint32_t)list.size();
    memcpy(&image[0], &n, 4);
    memcpy(&image[4], &m, 4);
    memcpy(&image[8], nodes.data(), 32 * nodes.size());
    memcpy(&image[8 + 32 * nodes.size()], list.data(), 4 * list.size());
    return image;
}

class BVHCache : public testing::Test {
protected:
    void SetUp() override {
        dir = MakeTempDir();
        ASSERT_FALSE(dir.empty());
        model = dir + "/scene.ply";
        cache = model + ".bvh";
        AddRandomTriangles(scene, 3000, 77, 0.05f);
        scene.Install();
    }
    void TearDown() override {
        FreeCFBVH();
        for (const std::string& name : DirEntries(dir)) remove((dir + "/" + name).c_str());
        rmdir(dir.c_str());
    }
    // Standard output; the warnings land in `warnings`.
    std::string Prepare() {
        FreeCFBVH();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        PrepareBVH(model.c_str());
        FinishBVHCacheWrite();
        warnings = testing::internal::GetCapturedStderr();
        return testing::internal::GetCapturedStdout();
    }
    // Prepare, with the message of a fatal error returned instead of the end of the process.
    std::string PrepareOrFatal(std::string* out = nullptr) {
        FreeCFBVH();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const std::string fatal = testsupport::FatalMessageOf([&] {
            PrepareBVH(model.c_str());
            FinishBVHCacheWrite();
        });
        warnings = testing::internal::GetCapturedStderr();
        const std::string printed = testing::internal::GetCapturedStdout();
        if (out) *out = printed;
        return fatal;
    }
    // Builds the valid cache image of the scene.
    Bytes ValidImage() {
        Prepare();
        return ReadFile(cache);
    }

    std::string dir, model, cache, warnings;
    TestScene scene;
};

TEST_F(BVHCache, FirstStartBuildsAndWritesSecondStartOnlyReads) {
    const std::string first = Prepare();
    EXPECT_NE(first.find("Creating Bounding Volume Hierarchy data...    "), std::string::npos);
    EXPECT_NE(first.find("\b\b\b100%\nBuilding the BVH with SSE took "), std::string::npos);
    EXPECT_EQ(first.substr(first.size() - 9), " seconds\n");
    const Bytes arrays = FlatImage();
    const Bytes file = ReadFile(cache);
    EXPECT_EQ(file.size(), 8 + 32ull * g_cfbvhNodeCount + 4ull * g_triIdxListCount);
    EXPECT_EQ(file, arrays);
    EXPECT_EQ(DirEntries(dir), (std::vector<std::string>{"scene.ply.bvh"}));

    const std::string second = Prepare();
    EXPECT_EQ(second, "Cache exists, reading the pre-calculated BVH data...\n");
    EXPECT_EQ(FlatImage(), arrays);
}

// Only arrays read from a cache (and validated against this scene) are vouched for, and only while
// they and the scene's arrays are the ones validated.
TEST_F(BVHCache, OnlyTheValidatedArraysOfTheSceneAreVouchedFor) {
    Prepare();  // built and written
    EXPECT_FALSE(LeavesHoldCornersOfCurrentScene());
    Prepare();  // read
    ASSERT_TRUE(LeavesHoldCornersOfCurrentScene());
    const unsigned vertices = g_verticesCount;
    g_verticesCount = vertices - 1;  // another scene's arrays
    EXPECT_FALSE(LeavesHoldCornersOfCurrentScene());
    g_verticesCount = vertices;
    EXPECT_TRUE(LeavesHoldCornersOfCurrentScene());
    FinishBVHCacheWrite();
    FreeCFBVH();
    EXPECT_FALSE(LeavesHoldCornersOfCurrentScene());
}

// The upload lets go of the flat arrays while the writer may still be writing them: the
// globals empty at once, the file still complete and the same (the writer frees the arrays).
TEST_F(BVHCache, ReleaseWhileTheWriterRunsKeepsTheFileWhole) {
    for (const bool cached : {false, true}) {
        SCOPED_TRACE(cached);
        FreeCFBVH();
        if (!cached) remove(cache.c_str());
        testing::internal::CaptureStdout();
        PrepareBVH(model.c_str());
        const Bytes arrays = FlatImage();
        ReleaseFlatBVHOnceWritten();
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(g_pCFBVH == nullptr && g_triIdxList == nullptr);
        EXPECT_EQ(g_cfbvhNodeCount + g_triIdxListCount, 0u);
        FinishBVHCacheWrite();
        EXPECT_EQ(ReadFile(cache), arrays);
    }
}

TEST_F(BVHCache, BytesAfterTheListAreIgnored) {
    Bytes image = ValidImage();
    const Bytes valid = image;
    image.insert(image.end(), {1, 2, 3, 4, 5});
    FreeCFBVH();
    ASSERT_TRUE(LoadBVHCacheBytes(image.data(), image.size()));
    EXPECT_EQ(FlatImage(), valid);
}

TEST_F(BVHCache, DamagedOrStaleImagesAreRejectedAndRebuilt) {
    const Bytes valid = ValidImage();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Damage {
        const char* name;
        std::function<void(Bytes&)> apply;
    } damages[] = {
        {"empty file", [](Bytes& b) { b.clear(); }},
        {"header only", [](Bytes& b) { b.resize(8); }},
        {"one byte short", [](Bytes& b) { b.pop_back(); }},
        {"no nodes", [](Bytes& b) { memset(&b[0], 0, 4); }},
        {"node count beyond the file", [](Bytes& b) { memset(&b[0], 0xff, 4); }},
        {"list count beyond the file", [](Bytes& b) { memset(&b[4], 0x7f, 4); }},
        {"list shorter than the scene",
         [](Bytes& b) {
             uint32_t m;
             memcpy(&m, &b[4], 4);
             --m;
             memcpy(&b[4], &m, 4);
         }},
        {"left child not next", [](Bytes& b) { Node(b, FirstInner(b))->leftOrCount += 1; }},
        {"right child out of range",
         [](Bytes& b) { Node(b, FirstInner(b))->rightOrStart = NodeCount(b); }},
        {"right child inside the left subtree",
         [](Bytes& b) {
             CacheFriendlyBVHNode* n = Node(b, 0);
             n->rightOrStart = n->leftOrCount + 1;
         }},
        {"leaf range shifted", [](Bytes& b) { Node(b, FirstLeaf(b))->rightOrStart += 1; }},
        {"leaf count grown", [](Bytes& b) { Node(b, FirstLeaf(b))->leftOrCount += 1; }},
        {"empty leaf",
         [](Bytes& b) { Node(b, FirstLeaf(b))->leftOrCount = BVH_LEAF_FLAG; }},
        {"triangle index too big", [](Bytes& b) { *Entry(b, 5) = 3000; }},
        {"negative triangle index", [](Bytes& b) { *Entry(b, 5) = -1; }},
        {"triangle listed twice", [](Bytes& b) { *Entry(b, 5) = *Entry(b, 6); }},
        {"root box misses a child", [](Bytes& b) { Node(b, 0)->top.x -= 0.01f; }},
        {"NaN in a leaf box", [&](Bytes& b) { Node(b, FirstLeaf(b))->bottom.y = nan; }},
        {"leaf box misses a vertex",
         [](Bytes& b) {
             CacheFriendlyBVHNode* leaf = Node(b, FirstLeaf(b));
             leaf->top = leaf->bottom;
         }},
        // A planted tree: every structural check passes and every box holds what it should, but
        // every box is the root's, so every ray would visit every node.
        {"every box the root's",
         [](Bytes& b) {
             for (uint32_t i = 1; i < NodeCount(b); ++i) {
                 Node(b, i)->bottom = Node(b, 0)->bottom;
                 Node(b, i)->top = Node(b, 0)->top;
             }
         }},
        {"leaf box one step wider",
         [](Bytes& b) {
             CacheFriendlyBVHNode* leaf = Node(b, FirstLeaf(b));
             leaf->top.y = std::nextafter(leaf->top.y, 10.f);
         }},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        Bytes image = valid;
        d.apply(image);
        FreeCFBVH();
        EXPECT_FALSE(LoadBVHCacheBytes(image.data(), image.size()));
        EXPECT_EQ(g_pCFBVH, nullptr);

        WriteFile(cache, image);
        const std::string out = Prepare();
        EXPECT_EQ(out.rfind("Cache exists, reading the pre-calculated BVH data...\n"
                            "Gathering bounding box info from all triangles...\n",
                            0),
                  0u)
            << out;
        EXPECT_EQ(warnings, "Cache is stale or damaged, rebuilding the BVH...\n");
        EXPECT_EQ(ReadFile(cache), valid) << "the rebuild rewrites the cache";
    }
}

TEST_F(BVHCache, ModelChangedAfterCachingIsRejected) {
    const Bytes valid = ValidImage();
    // The same triangle count, but one corner moved: the file cannot tell, its boxes can.
    scene.vertices[300].position.x += 0.5f;
    FreeCFBVH();
    EXPECT_FALSE(LoadBVHCacheBytes(valid.data(), valid.size()));
    const std::string out = Prepare();
    EXPECT_EQ(out.find("Cache is stale"), std::string::npos);
    EXPECT_EQ(warnings, "Cache is stale or damaged, rebuilding the BVH...\n");
    FreeCFBVH();
    const Bytes fresh = ReadFile(cache);
    EXPECT_TRUE(LoadBVHCacheBytes(fresh.data(), fresh.size()));

    // Fewer triangles than the cache lists.
    scene.triangles.pop_back();
    scene.Install();
    FreeCFBVH();
    const Bytes rebuilt = ReadFile(cache);
    EXPECT_FALSE(LoadBVHCacheBytes(rebuilt.data(), rebuilt.size()));
}

TEST_F(BVHCache, DepthAboveTheDeviceStackIsRejected) {
    TestScene points;
    for (int i = 0; i < 2 * 32 + 2; ++i) points.Add(Vector3(0, 0, 0), Vector3(0, 0, 0), Vector3(0, 0, 0));
    points.Install();
    const Bytes ok = ChainImage(31), deep = ChainImage(32);
    // Walked whole, and cut into single records (the depth then checked while cutting).
    for (uint32_t subtreeNodes : {0u, 1u}) {
        g_cacheValidationSubtreeNodes = subtreeNodes;
        g_trianglesCount = 2 * 31 + 2;
        EXPECT_TRUE(LoadBVHCacheBytes(ok.data(), ok.size())) << subtreeNodes;
        FreeCFBVH();
        g_trianglesCount = 2 * 32 + 2;
        EXPECT_FALSE(LoadBVHCacheBytes(deep.data(), deep.size())) << subtreeNodes;
    }
    g_cacheValidationSubtreeNodes = 0;
}

// Triangles drawn corner by corner across the cube, whose plain tree reaches 32 levels below the
// root, one more than the traversal stack allows: the build stops splitting at the deepest level
// the stack allows, the cache is written, and the next start reads it back.
TEST_F(BVHCache, ModelDeeperThanTheStackIsBuiltCachedAndRead) {
    TestScene cube;
    AddTrianglesAcrossTheCube(cube, 45000, 561);
    cube.Install();
    std::string out;
    ASSERT_EQ(PrepareOrFatal(&out), "") << out;
    const DeepestLeaves deepest = MeasureFlatDepth();
    EXPECT_EQ(deepest.depth, BVH_MAX_DEPTH);
    EXPECT_GE(deepest.largest, 4u) << "a node the surface-area build would have split further";
    const Bytes built = FlatImage();
    EXPECT_EQ(ReadFile(cache), built);
    EXPECT_EQ(Prepare(), "Cache exists, reading the pre-calculated BVH data...\n");
    EXPECT_EQ(FlatImage(), built);
}

// A leaf of more triangles than the leaf size, where the builder's search would split, is what
// the build makes at the deepest level the stack allows, and accepted there only: the same
// triangles one level up are refused.
TEST_F(BVHCache, LeavesCutByTheStackLimitAreAcceptedOnlyAtThatDepth) {
    TestScene chain;
    ASSERT_TRUE(AddDeepChain(chain, 33));
    chain.Install();
    ASSERT_EQ(PrepareOrFatal(), "");
    const Bytes cut = ReadFile(cache);
    const uint32_t n = NodeCount(cut);
    ASSERT_EQ(n, 2u * BVH_MAX_DEPTH + 1);
    FreeCFBVH();
    EXPECT_TRUE(LoadBVHCacheBytes(cut.data(), cut.size()));
    FreeCFBVH();

    // The last inner node (depth 30) made a leaf of its children's 2 + 6 triangles.
    Bytes raised = cut;
    CacheFriendlyBVHNode* inner = Node(raised, n - 3);
    const CacheFriendlyBVHNode pair = *Node(raised, n - 2), rest = *Node(raised, n - 1);
    ASSERT_EQ(inner->leftOrCount, n - 2);
    ASSERT_EQ(pair.leftOrCount, BVH_LEAF_FLAG | 2u);
    ASSERT_EQ(rest.leftOrCount, BVH_LEAF_FLAG | 6u);
    inner->leftOrCount = BVH_LEAF_FLAG | 8u;
    inner->rightOrStart = pair.rightOrStart;
    raised.erase(raised.begin() + 8 + 32 * (n - 2), raised.begin() + 8 + 32 * n);
    const uint32_t fewer = n - 2;
    memcpy(&raised[0], &fewer, 4);
    EXPECT_FALSE(LoadBVHCacheBytes(raised.data(), raised.size()));
}

// Caches are written with their own mode, whatever the umask, on both ways of writing.
TEST_F(BVHCache, CachesAreWrittenWithMode0644WhateverTheUmask) {
    Prepare();
    for (mode_t mask : {0002, 0022, 0077, 0777}) {
        for (bool throughTemporary : {false, true}) {
            SCOPED_TRACE(std::to_string(mask) + (throughTemporary ? " through a temporary" : " unnamed"));
            remove(cache.c_str());
            const mode_t saved = umask(mask);
            const bool written = throughTemporary ? WriteBVHCacheFileThroughTemporary(cache.c_str())
                                                  : WriteBVHCacheFile(cache.c_str());
            umask(saved);
            ASSERT_TRUE(written);
            EXPECT_EQ(ModeOf(cache), 0644u);
        }
    }
}

// A cache that group or others may write could be anyone's: it is ignored with one line, and the
// rebuild's write replaces it with a cache of our own.
TEST_F(BVHCache, WritableByGroupOrOthersIsIgnoredAndReplaced) {
    const Bytes valid = ValidImage();
    for (mode_t mode : {0664, 0646, 0666, 0620}) {
        SCOPED_TRACE(mode);
        WriteFile(cache, valid);
        ASSERT_EQ(chmod(cache.c_str(), mode), 0);
        const std::string out = Prepare();
        EXPECT_EQ(out.find("Cache exists"), std::string::npos);
        EXPECT_NE(out.find("Building the BVH with SSE took "), std::string::npos);
        EXPECT_EQ(warnings, "Ignoring the BVH cache " + cache + ": writable by " +
                                (mode & S_IWOTH ? "others" : "its group") + "\n");
        EXPECT_EQ(ModeOf(cache), 0644u) << "replaced";
        EXPECT_EQ(ReadFile(cache), valid);
        EXPECT_EQ(Prepare(), "Cache exists, reading the pre-calculated BVH data...\n");
    }
}

// Owners (as root, the test gives files to other users): a cache of another user is ignored
// and replaced, one of the model file's owner is read.
TEST_F(BVHCache, CachesOfOtherUsersAreIgnoredUnlessTheyOwnTheModel) {
    if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    const uid_t stranger = 4242;
    const Bytes valid = ValidImage();
    WriteFile(model, {1});

    WriteFile(cache, valid);
    ASSERT_EQ(chown(cache.c_str(), stranger, stranger), 0);
    const std::string out = Prepare();
    EXPECT_EQ(out.find("Cache exists"), std::string::npos);
    EXPECT_EQ(warnings, "Ignoring the BVH cache " + cache + ": owned by user 4242, neither this user nor the model's owner\n");
    struct stat st;
    ASSERT_EQ(stat(cache.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, geteuid()) << "replaced by our own";
    EXPECT_EQ(ReadFile(cache), valid);

    // The model's owner made the cache (running the program on their own model).
    ASSERT_EQ(chown(model.c_str(), stranger, stranger), 0);
    ASSERT_EQ(chown(cache.c_str(), stranger, stranger), 0);
    EXPECT_EQ(Prepare(), "Cache exists, reading the pre-calculated BVH data...\n");
    EXPECT_EQ(warnings, "");
    ASSERT_EQ(chmod(cache.c_str(), 0664), 0);  // ... but not one their group may write
    EXPECT_EQ(Prepare().find("Cache exists"), std::string::npos);
    EXPECT_EQ(warnings, "Ignoring the BVH cache " + cache + ": writable by its group\n");
}

// The run goes on with the built hierarchy, and says in one line that the cache was not written.
TEST_F(BVHCache, UnwritableDirectoryIsReportedInOneLine) {
    model = dir + "/no-such-directory/scene.ply";
    const std::string out = Prepare();
    EXPECT_EQ(out.find("Cache"), std::string::npos);
    EXPECT_EQ(warnings, "Could not write the BVH cache " + model + ".bvh: No such file or directory\n");
    EXPECT_NE(out.find("Building the BVH with SSE took "), std::string::npos);
    EXPECT_NE(g_pCFBVH, nullptr);
    EXPECT_TRUE(DirEntries(dir).empty());
}

TEST_F(BVHCache, FailedWriteKeepsTheOldFileAndLeavesNoTemporary) {
    Prepare();
    const Bytes old = {9, 9, 9};
    WriteFile(cache, old);

    // A full disk: writes beyond 64 bytes fail.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    struct rlimit small = saved;
    small.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool written = WriteBVHCacheFile(cache.c_str());
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_FALSE(written);
    EXPECT_EQ(ReadFile(cache), old);
    EXPECT_EQ(DirEntries(dir), (std::vector<std::string>{"scene.ply.bvh"}));

    // A rename that cannot replace the target (a directory of that name).
    remove(cache.c_str());
    ASSERT_EQ(mkdir(cache.c_str(), 0755), 0);
    EXPECT_FALSE(WriteBVHCacheFile(cache.c_str()));
    EXPECT_EQ(DirEntries(dir), (std::vector<std::string>{"scene.ply.bvh"}));
    rmdir(cache.c_str());

    EXPECT_TRUE(WriteBVHCacheFile(cache.c_str()));
    EXPECT_EQ(ReadFile(cache), FlatImage());
}

// A process killed while it writes the cache (here by the file-size signal after 64 bytes, as a
// full disk or a SIGKILL would stop it) leaves no file, under any name.
TEST_F(BVHCache, KilledWriteLeavesNothing) {
    Prepare();
    remove(cache.c_str());
    fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        struct rlimit limit = {0, 0};
        setrlimit(RLIMIT_CORE, &limit);
        limit = {64, 64};
        setrlimit(RLIMIT_FSIZE, &limit);
        signal(SIGXFSZ, SIG_DFL);
        WriteBVHCacheFile(cache.c_str());
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    EXPECT_TRUE(DirEntries(dir).empty());
}

// Leftovers of interrupted writes where a file needs a name while it is written: only this
// cache's own temporaries, plain, at least a minute old; never a user's file beside the cache
// (whatever its suffix), never what a symlink of that name points to.
TEST_F(BVHCache, StartUpRemovesOldTemporariesOfThisCacheOnly) {
    const std::string target = dir + "/precious";
    WriteFile(target, {1});
    const struct {
        const char* name;
        bool old, removed;
    } files[] = {
        {".scene.ply.bvh.trivista-tmp-Ab3dE9", true, true},
        {".scene.ply.bvh.trivista-tmp-zzzzzz", true, true},
        {".scene.ply.bvh.trivista-tmp-Young1", false, false},
        {".scene.ply.bvh.trivista-tmp-Ab3dE", true, false},
        {".scene.ply.bvh.trivista-tmp-Ab3dE9x", true, false},
        {".scene.ply.bvh.trivista-tmp-Ab-dE9", true, false},
        {".other.ply.bvh.trivista-tmp-Ab3dE9", true, false},
        {"scene.ply.bvh.trivista-tmp-Ab3dE9", true, false},
        // A user's own files named after the cache.
        {"scene.ply.bvh.backup", true, false},
        {"scene.ply.bvh.golden", true, false},
        {"scene.ply.bvh.AbC123", true, false},
        {"scene.ply.bvh.notes1", true, false},
        {"scene.ply.bvh", true, false},
    };
    const timespec twoHoursAgo[2] = {{time(nullptr) - 7200, 0}, {time(nullptr) - 7200, 0}};
    for (const auto& f : files) {
        const std::string path = dir + "/" + f.name;
        WriteFile(path, {7});
        if (f.old) {
            ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), twoHoursAgo, 0), 0);
        }
    }
    const std::string link = dir + "/.scene.ply.bvh.trivista-tmp-Link42";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    utimensat(AT_FDCWD, link.c_str(), twoHoursAgo, AT_SYMLINK_NOFOLLOW);

    Prepare();
    for (const auto& f : files) {
        struct stat st;
        EXPECT_EQ(stat((dir + "/" + f.name).c_str(), &st) != 0, f.removed) << f.name;
    }
    struct stat st;
    EXPECT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_EQ(ReadFile(target), Bytes{1});
}

// A write through a named temporary killed half-way leaves that temporary; the next start
// removes it once it is old, and nothing else.
TEST_F(BVHCache, TemporaryOfAKilledRenameWriteIsRemovedByALaterStart) {
    Prepare();
    remove(cache.c_str());
    const std::string backup = cache + ".backup";
    WriteFile(backup, {5});
    fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        struct rlimit limit = {0, 0};
        setrlimit(RLIMIT_CORE, &limit);
        limit = {64, 64};
        setrlimit(RLIMIT_FSIZE, &limit);
        signal(SIGXFSZ, SIG_DFL);
        WriteBVHCacheFileThroughTemporary(cache.c_str());
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    std::vector<std::string> left = DirEntries(dir);
    ASSERT_EQ(left.size(), 2u);
    const std::string temporary = left[0];
    EXPECT_EQ(temporary.rfind(".scene.ply.bvh.trivista-tmp-", 0), 0u) << temporary;
    EXPECT_EQ(left[1], "scene.ply.bvh.backup");

    const timespec twoHoursAgo[2] = {{time(nullptr) - 7200, 0}, {time(nullptr) - 7200, 0}};
    for (const std::string& name : left)
        ASSERT_EQ(utimensat(AT_FDCWD, (dir + "/" + name).c_str(), twoHoursAgo, 0), 0);
    Prepare();
    EXPECT_EQ(DirEntries(dir), (std::vector<std::string>{"scene.ply.bvh", "scene.ply.bvh.backup"}));
    EXPECT_EQ(ReadFile(backup), Bytes{5});
}

// A leaf of the whole scene passes every structural check, but the builder never makes it and
// it would make every ray test every triangle: refused. Leaves the builder does make, of more
// triangles than its leaf size, are accepted.
TEST_F(BVHCache, LeavesTheBuilderCannotMakeAreRefused) {
    Prepare();
    CacheFriendlyBVHNode root = g_pCFBVH[0];
    root.leftOrCount = BVH_LEAF_FLAG | g_trianglesCount;
    root.rightOrStart = 0;
    std::vector<int32_t> all(g_trianglesCount);
    for (uint32_t i = 0; i < g_trianglesCount; ++i) all[i] = (int32_t)i;
    FreeCFBVH();
    g_cfbvhNodeCount = 1;
    g_pCFBVH = new CacheFriendlyBVHNode[1]{root};
    g_triIdxListCount = g_trianglesCount;
    g_triIdxList = new int32_t[all.size()];
    memcpy(g_triIdxList, all.data(), 4 * all.size());
    const Bytes planted = FlatImage();
    FreeCFBVH();
    EXPECT_FALSE(LoadBVHCacheBytes(planted.data(), planted.size()));

    // Piles the builder leaves whole: ten copies of one triangle; five copies and one other
    // (every plane leaves a side of one); boxes too thin to be cut.
    const struct {
        const char* what;
        std::function<void(TestScene&)> make;
    } piles[] = {
        {"ten copies", [](TestScene& t) { for (int i = 0; i < 10; ++i) t.AddAround(Vector3(0.1f, 0.2f, 0.3f), 0.5f); }},
        {"five copies and one",
         [](TestScene& t) {
             for (int i = 0; i < 5; ++i) t.AddAround(Vector3(0.f, 0.f, 0.f), 0.5f);
             t.AddAround(Vector3(0.9f, 0.f, 0.f), 0.1f);
         }},
        {"thinner than the extent rule",
         [](TestScene& t) {
             for (int i = 0; i < 6; ++i) t.Add(Vector3(i * 1e-5f, 0, 0), Vector3(0, i * 1e-5f, 0), Vector3(0, 0, 1e-5f));
         }},
    };
    for (const auto& pile : piles) {
        TestScene pileScene;
        pile.make(pileScene);
        pileScene.Install();
        remove(cache.c_str());
        Prepare();
        ASSERT_EQ(g_cfbvhNodeCount, 1u) << pile.what << ": the builder makes one leaf";
        EXPECT_EQ(Prepare(), "Cache exists, reading the pre-calculated BVH data...\n") << pile.what;
    }
}

// A hand-made header whose counts cannot belong to the scene is refused before any allocation.
TEST_F(BVHCache, HeaderCountsMustFitTheScene) {
    const uint32_t t = g_trianglesCount;  // 3000
    const uint64_t big = 1ull << 40;
    const struct {
        uint32_t nodes, list;
        uint64_t bytes;
        bool fits;
    } cases[] = {
        {2 * t - 1, t, big, true},
        {2 * t, t, big, false},        // more nodes than any tree over t triangles
        {1u << 26, t, big, false},     // a sparse file declaring 64 Mi nodes
        {1, t - 1, big, false},        // the list must hold every triangle once
        {1, t + 1, big, false},
        {0, t, big, false},
        {1, t, 8 + 32 + 4ull * t, true},
        {1, t, 8 + 32 + 4ull * t - 1, false},  // the arrays must be in the file
    };
    for (const auto& c : cases) EXPECT_EQ(CacheHeaderFits(c.nodes, c.list, c.bytes), c.fits) << c.nodes << " " << c.list;
    scene.triangles.clear();
    scene.Install();
    EXPECT_TRUE(CacheHeaderFits(1, 0, 40));  // an empty scene: one empty leaf
    EXPECT_FALSE(CacheHeaderFits(2, 0, 1000));
}

// A FIFO under the cache's name is damaged, not a reason to wait; the rebuild replaces it.
TEST_F(BVHCache, PlantedFifoIsDamagedWithoutBlocking) {
    ASSERT_EQ(mkfifo(cache.c_str(), 0644), 0);
    // In a child given ten seconds that exits right after PrepareBVH; on one thread, as OpenMP's
    // workers do not survive a fork.
    fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        alarm(10);
        omp_set_num_threads(1);
        if (!freopen("/dev/null", "w", stdout)) _exit(3);
        PrepareBVH(model.c_str());
        FinishBVHCacheWrite();
        // _exit: a leak checker at exit would report what the earlier tests of this process left.
        _exit(g_pCFBVH ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    struct stat st;
    ASSERT_EQ(stat(cache.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(DirEntries(dir), (std::vector<std::string>{"scene.ply.bvh"}));
    EXPECT_EQ(Prepare(), "Cache exists, reading the pre-calculated BVH data...\n") << "complete at the exit";
}

// A model read from a pipe or a device has no cache: none is read, none is written.
TEST_F(BVHCache, ModelThatIsNotARegularFileHasNoCache) {
    ASSERT_EQ(mkfifo(model.c_str(), 0644), 0);
    WriteFile(cache, {1, 2, 3});
    const std::string out = Prepare();
    EXPECT_EQ(out.find("Cache"), std::string::npos);
    EXPECT_NE(out.find("Building the BVH with SSE took "), std::string::npos);
    EXPECT_EQ(ReadFile(cache), (Bytes{1, 2, 3}));
}

class BVHCacheSettings : public BVHCache {
protected:
    void TearDown() override {
        unsetenv("TRIVISTA_CACHE");
        unsetenv("TRIVISTA_CACHE_DIR");
        BVHCache::TearDown();
    }
};

TEST_F(BVHCacheSettings, CacheModes) {
    const Bytes valid = ValidImage();
    const struct {
        const char* mode;
        bool cacheBefore, reads, writes;
    } cases[] = {
        {"off", true, false, false},      {"off", false, false, false},
        {"readonly", true, true, false},  {"readonly", false, false, false},
        {"on", false, false, true},       {"", false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + (c.cacheBefore ? " with a cache" : " without"));
        remove(cache.c_str());
        if (c.cacheBefore) WriteFile(cache, valid);
        setenv("TRIVISTA_CACHE", c.mode, 1);
        const std::string out = Prepare();
        EXPECT_EQ(out.find("Cache exists") != std::string::npos, c.reads);
        EXPECT_EQ(out.find("Building the BVH") == std::string::npos, c.reads);
        EXPECT_EQ(FlatImage(), valid);
        EXPECT_EQ(ReadFile(cache).empty(), !c.cacheBefore && !c.writes);
    }
    setenv("TRIVISTA_CACHE", "of", 1);
    FreeCFBVH();
    const std::string message = testsupport::FatalMessageOf([&] { PrepareBVH(model.c_str()); });
    EXPECT_EQ(message, "TRIVISTA_CACHE=of is not one of on, readonly, off");
}

// Without writes an untrusted cache is only ignored: it stays as it was.
TEST_F(BVHCacheSettings, ReadOnlyLeavesAnUntrustedCacheAsItIs) {
    const Bytes valid = ValidImage();
    ASSERT_EQ(chmod(cache.c_str(), 0666), 0);
    setenv("TRIVISTA_CACHE", "readonly", 1);
    EXPECT_NE(Prepare().find("Building the BVH with SSE took "), std::string::npos);
    EXPECT_EQ(warnings, "Ignoring the BVH cache " + cache + ": writable by others\n");
    EXPECT_EQ(ModeOf(cache), 0666u);
    EXPECT_EQ(ReadFile(cache), valid);
}

TEST_F(BVHCacheSettings, CacheDirectoryNamesCachesByModel) {
    const std::string caches = dir + "/caches", other = dir + "/other";
    ASSERT_EQ(mkdir(caches.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
    const std::string twin = other + "/scene.ply";
    WriteFile(model, {1});
    WriteFile(twin, {1});
    setenv("TRIVISTA_CACHE_DIR", caches.c_str(), 1);
    const std::string path = BVHCachePath(model.c_str());
    EXPECT_EQ(path.rfind(caches + "/scene.ply-", 0), 0u) << path;
    EXPECT_EQ(path.size(), caches.size() + 1 + strlen("scene.ply-") + 16 + 4) << path;
    EXPECT_NE(BVHCachePath(twin.c_str()), path) << "same name, another directory";
    const std::string relative = "./" + dir.substr(dir.rfind('/') + 1) + "/scene.ply";
    ASSERT_EQ(chdir("/tmp"), 0);
    EXPECT_EQ(BVHCachePath(relative.c_str()), path) << "by absolute path";

    Prepare();
    EXPECT_EQ(DirEntries(caches), (std::vector<std::string>{path.substr(caches.size() + 1)}));
    EXPECT_EQ(ReadFile(cache).size(), 0u) << "nothing beside the model";
    EXPECT_NE(Prepare().find("Cache exists"), std::string::npos);

    WriteFile(model, {1, 2});  // a changed model
    EXPECT_NE(BVHCachePath(model.c_str()), path);
}

// A model turned by --up has other triangles: its cache has a name of its own, beside the model
// and in a cache directory alike; +z keeps the plain "<model>.bvh".
TEST_F(BVHCacheSettings, UpAxisIsPartOfTheCacheName) {
    WriteFile(model, {1});
    const struct {
        UpAxis axis;
        const char* tag;
    } cases[] = {{UpAxis::PLUS_Z, ""}, {UpAxis::PLUS_Y, ".up+y"}, {UpAxis::MINUS_Y, ".up-y"},
                 {UpAxis::PLUS_X, ".up+x"}, {UpAxis::MINUS_X, ".up-x"}, {UpAxis::MINUS_Z, ".up-z"}};
    std::vector<std::string> names;
    for (const auto& c : cases) {
        g_sceneTurn = SceneTurn{c.axis};
        EXPECT_EQ(BVHCachePath(model.c_str()), model + c.tag + ".bvh");
        names.push_back(BVHCachePath(model.c_str()));
    }
    setenv("TRIVISTA_CACHE_DIR", dir.c_str(), 1);
    g_sceneTurn = SceneTurn{UpAxis::MINUS_Y};
    const std::string inDirectory = BVHCachePath(model.c_str());
    EXPECT_EQ(inDirectory.substr(inDirectory.size() - 9), ".up-y.bvh") << inDirectory;
    g_sceneTurn = SceneTurn{};
    EXPECT_NE(BVHCachePath(model.c_str()), inDirectory);
    unsetenv("TRIVISTA_CACHE_DIR");
}

}  // namespace
