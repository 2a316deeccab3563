#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jet/collation.h"
#include "jet/error.h"
#include "jet/key_codec.h"

namespace {

using jet::ColumnType;
using jet::TextCollation;
using jet::Value;

std::string hex(const std::vector<uint8_t>& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (uint8_t b : bytes) {
        if (!s.empty())
            s += ' ';
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

std::string key(ColumnType type, const Value& v, bool ascending = true,
                TextCollation collation = TextCollation::GeneralLegacy)
{
    std::vector<uint8_t> out;
    jet::appendKeyColumn(jet::KeyColumn{type, ascending}, v, collation, out);
    return hex(out);
}

struct TextCase {
    const char* text;
    TextCollation collation;
    bool ascending;
    const char* key;
};

// Keys Access stored in real files (Northwind Jet 3 and Jet 4, testIndexCodes
// Jet 3). Each row pins one rule of the two sort orders: case folding,
// accents in the trailing section, punctuation recorded apart, ligatures,
// trailing spaces, descending inversion.
TEST(TextKey, MatchesKeysAccessWrote)
{
    const TextCase cases[] = {
        {"ALFKI", TextCollation::GeneralLegacy, true, "7f 4a 5e 53 5c 59 01 00"},
        {"alfki", TextCollation::GeneralLegacy, true, "7f 4a 5e 53 5c 59 01 00"},
        {"ALFKI   ", TextCollation::GeneralLegacy, true, "7f 4a 5e 53 5c 59 01 00"},
        {"K\xC3\xB6ln", TextCollation::GeneralLegacy, true, "7f 5c 64 5e 62 01 02 13 00"},
        {"M\xC3\xA9xico D.F.", TextCollation::GeneralLegacy, true,
         "7f 60 51 75 59 4d 64 07 4f 1c 53 1c 01 02 0e 00"},
        {"Let's Stop N Shop", TextCollation::GeneralLegacy, true,
         "7f 5e 51 6d 6b 07 6b 6d 64 66 07 62 07 6b 57 64 66 01 01 01 01 80 13 06 80 00"},
        {"ALFKI", TextCollation::GeneralLegacy, false, "80 b5 a1 ac a3 a6 fe ff 00"},
        {"ALFKI", TextCollation::General97, true, "7f 60 6d 67 6c 6a 00"},
        {"K\xC3\xB6ln", TextCollation::General97, true, "7f 6c 72 6d 70 06 00"},
        {"K\xC3\xB6ln", TextCollation::General97, false, "80 93 8d 92 8f f9 ff"},
        {"Plutzer Lebensmittelgro\xC3\x9fm\xC3\xA4rkte AG", TextCollation::General97, true,
         "7f 73 6d 78 77 7e 66 75 11 6d 66 61 66 70 76 6f 6a 77 77 66 6d 68 75 72 76 76 6f 60 75 6c 77 66 11 60 68 "
         "02 22 22 22 22 22 60"},
        {"", TextCollation::General97, true, "7f 00"},
        {"", TextCollation::GeneralLegacy, true, "7f 01 00"},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(key(ColumnType::Text, Value::text(c.text), c.ascending, c.collation), c.key)
            << c.text << (c.collation == TextCollation::General97 ? " (General 97)" : " (General legacy)")
            << (c.ascending ? "" : " descending");
    }
}

// Spanish and accented letters sort beside their base letter, ignoring case,
// with the accent deciding between otherwise equal texts.
TEST(TextKey, AccentsFollowTheBaseLetterAndCaseIsIgnored)
{
    for (TextCollation collation : {TextCollation::GeneralLegacy, TextCollation::General97}) {
        const auto k = [&](const char* s) {
            std::vector<uint8_t> out;
            jet::appendTextKey(s, collation, true, out);
            return out;
        };
        EXPECT_EQ(k("\xC3\x91" "and\xC3\xBA"), k("\xC3\xB1" "AND\xC3\x9A"));  // Ñandú / ñANDÚ
        EXPECT_LT(k("nandu"), k("\xC3\xB1" "and\xC3\xBA"));
        EXPECT_LT(k("\xC3\xB1" "and\xC3\xBA"), k("nandv"));
        EXPECT_LT(k("pe\xC3\xB1" "a"), k("pez"));
        EXPECT_NE(k("a\xC3\xA9" "b"), k("aeb"));
        EXPECT_LT(k("ZAPATO"), k("zapatos"));
    }
}

// Only the first 255 characters count, and of those the trailing spaces
// none; spaces inside the text do.
TEST(TextKey, CountsTheFirst255CharactersButNoTrailingSpaces)
{
    const auto k = [](const std::string& s) {
        std::vector<uint8_t> out;
        jet::appendTextKey(s, TextCollation::GeneralLegacy, true, out);
        return out;
    };
    const std::string accented = "\xC3\xA9";  // é
    EXPECT_EQ(k(std::string(300, 'a')), k(std::string(255, 'a')));
    EXPECT_NE(k(std::string(254, 'a')), k(std::string(255, 'a')));
    EXPECT_EQ(k("a" + std::string(254, ' ') + "b"), k("a"));
    EXPECT_EQ(k("a" + std::string(253, ' ') + "b"), k("a" + std::string(253, ' ') + "b  "));
    EXPECT_NE(k("a b"), k("ab"));
    EXPECT_EQ(k(accented + std::string(254, 'x') + accented), k(accented + std::string(254, 'x')));
    EXPECT_EQ(k("e'" + accented + "  "), k("e'" + accented));
    EXPECT_EQ(hex(k("O'Donnell  ")), "64 4f 64 62 62 51 5e 5e 01 01 01 01 80 0b 06 80 00");
}

TEST(TextKey, RefusesCharactersOutsideTheTable)
{
    std::vector<uint8_t> out;
    EXPECT_THROW(jet::appendTextKey("\xE4\xB8\xAD", TextCollation::GeneralLegacy, true, out), jet::UnsupportedError);
    EXPECT_THROW(jet::appendTextKey("\xC3", TextCollation::GeneralLegacy, true, out), jet::UnsupportedError);
    EXPECT_FALSE(jet::canEncodeText("\xE4\xB8\xAD", TextCollation::General97));
    EXPECT_TRUE(jet::canEncodeText("\xE2\x82\xAC 10", TextCollation::General97));  // euro sign
}

struct NumberCase {
    ColumnType type;
    Value value;
    bool ascending;
    const char* key;
};

// Fixed-size types: the flag byte, then bytes whose unsigned order is the
// numeric order (Northwind OrderID and OrderDate, testIndexCodes tables).
TEST(NumberKey, EncodesEveryFixedSizeType)
{
    const NumberCase cases[] = {
        {ColumnType::Long, Value::longInt(10248), true, "7f 80 00 28 08"},
        {ColumnType::Long, Value::longInt(-1), true, "7f 7f ff ff ff"},
        {ColumnType::Long, Value::longInt(-1), false, "80 80 00 00 00"},
        {ColumnType::Integer, Value::integer(-45), true, "7f 7f d3"},
        {ColumnType::Byte, Value::byte(200), true, "7f c8"},
        {ColumnType::Byte, Value::byte(200), false, "80 37"},
        {ColumnType::Currency, Value::currency(180000), true, "7f 80 00 00 00 00 02 bf 20"},
        {ColumnType::DateTime, Value::dateTime(34550.0), true, "7f c0 e0 de c0 00 00 00 00"},
        {ColumnType::Double, Value::dbl(-2.5), true, "7f 3f fb ff ff ff ff ff ff"},
        {ColumnType::Double, Value::dbl(-2.5), false, "80 c0 04 00 00 00 00 00 00"},
        {ColumnType::Single, Value::single(1.5f), true, "7f bf c0 00 00"},
        {ColumnType::Boolean, Value::boolean(true), true, "7f 00"},
        {ColumnType::Boolean, Value::boolean(false), true, "7f ff"},
        {ColumnType::Boolean, Value::boolean(true), false, "80 ff"},
        {ColumnType::Long, Value::null(ColumnType::Long), true, "00"},
        {ColumnType::Text, Value::null(ColumnType::Text), false, "ff"},
    };
    for (const NumberCase& c : cases)
        EXPECT_EQ(key(c.type, c.value, c.ascending), c.key) << c.value.toString() << (c.ascending ? "" : " desc");
}

TEST(NumberKey, OrdersNegativeBeforePositive)
{
    const double values[] = {-1e300, -2.5, -1.0, 0.0, 1e-300, 1.0, 36526.5, 1e300};
    for (size_t i = 1; i < std::size(values); ++i) {
        EXPECT_LT(key(ColumnType::Double, Value::dbl(values[i - 1])), key(ColumnType::Double, Value::dbl(values[i])));
        EXPECT_GT(key(ColumnType::Double, Value::dbl(values[i - 1]), false),
                  key(ColumnType::Double, Value::dbl(values[i]), false));
    }
}

// GUIDs are written in 8-byte segments: "more follows" 0x09 after the first,
// the length of the last at the end; descending keeps the 0x09 as it is.
TEST(GuidKey, SegmentsTheSixteenBytes)
{
    jet::Guid g;
    for (int i = 0; i < 16; ++i)
        g.bytes[i] = uint8_t(i + 1);
    EXPECT_EQ(key(ColumnType::Guid, Value::guid(g)),
              "7f 01 02 03 04 05 06 07 08 09 09 0a 0b 0c 0d 0e 0f 10 08");
    EXPECT_EQ(key(ColumnType::Guid, Value::guid(g), false),
              "80 fe fd fc fb fa f9 f8 f7 09 f6 f5 f4 f3 f2 f1 f0 ef f7");
}

TEST(KeyCodec, RefusesTypesWithoutAKeyRule)
{
    std::vector<uint8_t> out;
    EXPECT_THROW(jet::appendKeyColumn({ColumnType::Ole, true}, Value::binary({1, 2}, ColumnType::Ole),
                                      TextCollation::GeneralLegacy, out),
                 jet::UnsupportedError);
}

}  // namespace
