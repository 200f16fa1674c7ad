#include "LoaderFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "Fatal.h"
#include "LoadProgress.h"
#include "LoaderInternal.h"

uint64_t g_loaderStreamLimitBytes = 0;

namespace {

constexpr uint64_t MIB = (uint64_t)1 << 20;
constexpr uint64_t DEFAULT_STREAM_LIMIT = (uint64_t)4 << 30;

// MemAvailable of /proc/meminfo, else the free physical pages; 0 when neither is known.
uint64_t AvailableMemory() {
    if (FILE* f = fopen("/proc/meminfo", "r")) {
        char line[256];
        unsigned long long kib = 0;
        bool found = false;
        while (!found && fgets(line, sizeof line, f)) found = sscanf(line, "MemAvailable: %llu kB", &kib) == 1;
        fclose(f);
        if (found) return (uint64_t)kib * 1024;
    }
    const long pages = sysconf(_SC_AVPHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0 ? (uint64_t)pages * (uint64_t)pageSize : 0;
}

}  // namespace

uint64_t LoaderStreamLimit() {
    if (g_loaderStreamLimitBytes) return g_loaderStreamLimitBytes;
    const uint64_t available = AvailableMemory();
    // Unknown memory (0) falls back to 4 GiB; with 3 GiB available the limit is 3 GiB, with 16 GiB
    // it stays 4 GiB.
    return available && available < DEFAULT_STREAM_LIMIT ? available : DEFAULT_STREAM_LIMIT;
}

namespace {

// Mappings from this size on are released on a thread of their own where the process may use
// more than one processor: unmapping a file's pages takes about 40 ms a GiB, which the load need
// not wait for. On one processor that thread would only take its time from what comes next.
constexpr size_t BACKGROUND_UNMAP_BYTES = (size_t)16 << 20;

void Unmap(void* mapped, size_t size) {
    if (size >= BACKGROUND_UNMAP_BYTES && LoaderThreadCount() > 1) {
        try {
            std::thread([mapped, size] { munmap(mapped, size); }).detach();
            return;
        } catch (...) {  // no thread to be had: here, then
        }
    }
    munmap(mapped, size);
}

}  // namespace

LoaderFile::~LoaderFile() {
    if (m_mapped) Unmap(m_mapped, m_size);
    free(m_buffer);
}

bool LoaderFile::Open(const char* path, StreamCap cap, bool prefault) {
    const bool watched = LoadInputStarting();  // the model of a load that shows its progress
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        m_openError = errno;
        return false;
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        m_openError = S_ISDIR(info.st_mode) ? EISDIR : errno;
        close(fd);
        return false;
    }
    // A regular file is mapped, and pre-faulted unless the reader faults it in on its threads:
    // parsing then runs at memory speed.
    if (S_ISREG(info.st_mode) && info.st_size > 0) {
        if (watched) SetInputBytes((uint64_t)info.st_size);
        void* mapped = mmap(nullptr, (size_t)info.st_size, PROT_READ, MAP_PRIVATE | (prefault ? MAP_POPULATE : 0), fd, 0);
        if (mapped != MAP_FAILED) {
            close(fd);
            madvise(mapped, (size_t)info.st_size, MADV_SEQUENTIAL);
            m_mapped = mapped;
            m_data = static_cast<const char*>(mapped);
            m_size = (size_t)info.st_size;
            return true;
        }
    }
    // Pipes, devices and files that cannot be mapped: read in blocks of 4 MiB and up, to at most
    // one byte past the limit, which tells a stream that is too long. Each time the buffer is
    // full, before it grows, the reader's cap says whether more is worth reading.
    const uint64_t limit = LoaderStreamLimit();
    uint64_t bound = UINT64_MAX;
    size_t capacity = 0, size = 0;
    char* buffer = nullptr;
    for (;;) {
        if (size == capacity && size && cap) bound = cap(buffer, size);
        if (size >= bound) break;
        if (size > limit) {
            free(buffer);
            close(fd);
            FatalError("Malformed 3D file (larger than %llu MiB)",
                       (unsigned long long)((limit + MIB - 1) / MIB));
        }
        if (size == capacity) {
            size_t grown = capacity ? capacity * 2 : (size_t)4 << 20;
            if (grown > limit + 1) grown = (size_t)(limit + 1);
            if (grown > bound) grown = (size_t)bound;
            char* bigger = static_cast<char*>(realloc(buffer, grown));
            if (!bigger) {
                free(buffer);
                close(fd);
                FatalError("Out of memory reading %s", path);
            }
            buffer = bigger;
            capacity = grown;
        }
        const ssize_t got = read(fd, buffer + size, capacity - size);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            free(buffer);
            close(fd);
            FatalError("Cannot read %s: %s", path, strerror(error));
        }
        size += (size_t)got;
        if (watched) SetStreamBytesRead(size);
    }
    close(fd);
    m_buffer = buffer;
    m_data = buffer;
    m_size = size < bound ? size : (size_t)bound;
    if (watched) SetInputBytes(m_size);
    return true;
}

const char* LoaderFile::FailureReason() const {
    switch (m_openError) {
        case ENOENT:
            return nullptr;
        case EACCES:
        case EPERM:
            return "permission denied";
        case EISDIR:
            return "a directory";
        default:
            return strerror(m_openError);
    }
}

void FatalMissing(const char* path, const LoaderFile& file) {
    if (const char* reason = file.FailureReason()) FatalError("Missing %s (%s)", path, reason);
    FatalError("Missing %s", path);
}
