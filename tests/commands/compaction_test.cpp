// The compaction offered after "&Borrar Datos": asked only when the purged
// databases hold enough space they no longer use, with the estimate and the
// archive just made; Sí compacts them under the command's lock and shows
// each size, No leaves them as they are, and a failure leaves its database
// whole and says which ones were compacted.
#include "jet/compact/compact.h"
#include "jet/database.h"
#include "jet/export.h"
#include "os/faults.h"
#include "tests/commands/app_folder.h"
#include "commands/command_texts.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>

namespace {

namespace fs = std::filesystem;
using testsupport::contains;
using testsupport::readFile;
using commands::Commands;
using commands::ScriptedPrompter;

// Every category ticked; the sample's dates run from 2015 to 2024.
const std::array<bool, 6> kAll = {true, true, true, true, true, true};
const std::string kMiddle = "31-12-2019";
const std::string kBeforeEverything = "01-01-2000";
// The databases a purge of every category deletes from, in the order they
// are compacted.
const std::vector<std::string> kPurged = {"CLIENTES.MDB", "PLANNING.MDB", "ALMACEN.MDB"};

// Rows enough that a purge up to kMiddle leaves about a megabyte unused.
const fs::path& sampleFolder()
{
    static testsupport::TempDir folder;
    static const bool written = [] {
        sample::writeDatabases(folder.path(), {.invoices = 1500, .seed = 5});
        return true;
    }();
    (void)written;
    return folder.path();
}

// Every table of `file` as jet::exportCsv writes it (through `scratch`).
std::map<std::string, std::string> tables(const fs::path& file, const fs::path& scratch)
{
    std::map<std::string, std::string> out;
    auto db = jet::Database::open(file);
    for (const std::string& table : db->tableNames()) {
        std::FILE* csv = std::fopen(scratch.string().c_str(), "wb");
        if (csv == nullptr)
            throw std::runtime_error("cannot write " + scratch.string());
        jet::exportCsv(db->table(table), csv);
        std::fclose(csv);
        out[table] = readFile(scratch);
    }
    return out;
}

// A rename over `database` fails as a full disk would.
struct RenameFails : os::FileFaults {
    std::string database;
    int before(os::FileOp op, const std::string& path) override
    {
        return op == os::FileOp::Rename && fs::path(path).filename() == database ? ENOSPC : 0;
    }
};

class CompactionOfferTest : public ::testing::Test {
protected:
    CompactionOfferTest()
    {
        for (const auto& entry : fs::directory_iterator(sampleFolder()))
            fs::copy_file(entry.path(), dir.path() / entry.path().filename());
        // What the purged databases are when the question shows.
        prompter.onShow = [this](const ScriptedPrompter::Shown& box) {
            if (box.kind != ScriptedPrompter::Kind::Ask)
                return;
            atQuestion.clear();
            reclaimable = 0;
            for (const std::string& name : kPurged) {
                atQuestion[name] = readFile(dir.path() / name);
                reclaimable += jet::estimateReclaimable(dir.path() / name).reclaimableBytes;
            }
            if (onQuestion)
                onQuestion();
        };
    }

    // "&Borrar Datos" with every category ticked up to `date`, on the real
    // purge; `answer` to the compaction question when there is one.
    void borrarDatos(const std::string& date, bool answer)
    {
        Commands commands(dir.path(), prompter, purge::jetDataSourceFactory());
        commands.rebuildArchives(view);
        prompter.passwordAnswers = {"QUIMERA"};
        prompter.confirmAnswers = {answer};
        commands.archiveAndPurge(kAll, date, view);
    }

    std::vector<ScriptedPrompter::Shown> questions() const { return prompter.shownOf(ScriptedPrompter::Kind::Ask); }
    std::string log() const { return readFile(commands::CommandLog::file(dir.path())); }

    testsupport::TempDir dir;
    testsupport::TempDir scratch;
    ScriptedPrompter prompter;
    testsupport::StateView view;
    std::map<std::string, std::string> atQuestion;  // file bytes by name
    std::uint64_t reclaimable = 0;
    std::function<void()> onQuestion;
};

// Sí: the question names the estimate and the archive; each purged
// database comes out smaller with the same tables, and the label and the
// log say by how much.
TEST_F(CompactionOfferTest, YesCompactsEachPurgedDatabaseKeepingItsTables)
{
    std::map<std::string, std::map<std::string, std::string>> before;
    onQuestion = [&] {
        for (const std::string& name : kPurged)
            before[name] = tables(dir.path() / name, scratch.path() / "t.csv");
    };
    borrarDatos(kMiddle, true);

    ASSERT_EQ(questions().size(), 1u);
    const ScriptedPrompter::Shown question = questions().front();
    EXPECT_EQ(question.title, "Compactar bases de datos");
    EXPECT_EQ(question.text, commands::compactQuestion(reclaimable, kPurged, "01"));
    EXPECT_TRUE(contains(question.text, "El Histórico 01 guarda los datos")) << question.text;
    EXPECT_GE(reclaimable, 512u << 10) << "a purge of half the sample leaves much unused";
    EXPECT_EQ(prompter.messages(), std::vector<std::string>{"Borrado completo"});

    for (const std::string& name : kPurged) {
        const fs::path file = dir.path() / name;
        EXPECT_LT(fs::file_size(file), atQuestion[name].size()) << name;
        EXPECT_EQ(tables(file, scratch.path() / "t.csv"), before[name]) << name;
        EXPECT_TRUE(contains(log(), "Compactar: " + name + " compactada, de ")) << log();
    }
    EXPECT_TRUE(readFile(dir.path() / "NOTAS.MDB") == readFile(dir.path() / "01" / "NOTAS.MDB"))
        << "a database the purge did not touch is not compacted";
    ASSERT_EQ(view.summaries.size(), 2u);
    const std::string& summary = view.summaries.back();
    EXPECT_EQ(summary.rfind("Histórico 01 creado.\nCompactado:\nCLIENTES.MDB\nde ", 0), 0u) << summary;
    EXPECT_TRUE(contains(summary, "\nPLANNING.MDB\nde ") && contains(summary, "\nALMACEN.MDB\nde ")) << summary;
    EXPECT_EQ(std::count(summary.begin(), summary.end(), '\n'), 7) << summary;
    EXPECT_FALSE(view.busy);
    EXPECT_EQ(prompter.unanswered, 0);
}

// No: nothing changes after the purge, and the label keeps its summary.
TEST_F(CompactionOfferTest, NoLeavesThePurgedDatabasesAsTheyAre)
{
    borrarDatos(kMiddle, false);
    ASSERT_EQ(questions().size(), 1u);
    for (const std::string& name : kPurged)
        EXPECT_TRUE(readFile(dir.path() / name) == atQuestion[name]) << name;
    ASSERT_EQ(view.summaries.size(), 1u);
    EXPECT_EQ(view.summaries.back().rfind("Histórico 01 creado.\nRegistros borrados:", 0), 0u);
    EXPECT_FALSE(contains(log(), "Compactar")) << log();
}

// A purge that deletes nothing leaves nothing worth a question.
TEST_F(CompactionOfferTest, NotAskedWhenLittleWouldComeBack)
{
    borrarDatos(kBeforeEverything, true);
    EXPECT_TRUE(questions().empty()) << questions().front().text;
    EXPECT_EQ(prompter.messages(), std::vector<std::string>{"Borrado completo"});
    EXPECT_EQ(prompter.confirmAnswers.size(), 1u) << "the answer was never used";
}

// The second database fails (in use by Access, or its rename on a full
// disk): it stays byte for byte as it was, the first stays compacted, the
// third is not reached, and the message says so in Spanish.
TEST_F(CompactionOfferTest, AFailureLeavesThatDatabaseWholeAndSaysWhatWasCompacted)
{
    const struct {
        const char* name;
        bool accessLock;          // a .ldb beside PLANNING.MDB
        const char* renameFails;  // the rename over this database fails
        const char* reason;
    } cases[] = {
        {"Access opens it", true, "", "la base de datos está en uso por otro programa, o quedó a medias un cambio anterior"},
        {"the disk fills", false, "PLANNING.MDB", "no queda espacio libre en el disco"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RenameFails faults;
        faults.database = c.renameFails;
        os::FileFaults* previous = nullptr;
        // From the question on, after the purge.
        onQuestion = [&] {
            if (c.accessLock)
                testsupport::writeFile(dir.path() / "PLANNING.ldb", "");
            previous = os::setFileFaults(&faults);
        };
        borrarDatos(kMiddle, true);
        os::setFileFaults(previous);
        fs::remove(dir.path() / "PLANNING.ldb");

        EXPECT_LT(fs::file_size(dir.path() / "CLIENTES.MDB"), atQuestion["CLIENTES.MDB"].size());
        EXPECT_TRUE(readFile(dir.path() / "PLANNING.MDB") == atQuestion["PLANNING.MDB"]);
        EXPECT_FALSE(fs::exists(jet::compactionCopyPath(dir.path() / "PLANNING.MDB")));
        EXPECT_TRUE(readFile(dir.path() / "ALMACEN.MDB") == atQuestion["ALMACEN.MDB"]);
        const std::vector<std::string> messages = prompter.messages();
        ASSERT_EQ(messages.size(), 2u);
        EXPECT_EQ(messages.back(), std::string("No se pudo compactar PLANNING.MDB: ") + c.reason
                                       + ".\nPLANNING.MDB sigue como estaba.\n\nSe compactó CLIENTES.MDB."
                                         "\nNo se llegó a compactar ALMACEN.MDB.");
        EXPECT_TRUE(contains(log(), "Compactar: fallo: No se pudo compactar PLANNING.MDB")) << log();
        ASSERT_FALSE(view.summaries.empty());
        EXPECT_EQ(view.summaries.back().rfind("Histórico 01 creado.\nCompactado:\nCLIENTES.MDB\nde ", 0), 0u);
        EXPECT_FALSE(contains(view.summaries.back(), "PLANNING")) << view.summaries.back();
        EXPECT_FALSE(view.busy);

        // The next case on the sample again.
        prompter.shown.clear();
        view.summaries.clear();
        fs::remove_all(dir.path());
        fs::create_directories(dir.path());
        for (const auto& entry : fs::directory_iterator(sampleFolder()))
            fs::copy_file(entry.path(), dir.path() / entry.path().filename());
    }
}

}  // namespace
