// Text as Jet stores it, to and from UTF-8.
//
// Jet 4 stores UCS-2 little-endian, or "compressed" text: FF FE, then bytes
// that alternate between one-byte characters (high byte 0) and UCS-2 pairs,
// a 0x00 byte toggling the mode (starting one-byte). Jet 3 stores single
// bytes in the code page the header names (1252 in practice; others go
// through the system's conversion). Decoding never fails: an unpaired surrogate or a byte the
// code page does not map becomes U+FFFD, and a dangling odd byte is dropped.
//
// Names (tables, columns, indexes) compare ignoring letter case for ASCII
// and Latin-1 letters, as Access does.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "jet/format/format.h"
#include "jet/format/utf8.h"

namespace jet {

class TextCodec {
public:
    TextCodec(const Format& format, uint16_t codePage);

    // Stored bytes -> UTF-8.
    std::string decode(std::span<const uint8_t> bytes) const;
    void decodeAppend(std::span<const uint8_t> bytes, std::string& out) const;

    // UTF-8 -> stored bytes. Jet 4: compressed when `compress` is true and
    // every character fits one byte, else UCS-2. Jet 3: the code page, with
    // '?' for a character it cannot hold.
    std::vector<uint8_t> encode(std::string_view utf8, bool compress = false) const;

private:
    bool unicode_;
    uint16_t codePage_;
};

std::string decodeUcs2(std::span<const uint8_t> bytes);
std::string decodeJet4Text(std::span<const uint8_t> bytes);  // compressed or plain UCS-2
std::string decodeCodePage(std::span<const uint8_t> bytes, uint16_t codePage);

// UTF-8 -> code points (invalid sequences become U+FFFD).
std::vector<uint32_t> utf8ToCodePoints(std::string_view utf8);

// Case folding of names: ASCII and Latin-1 capitals to small letters.
std::string foldName(std::string_view utf8);
bool namesEqual(std::string_view a, std::string_view b);

}  // namespace jet
