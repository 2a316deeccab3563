#include "ui/win32/new_archive_dialog.h"

#include "ui/window_texts.h"
#include "ui/win32/look.h"
#include "ui/win32/utf16.h"

namespace ui::win32 {

namespace {

const wchar_t* const kWindowClass = L"HistoricoNvelmo";

// Control identifiers; 1 and 2 are left to the dialog manager's Enter and Esc.
enum : int {
    kLabel1 = 100,  // to 103
    kCheck1 = 110,  // to 115
    kText1 = 120,
    kCommand1 = 130,
    kCommand2,
    kList1,
    kLabel2,
};

// Whether the caption of check box `check` fits on one line beside its
// square (13 pixels at 96 dots per inch, half a digit's gap, a pixel of
// margin each side) in the box's font.
bool captionFitsOneLine(HWND check, UINT dpi)
{
    std::wstring caption = toUtf16(textOf(check));
    std::erase(caption, L'&');
    HDC dc = GetDC(check);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(check, WM_GETFONT, 0, 0)));
    SIZE text{};
    SIZE digit{};
    GetTextExtentPoint32W(dc, caption.c_str(), static_cast<int>(caption.size()), &text);
    GetTextExtentPoint32W(dc, L"0", 1, &digit);
    SelectObject(dc, old);
    ReleaseDC(check, dc);
    RECT client{};
    GetClientRect(check, &client);
    return text.cx <= client.right - MulDiv(13, static_cast<int>(dpi), 96) - digit.cx / 2 - 2;
}

}  // namespace

NewArchiveDialog::NewArchiveDialog(commands::Commands& commands, commands::CommandView& mainView, HWND owner)
    : commands_(commands), mainView_(mainView), owner_(owner)
{
    registerWindowClass(kWindowClass);
    window_ = CreateWindowExW(WS_EX_CONTROLPARENT, kWindowClass, toUtf16(kNewArchiveTitle).c_str(),
                              WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN, CW_USEDEFAULT,
                              CW_USEDEFAULT, 0, 0, owner_, nullptr, GetModuleHandleW(nullptr), nullptr);
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&NewArchiveDialog::windowProc));

    // Created in the tab order: Label1(1), Text1(0), Check1(0), Label1(0),
    // Check1(1) to Check1(5), Label1(2), Label1(3), Command1, Command2, List1.
    const auto label = [this](size_t i) {
        Label1[i] = makeControl(window_, L"STATIC", kNewArchiveLabels[i], WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 0,
                                kLabel1 + static_cast<int>(i));
    };
    // A caption wider than its box goes on to a second line, which the box's
    // height has room for, rather than losing its end.
    const auto check = [this](size_t i) {
        Check1[i] = makeControl(window_, L"BUTTON", categoryCaption(i),
                                WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX | BS_MULTILINE, 0,
                                kCheck1 + static_cast<int>(i));
    };
    label(1);
    Text1[0] = makeControl(window_, L"EDIT", "", WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, kText1);
    SendMessageW(Text1[0], EM_SETLIMITTEXT, 10, 0);
    check(0);
    label(0);
    for (size_t i = 1; i < Check1.size(); ++i)
        check(i);
    label(2);
    label(3);
    Command1 = makeControl(window_, L"BUTTON", kPurgeButton, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, kCommand1);
    Command2 = makeControl(window_, L"BUTTON", kCloseDialogButton, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0,
                           kCommand2);
    List1 = makeControl(window_, L"LISTBOX", "", LBS_NOINTEGRALHEIGHT, WS_EX_CLIENTEDGE, kList1);
    Label2 = makeControl(window_, L"STATIC", "", WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 0, kLabel2);

    const UINT dpi = dpiOf(window_);
    layout(dpi);
    sizeAndCentreInTwips(window_, new_archive_layout::kClient, dpi);
    lastFocus_ = Text1[0];
}

NewArchiveDialog::~NewArchiveDialog()
{
    if (window_ && IsWindow(window_)) {
        SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        DestroyWindow(window_);
    }
    if (font_)
        DeleteObject(font_);
}

void NewArchiveDialog::layout(UINT dpi)
{
    HFONT old = font_;
    font_ = createWindowFont(dpi);
    setFontOnChildren(window_, font_);
    SendMessageW(List1, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
    if (old)
        DeleteObject(old);

    for (size_t i = 0; i < Label1.size(); ++i)
        placeLabelInTwips(Label1[i], new_archive_layout::kLabel1[i], dpi);
    for (size_t i = 0; i < Check1.size(); ++i)
        placeInTwips(Check1[i], new_archive_layout::kCheck1[i], dpi);
    // The boxes are two lines high and overlap their neighbours by 90 twips
    // above and below. A box whose caption takes both lines paints all of its
    // rectangle; every other one is clipped by the boxes above it, so that it
    // never paints its background over their second line.
    for (HWND check : Check1) {
        const LONG_PTR style = GetWindowLongPtrW(check, GWL_STYLE);
        SetWindowLongPtrW(check, GWL_STYLE,
                          captionFitsOneLine(check, dpi) ? style | WS_CLIPSIBLINGS : style & ~WS_CLIPSIBLINGS);
    }
    placeInTwips(Text1[0], new_archive_layout::kText1, dpi);
    placeInTwips(Command1, new_archive_layout::kCommand1, dpi);
    placeInTwips(Command2, new_archive_layout::kCommand2, dpi);
    placeInTwips(List1, new_archive_layout::kList1, dpi);
    placeInTwips(Label2, new_archive_layout::kLabel2, dpi);
}

void NewArchiveDialog::run()
{
    EnableWindow(owner_, FALSE);
    ShowWindow(window_, SW_SHOW);
    UpdateWindow(window_);
    SetFocus(Text1[0]);
    runMessages([this] { return !open_; });
    EnableWindow(owner_, TRUE);  // before the dialog goes, so the main window is activated again
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
    window_ = nullptr;
}

LRESULT CALLBACK NewArchiveDialog::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* self = reinterpret_cast<NewArchiveDialog*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self)
        return DefWindowProcW(window, message, wParam, lParam);
    return self->handle(message, wParam, lParam);
}

LRESULT NewArchiveDialog::handle(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_COMMAND:
        if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == kCommand1)
            Command1_Click();
        else if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == kCommand2)
            Command2_Click();
        // IDOK and IDCANCEL (Enter, Esc) do nothing: there is no default or cancel button.
        return 0;
    case WM_CLOSE:
        Command2_Click();
        return 0;
    }
    if (std::optional<LRESULT> handled = handleWindowMessage(window_, message, wParam, lParam, busy_, lastFocus_,
                                                            [this](UINT dpi) { layout(dpi); }))
        return *handled;
    return DefWindowProcW(window_, message, wParam, lParam);
}

void NewArchiveDialog::Command1_Click()
{
    std::array<bool, 6> ticked{};
    for (size_t i = 0; i < Check1.size(); ++i)
        ticked[i] = SendMessageW(Check1[i], BM_GETCHECK, 0, 0) == BST_CHECKED;
    commands_.archiveAndPurge(ticked, textOf(Text1[0]), *this);
}

void NewArchiveDialog::Command2_Click()
{
    if (!busy_)
        open_ = false;
}

void NewArchiveDialog::setBusy(bool busy)
{
    busy_ = busy;
    SetCursor(LoadCursorW(nullptr, busy ? IDC_WAIT : IDC_ARROW));
    if (busy) {
        refresh();
    } else {
        setText(Label2, "");
    }
}

void NewArchiveDialog::showArchiveSelection()
{
    mainView_.showArchiveSelection();
}

void NewArchiveDialog::showProgress(const std::string& text, bool)
{
    setText(Label2, text);
    UpdateWindow(Label2);
    refresh();
}

void NewArchiveDialog::showCopiedFiles(const std::vector<std::string>& files)
{
    SendMessageW(List1, LB_RESETCONTENT, 0, 0);
    for (const std::string& file : files)
        SendMessageW(List1, LB_INSERTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(toUtf16(file).c_str()));
}

void NewArchiveDialog::showSummary(const std::string& text)
{
    setText(Label2, text);
}

void NewArchiveDialog::refresh()
{
    // Lets the paint requests through (a box closed or a window moved over
    // the dialog), never the user's input: the command runs on.
    MSG msg;
    for (int i = 0; i < 64 && PeekMessageW(&msg, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE); ++i)
        DispatchMessageW(&msg);
}

}  // namespace ui::win32
