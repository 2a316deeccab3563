// Where the controls of both windows sit, in twips (1/1440 inch; 15 twips
// make a pixel at 96 dots per inch), measured from the top left corner of
// the window's client area, and how big each client area is. Every front end
// places its controls from this one table, so the windows have the same
// geometry whichever toolkit draws them; each converts twips to pixels at the
// resolution of the screen the window is on.
#pragma once

#include <array>

namespace ui {

struct TwipsRect {
    int left, top, width, height;
};

// A label's top left corner; the label is as big as its text.
struct TwipsPoint {
    int left, top;
};

struct TwipsSize {
    int width, height;
};

// The main window.
namespace main_layout {
inline constexpr TwipsSize kClient{4245, 2175};
inline constexpr TwipsPoint kLabel2{60, 60};
inline constexpr TwipsRect kList1{30, 315, 2520, 1815};
// A row of the archive list: tall enough for the accents of capitals (Á),
// which the font's own line height clips.
inline constexpr int kList1RowHeight = 195;
inline constexpr TwipsRect kCommand3{2625, 360, 1575, 390};
inline constexpr TwipsRect kCommand4{2625, 870, 1575, 390};
inline constexpr TwipsRect kCommand5{2610, 1725, 1575, 390};
inline constexpr TwipsRect kList2{3015, 1320, 1035, 255};
}  // namespace main_layout

// The new-archive dialog.
namespace new_archive_layout {
inline constexpr TwipsSize kClient{5535, 4035};
// Label1[i] shows kNewArchiveLabels[i].
inline constexpr std::array<TwipsPoint, 4> kLabel1 = {{{105, 75}, {390, 2805}, {105, 2460}, {105, 3210}}};
// Check1[i] is purge category i.
inline constexpr std::array<TwipsRect, 6> kCheck1 = {{
    {495, 255, 2100, 435},
    {495, 600, 2100, 435},
    {495, 945, 2550, 435},
    {495, 1290, 2100, 435},
    {495, 1635, 2715, 435},
    {495, 1980, 3090, 435},
}};
inline constexpr TwipsRect kText1{4215, 2760, 1200, 285};
inline constexpr TwipsRect kCommand1{780, 3585, 1530, 330};
inline constexpr TwipsRect kCommand2{3225, 3585, 1530, 330};
inline constexpr TwipsRect kList1{4125, 735, 1185, 1230};
// The progress, then the summary, in the free column right of the check boxes.
inline constexpr TwipsRect kLabel2{3660, 330, 1815, 1950};
}  // namespace new_archive_layout

}  // namespace ui
