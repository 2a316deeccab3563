/*
 * Checks that Jet date numbers turn into civil date-time text and back across the 1899-12-30
 * epoch, that impossible calendar days are rejected, and that a Value's text form keeps null apart
 * from empty text and prints numbers exactly. Each date case is formatted directly and again after
 * a round trip through fromJetDate and toJetDate.
 */
#include <gtest/gtest.h>

#include "jet/format/datetime.h"
#include "jet/format/value.h"

namespace {

struct DateCase {
    double jet;
    const char* text;
};

// Dates before 1899-12-30 keep a positive time of day; a time that rounds to
// 24:00 belongs to the next calendar day.
TEST(JetDate, DecodesAndEncodesAcrossTheEpoch)
{
    const DateCase cases[] = {
        {0.0, "1899-12-30 00:00:00"},
        {1.0, "1899-12-31 00:00:00"},
        {-1.25, "1899-12-29 06:00:00"},
        {-728.0, "1898-01-01 00:00:00"},
        {2958101.0, "9999-01-01 00:00:00"},
        {36526.5, "2000-01-01 12:00:00"},
        {36526.0 + 86399.9999 / 86400.0, "2000-01-02 00:00:00"},
        {-0.9999999999, "1899-12-31 00:00:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(jet::formatJetDate(c.jet), c.text) << c.jet;
        const jet::CivilDateTime civil = jet::fromJetDate(c.jet);
        EXPECT_EQ(jet::formatJetDate(jet::toJetDate(civil)), c.text) << c.jet;
    }
    EXPECT_DOUBLE_EQ(jet::toJetDate({1899, 12, 29, 6, 0, 0}), -1.25);
}

TEST(JetDate, RejectsImpossibleDays)
{
    EXPECT_TRUE(jet::isValidDate(2000, 2, 29));
    EXPECT_FALSE(jet::isValidDate(1900, 2, 29));
    EXPECT_FALSE(jet::isValidDate(2023, 4, 31));
    EXPECT_FALSE(jet::isValidDate(2023, 13, 1));
    EXPECT_FALSE(jet::isValidDate(0, 1, 1));
}

TEST(JetValue, TextFormKeepsNullApartAndNumbersExact)
{
    EXPECT_TRUE(jet::Value::null(jet::ColumnType::Text).isNull());
    EXPECT_FALSE(jet::Value::text("").isNull());
    // Currency counts ten-thousandths: 180000 prints as 18 and -12345 as -1.2345.
    EXPECT_EQ(jet::Value::currency(180000).toString(), "18");
    EXPECT_EQ(jet::Value::currency(-12345).toString(), "-1.2345");
    EXPECT_EQ(jet::Value::dbl(0.1).toString(), "0.1");
    EXPECT_EQ(jet::Value::single(0.1f).toString(), "0.1");
    EXPECT_EQ(jet::Value::binary({0x00, 0xAB}).toString(), "00ab");
    jet::Decimal d;
    d.negative = true;
    d.scale = 2;
    // With scale 2, a last word of 12345 reads as 123.45.
    d.words = {0, 0, 0, 12345};
    EXPECT_EQ(jet::Value::decimal(d).toString(), "-123.45");
    // A value of 5 at scale 2 gains a leading zero: 0.05.
    d.words = {0, 0, 0, 5};
    EXPECT_EQ(jet::Value::decimal(d).toString(), "-0.05");
}

}  // namespace
