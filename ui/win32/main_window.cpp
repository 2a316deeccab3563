/*
 * Builds the main window from standard Win32 controls and sends its messages to the controller it
 * owns. The constructor creates the window and swaps in the static windowProc, which finds the
 * object through GWLP_USERDATA and hands each message to handle. handle turns list selection,
 * button clicks and the context menu into calls on commands_, passing the window back as the view.
 * The controller answers through setBusy, showArchives and showArchiveSelection, which refill
 * List1 and List2 from the archive list and refit List1's font. show must follow construction: it
 * posts the start message, so the controller's start runs from the message loop.
 */
#include "ui/win32/main_window.h"

#include "ui/window_texts.h"
#include "ui/win32/look.h"
#include "ui/win32/new_archive_dialog.h"
#include "ui/win32/utf16.h"

#include <windowsx.h>

#include <algorithm>
#include <string>

namespace ui::win32 {

namespace {

const wchar_t* const kWindowClass = L"HistoricoVelmo";

// Control identifiers; 1 and 2 are left to the dialog manager's Enter and Esc.
enum : int {
    kLabel2 = 100,
    kList1,
    kCommand3,
    kCommand4,
    kCommand5,
    kList2,
    kRestaurar,
};

// Posted once the window is on screen: the controller's start (recovery, then the list).
constexpr UINT kStartMessage = WM_APP + 1;

// Replaces every entry of `list` with text(0) to text(count - 1), in that order; a count of zero
// or less leaves it empty. Redraw is off while the entries go in, so the list does not repaint
// once per insert, and the whole list is invalidated afterwards to paint once.
void fillList(HWND list, int count, const std::function<std::string(int)>& text)
{
    SendMessageW(list, WM_SETREDRAW, FALSE, 0);
    SendMessageW(list, LB_RESETCONTENT, 0, 0);
    // Index -1 appends, so the entries keep the order of i.
    for (int i = 0; i < count; ++i)
        SendMessageW(list, LB_INSERTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(toUtf16(text(i)).c_str()));
    SendMessageW(list, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(list, nullptr, TRUE);
}

}  // namespace

MainWindow::MainWindow(std::filesystem::path appFolder, commands::Prompter& prompter, purge::DataSourceFactory sources)
    : commands_(std::move(appFolder), prompter, std::move(sources))
{
    registerWindowClass(kWindowClass);
    window_ = CreateWindowExW(WS_EX_CONTROLPARENT, kWindowClass, toUtf16(kMainWindowTitle).c_str(),
                              WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN, CW_USEDEFAULT,
                              CW_USEDEFAULT, 0, 0, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    // The pointer is stored before windowProc is swapped in, so handle sees every message after
    // the swap; messages sent during CreateWindowExW never reach it.
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&MainWindow::windowProc));

    // Created in the tab order: List1, Command3, Command4, Command5.
    Label2 = makeControl(window_, L"STATIC", kArchiveListLabel, WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 0, kLabel2);
    List1 = makeControl(window_, L"LISTBOX", "",
                        WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT,
                        WS_EX_CLIENTEDGE, kList1);
    Command3 = makeControl(window_, L"BUTTON", kDeleteArchiveButton, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0,
                           kCommand3);
    Command4 = makeControl(window_, L"BUTTON", kNewArchiveButton, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0,
                           kCommand4);
    Command5 = makeControl(window_, L"BUTTON", kExitButton, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, kCommand5);
    List2 = makeControl(window_, L"LISTBOX", "", LBS_NOINTEGRALHEIGHT, WS_EX_CLIENTEDGE, kList2);

    // The menu belongs to this object and is destroyed in the destructor; it is shown only by
    // TrackPopupMenu in List1_ContextMenu.
    mnuHistorico = CreatePopupMenu();
    AppendMenuW(mnuHistorico, MF_STRING, kRestaurar, toUtf16(commands::kRestoreCommand).c_str());

    // One brush for the window's life, returned on WM_CTLCOLORLISTBOX so List1's background
    // matches the colour set there.
    listBrush_ = CreateSolidBrush(kArchiveListColour);
    const UINT dpi = dpiOf(window_);
    layout(dpi);
    sizeAndCentreInTwips(window_, main_layout::kClient, dpi);
    // lastFocus_ is handed by reference to handleWindowMessage with each message that handle
    // leaves unanswered.
    lastFocus_ = List1;
}

MainWindow::~MainWindow()
{
    // The user-data pointer is cleared before DestroyWindow, so WM_DESTROY and the other messages
    // sent while the window goes fall to DefWindowProcW; handle's PostQuitMessage is not called
    // from here. After Command5 the handle is already invalid and this step is skipped.
    if (window_ && IsWindow(window_)) {
        SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        DestroyWindow(window_);
    }
    if (mnuHistorico)
        DestroyMenu(mnuHistorico);
    if (font_)
        DeleteObject(font_);
    if (narrowListFont_)
        DeleteObject(narrowListFont_);
    if (listBrush_)
        DeleteObject(listBrush_);
}

// A new window font is made for `dpi` and given to every child before the old one is deleted, so
// no control holds a deleted font. fitListFont runs last, since it measures with the font and
// client width just set.
void MainWindow::layout(UINT dpi)
{
    HFONT old = font_;
    font_ = createWindowFont(dpi);
    setFontOnChildren(window_, font_);
    if (old)
        DeleteObject(old);

    placeLabelInTwips(Label2, main_layout::kLabel2, dpi);
    placeInTwips(List1, main_layout::kList1, dpi);
    placeInTwips(Command3, main_layout::kCommand3, dpi);
    placeInTwips(Command4, main_layout::kCommand4, dpi);
    placeInTwips(Command5, main_layout::kCommand5, dpi);
    placeInTwips(List2, main_layout::kList2, dpi);
    SendMessageW(List1, LB_SETITEMHEIGHT, 0, twipsToPixels(main_layout::kList1RowHeight, dpi));
    fitListFont();
}

void MainWindow::fitListFont()
{
    RECT client{};
    GetClientRect(List1, &client);
    // The room is List1's client width, which leaves out a visible scroll bar, less a pixel each
    // side: a client 300 pixels wide leaves 298.
    const int room = client.right - 2;
    HDC dc = GetDC(List1);
    // Measures every entry of List1 in `font` on the list's DC and returns the widest, putting
    // back the DC's earlier font; with no entries it returns 0, so an empty list keeps the window
    // font.
    const auto widestWith = [&](HFONT font) {
        HGDIOBJ old = SelectObject(dc, font);
        int widest = 0;
        const LRESULT count = SendMessageW(List1, LB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < count; ++i) {
            std::wstring text(static_cast<size_t>(SendMessageW(List1, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0)), L'\0');
            SendMessageW(List1, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text.data()));
            SIZE size{};
            GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
            widest = std::max(widest, static_cast<int>(size.cx));
        }
        SelectObject(dc, old);
        return widest;
    };
    HFONT chosen = font_;
    HFONT narrow = nullptr;
    if (widestWith(font_) > room) {
        LOGFONTW face{};
        GetObjectW(font_, sizeof face, &face);
        HGDIOBJ old = SelectObject(dc, font_);
        TEXTMETRICW metrics{};
        GetTextMetricsW(dc, &metrics);
        SelectObject(dc, old);
        // First the same face, not bold (as Windows' own lists draw); then,
        // if need be, characters a pixel narrower on average at a time,
        // until the widest entry fits (at most down to half their width).
        face.lfWeight = FW_NORMAL;
        narrow = CreateFontIndirectW(&face);
        // With tmAveCharWidth 7 the widths tried are 6, 5 and 4, since (7 + 1) / 2 is 4; the loop
        // stops once the entries fit, after width 4, or when CreateFontIndirectW fails and leaves
        // narrow null, which keeps the window font. The last font tried is kept even if it still
        // does not fit.
        for (LONG width = metrics.tmAveCharWidth - 1;
             narrow && widestWith(narrow) > room && width >= (metrics.tmAveCharWidth + 1) / 2; --width) {
            face.lfWidth = width;
            // Each rejected candidate is deleted before the next is made, so at most one narrow
            // font exists here at a time.
            DeleteObject(narrow);
            narrow = CreateFontIndirectW(&face);
        }
        if (narrow)
            chosen = narrow;
    }
    ReleaseDC(List1, dc);
    SendMessageW(List1, WM_SETFONT, reinterpret_cast<WPARAM>(chosen), TRUE);
    // A new font sets the row height from it: the rows keep theirs.
    SendMessageW(List1, LB_SETITEMHEIGHT, 0, twipsToPixels(main_layout::kList1RowHeight, dpiOf(window_)));
    // The new font is already set on List1 before the earlier narrow font is deleted; when the
    // window font fits, narrow is null and none is kept.
    if (narrowListFont_)
        DeleteObject(narrowListFont_);
    narrowListFont_ = narrow;
}

void MainWindow::show()
{
    ShowWindow(window_, SW_SHOW);
    UpdateWindow(window_);
    SetFocus(List1);
    // Posted, not sent, so Commands::start runs only after show returns and the loop takes the
    // message.
    PostMessageW(window_, kStartMessage, 0, 0);
}

LRESULT CALLBACK MainWindow::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // Before the constructor stores the object, and after the destructor clears it, messages get
    // default handling.
    if (!self)
        return DefWindowProcW(window, message, wParam, lParam);
    return self->handle(message, wParam, lParam);
}

LRESULT MainWindow::handle(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case kStartMessage:
        commands_.start(*this);
        return 0;
    case WM_COMMAND: {
        const int id = LOWORD(wParam);
        const int code = HIWORD(wParam);
        if (id == kList1 && code == LBN_SELCHANGE) {
            const LRESULT selected = SendMessageW(List1, LB_GETCURSEL, 0, 0);
            // LB_ERR, no selection, reaches the archive list as -1.
            commands_.archives().select(selected == LB_ERR ? -1 : static_cast<int>(selected));
        } else if (code == BN_CLICKED && id == kCommand3) {
            Command3_Click();
        } else if (code == BN_CLICKED && id == kCommand4) {
            Command4_Click();
        } else if (code == BN_CLICKED && id == kCommand5) {
            Command5_Click();
        }
        // IDOK and IDCANCEL (Enter, Esc) do nothing: there is no default or cancel button.
        return 0;
    }
    case WM_CONTEXTMENU:
        // Only List1 has a context menu; WM_CONTEXTMENU from elsewhere goes on to the shared
        // handler. The coordinates are read as signed so negative screen positions survive.
        if (reinterpret_cast<HWND>(wParam) == List1) {
            List1_ContextMenu(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
            return 0;
        }
        break;
    // The returned brush paints List1's background and SetBkColor makes the text cells match;
    // List2 keeps the default colours.
    case WM_CTLCOLORLISTBOX:
        if (reinterpret_cast<HWND>(lParam) == List1) {
            SetBkColor(reinterpret_cast<HDC>(wParam), kArchiveListColour);
            return reinterpret_cast<LRESULT>(listBrush_);
        }
        break;
    case WM_DESTROY:
        // Destroying the main window, by Command5 or otherwise, ends the message loop and so the
        // program.
        PostQuitMessage(0);
        return 0;
    }
    // What is left goes to the handler shared with the dialog, with busy_ and lastFocus_ by
    // reference and a callback that lays the window out again for a new DPI; only what it leaves
    // unanswered reaches DefWindowProcW.
    if (std::optional<LRESULT> handled = handleWindowMessage(window_, message, wParam, lParam, busy_, lastFocus_,
                                                            [this](UINT dpi) { layout(dpi); }))
        return *handled;
    return DefWindowProcW(window_, message, wParam, lParam);
}

void MainWindow::Form_Activate()
{
    commands_.rebuildArchives(*this);
}

void MainWindow::Command3_Click()
{
    commands_.deleteSelectedArchive(*this);
}

void MainWindow::Command4_Click()
{
    {
        // The dialog lives in its own block so its window and font are gone before the main window
        // is activated and the list rebuilt with any archive it made.
        NewArchiveDialog dialog(commands_, *this, window_);
        dialog.run();
    }
    SetActiveWindow(window_);
    Form_Activate();
}

void MainWindow::Command5_Click()
{
    // Goes straight to WM_DESTROY and the quit message; the destructor then finds the handle
    // invalid.
    DestroyWindow(window_);
}

void MainWindow::List1_ContextMenu(POINT at)
{
    const bool fromKeyboard = at.x == -1 && at.y == -1;
    int index = -1;
    if (fromKeyboard) {
        const LRESULT selected = SendMessageW(List1, LB_GETCURSEL, 0, 0);
        if (selected == LB_ERR)
            return;
        index = static_cast<int>(selected);
        RECT item{};
        SendMessageW(List1, LB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
        // From the keyboard the menu opens at the bottom-left corner of the selected entry, turned
        // into screen coordinates as TrackPopupMenu needs.
        at = POINT{item.left, item.bottom};
        ClientToScreen(List1, &at);
    } else {
        POINT inList = at;
        ScreenToClient(List1, &inList);
        // The low word is the nearest entry, the high word nonzero when the point is outside the
        // client area; the rectangle test also rejects clicks below the last entry, where a
        // nearest entry is still reported.
        const LRESULT hit = SendMessageW(List1, LB_ITEMFROMPOINT, 0, MAKELPARAM(inList.x, inList.y));
        index = static_cast<int>(LOWORD(hit));
        RECT item{};
        if (HIWORD(hit) || SendMessageW(List1, LB_GETITEMRECT, static_cast<WPARAM>(index),
                                        reinterpret_cast<LPARAM>(&item)) == LB_ERR
            || !PtInRect(&item, inList))
            return;
        // Selects the entry in both the control and the archive list, so the restore command acts
        // on the entry clicked.
        SendMessageW(List1, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
        commands_.archives().select(index);
    }
    SetFocus(List1);
    // TPM_RETURNCMD returns the chosen id instead of sending WM_COMMAND, and 0 when the menu is
    // dismissed, so only kRestaurar runs anything.
    const UINT chosen = static_cast<UINT>(TrackPopupMenu(
        mnuHistorico, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_LEFTALIGN | TPM_TOPALIGN, at.x, at.y, 0, window_, nullptr));
    if (chosen == kRestaurar)
        mnuRestaurar_Click();
}

void MainWindow::mnuRestaurar_Click()
{
    commands_.restoreSelectedArchive(*this);
}

void MainWindow::setBusy(bool busy)
{
    busy_ = busy;
    SetCursor(LoadCursorW(nullptr, busy ? IDC_WAIT : IDC_ARROW));
}

void MainWindow::showArchives()
{
    const archive::ArchiveList& archives = commands_.archives();
    fillList(List1, archives.count(), [&archives](int i) { return archives.text(i); });
    // Refitted after the refill, because the widest entry and whether a scroll bar appears depend
    // on the new entries.
    fitListFont();
    const std::vector<std::string>& folders = archives.folders();
    fillList(List2, static_cast<int>(folders.size()), [&folders](int i) { return folders[static_cast<size_t>(i)]; });
    showArchiveSelection();
}

void MainWindow::showArchiveSelection()
{
    const int selected = commands_.archives().selectedIndex();
    const LRESULT count = SendMessageW(List1, LB_GETCOUNT, 0, 0);
    // An index outside List1's entries, -1 included, clears the selection: selectedIndex 5 with 3
    // entries selects nothing.
    SendMessageW(List1, LB_SETCURSEL, selected >= 0 && selected < count ? static_cast<WPARAM>(selected) : static_cast<WPARAM>(-1), 0);
}

}  // namespace ui::win32
