// Stand-in data sources for the purge behind the dialog: they record the
// statements the purge runs and delete from in-memory tables, so a test sees
// what the dialog asked of the purge and when, without database files.
#pragma once

#include "purge/database_access.h"
#include "purge/purge.h"
#include "tests/support/stand_in_source.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace windowtest {

struct FakeDatabases {
    // Records a selection statement over a table yields, by lower-case table
    // name ("factu", "linfactu", ...); tables not named yield none.
    std::map<std::string, int> rowsPerStatement;

    int sourcesMade = 0;
    std::vector<std::string> statements;  // every "Select ..." refreshed, in order
    std::map<std::string, int> deleted;   // by table

    std::function<void(const std::string& table)> onOpen;  // a source refreshed on its whole table
    std::function<void(const std::string& statement)> onRefresh;
    std::function<void(const std::string& table)> onDelete;

    purge::DataSourceFactory factory();
};

namespace fakedetail {

inline std::string lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

class Recordset : public purge::Recordset {
public:
    Recordset(FakeDatabases& db, std::string table, int rows) : db_(db), table_(std::move(table)), rows_(rows) {}
    bool Eof() const override { return pos_ >= rows_; }
    bool Bof() const override { return rows_ == 0; }
    void MoveFirst() override { pos_ = 0; }
    void MoveNext() override { ++pos_; }
    void Delete() override
    {
        ++db_.deleted[table_];
        if (db_.onDelete)
            db_.onDelete(table_);
    }
    std::string FieldText(const std::string&) const override { return "F" + std::to_string(pos_); }

private:
    FakeDatabases& db_;
    std::string table_;
    int rows_;
    int pos_ = 0;
};

class Source : public testsupport::StandInSource<Recordset> {
public:
    explicit Source(FakeDatabases& db) : db_(db) {}

    void Refresh() override
    {
        const std::string text = lower(source_);
        const bool selection = text.rfind("select * from ", 0) == 0;
        std::string table = text;
        int rows = 0;
        if (selection) {
            table = text.substr(14, text.find(' ', 14) - 14);
            db_.statements.push_back(source_);
            if (db_.onRefresh)
                db_.onRefresh(source_);
            const auto it = db_.rowsPerStatement.find(table);
            rows = it == db_.rowsPerStatement.end() ? 0 : it->second;
        } else if (db_.onOpen) {
            db_.onOpen(source_);
        }
        recordset_ = std::make_unique<Recordset>(db_, table, rows);
    }

private:
    FakeDatabases& db_;
};

}  // namespace fakedetail

inline purge::DataSourceFactory FakeDatabases::factory()
{
    return [this]() -> std::unique_ptr<purge::DataSource> {
        ++sourcesMade;
        return std::make_unique<fakedetail::Source>(*this);
    };
}

}  // namespace windowtest
