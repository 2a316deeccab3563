// Independent readers of .mdb files, for checking what our writes leave:
// Debian's mdbtools (mdb-count prints the stored row count, mdb-export scans
// the rows) and the npm package mdb-reader through the scripts of tests/oracle/,
// where `npm ci` installs it.
// Rows are compared as multisets of text lines, so the readers' own row
// order (both put an overflow row where its bytes are) does not matter.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "jet/format/datetime.h"
#include "jet/format/value.h"
#include "tests/support/testdata.h"

namespace oracles {

inline std::string shellQuote(const std::string& s)
{
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

inline bool haveMdbTools() { return testsupport::haveProgram("mdb-export") && testsupport::haveProgram("mdb-count"); }

// The folder of the mdb-reader scripts and of the node_modules they use.
inline std::filesystem::path oracleDir() { return testsupport::sourceDir() / "tests" / "oracle"; }

inline bool haveMdbReader()
{
    return testsupport::haveProgram("node") &&
           std::filesystem::exists(oracleDir() / "node_modules" / "mdb-reader" / "package.json");
}

// mdb-count: the table's stored row count; -1 when it fails.
inline long mdbCount(const std::filesystem::path& file, const std::string& table)
{
    const auto r = testsupport::runCommand("mdb-count " + shellQuote(file.string()) + " " + shellQuote(table));
    if (r.status != 0)
        return -1;
    return std::strtol(r.out.c_str(), nullptr, 10);
}

// mdb-export: one string per row (fields as mdb-export writes them).
inline std::optional<std::vector<std::string>> mdbExport(const std::filesystem::path& file, const std::string& table)
{
    static const std::string kEnd = "\x1e<row-end>\x1e";
    const auto r = testsupport::runCommand("mdb-export -H -R " + shellQuote(kEnd) + " " + shellQuote(file.string()) +
                                           " " + shellQuote(table));
    if (r.status != 0)
        return std::nullopt;
    std::vector<std::string> rows;
    size_t at = 0;
    for (size_t end; (end = r.out.find(kEnd, at)) != std::string::npos; at = end + kEnd.size())
        rows.push_back(r.out.substr(at, end - at));
    return rows;
}

struct ReaderDump {
    long storedCount = -1;
    std::vector<std::string> rows;  // one JSON array per row
};

// One table to read: every column, or `columns` only; `dropDateLe` =
// {column, "YYYY-MM-DD"} leaves out the rows dated on or before that day.
struct ReaderRequest {
    std::filesystem::path file;
    std::string table;
    std::vector<std::string> columns;
    std::optional<std::pair<std::string, std::string>> dropDateLe;
};

// mdb-reader's view of many tables, read by one node process (node starts
// slowly); nullopt for a request it could not answer.
inline std::vector<std::optional<ReaderDump>> mdbReader(const std::vector<ReaderRequest>& requests)
{
    testsupport::TempDir tmp;
    const std::filesystem::path input = tmp.path() / "requests.txt";
    {
        std::ofstream out(input);
        for (const ReaderRequest& r : requests) {
            out << r.file.string() << '\t' << r.table;
            if (!r.columns.empty()) {
                std::string list;
                for (const std::string& c : r.columns)
                    list += (list.empty() ? "" : ",") + c;
                out << "\t--columns\t" << list;
            }
            if (r.dropDateLe)
                out << "\t--drop-date-le\t" << r.dropDateLe->first << '\t' << r.dropDateLe->second;
            out << '\n';
        }
    }
    const auto r = testsupport::runCommand(
        "node " + shellQuote((oracleDir() / "mdb_reader_dump.mjs").string()) +
        " --batch < " + shellQuote(input.string()) + " 2>&1");
    std::vector<std::optional<ReaderDump>> dumps;
    std::optional<ReaderDump> current;
    size_t at = 0;
    while (at < r.out.size()) {
        size_t end = r.out.find('\n', at);
        if (end == std::string::npos)
            end = r.out.size();
        const std::string line = r.out.substr(at, end - at);
        at = end + 1;
        if (current && line == "end") {
            dumps.push_back(std::move(current));
            current.reset();
        } else if (current) {
            current->rows.push_back(line);
        } else if (line.rfind("rows ", 0) == 0) {
            current = ReaderDump{std::strtol(line.c_str() + 5, nullptr, 10), {}};
        } else {
            dumps.push_back(std::nullopt);  // "error ..."
        }
    }
    dumps.resize(requests.size());
    return dumps;
}

inline std::optional<ReaderDump> mdbReader(const std::filesystem::path& file, const std::string& table,
                                           const std::vector<std::string>& columns = {},
                                           std::optional<std::pair<std::string, std::string>> dropDateLe = {})
{
    return mdbReader(std::vector<ReaderRequest>{{file, table, columns, dropDateLe}}).front();
}

// Types whose values readerJson prints as mdb_reader_dump.mjs does.
inline bool readerPrintsAlike(jet::ColumnType type)
{
    switch (type) {
    case jet::ColumnType::Byte:
    case jet::ColumnType::Integer:
    case jet::ColumnType::Long:
    case jet::ColumnType::Boolean:
    case jet::ColumnType::DateTime:
    case jet::ColumnType::Text: return true;
    default: return false;
    }
}

// A value as mdb_reader_dump.mjs prints it (for key columns: numbers,
// texts, Yes/No, dates). nullopt for a type it is not used with.
inline std::optional<std::string> readerJson(const jet::Value& v)
{
    if (v.isNull())
        return "null";
    switch (v.type()) {
    case jet::ColumnType::Byte:
    case jet::ColumnType::Integer:
    case jet::ColumnType::Long: return std::to_string(v.asInt());
    case jet::ColumnType::Boolean: return v.asBool() ? "true" : "false";
    case jet::ColumnType::DateTime: {
        std::string s = jet::formatJetDate(v.asDouble());
        s[10] = 'T';
        return "\"" + s + ".000Z\"";
    }
    case jet::ColumnType::Text:
    case jet::ColumnType::Memo: {
        std::string out = "\"";
        for (unsigned char c : v.asText()) {
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (c < 0x20) {
                    char buffer[8];
                    std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
                    out += buffer;
                } else {
                    out += static_cast<char>(c);
                }
            }
        }
        return out + "\"";
    }
    default: return std::nullopt;
    }
}

// The multiset `all` minus the multiset `removed`; nullopt when `removed`
// holds a line `all` lacks.
inline std::optional<std::vector<std::string>> minus(std::vector<std::string> all, const std::vector<std::string>& removed)
{
    std::map<std::string, long> counts;
    for (const std::string& s : all)
        ++counts[s];
    for (const std::string& s : removed)
        if (--counts[s] < 0)
            return std::nullopt;
    std::vector<std::string> out;
    for (const auto& [s, n] : counts)
        for (long i = 0; i < n; ++i)
            out.push_back(s);
    return out;
}

inline std::vector<std::string> sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

}  // namespace oracles
