// A bounded cursor over a mapped little-endian file, for the binary readers: every read either
// gets all its bytes or reports the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Fatal.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the binary formats are read in place");

class ByteReader {
public:
    ByteReader(const char* data, size_t size) : m_data(data), m_size(size) {}
    size_t position() const { return m_position; }
    void Seek(size_t position) { m_position = position; }
    size_t Remaining() const { return m_size - m_position; }
    bool Read(uint32_t& word) {
        if (Remaining() < 4) {
            m_position = m_size;
            return false;
        }
        memcpy(&word, m_data + m_position, 4);
        m_position += 4;
        return true;
    }
    bool Read(float& value) {
        uint32_t word;
        if (!Read(word)) return false;
        memcpy(&value, &word, 4);
        return true;
    }
    // Skips count records of the given size; false (and nothing skipped) when the file is shorter.
    bool Skip(uint64_t count, uint64_t recordBytes) {
        if (count > Remaining() / recordBytes) return false;
        m_position += (size_t)(count * recordBytes);
        return true;
    }

private:
    const char* m_data;
    size_t m_size;
    size_t m_position = 0;
};

// One field; a file that ends first is malformed.
template <typename T>
inline void ReadField(ByteReader& in, T& value) {
    if (!in.Read(value)) FatalError("Malformed 3D file");
}
