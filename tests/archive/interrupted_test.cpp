// What the start's clean-up takes away after killed commands, and what it
// leaves alone.
#include "archive/archive_store.h"
#include "archive/interrupted.h"
#include "archive/restore_record.h"
#include "tests/archive/archive_fixture.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/stop_at_step.h"

using namespace archivetest;

namespace {

// Only the hidden names this program makes go: hidden copies of databases
// (of an archive or of the databases as they were), archives being made, a
// half-written record. A user's own hidden files and folders, and archives,
// stay.
TEST(FinishInterrupted, RemovesWhatKilledCommandsLeftAndNothingElse)
{
    testsupport::TempDir holder;
    const fs::path& app = holder.path();
    writeFile(app / "CLIENTES.MDB", "vivo");
    writeFile(app / ".CLIENTES.MDB.parcial", "a medias");
    writeFile(app / ".notas.mdb.anterior", "a medias");
    fs::create_directory(app / ".07.parcial");
    writeFile(app / ".07.parcial" / "CLIENTES.MDB", "copia");
    writeFile(app / ".07.parcial" / ".NOTAS.MDB.parcial", "a medias");
    writeFile(archive::RestoreRecord::partialFile(app), "historico restauracion 1\n");
    // Not ours to remove:
    writeFile(app / ".config.parcial", "del usuario");
    fs::create_directory(app / ".abc.parcial");
    makeArchive(app, "06");
    writeFile(app / "06" / ".CLIENTES.MDB.parcial", "de una versión anterior");

    const std::vector<archive::Finished> done = archive::finishInterrupted(app);
    EXPECT_EQ(done.size(), 4u);
    EXPECT_EQ(sortedNames(app), (std::vector<std::string>{".abc.parcial", ".config.parcial", "06", "CLIENTES.MDB"}));
    EXPECT_EQ(archive::finishInterrupted(app), std::vector<archive::Finished>{});
}

// A record that is not whole is never acted on: the error names it.
TEST(FinishInterrupted, DamagedRecordIsRefused)
{
    testsupport::TempDir holder;
    const fs::path& app = holder.path();
    writeFile(app / "CLIENTES.MDB", "vivo");
    writeFile(app / ".CLIENTES.MDB.parcial", "restaurado");
    writeFile(archive::RestoreRecord::file(app),
              "historico restauracion 1\nrestaurado\t03\nmover\t.CLIENTES.MDB.parcial\tCLIENTES.MDB\n");
    try {
        archive::finishInterrupted(app);
        ADD_FAILURE() << "no error";
    } catch (const archive::ArchiveError& error) {
        EXPECT_EQ(error.operation(), archive::ArchiveOperation::Recover);
        EXPECT_EQ(error.fault(), archive::ArchiveFault::RecordDamaged);
    }
    EXPECT_EQ(readFile(app / "CLIENTES.MDB"), "vivo");
}

// A creation killed at any file step never leaves a folder under an
// archive's name; the next creation takes the same number and makes it whole.
TEST(FinishInterrupted, KilledCreationLeavesNoArchiveUnderItsName)
{
    for (int step = 1; step <= 200; ++step) {
        SCOPED_TRACE("killed before file step " + std::to_string(step));
        testsupport::ScratchDir scratch;
        const fs::path& app = scratch.path();
        writeFile(app / "CLIENTES.MDB", std::string(70000, 'c'));
        writeFile(app / "NOTAS.MDB", std::string(30000, 'n'));
        const testsupport::ChildEnd end = testsupport::waitForChild(testsupport::startChild(app, [&] {
            testsupport::StopAtStep stop(step);
            os::setFileFaults(&stop);
            archive::ArchiveList list;
            archive::createArchive(app, list);
            return 0;
        }));
        if (!end.killed)
            return;
        if (fs::exists(app / "01")) {
            EXPECT_EQ(readFile(app / "01" / "CLIENTES.MDB"), readFile(app / "CLIENTES.MDB"));
            EXPECT_EQ(readFile(app / "01" / "NOTAS.MDB"), readFile(app / "NOTAS.MDB"));
            continue;
        }
        archive::ArchiveList list;
        const archive::CreatedArchive created = archive::createArchive(app, list);
        EXPECT_EQ(created.number, "01");
        EXPECT_EQ(sortedNames(app / "01"), (std::vector<std::string>{"CLIENTES.MDB", "NOTAS.MDB"}));
        EXPECT_EQ(sortedNames(app), (std::vector<std::string>{"01", "CLIENTES.MDB", "NOTAS.MDB"}));
        if (::testing::Test::HasFailure())
            return;
    }
}

}  // namespace
