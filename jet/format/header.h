// The header page (page 0): which Jet version wrote the file and how its
// other pages are stored.
//
// Header::decode reads the raw first bytes of a file (the whole page 0 or
// at least its masked region) and returns the version's Format, the
// database encoding key and the text code page. A file that is not a Jet 3
// or Jet 4 database (another format, ACE .accdb, too short) is a FormatError
// naming the file. The RC4 mask of the header region is removed here; the
// rest of page 0 is plain.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "jet/format/format.h"

namespace jet {

// The fixed key of the RC4 mask over the header region.
inline constexpr uint8_t kHeaderMaskKey[4] = {0xC7, 0xDA, 0x39, 0x6B};

struct Header {
    const Format* format = nullptr;
    uint32_t dbKey = 0;        // non-zero: every page but page 0 is RC4-encoded
    uint16_t codePage = 1252;  // text of Jet 3 files
    uint16_t sortOrder = 0;    // LCID of the database's sort order
    double creationDate = 0;   // Jet 4 only

    // Decodes page 0 (`bytes` may be the whole page or just its start).
    static Header decode(std::span<const uint8_t> bytes, const std::string& file);

    // Removes (or applies) the RC4 mask on page 0's header region in place.
    static void toggleMask(const Format& format, std::span<uint8_t> page0);
};

}  // namespace jet
