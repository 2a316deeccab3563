// Text index keys in Access's default ("General") sort order.
//
// Jet 4 files use "General legacy" (Access 2000-2007), Jet 3 files "General
// 97". Both fold letter case and sort accented letters beside their base
// letter: each character gives an inline sort code, and what the inline code
// leaves out (accents, some punctuation) follows in a trailing section, so
// that keys of texts that differ only in accents still differ. Only the first
// 255 characters count, and trailing spaces are ignored. A ligature (Æ Œ Þ ß)
// sorts as the two letters it stands for; where General legacy numbers the
// accents and punctuation that follow it, it counts as those two letters
// unless that makes the text longer than 255 characters.
//
// The character table covers U+0000..U+00FF (Latin-1) and the characters of
// Windows code page 1252 beyond it (euro sign, typographic quotes and dashes,
// Œ œ Š š Ž ž Ÿ ƒ and the like). A character outside it cannot be given its
// key: appendTextKey then throws UnsupportedError, and callers fall back to
// work that needs no key (finding an index entry by its row pointer).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace jet {

enum class TextCollation {
    General97,      // Jet 3
    GeneralLegacy,  // Jet 4
};

// Appends the key bytes of a non-null text (UTF-8) after the column's flag
// byte: for a descending column every byte is inverted as the format needs.
// Throws UnsupportedError for a character outside the table or bad UTF-8.
void appendTextKey(std::string_view utf8, TextCollation collation, bool ascending, std::vector<uint8_t>& out);

// True when every character of the text has a known sort code.
bool canEncodeText(std::string_view utf8, TextCollation collation);

}  // namespace jet
