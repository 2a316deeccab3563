#include <gtest/gtest.h>

#include "jet/format/error.h"
#include "jet/format/text_codec.h"
#include "jet/format/utf8.h"
#include "jet/index/collation.h"
#include "jet/write/row_encoder.h"

#include <optional>

namespace {

std::vector<uint8_t> bytes(std::initializer_list<int> list)
{
    std::vector<uint8_t> out;
    for (int b : list)
        out.push_back(static_cast<uint8_t>(b));
    return out;
}

TEST(JetTextCodec, DecodesJet4PlainAndCompressedText)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> stored;
        const char* utf8;
    };
    const Case cases[] = {
        {"UCS-2", bytes({'M', 0, 0xE9, 0, 'x', 0}), "M\xC3\xA9x"},
        {"compressed", bytes({0xFF, 0xFE, 'r', 'o', 'w', '3'}), "row3"},
        {"compressed, toggled to UCS-2 and back", bytes({0xFF, 0xFE, 'a', 0, 0xAC, 0x20, 0, 'b'}), "a\xE2\x82\xAC" "b"},
        {"surrogate pair", bytes({0x3D, 0xD8, 0x00, 0xDE}), "\xF0\x9F\x98\x80"},
        {"lone surrogate", bytes({0x3D, 0xD8, 'a', 0}), "\xEF\xBF\xBD" "a"},
        {"odd trailing byte dropped", bytes({'a', 0, 'b'}), "a"},
        {"empty", {}, ""},
    };
    const jet::TextCodec codec(jet::kJet4Format, 1252);
    for (const Case& c : cases)
        EXPECT_EQ(codec.decode(c.stored), c.utf8) << c.what;
}

// What the writer stores reads back as the same text, whatever falls on
// either side of an eight-byte boundary: stored compressed when every
// character fits one byte (and NUL is absent), else as UCS-2.
TEST(JetTextCodec, WrittenTextReadsBack)
{
    const std::string pieces[] = {"\xC3\xB1", std::string(1, '\0'), "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "x"};
    for (const std::string& piece : pieces) {
        for (size_t before = 0; before < 20; ++before) {
            const std::string text = std::string(before, 'a') + piece + std::string(19 - before, 'b');
            for (bool compress : {true, false}) {
                std::vector<uint8_t> stored;
                jet::appendJet4Text(text, compress, stored);
                EXPECT_EQ(jet::decodeJet4Text(stored), text) << before << (compress ? " compressed" : "");
                const bool oneByte = piece == "x" || piece == "\xC3\xB1";
                EXPECT_EQ(stored.size() == 2 + 20 && stored[0] == 0xFF, compress && oneByte) << before;
            }
        }
    }
}

// Compression pays from three characters on and stops past 1024.
TEST(JetTextCodec, WriterCompressesTextsOf3To1024Characters)
{
    for (size_t length : {2, 3, 1024, 1025}) {
        for (const std::string letter : {"k", "\xC3\xB1"}) {  // k, ñ: one character, one or two UTF-8 bytes
            std::string text;
            for (size_t i = 0; i < length; ++i)
                text += letter;
            std::vector<uint8_t> stored;
            jet::appendJet4Text(text, true, stored);
            EXPECT_EQ(jet::decodeJet4Text(stored), text);
            EXPECT_EQ(stored.size(), length >= 3 && length <= 1024 ? 2 + length : 2 * length) << length << letter;
        }
    }
}

TEST(JetTextCodec, DecodesJet3CodePage1252)
{
    const jet::TextCodec codec(jet::kJet3Format, 1252);
    EXPECT_EQ(codec.decode(bytes({'K', 0xF6, 'l', 'n', 0x80, 0x81})), "K\xC3\xB6ln\xE2\x82\xAC\xC2\x81");
}

TEST(JetTextCodec, EncodingReadsBackUnchanged)
{
    const char* texts[] = {"", "plain", "Espa\xC3\xB1" "a \xE2\x82\xAC 100", "\xF0\x9F\x98\x80", "\xC2\x81"};
    const jet::TextCodec jet4(jet::kJet4Format, 1252);
    const jet::TextCodec jet3(jet::kJet3Format, 1252);
    for (const char* t : texts) {
        EXPECT_EQ(jet4.decode(jet4.encode(t, true)), t);
        EXPECT_EQ(jet4.decode(jet4.encode(t, false)), t);
        if (std::string(t) != "\xF0\x9F\x98\x80") {
            EXPECT_EQ(jet3.decode(jet3.encode(t)), t);
        }
    }
}

TEST(JetTextCodec, NamesMatchIgnoringAsciiAndLatin1Case)
{
    EXPECT_TRUE(jet::namesEqual("Ums\xC3\xA4tze", "UMS\xC3\x84TZE"));
    EXPECT_TRUE(jet::namesEqual("order details", "Order Details"));
    EXPECT_FALSE(jet::namesEqual("Orders", "Order"));
    EXPECT_FALSE(jet::namesEqual("\xC3\xB7", "\xC3\x97"));  // division and multiplication signs stay apart
}

}  // namespace

namespace {

// One decoder serves every reader of UTF-8: it moves past a well-formed
// sequence only, and each caller then applies its own rule to the rest.
TEST(JetUtf8, DecodesWellFormedSequencesOnlyAndEachCallerKeepsItsRule)
{
    struct Case {
        const char* what;
        std::string text;
        std::optional<uint32_t> codePoint;  // nothing: not well-formed at 0
        size_t after;
    };
    const Case cases[] = {
        {"ASCII", "a", 'a', 1},
        {"two bytes", "\xC3\xA9z", 0xE9, 2},
        {"three bytes", "\xE2\x82\xAC", 0x20AC, 3},
        {"four bytes", "\xF0\x9F\x98\x80", 0x1F600, 4},
        {"stray continuation byte", "\x80" "a", std::nullopt, 0},
        {"lead byte that leads nothing", "\xFF", std::nullopt, 0},
        {"cut short by the end", "\xE2\x82", std::nullopt, 0},
        {"continuation byte missing", "\xC3(", std::nullopt, 0},
    };
    for (const Case& c : cases) {
        size_t at = 0;
        EXPECT_EQ(jet::decodeUtf8At(c.text, at), c.codePoint) << c.what;
        EXPECT_EQ(at, c.after) << c.what;
        std::string back;
        if (c.codePoint) {
            jet::appendUtf8(back, *c.codePoint);
            EXPECT_EQ(back, c.text.substr(0, c.after)) << c.what;
        }
    }

    // Reading stored text, a byte that is not UTF-8 becomes U+FFFD; in an
    // index key it is an error, never a silently different key.
    EXPECT_EQ(jet::utf8ToCodePoints("a\xC3(b"), (std::vector<uint32_t>{'a', 0xFFFD, '(', 'b'}));
    std::vector<uint8_t> key;
    EXPECT_THROW(jet::appendTextKey("a\xC3(b", jet::TextCollation::GeneralLegacy, true, key), jet::UnsupportedError);
}

}  // namespace
