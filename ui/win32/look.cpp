/*
 * Turns twips into pixels at a window's resolution and applies that to fonts, window frames,
 * control rectangles and self-sizing labels, using user32's per-window DPI functions when the
 * running Windows has them and the screen's resolution when it does not. It also registers window
 * classes, makes controls, reads and writes UTF-8 window text, and runs a message loop that hands
 * keyboard messages to the dialog manager of each message's top-level window. handleWindowMessage
 * gathers the answers every window gives alike; its WM_DPICHANGED branch calls the window's own
 * layout with the new resolution, which in turn uses the functions here.
 */
#include "ui/win32/look.h"

#include "ui/win32/utf16.h"

#include <cmath>
#include <vector>

namespace ui::win32 {

namespace {

constexpr double kTwipsPerInch = 1440.0;
constexpr UINT kReferenceDpi = 96;

// Windows 10 (1607 on) reports the resolution per window and sizes frames
// for it; older ones have neither function.
using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
using GetDpiForSystemFn = UINT(WINAPI*)();
using AdjustWindowRectExForDpiFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
using SystemParametersInfoForDpiFn = BOOL(WINAPI*)(UINT, UINT, PVOID, UINT, UINT);

template <typename Fn>
Fn user32Function(const char* name)
{
    // GetModuleHandleW only finds a module already loaded; the handle is kept for every later
    // lookup.
    static const HMODULE user32 = GetModuleHandleW(L"user32.dll");
    // A name the running Windows lacks gives nullptr from GetProcAddress, which each caller takes
    // as the cue to fall back.
    return user32 ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(user32, name))) : nullptr;
}

UINT screenDpi()
{
    HDC screen = GetDC(nullptr);
    const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 0;
    if (screen)
        ReleaseDC(nullptr, screen);
    // A missing screen DC or a zero reading falls back to 96.
    return dpi > 0 ? static_cast<UINT>(dpi) : kReferenceDpi;
}

}  // namespace

int twipsToPixels(int twips, UINT dpi)
{
    // At 96 dpi, 15 twips is exactly 1 pixel; at 144 dpi it is 1.5, which lround makes 2; 1440
    // twips always comes out as dpi pixels.
    return static_cast<int>(std::lround(twips * static_cast<double>(dpi) / kTwipsPerInch));
}

UINT dpiOf(HWND window)
{
    // Each function is looked up once, on the first call.
    static const auto forWindow = user32Function<GetDpiForWindowFn>("GetDpiForWindow");
    static const auto forSystem = user32Function<GetDpiForSystemFn>("GetDpiForSystem");
    UINT dpi = 0;
    if (window && forWindow)
        dpi = forWindow(window);
    // The chain is window, then system, then the screen DC, each tried only when the one before
    // gave zero or is missing.
    if (!dpi && forSystem)
        dpi = forSystem();
    return dpi ? dpi : screenDpi();
}

HFONT createWindowFont(UINT dpi)
{
    // 8.25 points: the height in pixels is negative, so it is the character
    // height without the internal leading, as a point size means.
    const int height = -MulDiv(825, static_cast<int>(dpi), 7200);
    return CreateFontW(height, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, L"Tahoma");
}

HFONT createMessageFont(UINT dpi)
{
    static const auto forDpi = user32Function<SystemParametersInfoForDpiFn>("SystemParametersInfoForDpi");
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    BOOL got = FALSE;
    if (forDpi)
        got = forDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi);
    if (!got) {
        got = SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
        // The plain call's height is scaled from the screen's resolution to dpi: -12 at 96 becomes
        // -18 at 144.
        if (got && metrics.lfMessageFont.lfHeight)
            metrics.lfMessageFont.lfHeight = MulDiv(metrics.lfMessageFont.lfHeight, static_cast<int>(dpi),
                                                    static_cast<int>(screenDpi()));
    }
    if (!got)
        return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    return CreateFontIndirectW(&metrics.lfMessageFont);
}

void setFontOnChildren(HWND window, HFONT font)
{
    // The window itself is not redrawn (FALSE); each child is (TRUE), so controls already shown
    // pick up the font.
    SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    EnumChildWindows(
        window,
        [](HWND child, LPARAM f) -> BOOL {
            SendMessageW(child, WM_SETFONT, static_cast<WPARAM>(f), TRUE);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(font));
}

void sizeAndCentre(HWND window, int width, int height, UINT dpi)
{
    static const auto adjustForDpi = user32Function<AdjustWindowRectExForDpiFn>("AdjustWindowRectExForDpi");
    const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
    const DWORD exStyle = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE));
    RECT frame{0, 0, width, height};
    // The frame around a width × height client area depends on style and resolution; the older
    // function, used when the DPI one is missing or fails, sizes it at the system resolution.
    if (!adjustForDpi || !adjustForDpi(&frame, style, FALSE, exStyle, dpi))
        AdjustWindowRectEx(&frame, style, FALSE, exStyle);
    const int frameWidth = frame.right - frame.left;
    const int frameHeight = frame.bottom - frame.top;

    // A window not yet visible is centred on its owner's monitor; one with no owner, on the
    // primary monitor.
    HWND guide = IsWindowVisible(window) ? window : GetWindow(window, GW_OWNER);
    HMONITOR monitor = guide ? MonitorFromWindow(guide, MONITOR_DEFAULTTOPRIMARY)
                            : MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    GetMonitorInfoW(monitor, &info);
    const RECT& work = info.rcWork;
    // With a work area 1920 wide starting at 0 and a frame 500 wide, left = (1920 - 500) / 2 =
    // 710.
    const int left = work.left + (work.right - work.left - frameWidth) / 2;
    const int top = work.top + (work.bottom - work.top - frameHeight) / 2;
    SetWindowPos(window, nullptr, left, top, frameWidth, frameHeight, SWP_NOZORDER | SWP_NOACTIVATE);
}

void sizeAndCentreInTwips(HWND window, TwipsSize size, UINT dpi)
{
    sizeAndCentre(window, twipsToPixels(size.width, dpi), twipsToPixels(size.height, dpi), dpi);
}

void placeInTwips(HWND control, TwipsRect place, UINT dpi)
{
    SetWindowPos(control, nullptr, twipsToPixels(place.left, dpi), twipsToPixels(place.top, dpi),
                 twipsToPixels(place.width, dpi), twipsToPixels(place.height, dpi), SWP_NOZORDER | SWP_NOACTIVATE);
}

void placeLabelInTwips(HWND label, TwipsPoint corner, UINT dpi)
{
    const std::wstring text = toUtf16(textOf(label));
    RECT bounds{0, 0, 0, 0};
    HDC dc = GetDC(label);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(label, WM_GETFONT, 0, 0)));
    // DT_CALCRECT only measures: from the empty rectangle it sets right and bottom to the single
    // line's width and height in the label's font, drawing nothing, with & left as it is.
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &bounds, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(dc, old);
    ReleaseDC(label, dc);
    // The measured extents become the label's size, so the label is as large as its text in the
    // font it has now.
    SetWindowPos(label, nullptr, twipsToPixels(corner.left, dpi), twipsToPixels(corner.top, dpi), bounds.right,
                 bounds.bottom, SWP_NOZORDER | SWP_NOACTIVATE);
}

void registerWindowClass(const wchar_t* name, WNDPROC procedure)
{
    WNDCLASSEXW known{};
    known.cbSize = sizeof known;
    // A class already registered in this module is left as it is, so a second call for the same
    // name keeps the first procedure.
    if (GetClassInfoExW(GetModuleHandleW(nullptr), name, &known))
        return;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = procedure;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hIcon = programIcon(GetSystemMetrics(SM_CXICON));
    wc.hIconSm = programIcon(GetSystemMetrics(SM_CXSMICON));
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // COLOR_BTNFACE + 1 is the Win32 convention for giving a class a system colour as its
    // background.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = name;
    RegisterClassExW(&wc);
}

HWND makeControl(HWND parent, const wchar_t* cls, const std::string& text, DWORD style, DWORD exStyle, int id)
{
    return CreateWindowExW(exStyle, cls, toUtf16(text).c_str(), WS_CHILD | style, 0, 0, 0, 0, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
}

HICON programIcon(int size)
{
    return static_cast<HICON>(
        LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, LR_SHARED));
}

std::string textOf(HWND window)
{
    const int length = GetWindowTextLengthW(window);
    // One character more than the length makes room for the terminator GetWindowTextW writes; the
    // string is then cut to what was copied, or emptied when nothing was.
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const int got = GetWindowTextW(window, text.data(), length + 1);
    text.resize(static_cast<size_t>(got > 0 ? got : 0));
    return toUtf8(text);
}

void setText(HWND window, const std::string& utf8)
{
    SetWindowTextW(window, toUtf16(utf8).c_str());
}

bool runMessages(const std::function<bool()>& done)
{
    MSG msg;
    while (!done()) {
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        // GetMessageW gives 0 for WM_QUIT; posting it again with the same exit code lets an
        // enclosing loop end too.
        if (got == 0) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            return false;
        }
        // -1 is a GetMessageW failure; the loop ends without posting WM_QUIT.
        if (got < 0)
            return false;
        HWND top = msg.hwnd ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
        // The top-level window's dialog manager takes Tab and access keys for its controls and
        // consumes them, so they skip translation and dispatch.
        if (top && IsDialogMessageW(top, &msg))
            continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return true;
}

void keepFocusOnActivate(HWND window, WPARAM wParam, HWND& lastFocus)
{
    // On deactivation the focused control is remembered, but only one inside this window.
    if (LOWORD(wParam) == WA_INACTIVE) {
        HWND focus = GetFocus();
        if (focus && IsChild(window, focus))
            lastFocus = focus;
    } else if (lastFocus && IsWindow(lastFocus) && IsWindowEnabled(lastFocus)) {
        // On activation the control gets focus back only if it still exists and is enabled.
        SetFocus(lastFocus);
    }
}

std::optional<LRESULT> handleWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, bool busy,
                                           HWND& lastFocus, const std::function<void(UINT dpi)>& relayout)
{
    switch (message) {
    case WM_SETCURSOR:
        // Not busy: nullopt, so the message takes the window's usual handling.
        if (!busy)
            return std::nullopt;
        SetCursor(LoadCursorW(nullptr, IDC_WAIT));
        // TRUE tells Windows the cursor has been set, so it does not set another.
        return TRUE;
    case WM_ACTIVATE:
        keepFocusOnActivate(window, wParam, lastFocus);
        return 0;
    case WM_DPICHANGED: {
        // HIWORD of wParam is the new vertical DPI; the layout runs before the resize, so the
        // controls are placed for the new resolution when the window takes the rectangle Windows
        // suggests in lParam.
        relayout(HIWORD(wParam));
        const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
        SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    default:
        return std::nullopt;
    }
}

}  // namespace ui::win32
