// How statements compare texts: the way Access's default ("General") sort
// order sees them.
//
//   - Letter case never counts: "GARCÍA" equals "garcía".
//   - Accents count, but only after the base letters: "Jose" < "José" < "Josf",
//     and "José" differs from "Jose".
//   - Digits sort before letters, punctuation and symbols before digits; a
//     text that is a prefix of another sorts first.
//
// Letters are those of ASCII, Latin-1 and Latin Extended-A (Spanish, French,
// German, Portuguese, Catalan, Central European); other characters compare by
// code point after them. Bytes that are not valid UTF-8 are read as Latin-1.
// This is the order of comparisons in WHERE and ORDER BY; index keys are the
// key codec's business.
#pragma once

#include <string>
#include <string_view>

namespace jet {

// <0, 0 or >0 as a sorts before, equal to or after b.
int compareText(std::string_view a, std::string_view b);

// Bytes that are equal exactly when compareText says the texts are equal:
// the key of a text in an equality lookup table.
std::string textEqualityKey(std::string_view text);

// ASCII and Latin-1 letters folded to lower case, for matching table and
// column names (which ignore case but not accents).
std::string foldNameCase(std::string_view name);

}  // namespace jet
