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

// A reader's bound on input that is not a regular file: given the first `size` bytes (at least
// the first 4 MiB, or all of a shorter input), the most bytes worth reading. The reader's result
// on the input cut there must be its result on the whole input, or both must be refused: a
// prefix that no file of the format begins with gives its own size, a binary file whose records
// are counted gives the end of those records (and a little more, for the reader to see that
// more follows). UINT64_MAX: no bound yet.
using StreamCap = uint64_t (*)(const char* data, size_t size);

class LoaderFile {
public:
    LoaderFile() = default;
    LoaderFile(const LoaderFile&) = delete;
    LoaderFile& operator=(const LoaderFile&) = delete;
    ~LoaderFile();

    // False when the path cannot be opened for reading as a file (missing, unreadable, a
    // directory); FailureReason then says why. A failing read after opening ends with a
    // FatalError. Input that is not a regular file is read up to `cap` where one is given.
    // A regular file is mapped and its pages faulted in at once, unless `prefault` is false: a
    // reader that goes over the file on all threads lets them fault in their own parts, which
    // costs a quarter of faulting in the whole file on one thread.
    bool Open(const char* path, StreamCap cap = nullptr, bool prefault = true);

    // Why Open failed, for the message after the path: null when the path does not exist,
    // else "permission denied", "a directory" or the system's text.
    const char* FailureReason() const;

    const char* begin() const { return m_data; }
    const char* end() const { return m_data + m_size; }
    size_t size() const { return m_size; }

private:
    const char* m_data = "";  // never null, so an empty file is an empty range
    size_t m_size = 0;
    void* m_mapped = nullptr;  // set when m_data is a mapping
    char* m_buffer = nullptr;  // set when m_data was read into memory
    int m_openError = 0;       // errno of a failed Open; EISDIR for a directory
};

// Ends with "Missing <path>", followed by " (<reason>)" when the path exists but cannot be read.
[[noreturn]] void FatalMissing(const char* path, const LoaderFile& file);
