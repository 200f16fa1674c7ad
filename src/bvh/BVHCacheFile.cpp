// The hierarchy cache "<model>.bvh": a raw image of the flat arrays. The file records nothing
// about the model it was built from, so reading validates everything the device relies on
// against the loaded scene; writing goes through a temporary file renamed into place.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "BVH.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the cache file is a little-endian image");

namespace {

constexpr uint64_t CACHE_HEADER_BYTES = 8;

// The file must hold at least 8 + 32 N + 4 M bytes; child indices and list positions must fit
// in 31 bits.
bool CountsFit(uint32_t nodeCount, uint32_t listCount, uint64_t size) {
    if (nodeCount == 0 || nodeCount > BVH_LEAF_COUNT_MASK || listCount > BVH_LEAF_COUNT_MASK) return false;
    return size >= CACHE_HEADER_BYTES + 32ull * nodeCount + 4ull * listCount;
}

// Not-a-number coordinates never enter a box (the builder ignores them), so they pass.
inline bool BoxHoldsPoint(const CacheFriendlyBVHNode& n, const Vector3& p) {
    return (p.x != p.x || (n.bottom.x <= p.x && p.x <= n.top.x)) &&
           (p.y != p.y || (n.bottom.y <= p.y && p.y <= n.top.y)) &&
           (p.z != p.z || (n.bottom.z <= p.z && p.z <= n.top.z));
}

inline bool BoxHoldsBox(const CacheFriendlyBVHNode& outer, const CacheFriendlyBVHNode& inner) {
    return outer.bottom.x <= inner.bottom.x && outer.bottom.y <= inner.bottom.y &&
           outer.bottom.z <= inner.bottom.z && inner.top.x <= outer.top.x &&
           inner.top.y <= outer.top.y && inner.top.z <= outer.top.z;
}

bool LeafHoldsTriangles(const CacheFriendlyBVHNode& leaf, const int32_t* entries, uint32_t count,
                        std::vector<unsigned char>& seen) {
    for (uint32_t k = 0; k < count; ++k) {
        const int32_t index = entries[k];
        if (index < 0 || (uint32_t)index >= g_trianglesCount || seen[(size_t)index]) return false;
        seen[(size_t)index] = 1;
        const Triangle& tri = g_pTriangles[index];
        for (uint32_t v : {tri.idx1, tri.idx2, tri.idx3})
            if (v >= g_verticesCount || !BoxHoldsPoint(leaf, g_pVertices[v].position)) return false;
    }
    return true;
}

// Filled arrays that pass validation become the hierarchy; anything else is freed.
bool AdoptIfValid(bool filled, CacheFriendlyBVHNode* nodes, int32_t* list,
                  const uint32_t counts[2]) {
    if (!filled || !ValidateBVHArrays(nodes, counts[0], list, counts[1])) {
        delete[] nodes;
        delete[] list;
        return false;
    }
    g_cfbvhNodeCount = counts[0];
    g_pCFBVH = nodes;
    g_triIdxListCount = counts[1];
    g_triIdxList = list;
    return true;
}

}  // namespace

bool ReadBVHCacheFile(FILE* fp) {
    struct stat st;
    if (fstat(fileno(fp), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    uint32_t counts[2];
    if (fread(counts, sizeof(uint32_t), 2, fp) != 2) return false;
    if (!CountsFit(counts[0], counts[1], (uint64_t)st.st_size)) return false;
    CacheFriendlyBVHNode* nodes = new (std::nothrow) CacheFriendlyBVHNode[counts[0]];
    int32_t* list = new (std::nothrow) int32_t[counts[1] ? counts[1] : 1];
    const bool filled = nodes && list &&
                        fread(nodes, sizeof(CacheFriendlyBVHNode), counts[0], fp) == counts[0] &&
                        fread(list, sizeof(int32_t), counts[1], fp) == counts[1];
    return AdoptIfValid(filled, nodes, list, counts);
}

bool ValidateBVHArrays(const CacheFriendlyBVHNode* nodes, uint32_t nodeCount, const int32_t* list,
                       uint32_t listCount) {
    if (nodeCount == 0 || nodeCount > BVH_LEAF_COUNT_MASK || listCount != g_trianglesCount) return false;
    std::vector<unsigned char> seen(listCount);

    // Walk in pre-order with an explicit stack: each node popped must be the next record, so the
    // left child sits at i + 1 and the right child right after the left subtree; leaves must
    // take the list in order. Depth is bounded by the device stack, hence so is this stack.
    struct Pending {
        uint32_t node, parent;
        int depth;
    };
    Pending stack[BVH_STACK_SIZE + 2];
    int top = 0;
    stack[top++] = {0, 0, 0};
    uint32_t next = 0, listPos = 0;
    while (top > 0) {
        const Pending p = stack[--top];
        if (p.node != next || p.depth >= BVH_STACK_SIZE) return false;
        ++next;
        const CacheFriendlyBVHNode& n = nodes[p.node];
        if (p.node != 0 && !BoxHoldsBox(nodes[p.parent], n)) return false;
        if (n.leftOrCount & BVH_LEAF_FLAG) {
            const uint32_t count = n.leftOrCount & ~BVH_LEAF_FLAG;
            if (n.rightOrStart != listPos || count > listCount - listPos) return false;
            if (count == 0 && nodeCount != 1) return false;  // only an empty scene has one
            if (!LeafHoldsTriangles(n, list + listPos, count, seen)) return false;
            listPos += count;
            continue;
        }
        if (n.leftOrCount != p.node + 1 || n.rightOrStart <= n.leftOrCount ||
            n.rightOrStart >= nodeCount)
            return false;
        stack[top++] = {n.rightOrStart, p.node, p.depth + 1};
        stack[top++] = {n.leftOrCount, p.node, p.depth + 1};
    }
    return next == nodeCount && listPos == listCount;
}

bool LoadBVHCacheBytes(const void* data, size_t size) {
    if (size < CACHE_HEADER_BYTES) return false;
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    uint32_t counts[2];
    memcpy(counts, bytes, sizeof counts);
    if (!CountsFit(counts[0], counts[1], size)) return false;
    CacheFriendlyBVHNode* nodes = new (std::nothrow) CacheFriendlyBVHNode[counts[0]];
    int32_t* list = new (std::nothrow) int32_t[counts[1] ? counts[1] : 1];
    const bool filled = nodes && list;
    if (filled) {
        memcpy(nodes, bytes + CACHE_HEADER_BYTES, 32ull * counts[0]);
        memcpy(list, bytes + CACHE_HEADER_BYTES + 32ull * counts[0], 4ull * counts[1]);
    }
    return AdoptIfValid(filled, nodes, list, counts);
}

bool WriteBVHCacheFile(const char* path) {
    std::string temp = std::string(path) + ".XXXXXX";  // same directory: rename stays atomic
    const int fd = mkstemp(&temp[0]);
    if (fd < 0) return false;
    const mode_t mask = umask(0);  // give the file the mode a plain create would give it
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    FILE* fp = fdopen(fd, "wb");
    if (!fp) {
        close(fd);
        unlink(temp.c_str());
        return false;
    }
    bool ok = fwrite(&g_cfbvhNodeCount, sizeof(uint32_t), 1, fp) == 1 &&
              fwrite(&g_triIdxListCount, sizeof(uint32_t), 1, fp) == 1 &&
              fwrite(g_pCFBVH, sizeof(CacheFriendlyBVHNode), g_cfbvhNodeCount, fp) ==
                  g_cfbvhNodeCount &&
              fwrite(g_triIdxList, sizeof(int32_t), g_triIdxListCount, fp) == g_triIdxListCount &&
              fflush(fp) == 0 && fsync(fd) == 0;
    ok = fclose(fp) == 0 && ok;
    if (!ok || rename(temp.c_str(), path) != 0) {
        unlink(temp.c_str());
        return false;
    }
    return true;
}
