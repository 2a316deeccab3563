// Both roads end to end on a generated application folder with real Access
// databases: "&Borrar Datos" with every category ticked through the Jet
// engine, checked against mdbtools' own reading of the files, and the
// deletion of an archive. Skipped until historico-sample is built.
#include "window_test_support.h"

#include <QCheckBox>
#include <QLineEdit>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

using namespace windowtest;
using ui::qt::NewArchiveDialog;

namespace {

// A table as mdb-export reads it: column names and rows of texts, dates as
// "yyyy-mm-dd hh:mm:ss".
struct Export {
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;

    // Looks up a column by name, ignoring letter case, so "FECHA" finds "fecha". A missing column
    // records a failure and returns 0, so callers read column 0 and keep going.
    int column(const std::string& name) const
    {
        for (size_t i = 0; i < columns.size(); ++i) {
            // Lowers copies, so `columns` keeps the case that mdb-export wrote.
            std::string a = columns[i], b = name;
            std::transform(a.begin(), a.end(), a.begin(), ::tolower);
            std::transform(b.begin(), b.end(), b.begin(), ::tolower);
            if (a == b)
                return static_cast<int>(i);
        }
        // Uses ADD_FAILURE rather than ASSERT because this function returns a value.
        ADD_FAILURE() << "no column " << name;
        return 0;
    }
};

// One CSV line as mdb-export writes it (quotes doubled inside quoted fields;
// -e keeps every row on one line).
std::vector<std::string> splitCsv(const std::string& line)
{
    // Starts with one empty field, so an empty line gives one empty field and a trailing comma
    // adds an empty last field. For example, `a,"b""c",` gives {"a", "b\"c", ""}.
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            // Inside quotes, a doubled quote adds one quote and skips its partner, while a single
            // quote ends the quoting.
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"')
                fields.back() += line[++i];
            else if (c == '"')
                quoted = false;
            else
                fields.back() += c;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            // A comma splits fields only outside quotes.
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

// Reads a whole table through mdb-export: the first line gives the column names and each later
// line gives a row. The fixed timestamp format makes dates comparable as strings.
Export exportTable(const fs::path& file, const std::string& table)
{
    const testsupport::CommandResult r = testsupport::runCommand(
        "mdb-export -e -T '%Y-%m-%d %H:%M:%S' '" + file.string() + "' '" + table + "'");
    // Uses EXPECT, so a failed export still returns whatever was read, possibly with no columns.
    EXPECT_EQ(r.status, 0) << file << " " << table;
    Export e;
    std::istringstream in(r.out);
    std::string line;
    if (std::getline(in, line))
        e.columns = splitCsv(line);
    while (std::getline(in, line))
        e.rows.push_back(splitCsv(line));
    return e;
}

using testsupport::readFile;

// A dated table the purge works on, and which of its rows a category takes.
struct DatedTable {
    const char* file;
    const char* table;
    const char* dateColumn;
    // All takes every row. ClicodZero takes rows whose clicod is numerically 0, and ClicodOther
    // takes rows whose clicod is any other number. almacen appears once under each filter.
    enum Filter { All, ClicodZero, ClicodOther } filter;
};

// The order matters: counted[i] is matched with kDatedTables[i] before and after the purge.
const DatedTable kDatedTables[] = {
    {"CLIENTES.MDB", "factu", "fecha", DatedTable::All},
    {"CLIENTES.MDB", "factupago", "fecha", DatedTable::All},
    {"CLIENTES.MDB", "trabajos", "FECHA", DatedTable::All},
    {"CLIENTES.MDB", "CITAS", "TRAFEC", DatedTable::All},
    {"PLANNING.MDB", "OPEDIA", "OPDFEC", DatedTable::All},
    {"ALMACEN.MDB", "almacen", "fecha", DatedTable::ClicodZero},
    {"CLIENTES.MDB", "velmocont", "fechaini", DatedTable::All},
    {"CLIENTES.MDB", "velmogastos", "fecha", DatedTable::All},
    {"CLIENTES.MDB", "velmotra", "fechacon", DatedTable::All},
    {"ALMACEN.MDB", "almacen", "fecha", DatedTable::ClicodOther},
};

// Rows of a dated table: up to the cutoff midnight, and from the next day on
// (rows later on the cutoff day itself are left out of the count).
struct DatedCounts {
    // These are rows dated at or before cutoff midnight.
    int upToCutoff = 0;
    // These are rows dated from the start of the next day on.
    int afterCutoffDay = 0;
    // Rows with an empty clicod are counted only here, whatever the filter.
    int clicodNullUpToCutoff = 0;
};

DatedCounts countDated(const fs::path& folder, const DatedTable& t, const std::string& cutoff,
                       const std::string& nextDay)
{
    const Export e = exportTable(folder / t.file, t.table);
    const int date = e.column(t.dateColumn);
    // A value of -1 means the table is not split by clicod.
    const int clicod = t.filter == DatedTable::All ? -1 : e.column("clicod");
    DatedCounts counts;
    for (const auto& row : e.rows) {
        const std::string& value = row.at(static_cast<size_t>(date));
        // A row with an empty date is counted nowhere.
        if (value.empty())
            continue;
        if (clicod >= 0) {
            const std::string& code = row.at(static_cast<size_t>(clicod));
            if (code.empty()) {
                // The bool adds 0 or 1.
                counts.clicodNullUpToCutoff += value <= cutoff + " 00:00:00";
                continue;
            }
            // Keeps a row only when its code matches the filter. stod treats "0" and "0.0" alike.
            if ((t.filter == DatedTable::ClicodZero) != (std::stod(code) == 0))
                continue;
        }
        // String order works because every date is "yyyy-mm-dd hh:mm:ss". With cutoff
        // "2020-03-01", the date "2020-03-01 00:00:00" counts as up to the cutoff, "2020-03-01
        // 10:00:00" counts nowhere, and "2020-03-02 08:00:00" is at or after "2020-03-02", so it
        // counts as after.
        if (value <= cutoff + " 00:00:00")
            ++counts.upToCutoff;
        else if (value >= nextDay)
            ++counts.afterCutoffDay;
    }
    return counts;
}

class SampleFolderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { application(); }

    // The test is skipped when the generator or mdbtools is missing. Otherwise a fresh sample
    // folder is generated under the temporary directory for each test.
    void SetUp() override
    {
        const fs::path sample = testsupport::toolPath("historico-sample");
        if (!fs::exists(sample))
            GTEST_SKIP() << "historico-sample not built yet";
        if (!testsupport::haveProgram("mdb-export"))
            GTEST_SKIP() << "mdbtools not installed";
        folder = dir.path() / "muestra";
        // `2>&1` puts the generator's errors into r.out, which the assertion prints.
        const testsupport::CommandResult r = testsupport::runCommand("'" + sample.string() + "' '" + folder.string() + "' 2>&1");
        ASSERT_EQ(r.status, 0) << r.out;
    }

    // Returns the names of the directories directly under the folder. A new archive shows up here
    // as a new name.
    std::set<std::string> subfolders() const
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.is_directory())
                names.insert(entry.path().filename().string());
        return names;
    }

    testsupport::TempDir dir;
    fs::path folder;
    commands::ScriptedPrompter prompter;
};

TEST_F(SampleFolderTest, AllTicksArchiveThenPurgeEveryCategory)
{
    // A cutoff inside the data: the first day of the month of the middle invoice.
    const Export invoices = exportTable(folder / "CLIENTES.MDB", "factu");
    // The check on the next lines indexes dates[size / 2], so there must be at least one invoice.
    ASSERT_FALSE(invoices.rows.empty());
    std::vector<std::string> dates;
    for (const auto& row : invoices.rows)
        dates.push_back(row.at(static_cast<size_t>(invoices.column("fecha"))));
    std::sort(dates.begin(), dates.end());
    const std::string middle = dates[dates.size() / 2];
    // For example, a middle invoice dated "2020-03-17 00:00:00" gives cutoff "2020-03-01", nextDay
    // "2020-03-02" and typed "01-03-2020".
    const std::string cutoff = middle.substr(0, 8) + "01";  // yyyy-mm-01
    const std::string nextDay = middle.substr(0, 8) + "02";
    const QString typed = QString::fromStdString(cutoff.substr(8, 2) + "-" + cutoff.substr(5, 2) + "-" + cutoff.substr(0, 4));

    // Saves the bytes of each file except .ini files, so the archive copies can be compared with
    // the state before the purge.
    std::map<std::string, std::string> before;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().extension() != ".ini")
            before[entry.path().filename().string()] = readFile(entry.path());
    std::vector<DatedCounts> counted;
    for (const DatedTable& t : kDatedTables)
        counted.push_back(countDated(folder, t, cutoff, nextDay));
    const size_t notesBefore = exportTable(folder / "NOTAS.MDB", "notas").rows.size();
    // The new archive folder is found later as the one name that is not in this set.
    const std::set<std::string> foldersBefore = subfolders();

    ui::qt::MainWindow window(folder, prompter);
    showWindow(window);
    withDialog(window, [&](NewArchiveDialog& d) {
        // Space toggles each category box, so each one changes state.
        for (QCheckBox* box : d.Check1)
            QTest::keyClick(box, Qt::Key_Space);
        QTest::keyClicks(d.Text1[0], typed);
        // The password answer is queued before the click because the purge asks for it during the
        // click.
        prompter.passwordAnswers.push_back("QUIMERA");
        QTest::mouseClick(d.Command1, Qt::LeftButton);
        // Checked inside the body, while the dialog is still open after the purge.
        EXPECT_EQ(prompter.messages(), std::vector<std::string>{"Borrado completo"});
    });

    // The new archive holds the databases as they were before the purge.
    std::set<std::string> made;
    for (const std::string& name : subfolders())
        if (!foldersBefore.count(name))
            made.insert(name);
    // Exactly one new folder must appear.
    ASSERT_EQ(made.size(), 1u);
    const fs::path archive = folder / *made.begin();
    for (const auto& [name, bytes] : before) {
        // Compares only the databases, with the extension in either case; other saved files are
        // skipped.
        if (name.size() > 4 && (name.substr(name.size() - 4) == ".MDB" || name.substr(name.size() - 4) == ".mdb")) {
            EXPECT_TRUE(readFile(archive / name) == bytes) << name << " archived unchanged";
        }
    }
    const std::vector<std::string> texts = listTexts(window.List1);
    // An archive's list entry starts with its folder name and a space.
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(),
                            [&](const std::string& t) { return t.rfind(*made.begin() + " ", 0) == 0; }))
        << "the list shows the new archive";

    // Every category: nothing left up to the cutoff, nothing later touched.
    for (size_t i = 0; i < std::size(kDatedTables); ++i) {
        const DatedTable& t = kDatedTables[i];
        const DatedCounts after = countDated(folder, t, cutoff, nextDay);
        // Guards against a sample that would make the checks below pass trivially.
        EXPECT_GT(counted[i].upToCutoff, 0) << t.table << ": the sample has rows to purge";
        EXPECT_EQ(after.upToCutoff, 0) << t.table;
        // Rows from the next day on must be unchanged in number. Rows later on the cutoff day
        // itself are not checked.
        EXPECT_EQ(after.afterCutoffDay, counted[i].afterCutoffDay) << t.table;
        EXPECT_EQ(after.clicodNullUpToCutoff, counted[i].clicodNullUpToCutoff) << t.table << ": NULL clicod stays";
    }
    EXPECT_EQ(exportTable(folder / "NOTAS.MDB", "notas").rows.size(), notesBefore);

    // Invoice lines went with their invoices, and only with them.
    const Export left = exportTable(folder / "CLIENTES.MDB", "factu");
    std::set<std::string> leftNumbers;
    for (const auto& row : left.rows)
        leftNumbers.insert(row.at(static_cast<size_t>(left.column("nfactu"))));
    // The invoice numbers that existed before the purge but are gone after it.
    std::set<std::string> purgedNumbers;
    for (const auto& row : invoices.rows) {
        const std::string number = row.at(static_cast<size_t>(invoices.column("nfactu")));
        if (!leftNumbers.count(number))
            purgedNumbers.insert(number);
    }
    // The lines as they were are read from the archive's copy, because the live file has been
    // purged.
    const Export linesBefore = exportTable(archive / "CLIENTES.MDB", "linfactu");
    const Export linesAfter = exportTable(folder / "CLIENTES.MDB", "linfactu");
    // The expected number of lines left: each line whose invoice was not purged.
    size_t keptLines = 0;
    for (const auto& row : linesBefore.rows)
        keptLines += !purgedNumbers.count(row.at(static_cast<size_t>(linesBefore.column("nfactu"))));
    EXPECT_EQ(linesAfter.rows.size(), keptLines);
    for (const auto& row : linesAfter.rows)
        EXPECT_EQ(purgedNumbers.count(row.at(static_cast<size_t>(linesAfter.column("nfactu")))), 0u);
}

TEST_F(SampleFolderTest, DeletingEveryArchiveEmptiesTheList)
{
    ui::qt::MainWindow window(folder, prompter);
    showWindow(window);
    const int archives = window.List1->count();
    ASSERT_GT(archives, 0) << "the sample comes with archives";
    for (int i = 0; i < archives; ++i) {
        // Queues one Yes per deletion, so each click on Command3 removes one entry and the count
        // falls by one.
        prompter.confirmAnswers.push_back(true);
        QTest::mouseClick(window.Command3, Qt::LeftButton);
        EXPECT_EQ(window.List1->count(), archives - i - 1);
    }
    EXPECT_TRUE(prompter.messages().empty());
    // No subfolder may still hold a clientes database, in either case; the folders themselves may
    // remain.
    for (const std::string& name : subfolders())
        EXPECT_FALSE(fs::exists(folder / name / "clientes.mdb") || fs::exists(folder / name / "CLIENTES.MDB")) << name;
}

}  // namespace
