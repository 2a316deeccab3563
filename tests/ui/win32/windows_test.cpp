// The Win32 windows as built, without showing them: each control where the
// layout in twips puts it with its caption, every text whole in its control,
// the tab order the dialog manager follows, no default button, and the
// deletion of an archive through the main window. Runs under Wine with no
// display as well.
#include "tests/support/testdata.h"
#include "tests/commands/scripted_prompter.h"
#include "tools/sample_data.h"
#include "commands/command_texts.h"
#include "ui/window_texts.h"
#include "ui/win32/look.h"
#include "ui/win32/new_archive_dialog.h"
#include "ui/win32/utf16.h"
#include "ui/win32/main_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using commands::ScriptedPrompter;
using namespace ui::win32;

// The four databases and an archive folder (with its clientes.mdb) per name.
void makeAppFolder(const fs::path& folder, const std::vector<std::string>& archives)
{
    sample::Options small;
    small.invoices = 12;
    sample::writeDatabases(folder, small);
    for (const std::string& name : archives) {
        fs::create_directory(folder / name);
        std::ofstream(folder / name / "clientes.mdb") << std::string(512, 'x');
    }
}

struct Place {
    const char* name;
    HWND control;
    int left, top, width, height;  // twips
    std::string caption;           // checked unless empty
};

RECT rectInParent(HWND control)
{
    RECT r{};
    GetWindowRect(control, &r);
    MapWindowPoints(HWND_DESKTOP, GetParent(control), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

void expectPlaced(const Place& p, UINT dpi)
{
    const RECT r = rectInParent(p.control);
    EXPECT_EQ(r.left, twipsToPixels(p.left, dpi)) << p.name;
    EXPECT_EQ(r.top, twipsToPixels(p.top, dpi)) << p.name;
    EXPECT_EQ(r.right - r.left, twipsToPixels(p.width, dpi)) << p.name;
    EXPECT_EQ(r.bottom - r.top, twipsToPixels(p.height, dpi)) << p.name;
    if (!p.caption.empty()) {
        EXPECT_EQ(textOf(p.control), p.caption) << p.name;
    }
}

void expectClientSize(HWND window, int widthTwips, int heightTwips)
{
    const UINT dpi = dpiOf(window);
    RECT client{};
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, twipsToPixels(widthTwips, dpi));
    EXPECT_EQ(client.bottom, twipsToPixels(heightTwips, dpi));
    const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
    EXPECT_TRUE(style & WS_SYSMENU) << "close box";
    EXPECT_FALSE(style & (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)) << "fixed border, close box only";
}

// The controls Tab visits from `first`, once round.
std::vector<HWND> tabOrder(HWND window, HWND first)
{
    std::vector<HWND> order{first};
    for (HWND next = GetNextDlgTabItem(window, first, FALSE); next && next != first && order.size() < 20;
         next = GetNextDlgTabItem(window, next, FALSE))
        order.push_back(next);
    return order;
}

// What a click on `control` tells its window, as the control itself would.
void notify(HWND control, WORD code)
{
    SendMessageW(GetParent(control), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(control), code),
                 reinterpret_cast<LPARAM>(control));
}

bool isDefaultButton(HWND button)
{
    return (GetWindowLongPtrW(button, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
}

std::vector<std::string> listTexts(HWND list)
{
    std::vector<std::string> texts;
    const int count = static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        std::wstring text(static_cast<size_t>(SendMessageW(list, LB_GETTEXTLEN, i, 0)), L'\0');
        SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(text.data()));
        texts.push_back(toUtf8(text));
    }
    return texts;
}

// Whether this process can make windows at all: under Wine that takes a
// display, or Wine's null graphics driver (HKCU\Software\Wine\Drivers,
// Graphics=null) when there is none.
bool windowsCanBeMade()
{
    HWND probe = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
    if (!probe)
        return false;
    DestroyWindow(probe);
    return true;
}

class Win32WindowsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!windowsCanBeMade())
            GTEST_SKIP() << "no windows can be made here (under Wine: no display and no null graphics driver)";
    }

    testsupport::TempDir dir;
    ScriptedPrompter prompter;
};

TEST_F(Win32WindowsTest, MainWindowLayoutCaptionsAndTabOrder)
{
    makeAppFolder(dir.path(), {"01", "02"});
    MainWindow window(dir.path(), prompter);
    ShowWindow(window.window(), SW_SHOWNOACTIVATE);
    window.Form_Activate();

    EXPECT_EQ(textOf(window.window()), "Pasar Datos a Histórico");
    expectClientSize(window.window(), 4245, 2175);
    const UINT dpi = dpiOf(window.window());
    const Place places[] = {
        {"List1", window.List1, 30, 315, 2520, 1815, ""},
        {"Command3", window.Command3, 2625, 360, 1575, 390, "&Borrar Histórico"},
        {"Command4", window.Command4, 2625, 870, 1575, 390, "&Nuevo Histórico"},
        {"Command5", window.Command5, 2610, 1725, 1575, 390, "&Salir"},
        {"List2", window.List2, 3015, 1320, 1035, 255, ""},
    };
    for (const Place& p : places)
        expectPlaced(p, dpi);
    EXPECT_EQ(textOf(window.Label2), "Lista de Históricos");
    EXPECT_FALSE(IsWindowVisible(window.List2));
    for (HWND button : {window.Command3, window.Command4, window.Command5})
        EXPECT_FALSE(isDefaultButton(button));
    EXPECT_EQ(tabOrder(window.window(), window.List1),
              (std::vector<HWND>{window.List1, window.Command3, window.Command4, window.Command5}));

    const std::vector<std::string> texts = listTexts(window.List1);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].rfind("01 realizado el ", 0), 0u) << texts[0];
    EXPECT_EQ(texts[1].rfind("02 realizado el ", 0), 0u) << texts[1];
    EXPECT_EQ(SendMessageW(window.List1, LB_GETCURSEL, 0, 0), 0);
}

TEST_F(Win32WindowsTest, DialogLayoutCaptionsAndTabOrder)
{
    makeAppFolder(dir.path(), {});
    MainWindow main(dir.path(), prompter);
    NewArchiveDialog dialog(main.commands(), main, main.window());
    ShowWindow(dialog.window(), SW_SHOWNOACTIVATE);

    EXPECT_EQ(textOf(dialog.window()), "Nuevo Histórico");
    EXPECT_EQ(GetWindow(dialog.window(), GW_OWNER), main.window());
    expectClientSize(dialog.window(), 5535, 4035);
    const UINT dpi = dpiOf(dialog.window());
    const Place places[] = {
        {"Check1(0)", dialog.Check1[0], 495, 255, 2100, 435, "&Facturas"},
        {"Check1(1)", dialog.Check1[1], 495, 600, 2100, 435, "&Trabajos Realizados"},
        {"Check1(2)", dialog.Check1[2], 495, 945, 2550, 435, "&Planning (Sólo Orzan 2000)"},
        {"Check1(3)", dialog.Check1[3], 495, 1290, 2100, 435, "&Almacén"},
        {"Check1(4)", dialog.Check1[4], 495, 1635, 2715, 435, "&Históricos de Clientes"},
        {"Check1(5)", dialog.Check1[5], 495, 1980, 3090, 435, "&Gastos Asociados a Clientes"},
        {"Text1(0)", dialog.Text1[0], 4215, 2760, 1200, 285, ""},
        {"Command1", dialog.Command1, 780, 3585, 1530, 330, "&Borrar Datos"},
        {"Command2", dialog.Command2, 3225, 3585, 1530, 330, "&Salir"},
        {"List1", dialog.List1, 4125, 735, 1185, 1230, ""},
    };
    for (const Place& p : places)
        expectPlaced(p, dpi);
    const struct {
        int left, top;
        const char* text;
    } labels[] = {{105, 75, "1.- Marque las Bases de Datos para Borrar"},
                  {390, 2805, "Borrar Datos hasta la Fecha (dd-mm-yyyy):"},
                  {105, 2460, "2.- Introduzca la fecha hasta la que quiere borrar"},
                  {105, 3210, "3.- Haga click en el botón Borrar Datos"}};
    for (size_t i = 0; i < 4; ++i) {
        const RECT r = rectInParent(dialog.Label1[i]);
        EXPECT_EQ(r.left, twipsToPixels(labels[i].left, dpi)) << i;
        EXPECT_EQ(r.top, twipsToPixels(labels[i].top, dpi)) << i;
        EXPECT_GT(r.right - r.left, 0) << "sizes itself to its text";
        EXPECT_EQ(textOf(dialog.Label1[i]), labels[i].text);
    }

    EXPECT_EQ(SendMessageW(dialog.Text1[0], EM_GETLIMITTEXT, 0, 0), 10);
    EXPECT_EQ(textOf(dialog.Text1[0]), "");
    for (HWND check : dialog.Check1) {
        EXPECT_EQ(GetWindowLongPtrW(check, GWL_STYLE) & BS_TYPEMASK, BS_AUTOCHECKBOX);
        EXPECT_EQ(SendMessageW(check, BM_GETCHECK, 0, 0), BST_UNCHECKED);
    }
    EXPECT_FALSE(isDefaultButton(dialog.Command1));
    EXPECT_FALSE(isDefaultButton(dialog.Command2));
    EXPECT_FALSE(IsWindowVisible(dialog.List1));
    std::vector<HWND> expected{dialog.Text1[0]};
    expected.insert(expected.end(), dialog.Check1.begin(), dialog.Check1.end());
    expected.push_back(dialog.Command1);
    expected.push_back(dialog.Command2);
    EXPECT_EQ(tabOrder(dialog.window(), dialog.Text1[0]), expected);
}

TEST_F(Win32WindowsTest, DeleteAsksAndOnlyYesDeletesThenTheFirstEntryIsSelected)
{
    makeAppFolder(dir.path(), {"01", "02", "03"});
    MainWindow window(dir.path(), prompter);
    window.Form_Activate();
    SendMessageW(window.List1, LB_SETCURSEL, 1, 0);
    notify(window.List1, LBN_SELCHANGE);

    prompter.confirmAnswers = {false, true};
    notify(window.Command3, BN_CLICKED);
    EXPECT_TRUE(fs::exists(dir.path() / "02"));
    EXPECT_EQ(SendMessageW(window.List1, LB_GETCURSEL, 0, 0), 1) << "No leaves the selection";
    notify(window.Command3, BN_CLICKED);
    EXPECT_FALSE(fs::exists(dir.path() / "02"));
    EXPECT_TRUE(fs::exists(dir.path() / "01"));
    ASSERT_EQ(prompter.shownOf(ScriptedPrompter::Kind::Confirm).size(), 2u);
    EXPECT_EQ(listTexts(window.List1).size(), 2u);
    EXPECT_EQ(SendMessageW(window.List1, LB_GETCURSEL, 0, 0), 0);
}

// How wide and high `text` is in `control`'s font, as the control draws it:
// on one line, or broken at words within `wrapWidth` pixels when that is
// given (a word wider than that makes the result wider).
SIZE textSize(HWND control, const std::string& text, int wrapWidth = 0)
{
    std::wstring shown = toUtf16(text);
    std::erase(shown, L'&');  // the access key's mark is not drawn
    HDC dc = GetDC(control);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
    SIZE size{};
    if (wrapWidth > 0) {
        RECT r{0, 0, wrapWidth, 0};
        DrawTextW(dc, shown.c_str(), static_cast<int>(shown.size()), &r, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
        size = SIZE{r.right, r.bottom};
    } else {
        GetTextExtentPoint32W(dc, shown.c_str(), static_cast<int>(shown.size()), &size);
    }
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    return size;
}

std::wstring faceOf(HWND control)
{
    HDC dc = GetDC(control);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
    wchar_t face[LF_FACESIZE]{};
    GetTextFaceW(dc, LF_FACESIZE, face);
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    return face;
}

SIZE clientSize(HWND control)
{
    RECT r{};
    GetClientRect(control, &r);
    return SIZE{r.right, r.bottom};
}

// A text and the room its control leaves it: `width` pixels, and when
// `height` is given, lines broken at words within that width.
struct Room {
    std::string what;
    HWND control;
    std::string text;
    int width;
    int height = 0;
};

// The characters of `text` that `control`'s font has no glyph for (drawn as
// a box), line breaks aside.
std::wstring missingGlyphs(HWND control, const std::string& text)
{
    std::wstring shown = toUtf16(text);
    std::erase_if(shown, [](wchar_t c) { return c == L'\n' || c == L'\r' || c == L'&'; });
    std::vector<WORD> glyphs(shown.size());
    HDC dc = GetDC(control);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
    GetGlyphIndicesW(dc, shown.c_str(), static_cast<int>(shown.size()), glyphs.data(), GGI_MARK_NONEXISTING_GLYPHS);
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    std::wstring missing;
    for (size_t i = 0; i < shown.size(); ++i) {
        if (glyphs[i] == 0xFFFF)
            missing += shown[i];
    }
    return missing;
}

void expectFits(const Room& room)
{
    EXPECT_EQ(toUtf8(missingGlyphs(room.control, room.text)), "") << room.what << ": «" << room.text << "»";
    const SIZE needed = textSize(room.control, room.text, room.height ? room.width : 0);
    EXPECT_LE(needed.cx, room.width) << room.what << ": «" << room.text << "»";
    if (room.height) {
        EXPECT_LE(needed.cy, room.height) << room.what << ": «" << room.text << "»";
    }
}

// Every text of both windows is whole in the window font, every character
// drawn from it (none a box), measured as
// Windows measures it: with Tahoma's widths the layout in twips leaves room
// for each caption, archive entry, typed date and summary, after what the
// control itself takes (a push button's frame, a check box's square, an edit
// box's margins, a list's item indent).
TEST_F(Win32WindowsTest, EveryTextFitsItsControl)
{
    // Twelve archives: more than the list shows at once, so its scroll bar
    // takes part of the entries' width.
    std::vector<std::string> archives;
    for (int i = 1; i <= 12; ++i)
        archives.push_back((i < 10 ? "0" : "") + std::to_string(i));
    makeAppFolder(dir.path(), archives);
    MainWindow main(dir.path(), prompter);
    main.Form_Activate();
    NewArchiveDialog dialog(main.commands(), main, main.window());
    if (faceOf(dialog.Check1[0]) != L"Tahoma")
        GTEST_SKIP() << "Tahoma is not installed here (under Wine: copy tahoma.ttf and tahomabd.ttf of fonts-wine "
                        "into the prefix's C:\\windows\\Fonts, as scripts/test.sh does); the texts would be "
                        "measured in another font";
    const UINT dpi = dpiOf(dialog.window());

    std::vector<Room> rooms;
    // A label is as wide as its text; it must end before the window's edge,
    // the date's label before the date box.
    const auto label = [&rooms](const std::string& what, HWND control, int endsBefore) {
        rooms.push_back({what, control, textOf(control), endsBefore - rectInParent(control).left});
    };
    label("Label2", main.Label2, clientSize(main.window()).cx);
    for (size_t i = 0; i < dialog.Label1.size(); ++i)
        label("Label1(" + std::to_string(i) + ")", dialog.Label1[i],
              i == 1 ? rectInParent(dialog.Text1[0]).left : clientSize(dialog.window()).cx);

    // Push buttons: a 2-pixel frame and a pixel of margin on each side.
    for (HWND button : {main.Command3, main.Command4, main.Command5, dialog.Command1, dialog.Command2})
        rooms.push_back({"button", button, textOf(button), clientSize(button).cx - 6});

    // Check boxes: the square (13 pixels at 96 dpi), half a digit's gap, a
    // pixel of margin on each side; a multiline one may break its caption
    // at words within its height.
    const int square = MulDiv(13, static_cast<int>(dpi), 96);
    const int gap = textSize(dialog.Check1[0], "0").cx / 2;
    const auto clipped = [](HWND control) { return (GetWindowLongPtrW(control, GWL_STYLE) & WS_CLIPSIBLINGS) != 0; };
    for (size_t i = 0; i < dialog.Check1.size(); ++i) {
        HWND check = dialog.Check1[i];
        const bool multiline = GetWindowLongPtrW(check, GWL_STYLE) & BS_MULTILINE;
        const int room = clientSize(check).cx - square - gap - 2;
        rooms.push_back({"Check1(" + std::to_string(i) + ")", check, textOf(check), room,
                         multiline ? clientSize(check).cy : 0});
        // A caption on two lines takes the box's whole height, into the
        // overlap with the boxes above and below: it is not clipped by the
        // one above, and the one below does not paint over it.
        if (textSize(check, textOf(check)).cx > room) {
            EXPECT_FALSE(clipped(check)) << "Check1(" << i << ")";
            if (i + 1 < dialog.Check1.size()) {
                EXPECT_TRUE(clipped(dialog.Check1[i + 1])) << "Check1(" << i + 1 << ")";
            }
        }
    }

    // The date box: its margins inside the border.
    setText(dialog.Text1[0], "31-12-2021");
    const LRESULT margins = SendMessageW(dialog.Text1[0], EM_GETMARGINS, 0, 0);
    rooms.push_back({"Text1(0)", dialog.Text1[0], textOf(dialog.Text1[0]),
                     clientSize(dialog.Text1[0]).cx - LOWORD(margins) - HIWORD(margins)});

    // The archive list's entries, a pixel in from each side, beside the
    // scroll bar.
    ASSERT_TRUE(GetWindowLongPtrW(main.List1, GWL_STYLE) & WS_VSCROLL);
    SCROLLBARINFO bar{};
    bar.cbSize = sizeof bar;
    ASSERT_TRUE(GetScrollBarInfo(main.List1, OBJID_VSCROLL, &bar));
    EXPECT_FALSE(bar.rgstate[0] & STATE_SYSTEM_INVISIBLE) << "twelve archives show the scroll bar";
    for (const std::string& entry : listTexts(main.List1))
        rooms.push_back({"List1", main.List1, entry, clientSize(main.List1).cx - 2});

    // The progress label, word-wrapped: the longest progress texts, and the
    // summary "&Borrar Datos" leaves there after purging all six categories.
    const SIZE progress = clientSize(dialog.Label2);
    // The compaction's progress, and its summary at Access's largest sizes.
    constexpr uint64_t kWidest = uint64_t{2047} << 20;
    for (const std::string& text : {commands::purgeProgressText(commands::kCategoryNames[2], {2, "velmogastos", 123456}),
                                    commands::copyProgressText({"PLANNING.MDB", 2, 4, 1000, 1000, 3000, 4000}),
                                    commands::compactProgressText("PLANNING.MDB"),
                                    commands::compactSummary("99", {{"CLIENTES.MDB", kWidest, kWidest},
                                                                    {"PLANNING.MDB", kWidest, kWidest},
                                                                    {"ALMACEN.MDB", kWidest, kWidest}})})
        rooms.push_back({"Label2", dialog.Label2, text, progress.cx, progress.cy});
    for (HWND check : dialog.Check1)
        SendMessageW(check, BM_SETCHECK, BST_CHECKED, 0);
    prompter.passwordAnswers = {"QUIMERA"};
    dialog.Command1_Click();
    ASSERT_EQ(prompter.messages(), std::vector<std::string>{"Borrado completo"});
    const std::string summary = textOf(dialog.Label2);
    EXPECT_EQ(std::count(summary.begin(), summary.end(), '\n'), 7) << summary;
    rooms.push_back({"Label2", dialog.Label2, summary, progress.cx, progress.cy});

    for (const Room& room : rooms)
        expectFits(room);
}

// After "Borrado completo" on a purge that leaves much unused, the dialog
// asks whether to compact, naming the archive just made, with the purge's
// summary in Label2; Sí compacts and Label2 then shows the sizes.
TEST_F(Win32WindowsTest, CompactionIsOfferedThenItsSummaryShows)
{
    sample::writeDatabases(dir.path(), {.invoices = 1500, .seed = 5});
    MainWindow main(dir.path(), prompter);
    main.Form_Activate();
    NewArchiveDialog dialog(main.commands(), main, main.window());
    for (HWND check : dialog.Check1)
        SendMessageW(check, BM_SETCHECK, BST_CHECKED, 0);
    setText(dialog.Text1[0], "31-12-2019");
    std::string labelAtQuestion;
    prompter.onShow = [&](const ScriptedPrompter::Shown& box) {
        if (box.kind == ScriptedPrompter::Kind::Ask)
            labelAtQuestion = textOf(dialog.Label2);
    };
    prompter.passwordAnswers = {"QUIMERA"};
    prompter.confirmAnswers = {true};
    const auto sizeBefore = fs::file_size(dir.path() / "CLIENTES.MDB");
    dialog.Command1_Click();

    const auto questions = prompter.shownOf(ScriptedPrompter::Kind::Ask);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].title, "Compactar bases de datos");
    EXPECT_NE(questions[0].text.find("El Histórico 01 guarda los datos"), std::string::npos) << questions[0].text;
    EXPECT_EQ(labelAtQuestion.rfind("Histórico 01 creado.\nRegistros borrados:", 0), 0u) << labelAtQuestion;
    EXPECT_EQ(prompter.messages(), std::vector<std::string>{"Borrado completo"});
    const std::string summary = textOf(dialog.Label2);
    EXPECT_EQ(summary.rfind("Histórico 01 creado.\nCompactado:\nCLIENTES.MDB\nde ", 0), 0u) << summary;
    EXPECT_LT(fs::file_size(dir.path() / "CLIENTES.MDB"), sizeBefore);
    EXPECT_FALSE(dialog.busy());
}

TEST(Utf16Test, RoundTripsAccentsAndMarksBadBytes)
{
    const std::string text = "Histórico «ñ» 100\u00a0% €";
    EXPECT_EQ(toUtf8(toUtf16(text)), text);
    EXPECT_EQ(toUtf16("ó"), L"\u00f3");
    EXPECT_EQ(toUtf16(std::string("a\xff" "b")), L"a\ufffdb");
    EXPECT_EQ(toUtf16(""), L"");
}

}  // namespace
