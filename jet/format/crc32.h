// CRC-32 (the IEEE 802.3 / zlib polynomial, reflected, 0xEDB88320), used to
// tell a complete journal record from a torn one and to fingerprint pages.
// Computed by libdeflate (by zlib on Windows); the values are those of the
// standard CRC-32, so every journal ever written keeps its checksums.
#pragma once

#include <cstdint>
#include <span>

namespace jet {

// The CRC of `data` continuing from `crc` (0 to start): crc32(b, crc32(a)) == crc32(a ++ b).
uint32_t crc32(std::span<const uint8_t> data, uint32_t crc = 0);

}  // namespace jet
