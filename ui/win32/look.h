// The look and the mechanics shared by the program's Win32 windows:
// positions given in twips (1/1440 inch) turned into pixels at the window's
// dots per inch, the window font, the archive list's colour, the program's
// icon, centring, the text of a window, and the message loop that gives each
// window's controls their dialog keys (Tab, access keys).
//
// A twip is 1/15 of a pixel at 96 dots per inch; at another resolution every
// position and size scales with it, as the font does. The program is aware of
// each monitor's resolution (its manifest says so); on a Windows too old to
// report it per window, the screen's resolution is used.
#pragma once

#include "ui/window_layout.h"

#include <windows.h>

#include <functional>
#include <optional>
#include <string>

namespace ui::win32 {

// The archive list's background: red 255, green 255, blue 192.
inline constexpr COLORREF kArchiveListColour = RGB(255, 255, 192);

// Pixels for `twips` at `dpi` dots per inch, rounded.
int twipsToPixels(int twips, UINT dpi);

// The resolution `window` is shown at (the system's when `window` is null).
UINT dpiOf(HWND window);

// Tahoma, 8.25 points, bold, at `dpi`: the font of both windows and their
// controls. The caller deletes it.
HFONT createWindowFont(UINT dpi);

// The font Windows uses in its own message boxes, at `dpi`. The caller deletes it.
HFONT createMessageFont(UINT dpi);

// Sends `font` to `window` and to every control in it.
void setFontOnChildren(HWND window, HFONT font);

// Sizes the top-level `window` so that its client area is `width` x `height`
// pixels at `dpi`, and puts it in the middle of the work area of the monitor
// it (or, before it shows, its owner) is on.
void sizeAndCentre(HWND window, int width, int height, UINT dpi);

// Sizes and centres `window` (see above) for a client area of `size` in twips.
void sizeAndCentreInTwips(HWND window, TwipsSize size, UINT dpi);

// Places the control at the rectangle given in twips.
void placeInTwips(HWND control, TwipsRect place, UINT dpi);

// A label that sizes itself to its text: placed at `corner` in twips, then
// as wide and high as its text needs in its font.
void placeLabelInTwips(HWND label, TwipsPoint corner, UINT dpi);

// Registers the class of one of the program's top-level windows once: the
// program's icon, the arrow cursor, the dialog face colour, and `procedure`
// (a window that keeps DefWindowProcW puts its own procedure in once made).
void registerWindowClass(const wchar_t* name, WNDPROC procedure = DefWindowProcW);

// A child control of class `cls` (STATIC, BUTTON, EDIT, LISTBOX) showing
// `text`, with the identifier `id` its window's WM_COMMAND sees. It is placed
// by the window's layout.
HWND makeControl(HWND parent, const wchar_t* cls, const std::string& text, DWORD style, DWORD exStyle, int id);

// The program's icon at `size` x `size` pixels (shared; never deleted).
HICON programIcon(int size);

// The text of a window or control, and setting it, in UTF-8.
std::string textOf(HWND window);
void setText(HWND window, const std::string& utf8);

// Runs the thread's messages until `done()` holds, giving keyboard messages
// to the dialog manager of the top-level window they are for. A WM_QUIT ends
// the loop and is posted again for the loop around this one. Returns false
// once WM_QUIT was seen.
bool runMessages(const std::function<bool()>& done);

// Handles the focus of a top-level window whose controls the dialog manager
// drives: the control that had the focus when the window was deactivated
// gets it back when the window is activated again. Call from WM_ACTIVATE.
void keepFocusOnActivate(HWND window, WPARAM wParam, HWND& lastFocus);

// The messages every program window answers alike: the busy cursor while
// `busy` (WM_SETCURSOR), the focus kept across activation (WM_ACTIVATE, see
// keepFocusOnActivate), and a new resolution (WM_DPICHANGED: `relayout` with
// the new dots per inch, then the size Windows suggests). Returns what the
// window procedure returns for them, or nothing for any other message.
std::optional<LRESULT> handleWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, bool busy,
                                           HWND& lastFocus, const std::function<void(UINT dpi)>& relayout);

}  // namespace ui::win32
