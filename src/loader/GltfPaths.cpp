/*
 * Decides which files tinygltf may open and does the opening for it. The constructor resolves the
 * model's directory once; Callbacks passes the guard itself as the user pointer, and FileExists
 * and ReadWholeFile get it back and ask Allowed before they touch the file. Allowed checks the
 * text of the path first, then its resolved form.
 */
#include "GltfPaths.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>

#include "LoaderFile.h"

namespace {

// Relative, no empty or ".." component, no scheme (a ':' before the first separator).
bool IsSafeRelative(const std::string& name) {
    if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
    const size_t separator = name.find_first_of("/\\");
    if (name.substr(0, separator).find(':') != std::string::npos) return false;
    size_t start = 0;
    for (;;) {
        const size_t end = name.find_first_of("/\\", start);
        const std::string part = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part == ".." || (part.empty() && end != std::string::npos)) return false;
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

std::string RealDirectory(const char* modelPath) {
    const char* slash = strrchr(modelPath, '/');
    // For "/a.gltf" the length 1 keeps "/" instead of an empty name; without a slash the directory
    // is ".".
    const std::string directory = slash ? std::string(modelPath, slash == modelPath ? 1 : (size_t)(slash - modelPath)) : ".";
    char resolved[PATH_MAX];
    if (!realpath(directory.c_str(), resolved)) return directory;
    std::string result = resolved;
    while (result.size() > 1 && result.back() == '/') result.pop_back();
    return result;
}

bool FileExists(const std::string& path, void* user) {
    struct stat info;
    return static_cast<GltfPathGuard*>(user)->Allowed(path) && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string ExpandFilePath(const std::string& path, void*) { return path; }

bool ReadWholeFile(std::vector<unsigned char>* out, std::string* error, const std::string& path, void* user) {
    LoaderFile file;
    if (!static_cast<GltfPathGuard*>(user)->Allowed(path) || !file.Open(path.c_str())) {
        if (error) *error = "not readable";
        return false;
    }
    out->assign(file.begin(), file.end());
    return true;
}

bool WriteWholeFile(std::string* error, const std::string&, const std::vector<unsigned char>&, void*) {
    if (error) *error = "the reader writes no files";
    return false;
}

}  // namespace

GltfPathGuard::GltfPathGuard(const char* modelPath) : m_directory(RealDirectory(modelPath)) {}

tinygltf::FsCallbacks GltfPathGuard::Callbacks() {
    // The struct holds this guard's address, so the guard must stay in place while tinygltf uses
    // the callbacks.
    return tinygltf::FsCallbacks{&FileExists, &ExpandFilePath, &ReadWholeFile, &WriteWholeFile, this};
}

bool GltfPathGuard::Allowed(const std::string& path) {
    // tinygltf joins the model's directory and the reference; it also tries the working
    // directory ("./reference"), which is never allowed.
    const std::string prefix = m_directory == "/" ? "/" : m_directory + "/";
    // The prefix ends in '/', so "/data/model2/x" does not match the directory "/data/model". Such
    // a path returns before m_refused is set.
    if (path.compare(0, prefix.size(), prefix) != 0) return false;
    const std::string reference = path.substr(prefix.size());
    bool allowed = IsSafeRelative(reference);
    if (allowed) {
        // A symbolic link may still lead out of the directory.
        char resolved[PATH_MAX];
        // Resolving follows every link in the path before the prefix is compared again; a path
        // that realpath cannot resolve keeps the answer of the text check.
        if (realpath(path.c_str(), resolved)) allowed = strncmp(resolved, prefix.c_str(), prefix.size()) == 0;
    }
    if (!allowed && m_refused.empty()) m_refused = "'" + reference + "'";
    return allowed;
}
