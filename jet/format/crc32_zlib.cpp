#include "jet/format/crc32.h"

#include <zlib.h>

namespace jet {

// Where libdeflate is not at hand (the Windows build), zlib's CRC-32: the
// same polynomial and the same values.
uint32_t crc32(std::span<const uint8_t> data, uint32_t crc)
{
    // zlib answers 0 for a null buffer whatever `crc` is; nothing to add
    // leaves the CRC as it was.
    if (data.empty())
        return crc;
    // crc32_z takes a size_t length: no 4 GiB limit to split around.
    return static_cast<uint32_t>(::crc32_z(crc, data.data(), data.size()));
}

}  // namespace jet
