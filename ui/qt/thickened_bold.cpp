/*
 * Patches three big-endian fields in a copy of a TrueType font's bytes. findTable walks the table
 * directory to the OS/2 and head tables, checking that each lies within the file and is long
 * enough for the field written; asFaceToThicken then sets the weight and clears the two bold bits
 * through readU16 and writeU16. Any failed check gives nullopt and no copy is returned.
 */
#include "ui/qt/thickened_bold.h"

#include <cstdint>
#include <string_view>

namespace ui::qt {

namespace {

// The font file's start: version (4), numTables (2), searchRange, entrySelector,
// rangeShift (2 each); then one 16-byte record per table: tag (4), checksum (4),
// offset (4), length (4).
constexpr size_t kNumTablesOffset = 4;
constexpr size_t kDirectorySize = 12;
constexpr size_t kRecordSize = 16;

constexpr size_t kWeightClassOffset = 4;   // OS/2
constexpr size_t kFsSelectionOffset = 62;  // OS/2
constexpr size_t kMacStyleOffset = 44;     // head

constexpr uint16_t kSemibold = 600;
constexpr uint16_t kFsSelectionBold = 1u << 5;
constexpr uint16_t kMacStyleBold = 1u << 0;

uint32_t readU32(const std::string& bytes, size_t at)
{
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

uint16_t readU16(const std::string& bytes, size_t at)
{
    return static_cast<uint16_t>(static_cast<unsigned char>(bytes[at]) << 8 | static_cast<unsigned char>(bytes[at + 1]));
}

void writeU16(std::string& bytes, size_t at, uint16_t value)
{
    bytes[at] = static_cast<char>(value >> 8);
    bytes[at + 1] = static_cast<char>(value & 0xff);
}

// Offset of the table `tag` when it is at least `needed` bytes long and lies
// within the file; nullopt otherwise.
std::optional<size_t> findTable(const std::string& font, std::string_view tag, size_t needed)
{
    const size_t tables = readU16(font, kNumTablesOffset);
    // The whole directory must fit before any record is read: ten tables need 12 + 10 × 16 = 172
    // bytes.
    if (kDirectorySize + tables * kRecordSize > font.size())
        return std::nullopt;
    for (size_t i = 0; i < tables; ++i) {
        const size_t record = kDirectorySize + i * kRecordSize;
        if (std::string_view(font).substr(record, 4) != tag)
            continue;
        // Held in 64 bits so that offset + length cannot wrap; two 32-bit values near 0xFFFFFFFF
        // would otherwise sum to a small number and pass the check.
        const uint64_t offset = readU32(font, record + 8);
        const uint64_t length = readU32(font, record + 12);
        // A matching tag that is too short or runs past the end stops the search rather than
        // trying a later record with the same tag.
        if (length < needed || offset + length > font.size())
            return std::nullopt;
        return static_cast<size_t>(offset);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> asFaceToThicken(std::string font)
{
    // Fewer than twelve bytes cannot hold the directory header; this check also keeps findTable's
    // read of numTables at offset 4 within the string.
    if (font.size() < kDirectorySize)
        return std::nullopt;
    const std::optional<size_t> os2 = findTable(font, "OS/2", kFsSelectionOffset + 2);
    const std::optional<size_t> head = findTable(font, "head", kMacStyleOffset + 2);
    if (!os2 || !head)
        return std::nullopt;
    writeU16(font, *os2 + kWeightClassOffset, kSemibold);
    // Only the bold bit is cleared; the other bits of fsSelection and macStyle are read back and
    // kept.
    writeU16(font, *os2 + kFsSelectionOffset, readU16(font, *os2 + kFsSelectionOffset) & ~kFsSelectionBold);
    writeU16(font, *head + kMacStyleOffset, readU16(font, *head + kMacStyleOffset) & ~kMacStyleBold);
    return font;
}

}  // namespace ui::qt
