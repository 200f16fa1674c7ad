// Whole-file input for the readers: the file mapped into memory (or read in large blocks where
// it cannot be mapped), released when the object goes away, also when FatalError unwinds.
#pragma once

#include <cstddef>
#include <cstdint>

// Input that is not a regular file (a pipe, a device) is read into memory up to this many bytes;
// more is "Malformed 3D file (larger than ... MiB)". 0: the smaller of 4 GiB and the memory
// available. /dev/zero or a pipe fed forever then ends with a message, not an exhausted machine.
extern uint64_t g_loaderStreamLimitBytes;
uint64_t LoaderStreamLimit();

class LoaderFile {
public:
    LoaderFile() = default;
    LoaderFile(const LoaderFile&) = delete;
    LoaderFile& operator=(const LoaderFile&) = delete;
    ~LoaderFile();

    // False when the path cannot be opened for reading as a file (missing, unreadable, a
    // directory). A failing read after opening ends with a FatalError.
    bool Open(const char* path);

    const char* begin() const { return m_data; }
    const char* end() const { return m_data + m_size; }
    size_t size() const { return m_size; }

private:
    const char* m_data = "";  // never null, so an empty file is an empty range
    size_t m_size = 0;
    void* m_mapped = nullptr;  // set when m_data is a mapping
    char* m_buffer = nullptr;  // set when m_data was read into memory
};
