// The flat hierarchy: what the cache file stores and the device reads. Small on purpose: the
// device code includes it, and nothing of the build tree.
#pragma once

#include <cstdint>

#include "Base3d.h"

// Entries of the traversal stack.
constexpr int BVH_STACK_SIZE = 32;
// The deepest level of a node below the root (depth 0) that the stack allows: the traversal's
// deepest path holds depth + 1 entries. The build makes a leaf of any node at this depth.
constexpr int BVH_MAX_DEPTH = BVH_STACK_SIZE - 1;

// 32 bytes, two per cache line; the host array and the cache file share this layout.
struct CacheFriendlyBVHNode {
    Vector3 bottom;
    Vector3 top;
    uint32_t leftOrCount;   // inner: left child index; leaf: 0x80000000 | triangle count
    uint32_t rightOrStart;  // inner: right child index; leaf: first position in g_triIdxList
};
static_assert(sizeof(CacheFriendlyBVHNode) == 32, "node record is 32 bytes");

// Word 0 of a leaf: the flag bit and the triangle count below it.
constexpr uint32_t BVH_LEAF_FLAG = 0x80000000u;
constexpr uint32_t BVH_LEAF_COUNT_MASK = 0x7FFFFFFFu;

extern uint32_t g_cfbvhNodeCount;
extern CacheFriendlyBVHNode* g_pCFBVH;
extern uint32_t g_triIdxListCount;
extern int32_t* g_triIdxList;
