/*
 * Converts positions given in twips into pixels and applies them to widgets, and supplies the
 * shared font, icon, buttons and window centring. Each placing function looks up the widget's
 * logical resolution through logicalDpiOf, then converts every coordinate with twipsToPixels.
 * registerTahoma adds the regular and bold font files from fixed paths once per process; the bold
 * face first goes through asFaceToThicken.
 */
#include "ui/qt/look.h"

#include "ui/qt/thickened_bold.h"

#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QWidget>

#include <cmath>
#include <fstream>
#include <iterator>

namespace ui::qt {

namespace {

// 1440 twips make an inch, so at 96 dpi one pixel is 15 twips.
constexpr double kTwipsPerInch = 1440.0;
constexpr double kReferenceDpi = 96.0;

const char* const kTahomaRegular = "/usr/share/wine/fonts/tahoma.ttf";
const char* const kTahomaBold = "/usr/share/wine/fonts/tahomabd.ttf";

// False when the file is absent or Qt rejects it; addApplicationFont returns a negative id on
// failure.
bool addFontFile(const char* file)
{
    return QFile::exists(QString::fromLatin1(file))
           && QFontDatabase::addApplicationFont(QString::fromLatin1(file)) >= 0;
}

// Tahoma Bold's widths with thickened strokes (thickened_bold.h); the file as
// it is when it cannot be read as a TrueType font.
bool addTahomaBold()
{
    std::ifstream in(kTahomaBold, std::ios::binary);
    if (!in)
        return false;
    std::optional<std::string> face = asFaceToThicken(std::string(std::istreambuf_iterator<char>(in), {}));
    if (!face)
        return addFontFile(kTahomaBold);
    return QFontDatabase::addApplicationFontFromData(QByteArray::fromStdString(*face)) >= 0;
}

}  // namespace

int twipsToPixels(int twips, double logicalDpi)
{
    // Example: 1440 twips at 96 dpi gives 96 pixels; 100 twips at 120 dpi gives 100 * 120 / 1440 =
    // 8.33, rounded to 8.
    return static_cast<int>(std::lround(twips * logicalDpi / kTwipsPerInch));
}

double logicalDpiOf(const QWidget* widget)
{
    const QScreen* screen = widget ? widget->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const double dpi = screen ? screen->logicalDotsPerInch() : kReferenceDpi;
    // The screen lookup falls back to the primary screen, then to 96 when there is no screen or it
    // reports a non-positive resolution, so a conversion never uses zero or negative dpi.
    return dpi > 0 ? dpi : kReferenceDpi;
}

void placeInTwips(QWidget* widget, TwipsRect place)
{
    const double dpi = logicalDpiOf(widget);
    // Each value is rounded on its own: at 96 dpi, left 10 and width 10 twips give 1 and 1 pixel,
    // so the right edge lands at 2, while 20 twips converted directly gives 1.
    widget->setGeometry(twipsToPixels(place.left, dpi), twipsToPixels(place.top, dpi),
                        twipsToPixels(place.width, dpi), twipsToPixels(place.height, dpi));
}

void placeLabelInTwips(QWidget* label, TwipsPoint corner)
{
    const double dpi = logicalDpiOf(label);
    label->move(twipsToPixels(corner.left, dpi), twipsToPixels(corner.top, dpi));
    // adjustSize after the move keeps the top-left corner and resizes the label to its size hint.
    label->adjustSize();
}

void setClientSizeInTwips(QWidget* window, TwipsSize size)
{
    const double dpi = logicalDpiOf(window);
    // setFixedSize sets the minimum and maximum alike, so the window cannot be resized.
    window->setFixedSize(twipsToPixels(size.width, dpi), twipsToPixels(size.height, dpi));
}

QPushButton* makeButton(QWidget* parent, const char* name, const QString& caption)
{
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QLatin1String(name));
    button->setAutoDefault(false);  // in a dialog Qt would make Enter click it
    button->setDefault(false);
    return button;
}

bool registerTahoma()
{
    // The static local runs the lambda on the first call only, and later calls return the stored
    // result. Registering either face counts as success.
    static const bool registered = [] {
        const bool regular = addFontFile(kTahomaRegular);
        const bool bold = addTahomaBold();
        return regular || bold;
    }();
    return registered;
}

QFont windowFont()
{
    QFont font(QStringLiteral("Tahoma"));
    // setPointSizeF is needed because the integer setter cannot hold the fractional size.
    font.setPointSizeF(8.25);
    font.setBold(true);
    return font;
}

QIcon programIcon()
{
    QIcon icon;
    icon.addFile(QStringLiteral(":/historico/icons/historico-16.png"), QSize(16, 16));
    icon.addFile(QStringLiteral(":/historico/icons/historico-32.png"), QSize(32, 32));
    return icon;
}

void centreOnScreen(QWidget* window)
{
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // frameGeometry includes the title bar and borders, so the whole frame is centred on the
    // available area, which leaves out panels such as the taskbar.
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}

}  // namespace ui::qt
