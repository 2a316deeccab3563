// Our reading of every user table of every real test file equals what
// Debian's mdbtools (mdb-export) reads from it, value by value and typed:
// numbers are compared as numbers, dates as calendar times, binary as bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>

#include "jet/database.h"
#include "jet/format/datetime.h"
#include "tests/jet/mdb_export_csv.h"
#include "tests/support/testdata.h"

namespace {

using testsupport::kMdbNull;
using testsupport::mdbExport;

std::string hexDigits(const std::string& s)
{
    std::string out;
    for (char c : s)
        if (std::isxdigit(static_cast<unsigned char>(c)))
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string unhex(const std::string& hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// Jet 3 text holds bytes that Windows-1252 leaves undefined (0x81, 0x8D,
// 0x8F, 0x90, 0x9D); we read them as the C1 controls Windows maps them to,
// mdbtools' iconv conversion fails on them and writes '?'. Apart from that
// the texts must be equal.
bool textMatches(const std::string& ours, const std::string& theirs)
{
    if (ours == theirs)
        return true;
    std::string adjusted;
    for (size_t i = 0; i < ours.size(); ++i) {
        const auto b = static_cast<unsigned char>(ours[i]);
        const auto next = i + 1 < ours.size() ? static_cast<unsigned char>(ours[i + 1]) : 0;
        if (b == 0xC2 && (next == 0x81 || next == 0x8D || next == 0x8F || next == 0x90 || next == 0x9D)) {
            adjusted += '?';
            ++i;
        } else {
            adjusted += ours[i];
        }
    }
    return adjusted == theirs;
}

// "14.0000" / "-3.5" -> ten-thousandths.
std::optional<int64_t> parseCurrency(const std::string& s)
{
    size_t i = 0;
    const bool negative = !s.empty() && s[0] == '-';
    if (negative)
        ++i;
    int64_t whole = 0, fraction = 0;
    int digits = 0;
    for (; i < s.size() && s[i] != '.'; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(s[i])))
            return std::nullopt;
        whole = whole * 10 + (s[i] - '0');
    }
    for (++i; i < s.size() && digits < 4; ++i, ++digits)
        fraction = fraction * 10 + (s[i] - '0');
    for (; digits < 4; ++digits)
        fraction *= 10;
    const int64_t v = whole * 10000 + fraction;
    return negative ? -v : v;
}

// mdbtools 1.0 prints every date before 1899-12-30 as the impossible
// "1900-01-00 00:00:00", and year 9999 the same way. For
// those the stored doubles are checked against values worked out by hand
// with Jet's rule (whole days from 1899-12-30, the fraction a positive time
// of day even below zero, as OLE Automation dates are defined): -728.0 is
// 1898-01-01 and -1.1 is 1899-12-29 02:24 (not 1899-12-28 21:36, which a
// reader treating the double as one signed number, like mdb-reader, gives).
// Keyed by file/table/first column's value/column.
const std::map<std::string, std::pair<double, std::string>> kKnownDates = {
    {"DateTestDatabase.mdb/DateTest/2/DateTimeCol", {2958101.0, "9999-01-01 00:00:00"}},
    {"DateTestDatabase.mdb/DateTest/2/DateCol", {2958101.0, "9999-01-01 00:00:00"}},
    {"DateTestDatabase.mdb/DateTest/2/TimeCol", {2958101.0, "9999-01-01 00:00:00"}},
    {"DateTestDatabase.mdb/DateTest/3/DateTimeCol", {-728.0, "1898-01-01 00:00:00"}},
    {"DateTestDatabase.mdb/DateTest/3/DateCol", {-363.0, "1899-01-01 00:00:00"}},
    {"DateTestDatabase.mdb/DateTest/3/TimeCol", {2.0, "1900-01-01 00:00:00"}},
    {"DateTestDatabase.mdb/DateTest/4/DateTimeCol", {-463126.0, "0632-01-01 00:00:00"}},
    {"DateTestDatabase.mdb/DateTest/4/DateCol", {-462760.0, "0633-01-01 00:00:00"}},
    {"DateTestDatabase.mdb/DateTest/4/TimeCol", {-462395.0, "0634-01-01 00:00:00"}},
    {"testIndexCodesV1997.mdb/Table6/row14/data", {-94.43003472222222, "1899-09-27 10:19:15"}},
    {"testIndexCodesV1997.mdb/Table6/row19/data", {-1.1000000000000001, "1899-12-29 02:24:00"}},
    {"testIndexCodesV1997.mdb/Table6/row3/data", {-23.0, "1899-12-07 00:00:00"}},
    {"testIndexCodesV1997.mdb/Table6/row4/data", {-34534.0, "1805-06-12 00:00:00"}},
    {"testIndexCodesV1997.mdb/Table6/row8/data", {-84533.0, "1668-07-20 00:00:00"}},
    {"testIndexCodesV1997.mdb/Table6_desc/row14/data", {-94.43003472222222, "1899-09-27 10:19:15"}},
    {"testIndexCodesV1997.mdb/Table6_desc/row19/data", {-1.1000000000000001, "1899-12-29 02:24:00"}},
    {"testIndexCodesV1997.mdb/Table6_desc/row3/data", {-23.0, "1899-12-07 00:00:00"}},
    {"testIndexCodesV1997.mdb/Table6_desc/row4/data", {-34534.0, "1805-06-12 00:00:00"}},
    {"testIndexCodesV1997.mdb/Table6_desc/row8/data", {-84533.0, "1668-07-20 00:00:00"}},
};

bool mdbtoolsDateIsWrong(const std::string& theirs)
{
    return theirs.rfind("1900-01-00", 0) == 0;
}

bool relativelyClose(double a, double b, double tolerance)
{
    return std::fabs(a - b) <= tolerance * std::max({1e-30, std::fabs(a), std::fabs(b)});
}

// Empty when equal, else what differs.
std::string compareCell(const jet::ColumnDef& column, const jet::Value& ours, const std::string& theirs,
                        const std::string& knownKey)
{
    using jet::ColumnType;
    const std::string shown = "ours '" + ours.toString() + "' vs mdb-export '" + theirs + "'";
    if (theirs == kMdbNull)
        return ours.isNull() ? "" : "mdb-export has NULL, " + shown;
    if (ours.isNull())
        return "ours is NULL, " + shown;
    switch (column.type) {
    case ColumnType::Boolean: return (ours.asBool() ? "1" : "0") == theirs ? "" : shown;
    case ColumnType::Byte:
    case ColumnType::Integer:
    case ColumnType::Long: return std::to_string(ours.asInt()) == theirs ? "" : shown;
    case ColumnType::Currency: return parseCurrency(theirs) == ours.asCurrency() ? "" : shown;
    case ColumnType::Single:
    case ColumnType::Double:
        // mdb-export prints about eight significant digits.
        return relativelyClose(ours.asDouble(), std::strtod(theirs.c_str(), nullptr), 1e-7) ? "" : shown;
    case ColumnType::Numeric:
        return relativelyClose(ours.asDouble(), std::strtod(theirs.c_str(), nullptr), 1e-12) ? "" : shown;
    case ColumnType::DateTime: {
        if (!mdbtoolsDateIsWrong(theirs))
            return ours.toString() == theirs ? "" : shown;
        const auto known = kKnownDates.find(knownKey);
        if (known == kKnownDates.end())
            return "a date mdbtools cannot print and not among the known values: " + knownKey + " " + shown;
        const auto& [stored, text] = known->second;
        return ours.asDouble() == stored && ours.toString() == text ? "" : "known value " + text + ", " + shown;
    }
    case ColumnType::Text:
    case ColumnType::Memo: return textMatches(ours.asText(), theirs) ? "" : shown;
    case ColumnType::Binary:
    case ColumnType::Ole: return ours.toString() == hexDigits(theirs) ? "" : shown;
    case ColumnType::Guid: {
        // With -b hex mdb-export hex-encodes its own text form of the GUID.
        std::string text = theirs;
        if (theirs.find('{') == std::string::npos)
            text = unhex(theirs);
        return hexDigits(ours.toString()) == hexDigits(text) ? "" : shown;
    }
    }
    return "unknown column type";
}

// mdbtools returns an overflow row where its target slot lies rather than at
// its header slot, so rows are matched as a multiset: each of our rows takes
// the first unmatched mdb-export row equal to it (usually the one at the same
// position).
TEST(JetOracle, EveryUserTableReadsAsMdbExportReadsIt)
{
    REQUIRE_JET_TESTDATA(dir);
    if (!testsupport::haveProgram("mdb-export"))
        GTEST_SKIP() << "mdb-export (mdbtools) not installed";
    int tables = 0;
    for (const auto& path : testsupport::jetTestFiles()) {
        auto db = jet::Database::open(path);
        for (const std::string& name : db->tableNames()) {
            SCOPED_TRACE(path.filename().string() + " / " + name);
            ++tables;
            const jet::Table table = db->table(name);
            const auto& columns = table.def().columns;
            auto theirs = mdbExport(path, name);
            ASSERT_FALSE(theirs.empty());
            std::vector<std::string> header = theirs.front();
            theirs.erase(theirs.begin());
            ASSERT_EQ(header.size(), columns.size());
            for (size_t i = 0; i < columns.size(); ++i)
                EXPECT_EQ(header[i], columns[i].name);

            std::vector<bool> used(theirs.size(), false);
            size_t ours = 0;
            jet::TableScan scan = table.scan();
            while (scan.next()) {
                const auto& values = scan.values();
                const std::string keyPrefix =
                    path.filename().string() + "/" + name + "/" + values.front().toString() + "/";
                std::string firstMismatch;
                bool matched = false;
                for (size_t k = 0; k < theirs.size() && !matched; ++k) {
                    const size_t j = (ours + k) % theirs.size();
                    if (used[j] || theirs[j].size() != columns.size())
                        continue;
                    std::string mismatch;
                    for (size_t c = 0; c < columns.size() && mismatch.empty(); ++c) {
                        mismatch = compareCell(columns[c], values[c], theirs[j][c], keyPrefix + columns[c].name);
                        if (!mismatch.empty())
                            mismatch = "column " + columns[c].name + ": " + mismatch;
                    }
                    if (mismatch.empty()) {
                        used[j] = matched = true;
                    } else if (firstMismatch.empty()) {
                        firstMismatch = mismatch;
                    }
                }
                EXPECT_TRUE(matched) << "row " << ours << " (page " << scan.rowId().page << ", row "
                                     << int(scan.rowId().row) << ") has no equal in mdb-export; nearest: "
                                     << firstMismatch;
                ++ours;
            }
            EXPECT_EQ(ours, theirs.size());
            EXPECT_EQ(ours, table.def().rowCount) << "TDEF row count";
        }
    }
    EXPECT_GT(tables, 0);
}

}  // namespace
