// The window font's bold: the copy of a bold face marked for thickening, and
// Tahoma bold as the windows draw it (thick strokes, Tahoma Bold's widths).
#include "window_test_support.h"

#include "ui/qt/thickened_bold.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>

using namespace windowtest;

namespace {

void putU16(std::string& bytes, size_t at, uint16_t value)
{
    bytes[at] = static_cast<char>(value >> 8);
    bytes[at + 1] = static_cast<char>(value & 0xff);
}

void putU32(std::string& bytes, size_t at, uint32_t value)
{
    putU16(bytes, at, static_cast<uint16_t>(value >> 16));
    putU16(bytes, at + 2, static_cast<uint16_t>(value & 0xffff));
}

uint16_t getU16(const std::string& bytes, size_t at)
{
    return static_cast<uint16_t>(static_cast<unsigned char>(bytes[at]) << 8 | static_cast<unsigned char>(bytes[at + 1]));
}

// A font file with a table directory of `head` then `OS/2`, each given its
// offset and length, and room for both; bold everywhere, weight 700.
std::string boldFont(uint32_t headLength = 54, uint32_t os2Length = 96, uint32_t os2Offset = 100)
{
    std::string font(300, '\0');
    putU32(font, 0, 0x00010000);
    putU16(font, 4, 2);
    const struct {
        const char* tag;
        uint32_t offset, length;
    } tables[] = {{"head", 44, headLength}, {"OS/2", os2Offset, os2Length}};
    for (size_t i = 0; i < 2; ++i) {
        font.replace(12 + 16 * i, 4, tables[i].tag);
        putU32(font, 12 + 16 * i + 8, tables[i].offset);
        putU32(font, 12 + 16 * i + 12, tables[i].length);
    }
    putU16(font, 44 + 44, 0x0003);   // macStyle: bold, italic
    putU16(font, 100 + 4, 700);      // usWeightClass
    putU16(font, 100 + 62, 0x00a1);  // fsSelection: use typo metrics, bold, italic
    return font;
}

TEST(ThickenedBold, MarksTheFaceSemiboldAndNotBoldKeepingEverythingElse)
{
    const std::string font = boldFont();
    const std::optional<std::string> copy = ui::qt::asFaceToThicken(font);
    ASSERT_TRUE(copy);
    std::string expected = font;
    putU16(expected, 100 + 4, 600);
    putU16(expected, 100 + 62, 0x0081);
    putU16(expected, 44 + 44, 0x0002);
    EXPECT_TRUE(*copy == expected);
    EXPECT_EQ(getU16(*copy, 100 + 4), 600);
}

TEST(ThickenedBold, RefusesWhatIsNotAWholeFont)
{
    const struct {
        const char* name;
        std::string font;
    } cases[] = {
        {"empty", ""},
        {"directory cut short", boldFont().substr(0, 30)},
        {"OS/2 past the end", boldFont(54, 96, 250)},
        {"OS/2 too short for its style", boldFont(54, 40)},
        {"head too short for its style", boldFont(20)},
        {"no OS/2", [] {
             std::string f = boldFont();
             f.replace(12 + 16, 4, "OS/3");
             return f;
         }()},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(ui::qt::asFaceToThicken(c.font)) << c.name;
}

// Sum of darkness over `text` drawn black on white in `font`.
long ink(const QFont& font, const QString& text)
{
    QImage image(300, 40, QImage::Format_Grayscale8);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(QPoint(2, 25), text);
    }
    long sum = 0;
    for (int y = 0; y < image.height(); ++y) {
        const uchar* line = image.constScanLine(y);
        for (int x = 0; x < image.width(); ++x)
            sum += 255 - line[x];
    }
    return sum;
}

TEST(ThickenedBold, WindowFontIsTahomaBoldWithThickStrokes)
{
    application();
    if (!fs::exists("/usr/share/wine/fonts/tahomabd.ttf"))
        GTEST_SKIP() << "Wine's Tahoma (fonts-wine) not installed";
    const QFont bold = ui::qt::windowFont();
    ASSERT_EQ(QFontInfo(bold).family(), QStringLiteral("Tahoma"));
    QFont regular = bold;
    regular.setBold(false);
    const QString text = QStringLiteral("Lista de Históricos");
    // Tahoma Bold's widths (101 px at 96 dpi), not the regular face's (88 px).
    EXPECT_GT(QFontMetrics(bold).horizontalAdvance(text), QFontMetrics(regular).horizontalAdvance(text) * 11 / 10);
    // Regular strokes in bold spacing carry about the regular face's ink.
    EXPECT_GT(ink(bold, text), ink(regular, text) * 13 / 10);
}

}  // namespace
