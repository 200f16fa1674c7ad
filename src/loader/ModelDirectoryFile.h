// A file beside the model that the model names: a glTF buffer, an .obj material library, a
// texture image. The one rule for all of them: a relative name (no absolute path, no ".."
// component, no scheme such as "http:") of a regular file that really lies inside the model's
// directory (a symbolic link may not lead out of it), opened without blocking (a FIFO or a device
// is refused, never read) and no larger than the caller's limit. Each distinct file is opened
// and mapped once, however many names or entries lead to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

// The bytes of one file, mapped read-only (or read, where it cannot be mapped).
class ModelDirectoryFile {
public:
    ModelDirectoryFile(const ModelDirectoryFile&) = delete;
    ModelDirectoryFile& operator=(const ModelDirectoryFile&) = delete;
    ~ModelDirectoryFile();

    const unsigned char* begin() const { return m_data; }
    const unsigned char* end() const { return m_data + m_size; }
    size_t size() const { return m_size; }

private:
    friend class ModelDirectory;
    ModelDirectoryFile() = default;
    const unsigned char* m_data = nullptr;
    size_t m_size = 0;
    void* m_mapped = nullptr;
    unsigned char* m_buffer = nullptr;
};

class ModelDirectory {
public:
    // With backslashSeparators, a name that holds a backslash and names no file as it stands is
    // tried once more with each backslash read as '/' ("textures\wood.png", ".\wood.png": names
    // written on Windows), under the same rule. A file whose name really holds the backslash wins.
    explicit ModelDirectory(const char* modelPath, bool backslashSeparators = false);

    // The file `name` (already decoded from any URI form) names, or null with `reason` set to
    // words that follow the name in a message ("is not a regular file", ...). The file stays
    // open as long as this object.
    const ModelDirectoryFile* Open(const std::string& name, uint64_t maxBytes, std::string& reason);

    const std::string& path() const { return m_directory; }  // absolute and resolved

private:
    const ModelDirectoryFile* OpenAsNamed(const std::string& name, uint64_t maxBytes, std::string& reason);
    std::string m_directory;
    bool m_backslashSeparators;
    std::map<std::string, std::unique_ptr<ModelDirectoryFile>> m_files;  // by resolved path
};

// `name` as a message shows it: control bytes (a NUL, a newline) as \xNN, the rest as given.
std::string PrintableName(const std::string& name);
