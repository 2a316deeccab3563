// The look shared by the program's windows: positions given in twips
// (1/1440 inch) turned into pixels for the screen, the window font and the
// program's icon. Their texts are in ui/window_texts.h.
//
// A twip is 1/15 of a pixel at 96 dots per inch; on a screen of another
// logical resolution every position and size scales with it, as the font does.
#pragma once

#include "ui/window_layout.h"

#include <QFont>
#include <QIcon>
#include <QRect>

class QPushButton;
class QWidget;

namespace ui::qt {

// Pixels for `twips` on a screen of `logicalDpi` dots per inch, rounded.
int twipsToPixels(int twips, double logicalDpi);

// The logical resolution of the screen `widget` is on (or of the primary
// screen); 96 when there is none.
double logicalDpiOf(const QWidget* widget);

// Places `widget` at the rectangle given in twips, for the screen it is on.
void placeInTwips(QWidget* widget, TwipsRect place);

// A label that sizes itself to its text: placed at `corner` in twips, then
// as wide and high as its text needs.
void placeLabelInTwips(QWidget* label, TwipsPoint corner);

// Fixes the client area of the top-level `window` at `size` in twips.
void setClientSizeInTwips(QWidget* window, TwipsSize size);

// A push button named `name` showing `caption`, never the default button:
// Enter does not click it, not even in a dialog.
QPushButton* makeButton(QWidget* parent, const char* name, const QString& caption);

// Makes Wine's Tahoma (Debian package fonts-wine) known to the program when
// it is installed; fontconfig does not search its folder. Its bold face is
// registered so that bold text is drawn with thick strokes (thickened_bold.h).
// Returns false when the font files are absent (a fallback font is then used).
bool registerTahoma();

// Tahoma, 8.25 points, bold: the font of both windows and their controls.
QFont windowFont();

// The program's icon, at 16 x 16 and 32 x 32 pixels.
QIcon programIcon();

// Puts a top-level window in the middle of its screen's available area.
void centreOnScreen(QWidget* window);

}  // namespace ui::qt
