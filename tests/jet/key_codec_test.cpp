#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jet/format/error.h"
#include "jet/index/collation.h"
#include "jet/index/key_codec.h"
#include "tests/support/file_bytes.h"

namespace {

using jet::ColumnType;
using jet::TextCollation;
using jet::Value;

using testsupport::hex;

std::string key(ColumnType type, const Value& v, bool ascending = true,
                TextCollation collation = TextCollation::GeneralLegacy)
{
    std::vector<uint8_t> out;
    jet::appendKeyColumn(jet::KeyColumn{type, ascending}, v, collation, out);
    return hex(out, " ");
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
        // "ß" sorts as "ss" and, in General legacy, takes two places where
        // the hyphens after it and the umlaut are numbered.
        {"NuNuCa Nu\xC3\x9f-Nougat-Creme", TextCollation::GeneralLegacy, true,
         "7f 62 6f 62 6f 4d 4a 07 62 6f 6b 6b 62 64 6f 55 4a 6d 4d 69 51 60 51 01 01 01 01 80 33 06 82 80 4b 06 82 00"},
        {"Plutzer Lebensmittelgro\xC3\x9fm\xC3\xA4rkte AG", TextCollation::GeneralLegacy, true,
         "7f 66 5e 6f 6d 78 51 69 07 5e 51 4c 51 62 6b 60 59 6d 6d 51 5e 55 69 64 6b 6b 60 4a 69 5c 6d 51 07 4a 55 01 "
         "02 02 02 02 02 02 02 02 02 02 02 02 02 02 02 02 02 02 02 02 02 02 02 02 02 02 13 00"},
        {"Heli S\xC3\xBC\xC3\x9fwaren GmbH & Co. KG", TextCollation::GeneralLegacy, true,
         "7f 57 51 5e 59 07 6b 6f 6b 6b 73 4a 69 51 62 07 55 60 4c 57 07 12 07 4d 64 1c 07 5c 55 01 02 02 02 02 02 02 13 00"},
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

// A ligature sorts as the letters it stands for and holds their places
// before a later mark: in General legacy the places of the accent section
// and of the unprintable characters' positions, in General 97 the places of
// the vowels and of C N S Y in the accent section (Þ has a code of its own
// there).
TEST(TextKey, LigatureHoldsThePlacesOfItsLetters)
{
    struct Case {
        const char* ligature;
        const char* legacy;     // key of "a", the ligature, "-é"
        const char* general97;  // the same text
    };
    const Case cases[] = {
        {"\xC3\x86", "7f 4a 4a 51 51 01 02 02 02 0e 01 01 01 80 13 06 82 00", "7f 60 60 66 1e 66 02 22 40"},  // Æ
        {"\xC3\xA6", "7f 4a 4a 51 51 01 02 02 02 0e 01 01 01 80 13 06 82 00", "7f 60 60 66 1e 66 02 22 40"},  // æ
        {"\xC5\x92", "7f 4a 64 51 51 01 02 02 02 0e 01 01 01 80 13 06 82 00", "7f 60 72 66 1e 66 02 22 40"},  // Œ
        {"\xC5\x93", "7f 4a 64 51 51 01 02 02 02 0e 01 01 01 80 13 06 82 00", "7f 60 72 66 1e 66 02 22 40"},  // œ
        {"\xC3\x9E", "7f 4a 6d 57 51 01 02 02 02 0e 01 01 01 80 13 06 82 00", "7f 60 7f 1e 66 02 40"},        // Þ
        {"\xC3\xBE", "7f 4a 6d 57 51 01 02 02 02 0e 01 01 01 80 13 06 82 00", "7f 60 7f 1e 66 02 40"},        // þ
        {"\xC3\x9F", "7f 4a 6b 6b 51 01 02 02 02 0e 01 01 01 80 13 06 82 00", "7f 60 76 76 1e 66 02 22 40"},  // ß
    };
    for (const Case& c : cases) {
        const std::string text = std::string("a") + c.ligature + "-\xC3\xA9";
        EXPECT_EQ(key(ColumnType::Text, Value::text(text)), c.legacy) << text;
        EXPECT_EQ(key(ColumnType::Text, Value::text(text), true, TextCollation::General97), c.general97) << text;
    }
}

std::string latin1ToUtf8(char32_t first, char32_t last)
{
    std::string s;
    for (char32_t c = first; c <= last; ++c) {
        if (c < 0x80) {
            s += char(c);
        } else {
            s += char(0xC0 | (c >> 6));
            s += char(0x80 | (c & 0x3F));
        }
    }
    return s;
}

// In General legacy a ligature holds two places only while the text, the
// ligatures spelled out, is at most 255 characters; in a longer text every
// character holds one. Access's key of the 255 characters U+0001..U+00FF
// (unprintable characters, Æ Þ ß æ þ followed by accented letters) shows
// the second; "ßß", a run of letters and "é" shows where one turns into the
// other.
TEST(TextKey, LigatureHoldsOnePlaceInATextTooLongSpelledOut)
{
    const char* accessKey =
        "0803080408050806080707090a0c0e10121416182c1a1c1e36383a3c3e404244464820222e303224264a4c4d4f515355"
        "57595b5c5e6062646668696b6d6f717375767827292a2b022b032b074a4c4d4f51535557595b5c5e6062646668696b6d"
        "6f71737576782b092b0b2b0d2b0f08022b1034a634a734a834a92b1134aa2b1234ab4a330534ac34ad2b1334ae33043a"
        "3c2b1434af34b034b12b153864330737123716371a2b164a4a4a4a4a4a4a514d51515151595959594f62646464646433"
        "09646f6f6f6f766d576b6b4a4a4a4a4a4a4a514d51515151595959594f626464646464330a646f6f6f6f766d57760102"
        "020202020202020202020202020202020202020202020202020202020202020202020202020202020202020202020202"
        "020202020202020202020202020202020202020202020202020202020202020202020202020202020202020202020202"
        "02020202020202020202020302020202020202020202020202020302020202020f0e1219131a021c0f0e12130f0e1213"
        "68190f0e12191302210f0e12130e02020f0e1219131a021c0f0e12130f0e121368190f0e12191302210f0e12130e0213"
        "010101800706038007060480070605800706068007060780070608800706098007060a801b060b801b060c801b060d80"
        "1b060e801b060f801b0610801b0611801b0612801b0613801b0614801b0615801b0616801b0617801b0618801b061980"
        "1b061a801b061b801b061c80370680804b0682818f061d818f061e818f061f818f0620818f0621818f0622818f062381"
        "8f0624818f0625818f0626818f0627818f0628818f0629818f062a818f062b818f062c818f062d818f062e818f062f81"
        "8f0630818f0631818f0632818f0633818f0634818f0635818f0636818f0637818f0638818f0639818f063a818f063b81"
        "8f063c818f063d81c3068300";
    const auto compact = [](const std::string& text) {
        std::vector<uint8_t> out;
        jet::appendTextKey(text, TextCollation::GeneralLegacy, true, out);
        std::string h = hex(out, " ");
        std::erase(h, ' ');
        return h;
    };
    const std::string every = latin1ToUtf8(0x01, 0xFF);
    EXPECT_EQ(compact(every), accessKey);
    // Descending: every byte of the ascending key inverted, then 0x00.
    std::vector<uint8_t> asc;
    std::vector<uint8_t> desc;
    jet::appendTextKey(every, TextCollation::GeneralLegacy, true, asc);
    jet::appendTextKey(every, TextCollation::GeneralLegacy, false, desc);
    for (uint8_t& b : asc)
        b = uint8_t(~b);
    asc.push_back(0x00);
    EXPECT_EQ(desc, asc);

    struct Case {
        size_t letters;  // "a" between "ßß" and "é"
        size_t places;   // places before "é"
    };
    for (const Case c : {Case{250, 254}, Case{251, 253}}) {
        const std::string text = "\xC3\x9F\xC3\x9F" + std::string(c.letters, 'a') + "\xC3\xA9";
        std::string expected = "6b6b6b6b";
        for (size_t i = 0; i < c.letters; ++i)
            expected += "4a";
        expected += "5101";
        for (size_t i = 0; i < c.places; ++i)
            expected += "02";
        expected += "0e00";
        EXPECT_EQ(compact(text), expected) << c.letters << " letters";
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
    EXPECT_EQ(hex(k("O'Donnell  "), " "), "64 4f 64 62 62 51 5e 5e 01 01 01 01 80 0b 06 80 00");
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
