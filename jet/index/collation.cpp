#include "jet/index/collation.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "jet/format/error.h"
#include "jet/format/utf8.h"

// The sort codes below were learned from the keys Access stored in real
// files (testIndexCodes, Northwind) and checked against the public Jackcess
// code tables; they are written here in our own shape: letters once with
// their codes in both orders, accented letters as base letter + accent, then
// digits, punctuation, symbols and control characters.

namespace jet {

namespace {

// What one character adds to a key under one collation.
enum class Kind : uint8_t {
    Unknown,      // not in the table: the key cannot be computed
    Ignored,      // adds nothing
    Plain,        // an inline code only
    Accented,     // an inline code and an accent code in the trailing section
    Unprintable,  // General legacy: no inline code; recorded with its position at the end
};

struct Rule {
    Kind kind = Kind::Unknown;
    uint16_t code = 0;   // inline code; two bytes when above 0xFF (Unprintable: the recorded code)
    uint8_t extra = 0;   // Accented: the accent code
    uint8_t places = 0;  // General 97, Plain: places held in the accent section (see below)
    uint8_t units = 1;   // General legacy, Plain: letters it sorts as (a ligature: two)
};

constexpr Rule plain(uint16_t code, uint8_t places = 0) { return {Kind::Plain, code, 0, places, 1}; }
constexpr Rule accented(uint16_t code, uint8_t accent) { return {Kind::Accented, code, accent, 0, 1}; }
constexpr Rule unprintable(uint8_t code) { return {Kind::Unprintable, code, 0, 0, 1}; }
constexpr Rule ignored() { return {Kind::Ignored, 0, 0, 0, 1}; }
// General legacy: a ligature whose inline code is the codes of the two
// letters it sorts as.
constexpr Rule ligature(uint16_t code) { return {Kind::Plain, code, 0, 0, 2}; }

// ---------------------------------------------------------------------------
// Letters. General 97 gives vowels and the letters that carry accents in
// Latin-1 (C N S Y) a place in its accent section; a ligature holds one place
// per such letter it stands for (ß = "ss": two, as Northwind's
// "Lebensmittelgroßmärkte" shows).

struct Letter {
    char upper;
    uint8_t legacy;     // General legacy inline code
    uint8_t general97;  // General 97 inline code
    bool significant97;
};

constexpr Letter kLetters[] = {
    {'A', 0x4A, 0x60, true},  {'B', 0x4C, 0x61, false}, {'C', 0x4D, 0x62, true},  {'D', 0x4F, 0x64, false},
    {'E', 0x51, 0x66, true},  {'F', 0x53, 0x67, false}, {'G', 0x55, 0x68, false}, {'H', 0x57, 0x69, false},
    {'I', 0x59, 0x6A, true},  {'J', 0x5B, 0x6B, false}, {'K', 0x5C, 0x6C, false}, {'L', 0x5E, 0x6D, false},
    {'M', 0x60, 0x6F, false}, {'N', 0x62, 0x70, true},  {'O', 0x64, 0x72, true},  {'P', 0x66, 0x73, false},
    {'Q', 0x68, 0x74, false}, {'R', 0x69, 0x75, false}, {'S', 0x6B, 0x76, true},  {'T', 0x6D, 0x77, false},
    {'U', 0x6F, 0x78, true},  {'V', 0x71, 0x7A, false}, {'W', 0x73, 0x7B, false}, {'X', 0x75, 0x7C, false},
    {'Y', 0x76, 0x7D, true},  {'Z', 0x78, 0x7E, false},
};

const Letter& letter(char upper) { return kLetters[upper - 'A']; }

// Accent codes in the trailing section of each order.
struct Accent {
    uint8_t legacy;
    uint8_t general97;
};

constexpr Accent kGrave{0x0F, 0x03};
constexpr Accent kAcute{0x0E, 0x04};
constexpr Accent kCircumflex{0x12, 0x05};
constexpr Accent kDiaeresis{0x13, 0x06};
constexpr Accent kTilde{0x19, 0x07};
constexpr Accent kRing{0x1A, 0x08};
constexpr Accent kCedilla{0x1C, 0x09};
constexpr Accent kCaron{0x14, 0x0A};

struct AccentedLetter {
    char32_t upper;  // 0 when the letter has no capital in the table
    char32_t lower;
    char base;
    Accent accent;
};

constexpr AccentedLetter kAccentedLetters[] = {
    {0xC0, 0xE0, 'A', kGrave},   {0xC1, 0xE1, 'A', kAcute},     {0xC2, 0xE2, 'A', kCircumflex},
    {0xC3, 0xE3, 'A', kTilde},   {0xC4, 0xE4, 'A', kDiaeresis}, {0xC5, 0xE5, 'A', kRing},
    {0xC7, 0xE7, 'C', kCedilla}, {0xC8, 0xE8, 'E', kGrave},     {0xC9, 0xE9, 'E', kAcute},
    {0xCA, 0xEA, 'E', kCircumflex}, {0xCB, 0xEB, 'E', kDiaeresis}, {0xCC, 0xEC, 'I', kGrave},
    {0xCD, 0xED, 'I', kAcute},   {0xCE, 0xEE, 'I', kCircumflex}, {0xCF, 0xEF, 'I', kDiaeresis},
    {0xD1, 0xF1, 'N', kTilde},   {0xD2, 0xF2, 'O', kGrave},     {0xD3, 0xF3, 'O', kAcute},
    {0xD4, 0xF4, 'O', kCircumflex}, {0xD5, 0xF5, 'O', kTilde},  {0xD6, 0xF6, 'O', kDiaeresis},
    {0xD9, 0xF9, 'U', kGrave},   {0xDA, 0xFA, 'U', kAcute},     {0xDB, 0xFB, 'U', kCircumflex},
    {0xDC, 0xFC, 'U', kDiaeresis}, {0xDD, 0xFD, 'Y', kAcute},   {0x178, 0xFF, 'Y', kDiaeresis},
    {0x160, 0x161, 'S', kCaron},
};

// Everything else, character by character: {character, legacy, general 97}.
struct Symbol {
    char32_t ch;
    Rule legacy;
    Rule general97;
};

constexpr Symbol kSymbols[] = {
    // Letters that are not a base letter plus an accent. A General legacy
    // ligature sorts as the two letters its inline code spells; other
    // two-byte codes (fractions, symbols) are one sort code each.
    {0xC6, ligature(0x4A51), plain(0x6066, 2)},    // Æ
    {0xE6, ligature(0x4A51), plain(0x6066, 2)},    // æ
    {0xD0, accented(0x4F, 0x68), plain(0x65)},     // Ð
    {0xF0, accented(0x4F, 0x68), plain(0x65)},     // ð
    {0xD8, accented(0x64, 0x21), plain(0x81)},     // Ø
    {0xF8, accented(0x64, 0x21), plain(0x81)},     // ø
    {0xDE, ligature(0x6D57), plain(0x7F)},         // Þ
    {0xFE, ligature(0x6D57), plain(0x7F)},         // þ
    {0xDF, ligature(0x6B6B), plain(0x7676, 2)},    // ß
    {0x152, ligature(0x6451), plain(0x7266, 2)},   // Œ
    {0x153, ligature(0x6451), plain(0x7266, 2)},   // œ
    {0x17D, accented(0x78, 0x14), plain(0x10)},    // Ž (General 97 predates it)
    {0x17E, accented(0x78, 0x14), plain(0x10)},    // ž
    {0x192, accented(0x53, 0x7B), plain(0x32)},    // ƒ
    {0xAA, accented(0x4A, 0x03), plain(0x44)},     // ª
    {0xBA, accented(0x64, 0x03), plain(0x4F)},     // º

    // Superscript digits and fractions.
    {0xB9, plain(0x38), plain(0x57)},  // ¹
    {0xB2, plain(0x3A), plain(0x58)},  // ²
    {0xB3, plain(0x3C), plain(0x59)},  // ³
    {0xBC, plain(0x3712), plain(0x50)},  // ¼
    {0xBD, plain(0x3716), plain(0x51)},  // ½
    {0xBE, plain(0x371A), plain(0x52)},  // ¾

    // ASCII punctuation and symbols.
    {' ', plain(0x07), plain(0x11)},
    {'!', plain(0x09), plain(0x12)},
    {'"', plain(0x0A), plain(0x13)},
    {'#', plain(0x0C), plain(0x14)},
    {'$', plain(0x0E), plain(0x15)},
    {'%', plain(0x10), plain(0x16)},
    {'&', plain(0x12), plain(0x17)},
    {'\'', unprintable(0x80), plain(0x18)},
    {'(', plain(0x14), plain(0x19)},
    {')', plain(0x16), plain(0x1A)},
    {'*', plain(0x18), plain(0x1B)},
    {'+', plain(0x2C), plain(0x1C)},
    {',', plain(0x1A), plain(0x1D)},
    {'-', unprintable(0x82), plain(0x1E)},
    {'.', plain(0x1C), plain(0x1F)},
    {'/', plain(0x1E), plain(0x20)},
    {':', plain(0x20), plain(0x21)},
    {';', plain(0x22), plain(0x22)},
    {'<', plain(0x2E), plain(0x23)},
    {'=', plain(0x30), plain(0x24)},
    {'>', plain(0x32), plain(0x25)},
    {'?', plain(0x24), plain(0x26)},
    {'@', plain(0x26), plain(0x27)},
    {'[', plain(0x27), plain(0x28)},
    {'\\', plain(0x29), plain(0x29)},
    {']', plain(0x2A), plain(0x2A)},
    {'^', plain(0x2B02), plain(0x2B)},
    {'_', plain(0x2B03), plain(0x2C)},
    {'`', plain(0x2B07), plain(0x2D)},
    {'{', plain(0x2B09), plain(0x2E)},
    {'|', plain(0x2B0B), plain(0x2F)},
    {'}', plain(0x2B0D), plain(0x30)},
    {'~', plain(0x2B0F), plain(0x31)},

    // Latin-1 symbols.
    {0xA0, plain(0x0802), plain(0x11)},  // no-break space
    {0xA1, plain(0x2B10), plain(0x3B)},  // ¡
    {0xA2, plain(0x34A6), plain(0x3C)},  // ¢
    {0xA3, plain(0x34A7), plain(0x3D)},  // £
    {0xA4, plain(0x34A8), plain(0x3E)},  // ¤
    {0xA5, plain(0x34A9), plain(0x3F)},  // ¥
    {0xA6, plain(0x2B11), plain(0x40)},  // ¦
    {0xA7, plain(0x34AA), plain(0x41)},  // §
    {0xA8, plain(0x2B12), plain(0x42)},  // ¨
    {0xA9, plain(0x34AB), plain(0x43)},  // ©
    {0xAB, plain(0x3305), plain(0x13)},  // «
    {0xAC, plain(0x34AC), plain(0x45)},  // ¬
    {0xAD, unprintable(0x83), plain(0x1E)},  // soft hyphen
    {0xAE, plain(0x34AD), plain(0x46)},  // ®
    {0xAF, plain(0x2B13), plain(0x47)},  // ¯
    {0xB0, plain(0x34AE), plain(0x48)},  // °
    {0xB1, plain(0x3304), plain(0x49)},  // ±
    {0xB4, plain(0x2B14), plain(0x4A)},  // ´
    {0xB5, plain(0x34AF), plain(0x4B)},  // µ
    {0xB6, plain(0x34B0), plain(0x4C)},  // ¶
    {0xB7, plain(0x34B1), plain(0x4D)},  // ·
    {0xB8, plain(0x2B15), plain(0x4E)},  // ¸
    {0xBB, plain(0x3307), plain(0x13)},  // »
    {0xBF, plain(0x2B16), plain(0x53)},  // ¿
    {0xD7, plain(0x3309), plain(0x54)},  // ×
    {0xF7, plain(0x330A), plain(0x55)},  // ÷

    // Code page 1252 characters beyond Latin-1.
    {0x20AC, plain(0x35A1), plain(0x10)},    // €
    {0x201A, plain(0x2B39), plain(0x18)},    // ‚
    {0x201E, plain(0x2B3D), plain(0x13)},    // „
    {0x2026, plain(0x34B9), plain(0x33)},    // …
    {0x2020, plain(0x34B3), plain(0x34)},    // †
    {0x2021, plain(0x34B4), plain(0x35)},    // ‡
    {0x02C6, accented(0x2B02, 0x03), plain(0x36)},  // ˆ
    {0x2030, plain(0x34BA), plain(0x37)},    // ‰
    {0x2039, plain(0x2B46), plain(0x18)},    // ‹
    {0x2018, plain(0x2B37), plain(0x18)},    // ‘
    {0x2019, plain(0x2B38), plain(0x18)},    // ’
    {0x201C, plain(0x2B3B), plain(0x13)},    // “
    {0x201D, plain(0x2B3C), plain(0x13)},    // ”
    {0x2022, plain(0x34B5), plain(0x38)},    // •
    {0x2013, unprintable(0x89), plain(0x1E)},  // –
    {0x2014, unprintable(0x8B), plain(0x1E)},  // —
    {0x02DC, plain(0x2B1C), plain(0x39)},    // ˜
    {0x2122, plain(0x6E04), plain(0x3A)},    // ™
    {0x203A, plain(0x2B47), plain(0x18)},    // ›

    // The bytes code page 1252 leaves undefined (81 8D 8F 90 9D) all sort as
    // 0x10 in General 97; a Jet 3 text decodes them as U+FFFD.
    {0xFFFD, Rule{}, plain(0x10)},
};

// Control characters. General legacy records most of them as unprintable
// characters and gives tab, line feed, vertical tab, form feed and carriage
// return inline codes; General 97 sorts them all together, tab with space.
Rule legacyControl(char32_t c)
{
    if (c == 0)
        return ignored();
    if (c >= 0x01 && c <= 0x08)
        return unprintable(uint8_t(c + 0x02));
    if (c >= 0x09 && c <= 0x0D)
        return plain(uint16_t(0x0803 + (c - 0x09)));
    if (c >= 0x0E && c <= 0x1F)
        return unprintable(uint8_t(c - 0x03));
    if (c == 0x7F)
        return unprintable(0x1D);
    return unprintable(uint8_t(c - 0x80 + 0x1E));  // U+0080..U+009F
}

Rule general97Control(char32_t c)
{
    if (c == 0)
        return ignored();
    if (c == 0x09)
        return plain(0x11);
    return plain(0x10);
}

struct Table {
    std::array<Rule, 0x100> latin1{};
    std::vector<std::pair<char32_t, Rule>> beyond;  // sorted by character

    void set(char32_t c, Rule r)
    {
        if (c < 0x100) {
            latin1[c] = r;
            return;
        }
        beyond.emplace_back(c, r);
    }

    Rule find(char32_t c) const
    {
        if (c < 0x100)
            return latin1[c];
        const auto it = std::lower_bound(beyond.begin(), beyond.end(), c,
                                         [](const auto& e, char32_t v) { return e.first < v; });
        if (it != beyond.end() && it->first == c)
            return it->second;
        return {};
    }
};

Table buildTable(TextCollation collation)
{
    const bool legacy = collation == TextCollation::GeneralLegacy;
    Table t;
    for (char32_t c = 0; c < 0x20; ++c)
        t.set(c, legacy ? legacyControl(c) : general97Control(c));
    for (char32_t c = 0x7F; c < 0xA0; ++c)
        t.set(c, legacy ? legacyControl(c) : general97Control(c));
    for (int d = 0; d < 10; ++d)
        t.set(U'0' + d, plain(uint16_t(legacy ? 0x36 + 2 * d : 0x56 + d)));
    for (const Letter& l : kLetters) {
        const Rule r = legacy ? plain(l.legacy) : plain(l.general97, l.significant97 ? 1 : 0);
        t.set(char32_t(l.upper), r);
        t.set(char32_t(l.upper - 'A' + 'a'), r);
    }
    for (const AccentedLetter& a : kAccentedLetters) {
        const Letter& base = letter(a.base);
        const Rule r = legacy ? accented(base.legacy, a.accent.legacy) : accented(base.general97, a.accent.general97);
        if (a.upper)
            t.set(a.upper, r);
        t.set(a.lower, r);
    }
    for (const Symbol& s : kSymbols)
        t.set(s.ch, legacy ? s.legacy : s.general97);
    std::sort(t.beyond.begin(), t.beyond.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return t;
}

const Table& table(TextCollation collation)
{
    static const Table legacy = buildTable(TextCollation::GeneralLegacy);
    static const Table general97 = buildTable(TextCollation::General97);
    return collation == TextCollation::GeneralLegacy ? legacy : general97;
}

// Decodes the UTF-8 sequence at `i` and moves past it; throws
// UnsupportedError on a malformed or truncated one.
char32_t decodeNext(std::string_view s, size_t& i)
{
    if (std::optional<uint32_t> c = decodeUtf8At(s, i))
        return *c;
    throw UnsupportedError("text key: malformed UTF-8");
}

std::u32string decodeUtf8(std::string_view s)
{
    std::u32string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();)
        out.push_back(decodeNext(s, i));
    return out;
}

// Only the first 255 characters take part in a key, and trailing spaces none.
std::u32string keyCharacters(std::string_view utf8)
{
    std::u32string chars = decodeUtf8(utf8);
    if (chars.size() > 255)
        chars.resize(255);
    while (!chars.empty() && chars.back() == U' ')
        chars.pop_back();
    return chars;
}

void appendCode(uint16_t code, std::vector<uint8_t>& out)
{
    if (code > 0xFF)
        out.push_back(uint8_t(code >> 8));
    out.push_back(uint8_t(code));
}

std::string describe(char32_t c)
{
    static const char* hex = "0123456789ABCDEF";
    std::string s = "U+";
    for (int shift = c > 0xFFFF ? 20 : 12; shift >= 0; shift -= 4)
        s += hex[(c >> shift) & 0xF];
    return s;
}

Rule ruleFor(const Table& t, char32_t c)
{
    const Rule r = t.find(c);
    if (r.kind == Kind::Unknown)
        throw UnsupportedError("text key: no sort code for character " + describe(c));
    return r;
}

// General legacy: inline codes, 0x01, the accent section (one byte per
// place up to the last accented character, 0x02 for "no accent"), then,
// when there are unprintable characters, 0x01 0x01 0x01 and for each one its
// position (0x8000 | 7 + 4 * places before it, big-endian), 0x06 and its
// code. A descending key gets 0x00 appended, everything inverted, then 0x00.
//
// A place is one sort code of the inline section, so a ligature holds two
// ("ß" sorts as "ss"), as the keys Access wrote for Northwind's
// "NuNuCa Nuß-Nougat-Creme" and "Plutzer Lebensmittelgroßmärkte AG" show.
// Access counts so only while the text, ligatures spelled out, is at most
// 255 characters (every character counted, unprintable ones too); in a
// longer text each character holds one place: its key of the 255 characters
// U+0001..U+00FF, which hold Æ Þ ß æ þ, numbers the accents that way.
//
// The text is read straight from its UTF-8 and the sections are kept in
// fixed buffers (at most 255 places), so that a key costs no allocation;
// spaces are held back until a later character shows they are not trailing.
// With `spelledOut`, a text that turns out too long when spelled out leaves
// `out` as it was and gives false, to be encoded again without it.
bool appendLegacy(std::string_view utf8, bool ascending, bool spelledOut, std::vector<uint8_t>& out)
{
    constexpr size_t kMaxKeyCharacters = 255;
    const Table& t = table(TextCollation::GeneralLegacy);
    const Rule space = t.find(U' ');
    const size_t start = out.size();
    uint8_t accents[kMaxKeyCharacters];
    size_t accentCount = 0;  // accents[0, accentCount) written, 0x02 where no accent
    uint8_t unprintables[4 * kMaxKeyCharacters];
    size_t unprintableBytes = 0;
    size_t position = 0;  // places taken so far
    size_t spelled = 0;   // characters applied so far, ligatures spelled out
    size_t pendingSpaces = 0;
    auto apply = [&](const Rule& r) {
        switch (r.kind) {
        case Kind::Ignored:
        case Kind::Unknown:
            break;
        case Kind::Plain:
            appendCode(r.code, out);
            position += spelledOut ? r.units : 1;
            break;
        case Kind::Accented:
            appendCode(r.code, out);
            std::fill(accents + accentCount, accents + position, uint8_t(0x02));
            accents[position] = r.extra;
            accentCount = position + 1;
            ++position;
            break;
        case Kind::Unprintable: {
            const uint16_t at = uint16_t(0x8000 | (7 + 4 * position));
            unprintables[unprintableBytes++] = uint8_t(at >> 8);
            unprintables[unprintableBytes++] = uint8_t(at);
            unprintables[unprintableBytes++] = 0x06;
            unprintables[unprintableBytes++] = uint8_t(r.code);
            break;
        }
        }
    };
    out.reserve(out.size() + 2 * std::min(utf8.size(), kMaxKeyCharacters) + 3);
    size_t characters = 0;
    for (size_t i = 0; i < utf8.size();) {
        const char32_t c = uint8_t(utf8[i]) < 0x80 ? char32_t(utf8[i++]) : decodeNext(utf8, i);
        if (characters++ >= kMaxKeyCharacters)
            continue;  // past the characters that count; still checked as UTF-8
        if (c == U' ') {
            ++pendingSpaces;
            continue;
        }
        const Rule r = c < 0x100 && t.latin1[c].kind != Kind::Unknown ? t.latin1[c] : ruleFor(t, c);
        // Every character counts here, unprintable and ignored ones too, so
        // `position` stays below `spelled` and within the buffers.
        spelled += pendingSpaces + (spelledOut ? r.units : 1);
        if (spelled > kMaxKeyCharacters) {
            out.resize(start);
            return false;
        }
        for (; pendingSpaces > 0; --pendingSpaces)
            apply(space);
        apply(r);
    }
    out.push_back(0x01);
    while (accentCount > 0 && accents[accentCount - 1] <= 0x02)
        --accentCount;
    out.insert(out.end(), accents, accents + accentCount);
    if (unprintableBytes > 0) {
        out.insert(out.end(), {0x01, 0x01, 0x01});
        out.insert(out.end(), unprintables, unprintables + unprintableBytes);
    }
    if (!ascending) {
        out.push_back(0x00);
        for (size_t i = start; i < out.size(); ++i)
            out[i] = uint8_t(~out[i]);
    }
    out.push_back(0x00);
    return true;
}

// General 97: inline codes, then either 0x00 alone or the accent section as
// nibbles: 0, for each accented character the nibble 2 once per place held
// since the previous accented one followed by its accent nibble, then
// 0 (padded to whole bytes with 0). A descending key is inverted whole.
void appendGeneral97(const std::u32string& chars, bool ascending, std::vector<uint8_t>& out)
{
    const Table& t = table(TextCollation::General97);
    const size_t start = out.size();
    std::vector<uint8_t> nibbles;
    size_t significantSinceAccent = 0;
    for (char32_t c : chars) {
        const Rule r = ruleFor(t, c);
        switch (r.kind) {
        case Kind::Ignored:
        case Kind::Unknown:
            break;
        case Kind::Unprintable:  // not used by General 97
            break;
        case Kind::Plain:
            appendCode(r.code, out);
            significantSinceAccent += r.places;
            break;
        case Kind::Accented:
            appendCode(r.code, out);
            if (nibbles.empty())
                nibbles.push_back(0x0);
            nibbles.insert(nibbles.end(), significantSinceAccent, 0x2);
            nibbles.push_back(r.extra & 0x0F);
            significantSinceAccent = 0;
            break;
        }
    }
    if (nibbles.empty()) {
        out.push_back(0x00);
    } else {
        nibbles.push_back(0x0);
        for (size_t i = 0; i < nibbles.size(); i += 2)
            out.push_back(uint8_t(nibbles[i] << 4 | (i + 1 < nibbles.size() ? nibbles[i + 1] : 0)));
    }
    if (!ascending) {
        for (size_t i = start; i < out.size(); ++i)
            out[i] = uint8_t(~out[i]);
    }
}

}  // namespace

void appendTextKey(std::string_view utf8, TextCollation collation, bool ascending, std::vector<uint8_t>& out)
{
    if (collation == TextCollation::GeneralLegacy) {
        if (!appendLegacy(utf8, ascending, true, out))
            appendLegacy(utf8, ascending, false, out);
    } else {
        appendGeneral97(keyCharacters(utf8), ascending, out);
    }
}

bool canEncodeText(std::string_view utf8, TextCollation collation)
{
    try {
        const Table& t = table(collation);
        for (char32_t c : keyCharacters(utf8))
            if (t.find(c).kind == Kind::Unknown)
                return false;
        return true;
    } catch (const UnsupportedError&) {
        return false;
    }
}

}  // namespace jet
