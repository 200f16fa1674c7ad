// The bounding volume hierarchy: surface-area build, flattening, depth check, cache file.
#pragma once

#include <cstdint>

#include "Base3d.h"

constexpr int BVH_STACK_SIZE = 32;

// 32 bytes, two per cache line; the host array and the cache file share this layout.
struct CacheFriendlyBVHNode {
    Vector3 bottom;
    Vector3 top;
    uint32_t leftOrCount;   // inner: left child index; leaf: 0x80000000 | triangle count
    uint32_t rightOrStart;  // inner: right child index; leaf: first position in g_triIdxList
};
static_assert(sizeof(CacheFriendlyBVHNode) == 32, "node record is 32 bytes");

extern uint32_t g_cfbvhNodeCount;
extern CacheFriendlyBVHNode* g_pCFBVH;
extern uint32_t g_triIdxListCount;
extern int32_t* g_triIdxList;

// Reads "<modelPath>.bvh" when it holds a valid hierarchy for the loaded scene, else builds,
// flattens and (atomically) writes it. Leaves the four globals above set.
void PrepareBVH(const char* modelPath);
