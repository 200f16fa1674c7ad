// What a glTF model may make the reader open: files inside the model's own directory, named by
// relative paths (after percent-decoding). Absolute paths, paths that climb out with "..",
// symbolic links that lead out, and URIs of any scheme (http:, file:, ...) are refused; data URIs
// never reach the file system. The guard hands tinygltf file-system callbacks that apply this.
#pragma once

#include <string>
#include <tiny_gltf.h>

class GltfPathGuard {
public:
    explicit GltfPathGuard(const char* modelPath);
    tinygltf::FsCallbacks Callbacks();
    const std::string& directory() const { return m_directory; }  // absolute, no trailing '/'
    const std::string& refused() const { return m_refused; }      // the first refused reference

    // The part of an expanded path below the model's directory when it is a safe relative path;
    // false for anything else.
    bool Allowed(const std::string& path);

private:
    std::string m_directory;
    std::string m_refused;
};
