// Row decoding on hand-built rows: the parts of the layout the real test
// files do not reach (Jet 3 jump tables) and the distinctions a reader most
// easily blurs (NULL against the empty text, columns missing from old rows).
#include <gtest/gtest.h>

#include "jet/format/bytes.h"
#include "jet/storage/page_file.h"
#include "jet/table/row_codec.h"
#include "tests/support/testdata.h"

namespace {

jet::ColumnDef column(const char* name, jet::ColumnType type, uint16_t number, uint16_t varIndex,
                      uint16_t fixedOffset, bool fixed)
{
    jet::ColumnDef c;
    c.name = name;
    c.type = type;
    c.number = number;
    c.varIndex = varIndex;
    c.fixedOffset = fixedOffset;
    c.flags = fixed ? jet::kColumnFixed : jet::kColumnNullable;
    c.position = number;
    return c;
}

// A table of one fixed Long (column 0), two variable Texts (1, 2) and a Boolean (3).
jet::TableDef sampleTable()
{
    jet::TableDef def;
    def.name = "Sample";
    def.varColumnCount = 2;
    def.columns = {column("Id", jet::ColumnType::Long, 0, 0, 0, true),
                   column("A", jet::ColumnType::Text, 1, 0, 0, false),
                   column("B", jet::ColumnType::Text, 2, 1, 0, false),
                   column("Flag", jet::ColumnType::Boolean, 3, 0, 0, true)};
    return def;
}

std::vector<jet::Value> decode(const jet::Format& format, const std::vector<uint8_t>& row,
                               const jet::TableDef& def = sampleTable())
{
    testsupport::TempDir dir;
    auto file = jet::PageFile::create(dir.path() / "empty.mdb", format);
    jet::LongValueReader longValues(*file);
    jet::RowCodec codec(format, def, jet::TextCodec(format, 1252), "sample.mdb");
    std::vector<jet::Value> values;
    codec.decode(row, jet::RowId{5, 0}, longValues, values);
    return values;
}

// Jet 3 row: [count][Long][A bytes][B bytes][offsets B-end, B, A reversed][jumps][var count][mask]
std::vector<uint8_t> jet3Row(const std::string& a, const std::string& b, uint8_t mask, bool withJump)
{
    std::vector<uint8_t> row = {4, 7, 0, 0, 0};
    const uint32_t aStart = static_cast<uint32_t>(row.size());
    row.insert(row.end(), a.begin(), a.end());
    const uint32_t bStart = static_cast<uint32_t>(row.size());
    row.insert(row.end(), b.begin(), b.end());
    const uint32_t end = static_cast<uint32_t>(row.size());
    const uint32_t tail = 3 + 1 + 1 + 1;  // 3 offsets, var count, mask (+ jump bytes below)
    const uint32_t jumps = withJump ? (end + tail) / 256 : 0;
    row.push_back(static_cast<uint8_t>(end));  // end of data, furthest out
    row.push_back(static_cast<uint8_t>(bStart));
    row.push_back(static_cast<uint8_t>(aStart));
    // Jump j = first variable column (end of data counts as index 2) at or past 256 * (j + 1).
    for (uint32_t j = jumps; j-- > 0;) {
        const uint32_t limit = 256 * (j + 1);
        uint8_t first = aStart >= limit ? 0 : bStart >= limit ? 1 : end >= limit ? 2 : 0xFF;
        row.push_back(first);
    }
    row.push_back(2);
    row.push_back(mask);
    EXPECT_EQ((row.size() - 1) / 256, jumps) << "fixture row size";
    return row;
}

TEST(JetRowCodec, Jet3JumpTableMovesOffsetsPastByte255)
{
    const std::string a(300, 'a');  // A runs from 5 to 305, so B starts past 255
    const std::string b = "tail";
    const auto values = decode(jet::kJet3Format, jet3Row(a, b, 0x0F, true));
    EXPECT_EQ(values[0].asInt(), 7);
    EXPECT_EQ(values[1].asText(), a);
    EXPECT_EQ(values[2].asText(), b);
    EXPECT_TRUE(values[3].asBool());
}

TEST(JetRowCodec, NullIsNotTheEmptyTextAndBooleanLivesInTheMask)
{
    // Mask 0b0101: Id and B present, A NULL, Flag false; B present but empty.
    const auto values = decode(jet::kJet3Format, jet3Row("", "", 0x05, false));
    EXPECT_TRUE(values[1].isNull());
    ASSERT_FALSE(values[2].isNull());
    EXPECT_EQ(values[2].asText(), "");
    EXPECT_FALSE(values[3].isNull());
    EXPECT_FALSE(values[3].asBool());
}

TEST(JetRowCodec, ColumnsAddedAfterARowWasWrittenReadAsNull)
{
    // Jet 4 row written when the table had only Id: count 1, no variable columns.
    std::vector<uint8_t> row = {1, 0, 9, 0, 0, 0};
    row.insert(row.end(), {0, 0});  // end of variable data (offset 6) -- var count 0 follows
    row[6] = 6;
    row.insert(row.end(), {0, 0, 0x01});  // var count 0, mask: Id present
    const auto values = decode(jet::kJet4Format, row);
    EXPECT_EQ(values[0].asInt(), 9);
    EXPECT_TRUE(values[1].isNull());
    EXPECT_TRUE(values[2].isNull());
}

TEST(JetRowCodec, OffsetsOutsideTheRowAreCorruptErrors)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> row;
    };
    std::vector<uint8_t> badOffset = jet3Row("xy", "z", 0x0F, false);
    badOffset[badOffset.size() - 5] = 200;  // A starts past the end of the data
    const Case cases[] = {
        {"empty row", {}},
        {"mask longer than the row", {200}},
        {"variable count larger than the row", {4, 7, 0, 0, 0, 90, 0x0F}},
        {"offset past the data", badOffset},
        {"fixed column past the row", {4, 7, 2, 0x0F}},
    };
    for (const Case& c : cases) {
        try {
            decode(jet::kJet3Format, c.row);
            ADD_FAILURE() << c.what << ": no error";
        } catch (const jet::CorruptError& e) {
            EXPECT_EQ(e.file(), "sample.mdb") << c.what;
            EXPECT_EQ(e.page(), 5u) << c.what;
            EXPECT_EQ(e.table(), "Sample") << c.what;
        }
    }
}

}  // namespace
