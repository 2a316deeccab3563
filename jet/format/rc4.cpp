/*
 * Implements the RC4 key schedule and keystream, plus the per-page key Jet uses for encoded
 * databases. An Rc4 object keeps i_, j_ and s_ across apply calls, so splitting a buffer over
 * several calls yields the same bytes as one call.
 */
#include "jet/format/rc4.h"

#include <utility>

namespace jet {

Rc4::Rc4(std::span<const uint8_t> key)
{
    for (int n = 0; n < 256; ++n)
        s_[n] = static_cast<uint8_t>(n);
    // An empty key leaves the identity permutation and avoids n % 0.
    if (key.empty())
        return;
    uint8_t j = 0;
    for (int n = 0; n < 256; ++n) {
        j = static_cast<uint8_t>(j + s_[n] + key[n % key.size()]);
        std::swap(s_[n], s_[j]);
    }
}

void Rc4::apply(std::span<uint8_t> data)
{
    for (uint8_t& byte : data) {
        i_ = static_cast<uint8_t>(i_ + 1);
        j_ = static_cast<uint8_t>(j_ + s_[i_]);
        std::swap(s_[i_], s_[j_]);
        byte ^= s_[static_cast<uint8_t>(s_[i_] + s_[j_])];
    }
}

void applyPageCipher(uint32_t dbKey, uint32_t pageNumber, std::span<uint8_t> page)
{
    // For example, dbKey 0x11223344 and page 5 give k = 0x11223341 and key bytes 41 33 22 11.
    const uint32_t k = dbKey ^ pageNumber;
    const uint8_t key[4] = {static_cast<uint8_t>(k), static_cast<uint8_t>(k >> 8), static_cast<uint8_t>(k >> 16),
                            static_cast<uint8_t>(k >> 24)};
    Rc4(key).apply(page);
}

}  // namespace jet
