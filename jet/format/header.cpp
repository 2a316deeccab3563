/*
 * Identifies a database from its first page and pulls out the settings the rest of the engine
 * needs. decode checks the signature and rejects ACE files and other engine names. It then picks
 * the Format from the version byte, copies the masked region, removes the mask with toggleMask and
 * reads the key, code page, sort order and (Jet 4 only) creation date from that copy. Because the
 * keystream XOR is its own inverse, toggleMask can also put the mask back.
 */
#include "jet/format/header.h"

#include <cstring>

#include "jet/format/bytes.h"
#include "jet/format/error.h"
#include "jet/format/rc4.h"

namespace jet {

void Header::toggleMask(const Format& format, std::span<uint8_t> page0)
{
    const uint32_t begin = format.header.maskOffset;
    // The end is clamped to the buffer, so a short buffer gets only the part it holds; when the
    // buffer ends before the mask begins, end <= begin and nothing is touched.
    const uint32_t end = std::min<size_t>(begin + format.header.maskLength, page0.size());
    if (end <= begin)
        return;
    // A fresh Rc4 each call restarts the keystream at its first byte for offset 0x18, so two calls
    // restore the original bytes.
    Rc4(kHeaderMaskKey).apply(page0.subspan(begin, end - begin));
}

Header Header::decode(std::span<const uint8_t> bytes, const std::string& file)
{
    static constexpr uint8_t kMagic[4] = {0x00, 0x01, 0x00, 0x00};
    static constexpr char kJetName[] = "Standard Jet DB";
    static constexpr char kAceName[] = "Standard ACE DB";

    // Only the magic, engine name and version offsets are read through this layout, and they are
    // the same in both versions.
    const Format::HeaderPage& layout = kJet4Format.header;  // the identifying fields are common
    // The 0x15 bytes needed for the version byte also cover the magic and the 15-byte name, which
    // ends at 0x13.
    if (bytes.size() < layout.versionOffset + 1 || std::memcmp(bytes.data(), kMagic, 4) != 0)
        throw FormatError("not a Jet database (no Jet file signature)", file);
    const auto* name = reinterpret_cast<const char*>(bytes.data() + layout.engineNameOffset);
    const uint8_t version = bytes[layout.versionOffset];
    // The ACE test runs before the Jet-name test so that an ACE file gets its own message; a
    // version of 2 or more counts as ACE even under a Jet name.
    if (std::memcmp(name, kAceName, layout.engineNameSize) == 0 || version >= 2)
        throw FormatError("an ACE (.accdb, Access 2007 or later) database, version byte " +
                              std::to_string(version) + "; only Jet 3 and Jet 4 files are supported",
                          file);
    if (std::memcmp(name, kJetName, layout.engineNameSize) != 0)
        throw FormatError("not a Jet database (engine name is not \"Standard Jet DB\")", file);

    Header header;
    // Only 0 or 1 reach this line: 0 selects Jet 3 and 1 selects Jet 4.
    header.format = &formatFor(version == 0 ? JetVersion::Jet3 : JetVersion::Jet4);
    const Format& format = *header.format;
    // The region is 0x18 + 126 = 150 bytes for Jet 3 and 152 for Jet 4, and every field read below
    // lies inside it.
    const size_t needed = format.header.maskOffset + format.header.maskLength;
    if (bytes.size() < needed)
        throw FormatError("truncated: the header page is cut short", file, 0);

    // The input is const, so the mask is removed from a copy.
    std::vector<uint8_t> page(bytes.begin(), bytes.begin() + needed);
    toggleMask(format, page);
    ByteReader r(page, file, 0);
    header.dbKey = r.u32(format.header.dbKeyOffset, "database key");
    header.codePage = r.u16(format.header.codePageOffset, "code page");
    header.sortOrder = r.u16(format.header.sortOrderOffset, "sort order");
    if (format.header.creationDateOffset != 0) {
        const uint64_t bits = r.u64(format.header.creationDateOffset, "creation date");
        // memcpy reinterprets the 8 bytes as a double; for Jet 3 creationDate stays 0.
        std::memcpy(&header.creationDate, &bits, sizeof bits);
    }
    return header;
}

}  // namespace jet
