/*
 * Converts Jet text to and from UTF-8. Jet 4 text is UCS-2 little-endian; after a leading FF FE it
 * alternates between one-byte and two-byte runs, and each zero byte switches the mode. Jet 3 text
 * is single-byte: code pages 1252 (or 0) and 28591 are converted here, and others go through a
 * table from the OS, falling back to 1252. TextCodec chooses the path from Format::unicodeText.
 * foldName and namesEqual compare names without case for ASCII and Latin-1 letters.
 */
#include "jet/format/text_codec.h"

#include <array>
#include <cerrno>

#include "os/system.h"

namespace jet {

namespace {

// Windows-1252 0x80..0x9F; the rest of the code page is Latin-1. The five
// bytes the code page leaves undefined (0 here) map to the C1 control of the
// same number, as Windows itself converts them, so no byte is lost.
constexpr uint16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

constexpr uint32_t kReplacement = 0xFFFD;

// pendingHigh holds a high surrogate until its low half arrives; for example, D83D then DE00 gives
// 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
void appendUcs2Unit(std::string& out, uint16_t unit, uint16_t& pendingHigh)
{
    if (pendingHigh != 0) {
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            appendUtf8(out, 0x10000 + ((static_cast<uint32_t>(pendingHigh) - 0xD800) << 10) + (unit - 0xDC00));
            pendingHigh = 0;
            return;
        }
        // A high surrogate not followed by a low one becomes U+FFFD, and the current unit is then
        // handled on its own.
        appendUtf8(out, kReplacement);
        pendingHigh = 0;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        pendingHigh = unit;
        return;
    }
    // A low surrogate with no high one before it also becomes U+FFFD.
    appendUtf8(out, (unit >= 0xDC00 && unit <= 0xDFFF) ? kReplacement : unit);
}

void decodeUcs2Append(std::span<const uint8_t> bytes, std::string& out)
{
    uint16_t pending = 0;
    // An odd trailing byte is ignored.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        appendUcs2Unit(out, static_cast<uint16_t>(bytes[i] | (bytes[i + 1] << 8)), pending);
    // A high surrogate left at the end has no partner and becomes U+FFFD.
    if (pending != 0)
        appendUtf8(out, kReplacement);
}

void decodeJet4Append(std::span<const uint8_t> bytes, std::string& out)
{
    // Without the FF FE marker the whole value is plain UCS-2.
    if (bytes.size() < 2 || bytes[0] != 0xFF || bytes[1] != 0xFE) {
        decodeUcs2Append(bytes, out);
        return;
    }
    // Text after the marker starts in one-byte mode; zero bytes only switch modes and are never
    // output, while a pending surrogate carries across a switch.
    bool compressed = true;
    uint16_t pending = 0;
    size_t i = 2;
    while (i < bytes.size()) {
        if (bytes[i] == 0) {
            compressed = !compressed;
            ++i;
        } else if (compressed) {
            appendUcs2Unit(out, bytes[i], pending);
            ++i;
        } else {
            // A lone final byte in two-byte mode is dropped.
            if (i + 1 >= bytes.size())
                break;
            appendUcs2Unit(out, static_cast<uint16_t>(bytes[i] | (bytes[i + 1] << 8)), pending);
            i += 2;
        }
    }
    if (pending != 0)
        appendUtf8(out, kReplacement);
}

void decodeCp1252Append(std::span<const uint8_t> bytes, std::string& out)
{
    // The leading ASCII run is appended in one call before the per-byte loop.
    size_t ascii = 0;
    while (ascii < bytes.size() && bytes[ascii] < 0x80)
        ++ascii;
    out.append(reinterpret_cast<const char*>(bytes.data()), ascii);
    for (uint8_t b : bytes.subspan(ascii)) {
        if (b < 0x80)
            out += static_cast<char>(b);
        else if (b < 0xA0)
            appendUtf8(out, kCp1252High[b - 0x80] ? kCp1252High[b - 0x80] : b);
        else
            appendUtf8(out, b);
    }
}

void decodeCodePageAppend(std::span<const uint8_t> bytes, uint16_t codePage, std::string& out)
{
    if (codePage == 1252 || codePage == 0) {
        decodeCp1252Append(bytes, out);
        return;
    }
    if (codePage == 28591) {
        for (uint8_t b : bytes)
            appendUtf8(out, b);
        return;
    }
    // Each entry maps a byte to the code point appended for it.
    std::array<uint32_t, 256> table;
    if (!os::codePageTable(codePage, table)) {
        decodeCp1252Append(bytes, out);  // an unknown code page: the Western one is the best guess
        return;
    }
    for (uint8_t b : bytes)
        appendUtf8(out, table[b]);
}

uint32_t foldCodePoint(uint32_t c)
{
    if (c >= 'A' && c <= 'Z')
        return c + 0x20;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
        return c + 0x20;
    return c;
}

}  // namespace

std::vector<uint32_t> utf8ToCodePoints(std::string_view s)
{
    std::vector<uint32_t> out;
    out.reserve(s.size());
    // A byte that does not start valid UTF-8 becomes U+FFFD, and decoding resumes at the next
    // byte.
    for (size_t i = 0; i < s.size();) {
        if (std::optional<uint32_t> c = decodeUtf8At(s, i)) {
            out.push_back(*c);
        } else {
            out.push_back(kReplacement);
            ++i;
        }
    }
    return out;
}

std::string decodeUcs2(std::span<const uint8_t> bytes)
{
    std::string out;
    decodeUcs2Append(bytes, out);
    return out;
}

std::string decodeJet4Text(std::span<const uint8_t> bytes)
{
    std::string out;
    decodeJet4Append(bytes, out);
    return out;
}

std::string decodeCodePage(std::span<const uint8_t> bytes, uint16_t codePage)
{
    std::string out;
    decodeCodePageAppend(bytes, codePage, out);
    return out;
}

TextCodec::TextCodec(const Format& format, uint16_t codePage) : unicode_(format.unicodeText), codePage_(codePage) {}

std::string TextCodec::decode(std::span<const uint8_t> bytes) const
{
    std::string out;
    decodeAppend(bytes, out);
    return out;
}

void TextCodec::decodeAppend(std::span<const uint8_t> bytes, std::string& out) const
{
    if (unicode_)
        decodeJet4Append(bytes, out);
    else
        decodeCodePageAppend(bytes, codePage_, out);
}

std::vector<uint8_t> TextCodec::encode(std::string_view utf8, bool compress) const
{
    const std::vector<uint32_t> points = utf8ToCodePoints(utf8);
    std::vector<uint8_t> out;
    // Single-byte text is written as Windows-1252, the inverse of decodeCp1252Append.
    if (!unicode_) {
        out.reserve(points.size());
        for (uint32_t c : points) {
            // These five code points decode from the byte of the same number, so they are written
            // back as that byte and round-trip exactly.
            const bool undefinedIn1252 = c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D;
            if (c < 0x80 || (c >= 0xA0 && c <= 0xFF) || undefinedIn1252) {
                out.push_back(static_cast<uint8_t>(c));
                continue;
            }
            // Characters that Windows-1252 cannot hold become '?'; the c != 0 test stops the
            // table's zero entries from matching.
            uint8_t mapped = '?';
            for (int k = 0; k < 32; ++k)
                if (kCp1252High[k] == c && c != 0)
                    mapped = static_cast<uint8_t>(0x80 + k);
            out.push_back(mapped);
        }
        return out;
    }
    // The one-byte form needs every character to be at most 0xFF and non-zero, because a zero byte
    // would read back as a mode switch; for example, "abc" becomes FF FE 61 62 63.
    bool oneByte = compress;
    for (uint32_t c : points)
        if (c == 0 || c > 0xFF)
            oneByte = false;
    if (oneByte) {
        out.reserve(points.size() + 2);
        out.push_back(0xFF);
        out.push_back(0xFE);
        for (uint32_t c : points)
            out.push_back(static_cast<uint8_t>(c));
        return out;
    }
    out.reserve(points.size() * 2);
    for (uint32_t c : points) {
        // Characters above the BMP become a surrogate pair: for U+1F600, v = 0xF600, hi = 0xD83D,
        // lo = 0xDE00, each written low byte first.
        if (c >= 0x10000) {
            const uint32_t v = c - 0x10000;
            const uint16_t hi = static_cast<uint16_t>(0xD800 + (v >> 10));
            const uint16_t lo = static_cast<uint16_t>(0xDC00 + (v & 0x3FF));
            out.push_back(static_cast<uint8_t>(hi));
            out.push_back(static_cast<uint8_t>(hi >> 8));
            out.push_back(static_cast<uint8_t>(lo));
            out.push_back(static_cast<uint8_t>(lo >> 8));
        } else {
            out.push_back(static_cast<uint8_t>(c));
            out.push_back(static_cast<uint8_t>(c >> 8));
        }
    }
    return out;
}

std::string foldName(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size());
    for (uint32_t c : utf8ToCodePoints(utf8))
        appendUtf8(out, foldCodePoint(c));
    return out;
}

// Both names are folded first, so "ÉTAT" and "état" compare equal because 0xC9 folds to 0xE9.
bool namesEqual(std::string_view a, std::string_view b) { return foldName(a) == foldName(b); }

}  // namespace jet
