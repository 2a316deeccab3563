/*
 * Shows the program's message boxes and its password box, modal over whichever window of this
 * thread is active. messageBox wraps MessageBoxW in a hook on the current thread, installed only
 * for the call, which relabels the OK, Yes and No buttons and sets the program icon when the box
 * activates. askPassword builds a small popup window from 96-dpi pixel sizes, disables the owner
 * and pumps messages until passwordBoxProc clears the box's open flag, then returns the typed text
 * or nothing. The Win32Prompter methods and showStartFailure only choose text, icon, buttons and
 * default button.
 */
#include "ui/win32/password_box.h"

#include "ui/window_texts.h"
#include "ui/win32/look.h"
#include "ui/win32/utf16.h"

namespace ui::win32 {

namespace {

// The window the boxes belong to: they keep it disabled while they are open.
HWND ownerWindow()
{
    // The calling thread's active window, or null when it has none; the boxes are then task-modal
    // with no owner.
    return GetActiveWindow();
}

// MessageBoxW draws its buttons in the language of Windows; a hook on the
// box's activation gives them the program's Spanish texts, and the box the
// program's icon where the window manager shows one.
HHOOK buttonTextsHook = nullptr;

LRESULT CALLBACK spanishButtons(int code, WPARAM wParam, LPARAM lParam)
{
    // Only the activation of a window of the standard dialog class, which MessageBoxW creates, is
    // changed; each button is relabelled only where the box has it.
    if (code == HCBT_ACTIVATE) {
        HWND box = reinterpret_cast<HWND>(wParam);
        wchar_t className[16] = {};
        GetClassNameW(box, className, 16);
        if (std::wstring(className) == L"#32770") {
            if (HWND ok = GetDlgItem(box, IDOK))
                SetWindowTextW(ok, toUtf16(kOkButton).c_str());
            if (HWND yes = GetDlgItem(box, IDYES))
                SetWindowTextW(yes, toUtf16(kYesButton).c_str());
            if (HWND no = GetDlgItem(box, IDNO))
                SetWindowTextW(no, toUtf16(kNoButton).c_str());
            SendMessageW(box, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(programIcon(16)));
            SendMessageW(box, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(programIcon(32)));
        }
    }
    // Every hook code, handled or not, is passed along the chain.
    return CallNextHookEx(buttonTextsHook, code, wParam, lParam);
}

int messageBox(const std::string& text, const std::string& title, UINT style)
{
    HWND owner = ownerWindow();
    // The hook is kept in the global because spanishButtons needs it for CallNextHookEx; it is
    // removed right after the box, and if installing fails the box keeps the default texts.
    buttonTextsHook = SetWindowsHookExW(WH_CBT, spanishButtons, nullptr, GetCurrentThreadId());
    const int answer = MessageBoxW(owner, toUtf16(text).c_str(), toUtf16(title).c_str(),
                                   style | (owner ? MB_APPLMODAL : MB_TASKMODAL));
    if (buttonTextsHook)
        UnhookWindowsHookEx(buttonTextsHook);
    buttonTextsHook = nullptr;
    return answer;
}

// The password box, at 96 dots per inch (scaled for the screen): client area
// and controls in pixels.
constexpr int kBoxWidth = 320;
constexpr int kBoxHeight = 112;
constexpr int kMargin = 10;
constexpr int kPromptHeight = 30;
constexpr int kEditHeight = 22;
constexpr int kButtonWidth = 80;
constexpr int kButtonHeight = 24;

constexpr int kEditId = 100;
const wchar_t* const kPasswordClass = L"HistoricoClave";

// State shared by askPassword and passwordBoxProc through the window's user data; typed stays
// empty unless OK was chosen.
struct PasswordBox {
    HWND window = nullptr;
    HWND edit = nullptr;
    HWND lastFocus = nullptr;
    bool open = true;
    std::optional<std::string> typed;
};

// Reads the edit and wipes the copies the box made of it.
std::string takePassword(HWND edit)
{
    const int length = GetWindowTextLengthW(edit);
    // Length + 1 leaves room for the terminator GetWindowTextW writes; a failed or empty read
    // gives an empty string. The wide copy is then zeroed and the edit emptied, while the UTF-8
    // copy goes to the caller.
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const int got = GetWindowTextW(edit, text.data(), length + 1);
    text.resize(static_cast<size_t>(got > 0 ? got : 0));
    std::string utf8 = toUtf8(text);
    SecureZeroMemory(text.data(), text.size() * sizeof(wchar_t));
    SetWindowTextW(edit, L"");
    return utf8;
}

LRESULT CALLBACK passwordBoxProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* box = reinterpret_cast<PasswordBox*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
    // The PasswordBox passed as CreateWindowExW's last argument is stored here; messages before it
    // find box null and get default handling.
    case WM_NCCREATE:
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
        break;
    case WM_ACTIVATE:
        if (box)
            keepFocusOnActivate(window, wParam, box->lastFocus);
        return 0;
    case WM_COMMAND:
        // The OK and Cancel buttons carry IDOK and IDCANCEL; both close the box, only OK keeps the
        // text.
        if (box && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
            if (LOWORD(wParam) == IDOK)
                box->typed = takePassword(box->edit);
            box->open = false;
            return 0;
        }
        break;
    case WM_CLOSE:
        // The close box answers as Cancel: typed stays empty.
        if (box)
            box->open = false;
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

void Win32Prompter::message(const std::string& text)
{
    messageBox(text, kApplicationTitle, MB_OK);
}

bool Win32Prompter::confirm(const std::string& text, const std::string& title)
{
    // Yes is the default button; confirmDefaultNo below makes No the default, so Enter declines.
    return messageBox(text, title, MB_YESNO | MB_ICONSTOP | MB_DEFBUTTON1) == IDYES;
}

bool Win32Prompter::ask(const std::string& text, const std::string& title)
{
    return messageBox(text, title, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON1) == IDYES;
}

bool Win32Prompter::confirmDefaultNo(const std::string& text, const std::string& title)
{
    return messageBox(text, title, MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES;
}

std::optional<std::string> Win32Prompter::askPassword(const std::string& prompt, const std::string& title)
{
    registerWindowClass(kPasswordClass, passwordBoxProc);
    HWND owner = ownerWindow();
    const UINT dpi = dpiOf(owner);
    const auto px = [dpi](int pixelsAt96) { return MulDiv(pixelsAt96, static_cast<int>(dpi), 96); };

    PasswordBox box;
    box.window = CreateWindowExW(WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT, kPasswordClass, toUtf16(title).c_str(),
                                 WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, 0, 0, 0, owner, nullptr,
                                 GetModuleHandleW(nullptr), &box);
    // Nothing is disabled yet, so a failed window returns as if cancelled.
    if (!box.window)
        return std::nullopt;
    const auto control = [&](const wchar_t* cls, const std::string& text, DWORD style, DWORD exStyle, int id) {
        return makeControl(box.window, cls, text, WS_VISIBLE | style, exStyle, id);
    };
    HWND label = control(L"STATIC", prompt, SS_LEFT | SS_NOPREFIX, 0, 0);
    box.edit = control(L"EDIT", "", ES_PASSWORD | ES_AUTOHSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE, kEditId);
    HWND ok = control(L"BUTTON", kOkButton, BS_DEFPUSHBUTTON | WS_TABSTOP, 0, IDOK);
    HWND cancel = control(L"BUTTON", kCancelButton, BS_PUSHBUTTON | WS_TABSTOP, 0, IDCANCEL);

    // At 96 dpi: width 320, inner 300, the edit at 44, buttons at 78, Cancel at x 230 and OK at x
    // 142, ending 8 pixels left of Cancel; at 144 dpi every value is half as large again.
    const int width = px(kBoxWidth);
    const int inner = width - 2 * px(kMargin);
    SetWindowPos(label, nullptr, px(kMargin), px(kMargin), inner, px(kPromptHeight), SWP_NOZORDER);
    const int editTop = px(kMargin + kPromptHeight + 4);
    SetWindowPos(box.edit, nullptr, px(kMargin), editTop, inner, px(kEditHeight), SWP_NOZORDER);
    const int buttonTop = px(kBoxHeight - kMargin - kButtonHeight);
    SetWindowPos(cancel, nullptr, width - px(kMargin + kButtonWidth), buttonTop, px(kButtonWidth),
                 px(kButtonHeight), SWP_NOZORDER);
    SetWindowPos(ok, nullptr, width - px(kMargin + 2 * kButtonWidth + 8), buttonTop, px(kButtonWidth),
                 px(kButtonHeight), SWP_NOZORDER);

    HFONT font = createMessageFont(dpi);
    setFontOnChildren(box.window, font);
    SendMessageW(box.window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(programIcon(16)));
    sizeAndCentre(box.window, width, px(kBoxHeight), dpi);

    // Modal: the owner takes no input until the box is answered.
    if (owner)
        EnableWindow(owner, FALSE);
    ShowWindow(box.window, SW_SHOW);
    SetFocus(box.edit);
    // Returns once passwordBoxProc has set open to false.
    runMessages([&box] { return !box.open; });
    if (owner)
        EnableWindow(owner, TRUE);  // before the box goes, so the owner is activated again
    DestroyWindow(box.window);
    // The font is deleted only after the window and its children are gone.
    DeleteObject(font);
    return box.typed;
}

void showStartFailure(const std::string& text)
{
    messageBox(text, kApplicationTitle, MB_OK | MB_ICONSTOP);
}

void Win32Prompter::showUsage(bool, const std::string&)
{
    // Both arguments are unused: the usage text is fixed.
    showStartFailure(commands::kWindowsUsage);
}

void Win32Prompter::showFailure(const std::string& text)
{
    showStartFailure(text);
}

}  // namespace ui::win32
