// A bold TrueType font whose outlines are of regular weight, made drawable
// as bold.
//
// Wine's Tahoma Bold (tahomabd.ttf) has Tahoma Bold's advance widths but the
// regular outlines, and it declares itself bold, so a renderer draws its
// outlines as they are: bold spacing, thin strokes. Qt thickens the outlines
// of a face only when bold is asked for and the face says it is neither bold
// nor heavier than semibold. `asFaceToThicken` returns a copy that says so:
//
//   table  offset  size  field          set to
//   OS/2   4       2     usWeightClass  600 (semibold)
//   OS/2   62      2     fsSelection    bit 5 (bold) cleared
//   head   44      2     macStyle       bit 0 (bold) cleared
//
// Glyphs, widths and names are untouched, so asked for bold the copy is
// chosen over the regular face and drawn with Tahoma Bold's metrics and
// thickened strokes. Table checksums are not updated; font loaders do not
// check them.
#pragma once

#include <optional>
#include <string>

namespace ui::qt {

// The copy described above, or nullopt when `font` is not a TrueType font
// whose table directory, OS/2 table and head table lie within its bytes.
std::optional<std::string> asFaceToThicken(std::string font);

}  // namespace ui::qt
