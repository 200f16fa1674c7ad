// The hierarchy cache "<model>.bvh": a raw image of the flat arrays. The file records nothing
// about the model it was built from, so reading validates everything the device relies on
// against the loaded scene, and only files no other user can have planted are read; a file only
// ever takes the cache's name once it is complete.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include <omp.h>

#include "BVH.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the cache file is a little-endian image");

namespace {

constexpr uint64_t CACHE_HEADER_BYTES = 8;

uint64_t MaxNodeCount(uint64_t triangles) { return triangles > 1 ? 2 * triangles - 1 : 1; }

// Filled arrays that pass validation become the hierarchy; anything else is freed.
bool AdoptIfValid(bool filled, CacheFriendlyBVHNode* nodes, int32_t* list,
                  const uint32_t counts[2]) {
    bool cornersFinite = false;
    if (!filled || !ValidateBVHArrays(nodes, counts[0], list, counts[1], &cornersFinite)) {
        free(nodes);
        delete[] list;
        return false;
    }
    InstallNodeRecords(nodes, counts[0]);
    g_triIdxListCount = counts[1];
    g_triIdxList = list;
    g_validatedHierarchy = ValidatedHierarchy();
    if (cornersFinite)
        g_validatedHierarchy = ValidatedHierarchy{nodes,        counts[0],        list,        counts[1],
                                                  g_pTriangles, g_trianglesCount, g_pVertices, g_verticesCount};
    return true;
}

}  // namespace

ValidatedHierarchy g_validatedHierarchy;

bool LeavesHoldCornersOfCurrentScene() {
    const ValidatedHierarchy& v = g_validatedHierarchy;
    return v.nodes && v.nodes == g_pCFBVH && v.nodeCount == g_cfbvhNodeCount && v.list == g_triIdxList &&
           v.listCount == g_triIdxListCount && v.triangles == g_pTriangles && v.trianglesCount == g_trianglesCount &&
           v.vertices == g_pVertices && v.verticesCount == g_verticesCount;
}

bool CacheHeaderFits(uint32_t nodeCount, uint32_t listCount, uint64_t fileBytes) {
    // A tree over T triangles has at most 2T - 1 nodes and lists every triangle once: other
    // counts cannot belong to this scene, and are refused before anything is allocated.
    if (nodeCount == 0 || nodeCount > MaxNodeCount(g_trianglesCount) || listCount != g_trianglesCount) return false;
    if (nodeCount > BVH_LEAF_COUNT_MASK || listCount > BVH_LEAF_COUNT_MASK) return false;
    return fileBytes >= CACHE_HEADER_BYTES + 32ull * nodeCount + 4ull * listCount;
}

namespace {

bool ReadAll(int fd, void* data, size_t bytes) {
    char* p = static_cast<char*>(data);
    while (bytes) {
        const ssize_t got = read(fd, p, bytes);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        p += got;
        bytes -= (size_t)got;
    }
    return true;
}

// bytes of the file from offset, over all threads in pieces of a huge page: each thread copies its
// pieces out of the page cache into destination pages it faults in itself, where one thread
// copying a big cache alone took most of a cached start's hierarchy phase.
bool ReadAllAt(int fd, void* data, size_t bytes, off_t offset) {
    constexpr size_t PIECE = (size_t)2 << 20;
    const long long pieces = (long long)((bytes + PIECE - 1) / PIECE);
    std::atomic<bool> failed{false};
#pragma omp parallel for schedule(dynamic, 1) if (pieces > 1)
    for (long long k = 0; k < pieces; ++k) {
        if (failed.load(std::memory_order_relaxed)) continue;
        const size_t first = (size_t)k * PIECE;
        size_t left = bytes - first < PIECE ? bytes - first : PIECE, at = first;
        while (left) {
            const ssize_t got = pread(fd, static_cast<char*>(data) + at, left, offset + (off_t)at);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {  // an error, or the file ended early
                failed.store(true, std::memory_order_relaxed);
                break;
            }
            at += (size_t)got;
            left -= (size_t)got;
        }
    }
    return !failed.load();
}

bool WriteAll(int fd, const void* data, size_t bytes) {
    const char* p = static_cast<const char*>(data);
    while (bytes) {
        const ssize_t put = write(fd, p, bytes);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            if (put == 0) errno = EIO;
            return false;
        }
        p += put;
        bytes -= (size_t)put;
    }
    return true;
}

// The node records are read into unwritten memory on huge pages: a constructed array of small
// pages would be touched twice, page by page, on this one thread.
bool ReadCacheFd(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    uint32_t counts[2];
    if (!ReadAll(fd, counts, sizeof counts)) return false;
    if (!CacheHeaderFits(counts[0], counts[1], (uint64_t)st.st_size)) return false;
    CacheFriendlyBVHNode* nodes = AllocateNodeRecords(counts[0], true);
    int32_t* list = new (std::nothrow) int32_t[counts[1] ? counts[1] : 1];
    const size_t nodeBytes = sizeof(CacheFriendlyBVHNode) * (size_t)counts[0];
    const bool filled = nodes && list && ReadAllAt(fd, nodes, nodeBytes, (off_t)CACHE_HEADER_BYTES) &&
                        ReadAllAt(fd, list, sizeof(int32_t) * (size_t)counts[1], (off_t)(CACHE_HEADER_BYTES + nodeBytes));
    return AdoptIfValid(filled, nodes, list, counts);
}

// Whether the file behind fd may be read as a cache; else the reason in why.
bool Trusted(int fd, unsigned modelOwner, std::string* why) {
    struct stat st;
    if (fstat(fd, &st) != 0) return true;  // nothing to judge: the read reports it as damaged
    char reason[96];
    if (st.st_uid != geteuid() && st.st_uid != (uid_t)modelOwner)
        snprintf(reason, sizeof reason, "owned by user %u, neither this user nor the model's owner",
                 (unsigned)st.st_uid);
    else if (st.st_mode & (S_IWGRP | S_IWOTH))
        snprintf(reason, sizeof reason, "writable by %s", st.st_mode & S_IWOTH ? "others" : "its group");
    else
        return true;
    if (why) *why = reason;
    return false;
}

}  // namespace

BVHCacheRead ReadBVHCacheFile(const char* path, unsigned modelOwner, std::string* why) {
    // Non-blocking: a FIFO planted under the cache's name must not hold the start up.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return BVHCacheRead::Missing;
    if (!Trusted(fd, modelOwner, why)) {
        close(fd);
        return BVHCacheRead::Untrusted;
    }
    puts("Cache exists, reading the pre-calculated BVH data...");
    fflush(stdout);
    const bool loaded = ReadCacheFd(fd);
    close(fd);
    return loaded ? BVHCacheRead::Loaded : BVHCacheRead::Damaged;
}

bool LoadBVHCacheBytes(const void* data, size_t size) {
    if (size < CACHE_HEADER_BYTES) return false;
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    uint32_t counts[2];
    memcpy(counts, bytes, sizeof counts);
    if (!CacheHeaderFits(counts[0], counts[1], size)) return false;
    CacheFriendlyBVHNode* nodes = AllocateNodeRecords(counts[0], true);
    int32_t* list = new (std::nothrow) int32_t[counts[1] ? counts[1] : 1];
    const bool filled = nodes && list;
    if (filled) {
        memcpy(nodes, bytes + CACHE_HEADER_BYTES, 32ull * counts[0]);
        memcpy(list, bytes + CACHE_HEADER_BYTES + 32ull * counts[0], 4ull * counts[1]);
    }
    return AdoptIfValid(filled, nodes, list, counts);
}

namespace {

std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The image of the flat globals, flushed to disk, with the cache's mode: what the umask took away
// is given back and what it left beyond the mode (group write under a umask of 002) is dropped.
// Where the file system keeps no modes the call fails, and the reader judges what it finds.
bool WriteImage(int fd, const FlatBVHArrays& bvh) {
    fchmod(fd, BVH_CACHE_FILE_MODE);
    return WriteAll(fd, &bvh.nodeCount, sizeof(uint32_t)) && WriteAll(fd, &bvh.listCount, sizeof(uint32_t)) &&
           WriteAll(fd, bvh.nodes, sizeof(CacheFriendlyBVHNode) * (size_t)bvh.nodeCount) &&
           WriteAll(fd, bvh.list, sizeof(int32_t) * (size_t)bvh.listCount) && fsync(fd) == 0;
}

FlatBVHArrays CurrentFlatBVH() { return FlatBVHArrays{g_pCFBVH, g_cfbvhNodeCount, g_triIdxList, g_triIdxListCount, false}; }

bool Fail(std::string* reason, int error) {
    if (reason) *reason = strerror(error);
    return false;
}

// Where the file system has O_TMPFILE: the file has no name until it is complete, so a process
// killed while writing leaves nothing behind. It then takes the cache's name by linkat; an older
// file of that name is removed first (a concurrent start may link its own complete image in
// between: that one is as good). False with errno when not supported.
bool WriteAnonymously(const std::string& path, const FlatBVHArrays& bvh, std::string* reason, bool& supported) {
    const int fd = open(DirectoryOf(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, BVH_CACHE_FILE_MODE);
    supported = fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL);
    if (fd < 0) return supported ? Fail(reason, errno) : false;
    if (!WriteImage(fd, bvh)) {
        const int error = errno;
        close(fd);
        return Fail(reason, error);
    }
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    int linked = linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
    if (linked != 0 && errno == EEXIST && unlink(path.c_str()) == 0)
        linked = linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
    const int error = errno;
    close(fd);
    if (linked == 0 || error == EEXIST) return true;
    if (error == ENOENT && access("/proc/self/fd", F_OK) != 0) {  // no /proc: name it another way
        supported = false;
        return false;
    }
    return Fail(reason, error);
}

// A temporary's name is ours alone: hidden, with a marker no user file carries, so the clean-up
// of leftovers can never match a user's "<cache>.backup" or a copy of the cache.
constexpr char TEMPORARY_MARKER[] = ".trivista-tmp-";
constexpr size_t TEMPORARY_RANDOM_CHARS = 6;  // mkstemp's XXXXXX

std::string TemporaryPrefix(const std::string& base) { return "." + base + TEMPORARY_MARKER; }

// "." + base + ".trivista-tmp-" and six characters of mkstemp's alphabet.
bool IsCacheTemporaryName(const char* name, const std::string& base) {
    const std::string prefix = TemporaryPrefix(base);
    if (strncmp(name, prefix.c_str(), prefix.size()) != 0) return false;
    const char* suffix = name + prefix.size();
    if (strlen(suffix) != TEMPORARY_RANDOM_CHARS) return false;
    for (const char* c = suffix; *c; ++c)
        if (!isalnum((unsigned char)*c)) return false;
    return true;
}

}  // namespace

// Elsewhere: a temporary file beside the cache (same directory: rename stays atomic), renamed
// into place once complete; what a killed process leaves is removed by a later start.
namespace {

bool WriteThroughTemporary(const char* path, const FlatBVHArrays& bvh, std::string* reason) {
    const std::string target = path;
    std::string temp = DirectoryOf(target) + "/" + TemporaryPrefix(BaseNameOf(target)) + "XXXXXX";
    const int fd = mkstemp(&temp[0]);
    if (fd < 0) return Fail(reason, errno);
    bool ok = WriteImage(fd, bvh);
    int error = errno;
    ok = close(fd) == 0 && ok;
    if (ok && rename(temp.c_str(), path) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        unlink(temp.c_str());
        return Fail(reason, error);
    }
    return true;
}

}  // namespace

bool WriteBVHCacheFileThroughTemporary(const char* path, std::string* reason) {
    return WriteThroughTemporary(path, CurrentFlatBVH(), reason);
}

bool WriteBVHCacheImage(const char* path, const FlatBVHArrays& bvh, std::string* reason) {
    bool supported = true;
    if (WriteAnonymously(path, bvh, reason, supported)) return true;
    return supported ? false : WriteThroughTemporary(path, bvh, reason);
}

bool WriteBVHCacheFile(const char* path, std::string* reason) { return WriteBVHCacheImage(path, CurrentFlatBVH(), reason); }

unsigned RemoveStaleCacheTemporaries(const char* cachePath, int minimumAgeSeconds) {
    const std::string base = BaseNameOf(cachePath);
    DIR* dir = opendir(DirectoryOf(cachePath).c_str());
    if (!dir) return 0;
    const time_t now = time(nullptr);
    unsigned removed = 0;
    while (const dirent* entry = readdir(dir)) {
        if (!IsCacheTemporaryName(entry->d_name, base)) continue;
        // Only our own plain files, looked at and removed by name in this directory: a symlink
        // of that name is never followed, and unlinking one removes the link only.
        struct stat st;
        if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || now - st.st_mtime < minimumAgeSeconds) continue;
        if (unlinkat(dirfd(dir), entry->d_name, 0) == 0) ++removed;
    }
    closedir(dir);
    return removed;
}
