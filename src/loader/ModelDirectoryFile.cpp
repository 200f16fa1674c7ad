/*
 * Turns a name found in a model into the read-only bytes of a file under the model's directory, or
 * into a reason for refusal. A name is checked as text, resolved by realpath and compared with the
 * directory prefix; the file is then opened, checked for type and size, and mapped or read.
 * Results are kept in a map by resolved path, so later requests reuse them. That map owns the
 * files, and the returned pointers last only as long as the directory object.
 */
#include "ModelDirectoryFile.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

const char* const OUTSIDE = "is not a file inside the model's directory";
// Open compares the reason with this text to decide on its second try, so a missing file must be
// reported with exactly these words.
const char* const MISSING = "is missing";

// Relative, no NUL, no empty or ".." component, no scheme (a ':' before the first separator).
// A backslash counts as a separator too, so "..\x" is refused as well.
bool IsRelativeInside(const std::string& name) {
    if (name.empty() || name[0] == '/' || name[0] == '\\' || name.find('\0') != std::string::npos) return false;
    const size_t separator = name.find_first_of("/\\");
    // Only the first component is searched: "http:x" is refused, "a/b:c" passes.
    if (name.substr(0, separator).find(':') != std::string::npos) return false;
    size_t start = 0;
    for (;;) {
        const size_t end = name.find_first_of("/\\", start);
        const std::string part = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // An empty part is refused only before a separator: "a//b" fails at its second part, while
        // "a/" passes here and is left to realpath and the regular file check.
        if (part == ".." || (part.empty() && end != std::string::npos)) return false;
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

std::string ResolvedDirectory(const char* modelPath) {
    const char* slash = strrchr(modelPath, '/');
    // A slash at index 0 is kept, so "/m.obj" gives "/" and not an empty string; a path without a
    // slash gives ".".
    const std::string directory = slash ? std::string(modelPath, slash == modelPath ? 1 : (size_t)(slash - modelPath)) : ".";
    char resolved[PATH_MAX];
    if (!realpath(directory.c_str(), resolved)) return directory;
    std::string result = resolved;
    while (result.size() > 1 && result.back() == '/') result.pop_back();
    return result;
}

std::string SizeLimit(uint64_t maxBytes) {
    const uint64_t mib = (uint64_t)1 << 20;
    return maxBytes % mib == 0 ? std::to_string(maxBytes / mib) + " MiB" : std::to_string(maxBytes) + " bytes";
}

}  // namespace

ModelDirectoryFile::~ModelDirectoryFile() {
    // At most one of m_mapped and m_buffer is set, and an empty file has neither. For a mapping,
    // m_size is the mapped length that munmap needs.
    if (m_mapped) munmap(m_mapped, m_size);
    delete[] m_buffer;
}

ModelDirectory::ModelDirectory(const char* modelPath, bool backslashSeparators)
    : m_directory(ResolvedDirectory(modelPath)), m_backslashSeparators(backslashSeparators) {}

const ModelDirectoryFile* ModelDirectory::Open(const std::string& name, uint64_t maxBytes, std::string& reason) {
    const ModelDirectoryFile* file = OpenAsNamed(name, maxBytes, reason);
    if (file || !m_backslashSeparators || reason != MISSING || name.find('\\') == std::string::npos) return file;
    std::string slashed = name;
    for (char& c : slashed)
        if (c == '\\') c = '/';
    // The file found this way, or why it is refused (too large, a link out of the directory).
    return OpenAsNamed(slashed, maxBytes, reason);
}

const ModelDirectoryFile* ModelDirectory::OpenAsNamed(const std::string& name, uint64_t maxBytes, std::string& reason) {
    if (!IsRelativeInside(name)) {
        reason = OUTSIDE;
        return nullptr;
    }
    // The trailing slash keeps "/models2/a" from matching "/models". The root already ends in one,
    // and "//" would match no resolved path.
    const std::string prefix = m_directory == "/" ? "/" : m_directory + "/";
    char resolved[PATH_MAX];
    if (!realpath((prefix + name).c_str(), resolved)) {
        reason = errno == ENOENT || errno == ENOTDIR ? MISSING : std::string("cannot be read (") + strerror(errno) + ")";
        return nullptr;
    }
    // The resolved path has no symbolic links left: it must still lie below the directory.
    if (strncmp(resolved, prefix.c_str(), prefix.size()) != 0) {
        reason = OUTSIDE;
        return nullptr;
    }
    auto known = m_files.find(resolved);
    if (known == m_files.end()) {
        // Non-blocking, so that a FIFO cannot hold the program; O_NOFOLLOW, so that the checked
        // path cannot have become a link since.
        const int fd = open(resolved, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            reason = std::string("cannot be read (") + strerror(errno) + ")";
            return nullptr;
        }
        struct stat info;
        // Type and size come from the open descriptor, so they describe the very file that is
        // mapped below.
        if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            close(fd);
            reason = "is not a regular file";
            return nullptr;
        }
        if ((uint64_t)info.st_size > maxBytes) {
            close(fd);
            reason = "is larger than " + SizeLimit(maxBytes);
            return nullptr;
        }
        std::unique_ptr<ModelDirectoryFile> file(new ModelDirectoryFile());
        static const unsigned char EMPTY = 0;
        // mmap refuses a length of zero, so an empty file points at this static byte: begin()
        // equals end() and neither is null.
        file->m_data = &EMPTY;
        const size_t size = (size_t)info.st_size;
        if (size > 0) {
            void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
            if (mapped != MAP_FAILED) {
                file->m_mapped = mapped;
                file->m_data = static_cast<const unsigned char*>(mapped);
                file->m_size = size;
            } else {
                file->m_buffer = new unsigned char[size];
                size_t got = 0;
                while (got < size) {
                    // pread may return fewer bytes than asked, so each round continues at offset
                    // got.
                    const ssize_t n = pread(fd, file->m_buffer + got, size - got, (off_t)got);
                    if (n < 0 && errno == EINTR) continue;
                    if (n <= 0) break;
                    got += (size_t)n;
                }
                file->m_data = file->m_buffer;
                file->m_size = got;
            }
        }
        // A mapping outlives its descriptor, so none is held per file.
        close(fd);
        known = m_files.emplace(resolved, std::move(file)).first;
    } else if (known->second->size() > maxBytes) {
        // The limit belongs to the call, not to the file: one loaded under a larger limit can
        // still be refused here, and stays in the map.
        reason = "is larger than " + SizeLimit(maxBytes);
        return nullptr;
    }
    return known->second.get();
}

std::string PrintableName(const std::string& name) {
    std::string shown;
    for (const char c : name) {
        // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass for control
        // bytes.
        const unsigned char byte = (unsigned char)c;
        if (byte < 0x20 || byte == 0x7f) {
            char escaped[5];
            snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            shown += escaped;
        } else {
            shown += c;
        }
    }
    return shown;
}
