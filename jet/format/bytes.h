// Bounds-checked little-endian reading of bytes that came from a file.
//
// A ByteReader is a view of a buffer plus where it came from (file and page).
// Every read checks its offset and length against the buffer and, when they
// do not fit, throws CorruptError naming the file, the page and `what` was
// being read. Decoders read file bytes only through this class (or after an
// explicit check), so a damaged length field can never read outside memory.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "jet/format/error.h"

namespace jet {

inline uint16_t loadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t loadU32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t loadU64(const uint8_t* p) { return loadU32(p) | (static_cast<uint64_t>(loadU32(p + 4)) << 32); }
inline void storeU16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void storeU32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

class ByteReader {
public:
    ByteReader(std::span<const uint8_t> bytes, const std::string& file, std::optional<uint32_t> page)
        : bytes_(bytes), file_(&file), page_(page)
    {
    }

    size_t size() const { return bytes_.size(); }
    std::span<const uint8_t> bytes() const { return bytes_; }
    const std::string& file() const { return *file_; }
    std::optional<uint32_t> page() const { return page_; }

    // Throws CorruptError unless [offset, offset + length) lies inside the buffer.
    void require(size_t offset, size_t length, std::string_view what) const
    {
        if (offset > bytes_.size() || length > bytes_.size() - offset)
            fail(std::string(what) + " at offset " + std::to_string(offset) + " (+" + std::to_string(length) +
                 ") lies outside the " + std::to_string(bytes_.size()) + "-byte buffer");
    }

    uint8_t u8(size_t offset, std::string_view what) const
    {
        require(offset, 1, what);
        return bytes_[offset];
    }
    uint16_t u16(size_t offset, std::string_view what) const
    {
        require(offset, 2, what);
        return loadU16(bytes_.data() + offset);
    }
    uint32_t u32(size_t offset, std::string_view what) const
    {
        require(offset, 4, what);
        return loadU32(bytes_.data() + offset);
    }
    uint64_t u64(size_t offset, std::string_view what) const
    {
        require(offset, 8, what);
        return loadU64(bytes_.data() + offset);
    }
    // A field of 1, 2 or 4 bytes (the width differs between Jet versions).
    uint32_t uint(size_t offset, unsigned width, std::string_view what) const
    {
        switch (width) {
        case 1: return u8(offset, what);
        case 2: return u16(offset, what);
        default: return u32(offset, what);
        }
    }
    std::span<const uint8_t> slice(size_t offset, size_t length, std::string_view what) const
    {
        require(offset, length, what);
        return bytes_.subspan(offset, length);
    }

    [[noreturn]] void fail(const std::string& message) const { throw CorruptError(message, *file_, page_); }

private:
    std::span<const uint8_t> bytes_;
    const std::string* file_;
    std::optional<uint32_t> page_;
};

}  // namespace jet
