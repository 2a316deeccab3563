#include "jet/format/crc32.h"

#include <libdeflate.h>

namespace jet {

uint32_t crc32(std::span<const uint8_t> data, uint32_t crc)
{
    // libdeflate answers its starting value, 0, for a null buffer whatever
    // `crc` is; nothing to add leaves the CRC as it was.
    if (data.empty())
        return crc;
    // libdeflate chooses a carry-less multiply path where the processor has
    // one; its length is a size_t, so there is no 4 GiB limit to split around.
    return libdeflate_crc32(crc, data.data(), data.size());
}

}  // namespace jet
