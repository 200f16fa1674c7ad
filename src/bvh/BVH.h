// The bounding volume hierarchy: surface-area build, flattening, depth check, cache file.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "BVHLayout.h"
#include "Base3d.h"
#include "Types.h"

// ---------------------------------------------------------------------------------------------
// Build tree. Polymorphic records; IsLeaf and IsFlatSubtree tell the concrete class (static_cast
// after them). There is no virtual destructor: FreeBVHTree deletes every node through its
// concrete class. The builder writes the flat layout itself and returns the whole tree as one
// BVHFlatSubtree, whose arrays the flattening adopts; inner nodes and leaves are made by hand
// (tests, the reference builder).

struct BVHNode {
    Vector3 bottom;  // (0, 0, 0) until the parent (or BuildBVH for the root) writes the box
    Vector3 top;
    virtual bool IsLeaf() const = 0;
    virtual bool IsFlatSubtree() const { return false; }

protected:
    ~BVHNode() = default;
};

struct BVHInner final : BVHNode {
    BVHNode* left = nullptr;
    BVHNode* right = nullptr;
    bool IsLeaf() const override { return false; }
};

// The triangles of a build leaf, in build order. Up to three (almost every leaf) live in the
// leaf itself, so a leaf is one allocation; more go to one block on the heap.
class BVHLeafTriangles {
public:
    BVHLeafTriangles() = default;
    BVHLeafTriangles(const BVHLeafTriangles&) = delete;
    BVHLeafTriangles& operator=(const BVHLeafTriangles&) = delete;
    ~BVHLeafTriangles() { delete[] m_heap; }

    // Room for n triangles in all; std::bad_alloc when there is no memory for it.
    void reserve(uint32_t n) {
        if (n <= m_capacity) return;
        const Triangle** grown = new const Triangle*[n];
        for (uint32_t i = 0; i < m_size; ++i) grown[i] = data()[i];
        delete[] m_heap;
        m_heap = grown;
        m_capacity = n;
    }
    void push_back(const Triangle* tri) {
        if (m_size == m_capacity) reserve(2 * m_capacity);
        data()[m_size++] = tri;
    }
    uint32_t size() const { return m_size; }
    const Triangle* const* begin() const { return data(); }
    const Triangle* const* end() const { return data() + m_size; }

private:
    static constexpr uint32_t INLINE = 3;
    const Triangle** data() { return m_heap ? m_heap : m_inline; }
    const Triangle* const* data() const { return m_heap ? m_heap : m_inline; }
    const Triangle* m_inline[INLINE] = {};
    const Triangle** m_heap = nullptr;
    uint32_t m_size = 0, m_capacity = INLINE;
};

struct BVHLeaf final : BVHNode {
    BVHLeafTriangles triangles;  // pointers into g_pTriangles, in build order
    bool IsLeaf() const override { return true; }
};

// A tree in the flat layout: its records in depth-first pre-order from record 0 (its root,
// whose box is the node's), inner links as indices into records, each leaf's start as a
// position in list (indices into g_pTriangles, in leaf order). The records come from
// AllocateNodeRecords, the list from new[]; the flattening takes them over whole.
struct BVHFlatSubtree final : BVHNode {
    CacheFriendlyBVHNode* records = nullptr;
    uint32_t recordCount = 0;
    int32_t* list = nullptr;
    uint32_t triangleCount = 0;
    int depth = 0;  // of its deepest record below its root

    BVHFlatSubtree() = default;
    BVHFlatSubtree(const BVHFlatSubtree&) = delete;
    BVHFlatSubtree& operator=(const BVHFlatSubtree&) = delete;
    ~BVHFlatSubtree() {
        free(records);
        delete[] list;
    }
    bool IsLeaf() const override { return false; }
    bool IsFlatSubtree() const override { return true; }
};

// One record per triangle while building: box, centre and triangle together in one 64-byte
// record, so classifying an item touches a single cache line. The lanes are in the memory order
// of an SSE vector set from (x, y, z, 0): pad, z, y, x. The pad lane is 0 for items built from
// vertices, so lane-wise operations can run over all four lanes.
struct alignas(16) BVHWorkItem {
    float bottom[4];
    float top[4];
    float center[4];  // (bottom + top) * 0.5, lane by lane; unset until gathering writes it
    const Triangle* triangle;

    BVHWorkItem();  // bottom +3.4028235e38, top -3.4028235e38 in all lanes, triangle null
};
static_assert(sizeof(BVHWorkItem) == 64, "a work item fills one cache line");

constexpr int BVH_LANE_PAD = 0;
// Lane of axis 0 (X), 1 (Y), 2 (Z).
constexpr int BVHAxisLane(int axis) { return 3 - axis; }

// Lane-wise minimum and maximum of boxes: the item's lane is taken only when it is strictly
// smaller (larger) than the box's, as SSE minps(item, box) / maxps(item, box) do. A not-a-number
// lane therefore never enters a box, and a box's value does not depend on the order in which its
// items were folded in (only the sign of a zero may, and that changes no cost).
inline float BVHLaneMin(float item, float box) { return item < box ? item : box; }
inline float BVHLaneMax(float item, float box) { return item > box ? item : box; }

// Half the surface area of a box given by its lanes: dx*dy + dy*dz + dz*dx in single precision.
inline float BVHHalfArea(const float* bottom, const float* top) {
    const float dx = top[3] - bottom[3];
    const float dy = top[2] - bottom[2];
    const float dz = top[1] - bottom[1];
    return dx * dy + dy * dz + dz * dx;
}

// progressStep of a node at this depth: 11 / 3^depth, the power in single precision by repeated
// squaring, the division in double precision.
float BVHProgressStep(int depth);

// A block of at least n usable bytes at a multiple of 16; ends the process when memory runs
// out. Release it with FreeAligned16.
void* AllocAligned16(size_t n);
void FreeAligned16(void* p);

extern BVHNode* g_pBVHRoot;                         // null until PrepareBVH builds the tree
extern std::atomic<int32_t> g_buildProgressCounter;  // progress ticks of all builds, never reset

// Constructs the work item of a scene triangle: its box from its three vertices, its centre.
void GatherWorkItem(BVHWorkItem* item, const Triangle& tri);

// Whether the builder splits a node of these items at this depth (false: it makes a leaf). Tells
// a leaf the builder cannot have made.
bool BuilderSplitsNode(const BVHWorkItem* items, int count, int depth);

// Builds the tree over every triangle of the scene (boxes taken from the vertices) and returns
// it in the flat layout (one BVHFlatSubtree) with its box set to the scene box. Prints the progress lines. A node at depth
// BVH_MAX_DEPTH is a leaf, so the tree always fits the traversal stack; a tree that does not
// reach that depth is the plain surface-area tree.
BVHNode* BuildBVH();

// Builds the subtree over count items (a BVHFlatSubtree whose list holds the indices of their
// triangles in g_pTriangles); the caller sets the returned node's box. The items are read only. Uses every core (OpenMP)
// unless only one thread is allowed, and gives the same tree either way.
BVHNode* BuildBVHNode(int count, BVHWorkItem* items, float progressStart, int depth);

// Knobs for tests and benchmarks. Nodes of at least chunkMinItems items are built level by level
// with their sweeps and partitions cut into chunks over all threads; below that, subtrees are
// built as tasks, whose nodes of at least taskMinItems items build their children as separate
// tasks. They change only the speed, never the tree.
struct BVHBuildSettings {
    int taskMinItems = 2048;
    // Each level of chunked nodes ends in waits for all its chunks, which a thread that the
    // system has descheduled holds up for a time slice; below this size the subtrees go on as
    // tasks, which wait only for their own children.
    int chunkMinItems = 65536;
};
extern BVHBuildSettings g_bvhBuildSettings;

// The steps of a build, for benchmarks that print where the time goes.
enum BVHBuildPhase {
    BVH_PHASE_GATHERING,   // the work items from the triangles
    BVH_PHASE_PLANES,      // candidate planes of each node
    BVH_PHASE_PLACEMENT,   // items into their buckets
    BVH_PHASE_SWEEP,       // the cost of every candidate from the buckets
    BVH_PHASE_PARTITION,   // items to the children
    BVH_PHASE_LEAVES,      // leaf lists
    BVH_PHASE_FLATTENING,  // the records put in pre-order, CreateCFBVH
    BVH_BUILD_PHASES
};
// While enabled, builds and flattenings add each step's time to its phase (summed over threads).
void EnableBVHBuildPhaseTiming(bool on);
// The seconds of each phase since the last call; the sums start again from zero.
void TakeBVHBuildPhaseTimes(double seconds[BVH_BUILD_PHASES]);
const char* BVHBuildPhaseName(BVHBuildPhase phase);

// Deletes a build tree (each node through its concrete class).
void FreeBVHTree(BVHNode* root);
// Deletes a build tree on a thread of its own; FinishBVHTreeRelease waits until it is gone
// (FreeCFBVH, the next BuildFlatBVH and the process's exit call it).
void ReleaseBVHTreeInBackground(BVHNode* root);
void FinishBVHTreeRelease();

// ---------------------------------------------------------------------------------------------
// Flat hierarchy (records and globals in BVHLayout.h).

// Flattens g_pBVHRoot into g_pCFBVH / g_triIdxList (depth-first pre-order), then checks the
// fill and the depth limit; ends the process with the hierarchy's messages on failure. A root
// that is a whole flat tree (what BuildBVH returns) hands its arrays over instead of being
// copied.
void CreateCFBVH();
uint32_t CountCFBVHTriangles(const BVHNode* node);
uint32_t CountCFBVHNodes(const BVHNode* node);
void MeasureBVHDepth(const BVHNode* node, int depth, int& maxDepth);
void FillCFBVH(const Triangle* firstTriangle, const BVHNode* node, uint32_t& nodeIndex,
               uint32_t& listIndex);
// Room for count node records (at least one), left unwritten, so their pages are first touched
// by whoever fills them; on huge pages where the system allows if largePages. Null when memory
// runs out; free() releases an array that was not installed.
CacheFriendlyBVHNode* AllocateNodeRecords(uint32_t count, bool largePages);
// Makes nodes (from AllocateNodeRecords) the flat node array; FreeCFBVH releases it.
void InstallNodeRecords(CacheFriendlyBVHNode* nodes, uint32_t count);
// Releases the flat arrays (node records from AllocateNodeRecords or, as tests install them,
// new[]; the list from new[]) and zeroes the four globals.
void FreeCFBVH();

// The flat hierarchy set aside while another model is loaded, and put back (as SceneArrays).
struct FlatBVHArrays {
    CacheFriendlyBVHNode* nodes;
    uint32_t nodeCount;
    int32_t* list;
    uint32_t listCount;
    bool nodesFromAllocator;  // from AllocateNodeRecords (freed with free), else new[]
};
// Waits for the cache writer, moves the four globals into the record and leaves them empty.
FlatBVHArrays TakeFlatBVH();
// Makes the record the flat hierarchy again; the globals must be empty.
void PutFlatBVH(const FlatBVHArrays& bvh);

// ---------------------------------------------------------------------------------------------
// Cache file "<model>.bvh": N, M, N node records, M list entries (little-endian).

// True when nodes/list form the hierarchy the build makes for the loaded scene, as far as the
// device relies on it: pre-order child links, depth <= BVH_MAX_DEPTH, leaf ranges tiling the
// list, every triangle exactly once, every box the build's (a leaf's the box of its triangles'
// vertices, an inner node's the union of its children's), and leaves of more than three
// triangles only where the builder leaves them (a node it cannot split, or one at BVH_MAX_DEPTH).
// Runs over all threads; the answer does not depend on their number.
// With cornersFinite, also whether every coordinate of the leaves' triangles' corners is finite
// (so each leaf box, their fold, holds them all).
bool ValidateBVHArrays(const CacheFriendlyBVHNode* nodes, uint32_t nodeCount, const int32_t* list,
                       uint32_t listCount, bool* cornersFinite = nullptr);

// The flat hierarchy the cache reader adopted, with the scene it was validated against, when
// every corner was finite: while these are still the scene's arrays, every leaf box holds its
// triangles' corners and every list entry and corner index is in range, so a reader of the
// arrays need not check that again. Cleared when a hierarchy is prepared anew (PrepareBVH).
struct ValidatedHierarchy {
    const CacheFriendlyBVHNode* nodes = nullptr;
    uint32_t nodeCount = 0;
    const int32_t* list = nullptr;
    uint32_t listCount = 0;
    const Triangle* triangles = nullptr;
    uint32_t trianglesCount = 0;
    const Vertex* vertices = nullptr;
    uint32_t verticesCount = 0;
};
extern ValidatedHierarchy g_validatedHierarchy;
// True when g_validatedHierarchy describes the scene's current arrays.
bool LeavesHoldCornersOfCurrentScene();

// Validation walks subtrees of at most this many records each on one thread; 0 (the default)
// takes a size from the tree's. A knob for tests: it changes only the speed, never the answer.
extern uint32_t g_cacheValidationSubtreeNodes;

// Whether a cache header can describe a hierarchy of the loaded scene in a file of fileBytes:
// 1 to 2T - 1 nodes, a list of exactly T entries, all inside the file. Checked before allocating.
bool CacheHeaderFits(uint32_t nodeCount, uint32_t listCount, uint64_t fileBytes);

// Reads the cache file at path, announced by "Cache exists, ..." once it opens. Never blocks: a
// path that is not a regular file is damaged. A cache is trusted only when it belongs to the
// running user or to modelOwner (the model file's owner) and neither group nor others may write
// it: anyone else could plant a cache under a name they can work out. An untrusted file is not
// read (Untrusted, with the reason in *why when given) and is left as it is.
enum class BVHCacheRead { Missing, Loaded, Damaged, Untrusted };
BVHCacheRead ReadBVHCacheFile(const char* path, unsigned modelOwner, std::string* why = nullptr);

// The mode of every cache file written, whatever the umask: what ReadBVHCacheFile trusts.
constexpr unsigned BVH_CACHE_FILE_MODE = 0644;

// Parses a cache image (bytes after the list are ignored); on success sets the four flat
// globals and returns true, else leaves them untouched and returns false.
bool LoadBVHCacheBytes(const void* data, size_t size);

// Writes the flat globals to path so that the file takes that name only once every byte is on
// disk: a killed or failed write leaves no file behind, an old cache (or an untrusted file of
// that name, where the directory lets us replace it) stays until it is replaced. The file gets
// BVH_CACHE_FILE_MODE.
// On failure returns false with the reason in *reason (when given).
bool WriteBVHCacheFile(const char* path, std::string* reason = nullptr);
// The same for the given arrays instead of the globals.
bool WriteBVHCacheImage(const char* path, const FlatBVHArrays& bvh, std::string* reason = nullptr);

// The write of file systems without unnamed files: a temporary ".<cache name>.trivista-tmp-XXXXXX"
// beside the cache, renamed into place once complete (also used by tests to force this path).
bool WriteBVHCacheFileThroughTemporary(const char* path, std::string* reason = nullptr);

// Removes the leftovers of interrupted writes of this cache (".<cache name>.trivista-tmp-XXXXXX",
// where the file system cannot write without a name): plain files of this user, at least
// minimumAgeSeconds old. No other name is ever removed.
unsigned RemoveStaleCacheTemporaries(const char* cachePath, int minimumAgeSeconds = 60);

// ---------------------------------------------------------------------------------------------
// Start-up.

// The cache file of a model: the model path with ".bvh" appended. The one place that names it.
std::string BVHCachePath(const char* modelPath);

// Builds the tree over the loaded scene, flattens it into the four flat globals (which must be
// free) and releases the tree in the background; with reportTime, prints the build's "Building the BVH ..." line.
void BuildFlatBVH(bool reportTime = false);

// Reads BVHCachePath(modelPath) when it holds a valid hierarchy for the loaded scene, else builds,
// flattens and writes it (DeferBVHCacheWrite). Leaves the four flat globals set.
void PrepareBVH(const char* modelPath);

// The cache is written by a thread of its own, so the first frame does not wait for the disk;
// a failed write is reported in one line. DeferBVHCacheWrite (PrepareBVH's after a build) has
// the thread started by StartDeferredBVHCacheWrite once the first frame is done, or by
// FinishBVHCacheWrite, whichever comes first; until then the flat arrays stay as they are
// (ReleaseFlatBVHOnceWritten hands them to the writer). FinishBVHCacheWrite waits until the file
// is complete (FreeCFBVH and the process's exit call it).
void DeferBVHCacheWrite(const std::string& cachePath);
void StartDeferredBVHCacheWrite();
void FinishBVHCacheWrite();
// True while a deferred write waits to start.
bool BVHCacheWriteWaiting();

// The flat hierarchy is read no more once the cache writer (if one runs) is done: the globals
// are emptied now, and the arrays freed now or by the writer when it finishes.
void ReleaseFlatBVHOnceWritten();
