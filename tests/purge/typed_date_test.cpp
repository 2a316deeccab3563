#include <gtest/gtest.h>

#include "purge/data_sources.h"
#include "purge/purge.h"
#include "tests/support/testdata.h"

#include <fstream>

namespace {

TEST(TypedDate, ReadsDayMonthYearAndRefusesAnythingElse)
{
    struct Case {
        const char* typed;
        std::optional<purge::Date> expected;
    };
    const Case cases[] = {
        {"31-12-2000", purge::Date{2000, 12, 31}},
        {"5-3-2002", purge::Date{2002, 3, 5}},
        {"05/03/2002", purge::Date{2002, 3, 5}},
        {"05.03.2002", purge::Date{2002, 3, 5}},
        {" 29-02-2004 ", purge::Date{2004, 2, 29}},
        {"01-01-1925", purge::Date{1925, 1, 1}},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"29-02-2003", std::nullopt},   // not a leap year
        {"31-04-2003", std::nullopt},   // April has 30 days
        {"12-31-2000", std::nullopt},   // month-day order is not what the label asks
        {"05-03-02", std::nullopt},     // two-digit year: ambiguous century
        {"05-03/2002", std::nullopt},   // mixed separators
        {"05--2002", std::nullopt},
        {"0a-03-2002", std::nullopt},
        {"05-03-2002-", std::nullopt},
        {"005-03-2002", std::nullopt},
        {"00-03-2002", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(purge::parseTypedDate(c.typed), c.expected) << "'" << c.typed << "'";
}

TEST(TypedDate, CutoffLiteralKeepsTheCentury)
{
    EXPECT_EQ(purge::cutoffLiteral({2002, 3, 5}), "03-05-2002");
    EXPECT_EQ(purge::cutoffLiteral({1925, 12, 31}), "12-31-1925");
}

TEST(DatabaseFile, FoundIgnoringLetterCaseExactNameFirst)
{
    testsupport::TempDir dir;
    std::ofstream(dir.path() / "clientes.mdb") << "x";
    std::ofstream(dir.path() / "Notas.Mdb") << "x";
    // Where the file system ignores letter case (Windows) the two spellings
    // are one file, found under its own.
    const bool oneFile = std::filesystem::exists(dir.path() / "NOTAS.MDB");
    std::ofstream(dir.path() / "NOTAS.MDB") << "x";
    EXPECT_EQ(purge::findDatabaseFile(dir.path(), "CLIENTES.MDB"), dir.path() / "clientes.mdb");
    EXPECT_EQ(purge::findDatabaseFile(dir.path(), "NOTAS.MDB"), dir.path() / (oneFile ? "Notas.Mdb" : "NOTAS.MDB"));
    // Absent: the exact name, so the error names what was looked for.
    EXPECT_EQ(purge::findDatabaseFile(dir.path(), "PLANNING.MDB"), dir.path() / "PLANNING.MDB");
}

}  // namespace
