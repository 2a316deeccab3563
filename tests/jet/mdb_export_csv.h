// mdb-export (Debian mdbtools) as a test oracle: its CSV for one table,
// parsed into rows of fields (the header line first).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/testdata.h"

namespace testsupport {

// mdb-export writes CSV with text quoted ('"' doubled inside) and, with
// -0, this marker unquoted for NULL, so that NULL, the empty text and text
// holding commas, quotes, line breaks or control characters come back apart.
inline constexpr const char* kMdbNull = "\x02";

inline std::string shellQuote(const std::string& s)
{
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

inline std::vector<std::vector<std::string>> parseCsv(const std::string& text)
{
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    bool quoted = false;
    bool any = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
            continue;
        }
        if (c == '"') {
            quoted = any = true;
        } else if (c == ',') {
            row.push_back(std::move(field));
            field.clear();
        } else if (c == '\n') {
            row.push_back(std::move(field));
            field.clear();
            rows.push_back(std::move(row));
            row.clear();
        } else if (c != '\r') {
            field += c;
        }
    }
    if (!field.empty() || !row.empty()) {
        row.push_back(std::move(field));
        rows.push_back(std::move(row));
    }
    return rows;
}

inline std::vector<std::vector<std::string>> mdbExport(const std::filesystem::path& file, const std::string& table)
{
    const auto result = testsupport::runCommand("mdb-export -0 \"$(printf '\\002')\" -T '%Y-%m-%d %H:%M:%S' -b hex " +
                                                shellQuote(file.string()) + " " + shellQuote(table) + " 2>/dev/null");
    EXPECT_EQ(result.status, 0) << file << " " << table;
    return parseCsv(result.out);
}

}  // namespace testsupport
