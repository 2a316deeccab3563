// The purge's loops over an in-memory stand-in for the engine, to pin down
// the order of operations the purge promises: the opening sequence, each
// invoice's lines just before the invoice, categories in order, and nothing
// opened when nothing is ticked. The real engine is exercised by the tests
// on generated application folders.
#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "purge/data_sources.h"
#include "purge/purge.h"
#include "tests/support/stand_in_source.h"

namespace {

// One fake table row, with its fields keyed by lower-case column name. Delete sets `deleted`
// instead of removing the row, so later selections skip it, and pointers held by a recordset stay
// valid.
struct Row {
    std::map<std::string, std::string> fields;  // lower-case names
    bool deleted = false;
};

// Tables by file and lower-case name; rows carry a date as "yyyy-mm-dd".
struct World {
    // Maps each database file name, such as "CLIENTES.MDB", to its lower-case table names and then
    // to that table's rows.
    std::map<std::string, std::map<std::string, std::vector<Row>>> files;
    // Holds every refresh and delete in call order as "refresh <source>" or "delete <table> <id>".
    // The tests read the order of operations from this log.
    std::vector<std::string> log;
    std::string missingFile;
};

// Casts through unsigned char so bytes above 127 do not reach std::tolower as negative values. The
// result is an ASCII lower-casing.
std::string lower(std::string s)
{
    for (auto& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Walks the rows that one refresh selected, holding pointers into World. A later refresh builds a
// new recordset, so this one's selection never changes.
class FakeRecordset : public purge::Recordset {
public:
    FakeRecordset(World& world, std::string table, std::vector<Row*> rows)
        : world_(world), table_(std::move(table)), rows_(std::move(rows))
    {
    }
    // True when nothing was selected or after MoveNext has passed the last row.
    bool Eof() const override { return rows_.empty() || pos_ >= rows_.size(); }
    bool Bof() const override { return rows_.empty(); }
    void MoveFirst() override { pos_ = 0; }
    void MoveNext() override { ++pos_; }
    // Delete does not move the cursor, so the caller's MoveNext reaches the next selected row.
    // Calling it at Eof throws std::out_of_range from at().
    void Delete() override
    {
        rows_.at(pos_)->deleted = true;
        world_.log.push_back("delete " + table_ + " " + rows_.at(pos_)->fields.at("id"));
    }
    // Lower-cases the requested field name, so the purge may write "NFACTU" or "nfactu". An absent
    // field throws std::out_of_range.
    std::string FieldText(const std::string& field) const override { return rows_.at(pos_)->fields.at(lower(field)); }

private:
    World& world_;
    std::string table_;
    // Points into World::files vectors, so adding rows to a table while a recordset is alive would
    // invalidate these pointers.
    std::vector<Row*> rows_;
    size_t pos_ = 0;
};

class FakeSource : public testsupport::StandInSource<FakeRecordset> {
public:
    explicit FakeSource(World& world) : world_(world) {}

    // Interprets source_ the way the engine would: a dated select, a select of invoice lines by
    // number, or a bare table name. It logs the refresh and replaces recordset_ with the live rows
    // that match.
    void Refresh() override
    {
        // Keeps only the file name, so "/app/PLANNING.MDB" is compared as "PLANNING.MDB".
        const std::string file = std::filesystem::path(database_).filename().string();
        if (file == world_.missingFile)
            throw purge::PurgeError(purge::PurgeFailure{purge::PurgeFault::OpenDatabase, file});
        world_.log.push_back("refresh " + source_);
        // Using operator[] creates an empty table map for an unknown file, so the later
        // tables.at() throws rather than this line.
        auto& tables = world_.files[file];
        // The statement forms the purge writes.
        static const std::regex byDate(R"(Select \* from (\w+) where (\w+) <= #(\d\d)-(\d\d)-(\d{4})#(.*))");
        static const std::regex byNumber(R"(Select \* from linfactu where nfactu = '((?:[^']|'')*)')");
        std::smatch m;
        std::vector<Row*> selected;
        if (std::regex_match(source_, m, byDate)) {
            const std::string cutoff = m[5].str() + "-" + m[3].str() + "-" + m[4].str();
            const std::string field = lower(m[2]), rest = m[6];
            for (auto& row : tables.at(lower(m[1]))) {
                // Plain string comparison works because the dates are zero-padded ISO text.
                // "2000-12-31" is kept at that cutoff and "2002-01-01" is skipped.
                if (row.deleted || row.fields.at(field) > cutoff)
                    continue;
                if (rest == " and clicod = 0" && row.fields.at("clicod") != "0")
                    continue;
                // An empty clicod fails both the "= 0" and the "<> 0" filters, so row "an" is
                // never selected.
                if (rest == " and clicod <> 0" && (row.fields.at("clicod") == "0" || row.fields.at("clicod").empty()))
                    continue;
                selected.push_back(&row);
            }
        } else if (std::regex_match(source_, m, byNumber)) {
            // Undoes the doubled quote, turning "A''1" into "A'1". Only whole numbers match, so
            // line l4 ("A") is not taken for invoice "A'1".
            const std::string number = std::regex_replace(m[1].str(), std::regex("''"), "'");
            for (auto& row : tables.at("linfactu"))
                if (!row.deleted && row.fields.at("nfactu") == number)
                    selected.push_back(&row);
        } else {
            for (auto& row : tables.at(lower(source_)))
                if (!row.deleted)
                    selected.push_back(&row);
        }
        // The label is the first 40 characters of the source, lower-cased. deletions() reads only
        // the text after the last space, so the label's own spaces do not matter.
        recordset_ = std::make_unique<FakeRecordset>(world_, lower(source_.substr(0, 40)), selected);
    }

private:
    World& world_;
};

// Puts the id into the fields so that Delete's log line can name the row.
Row row(std::string id, std::map<std::string, std::string> fields)
{
    fields["id"] = std::move(id);
    return Row{std::move(fields)};
}

// With a 2000-12-31 cutoff, f1 and f3 (dated exactly at the cutoff) are old and f2 is not. l1 and
// l3 belong to f1, and f3 has no lines. c1 and g1 are too new. n1 is old but belongs to no
// category. a0, a1 and an test the clicod filters.
World sampleWorld()
{
    World w;
    auto& c = w.files["CLIENTES.MDB"];
    c["citas"] = {row("c1", {{"trafec", "2001-01-01"}})};
    c["factu"] = {row("f1", {{"fecha", "2000-05-01"}, {"nfactu", "A'1"}}),
                  row("f2", {{"fecha", "2002-01-01"}, {"nfactu", "A2"}}),
                  row("f3", {{"fecha", "2000-12-31"}, {"nfactu", "A3"}})};
    c["linfactu"] = {row("l1", {{"nfactu", "A'1"}}), row("l2", {{"nfactu", "A2"}}), row("l3", {{"nfactu", "A'1"}}),
                     row("l4", {{"nfactu", "A"}})};
    c["factupago"] = {row("p1", {{"fecha", "2000-01-01"}})};
    c["trabajos"] = {row("t1", {{"fecha", "2000-01-01"}})};
    c["velmocont"] = {row("v1", {{"fechaini", "2000-01-01"}})};
    c["velmogastos"] = {row("g1", {{"fecha", "2003-01-01"}})};
    c["velmotra"] = {row("r1", {{"fechacon", "2000-01-01"}})};
    w.files["NOTAS.MDB"]["notas"] = {row("n1", {{"dia", "1990-01-01"}})};
    w.files["PLANNING.MDB"]["opedia"] = {row("o1", {{"opdfec", "2000-01-01"}})};
    w.files["ALMACEN.MDB"]["almacen"] = {row("a0", {{"fecha", "2000-01-01"}, {"clicod", "0"}}),
                                         row("a1", {{"fecha", "2000-01-01"}, {"clicod", "7"}}),
                                         row("an", {{"fecha", "2000-01-01"}, {"clicod", ""}})};
    return w;
}

// Returns the ids of deleted rows in deletion order, ignoring the refresh lines.
std::vector<std::string> deletions(const World& w)
{
    std::vector<std::string> out;
    for (const auto& line : w.log)
        if (line.rfind("delete ", 0) == 0)
            out.push_back(line.substr(line.rfind(' ') + 1));
    return out;
}

TEST(PurgeLoop, InvoiceLinesGoJustBeforeTheirInvoiceAndCategoriesRunInOrder)
{
    World w = sampleWorld();
    purge::Purger purger("/app", [&] { return std::make_unique<FakeSource>(w); });
    purger.purge({true, true, true, true, true, true}, {2000, 12, 31});
    // l1 and l3 come before f1 because an invoice's lines go just before it. f3 has no lines. Then
    // come payments, jobs, planning (c1 is too new), almacen with clicod 0, velmo (g1 is too new),
    // and almacen with other clicod values.
    const std::vector<std::string> expected = {"l1", "l3", "f1", "f3", "p1", "t1", "o1", "a0", "v1", "r1", "a1"};
    EXPECT_EQ(deletions(w), expected);
    // The opening sequence refreshed all eleven sources on their tables first.
    ASSERT_GE(w.log.size(), 11u);
    // The opening sequence refreshes the first source by bare table name, here "CITAS". The
    // eleventh refresh, at index 10, is "almacen".
    EXPECT_EQ(w.log[0], "refresh CITAS");
    EXPECT_EQ(w.log[10], "refresh almacen");
}

TEST(PurgeLoop, NothingTickedOpensNothing)
{
    World w = sampleWorld();
    // Makes any attempt to open PLANNING.MDB throw, so an empty log also shows that no source was
    // opened.
    w.missingFile = "PLANNING.MDB";
    purge::Purger purger("/app", [&] { return std::make_unique<FakeSource>(w); });
    purger.purge({false, false, false, false, false, false}, {2000, 12, 31});
    EXPECT_TRUE(w.log.empty());
    EXPECT_FALSE(purger.sourcesOpen());
}

TEST(PurgeLoop, MissingDatabaseFailsBeforeAnyDeletion)
{
    World w = sampleWorld();
    w.missingFile = "PLANNING.MDB";
    purge::Purger purger("/app", [&] { return std::make_unique<FakeSource>(w); });
    // Only invoices are ticked, yet the missing planning database still fails the purge. This is
    // because the opening sequence opens every source before deleting anything.
    EXPECT_THROW(purger.purge({true, false, false, false, false, false}, {2000, 12, 31}), purge::PurgeError);
    EXPECT_TRUE(deletions(w).empty());
}

// Each purge opens the sources afresh (the one before closed them) and,
// with the same cutoff, finds nothing left to delete.
TEST(PurgeLoop, SecondPurgeOpensTheSourcesAgainAndSelectsNothing)
{
    World w = sampleWorld();
    int created = 0;
    purge::Purger purger("/app", [&] {
        ++created;
        return std::make_unique<FakeSource>(w);
    });
    purger.purge({true, false, false, false, false, false}, {2000, 12, 31});
    const size_t after = deletions(w).size();
    purger.purge({true, false, false, false, false, false}, {2000, 12, 31});
    EXPECT_EQ(deletions(w).size(), after);
    // Eleven sources are created per purge, and there are two purges.
    EXPECT_EQ(created, 22);
    EXPECT_FALSE(purger.sourcesOpen());
}

}  // namespace
