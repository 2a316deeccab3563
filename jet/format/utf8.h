// UTF-8, one code point at a time, and back. The engine keeps text as UTF-8;
// what to do with bytes that are not UTF-8 is each caller's choice (a
// replacement character, the byte taken as Latin-1, or an error), so the
// decoder only says whether a well-formed sequence starts where it is asked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace jet {

// Decodes the sequence of one to four bytes that starts at `at` and moves
// `at` past it. Returns nothing, leaving `at` where it was, when no
// well-formed sequence starts there: a byte that cannot lead one, a lead byte
// without all its continuation bytes, or the text ending inside it.
// `at` < text.size().
inline std::optional<uint32_t> decodeUtf8At(std::string_view text, size_t& at)
{
    const auto lead = static_cast<uint8_t>(text[at]);
    if (lead < 0x80) {
        ++at;
        return lead;
    }
    size_t extra;
    uint32_t codePoint;
    if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        codePoint = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        codePoint = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        codePoint = lead & 0x07;
    } else {
        return std::nullopt;
    }
    if (extra >= text.size() - at)
        return std::nullopt;
    for (size_t k = 1; k <= extra; ++k) {
        const auto next = static_cast<uint8_t>(text[at + k]);
        if ((next & 0xC0) != 0x80)
            return std::nullopt;
        codePoint = (codePoint << 6) | (next & 0x3F);
    }
    at += extra + 1;
    return codePoint;
}

// Appends the UTF-8 form of a code point (up to U+1FFFFF, four bytes).
inline void appendUtf8(std::string& out, uint32_t codePoint)
{
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

}  // namespace jet
