// RC4 keystream, as Jet uses it to mask the header page and to "encode"
// whole pages. Applying the stream is its own inverse: the same call both
// encodes and decodes.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace jet {

class Rc4 {
public:
    explicit Rc4(std::span<const uint8_t> key);

    // XORs the next bytes of the keystream into `data`.
    void apply(std::span<uint8_t> data);

private:
    std::array<uint8_t, 256> s_{};
    uint8_t i_ = 0;
    uint8_t j_ = 0;
};

// Jet's per-page key for an encoded database: the 4 little-endian bytes of
// (database key XOR page number). Encodes or decodes `page` in place.
void applyPageCipher(uint32_t dbKey, uint32_t pageNumber, std::span<uint8_t> page);

}  // namespace jet
