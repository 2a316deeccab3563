// Shared by the tests of the commands, with windows or without: an
// application folder to run them on, files written and read whole, and a
// view that keeps what a command made it show.
#pragma once

#include "tools/sample_data.h"
#include "commands/commands.h"
#include "tests/commands/scripted_prompter.h"
#include "tests/support/file_bytes.h"
#include "tests/support/killed_purge.h"
#include "tests/support/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace testsupport {

inline void writeFile(const std::filesystem::path& path, const std::string& content = std::string(512, 'x'))
{
    std::ofstream(path, std::ios::binary) << content;
}

using testsupport::readFile;

// True when `text` holds `part`.
inline bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// An application folder with the four databases (small sample databases, so
// that the check before a purge opens them; the purge itself may run on
// stand-in data sources; written unless CLIENTES.MDB is there already) and
// archives named `archives`, each with its clientes.mdb and NOTAS.MDB as
// stand-in files.
inline void makeAppFolder(const std::filesystem::path& folder, const std::vector<std::string>& archives = {})
{
    if (!std::filesystem::exists(folder / "CLIENTES.MDB")) {
        sample::Options small;
        small.invoices = 12;
        sample::writeDatabases(folder, small);
    }
    for (const std::string& name : archives) {
        std::filesystem::create_directory(folder / name);
        writeFile(folder / name / "clientes.mdb");
        writeFile(folder / name / "NOTAS.MDB");
    }
}

// A front end's view as far as a test asks: whether the busy pointer is on,
// how often the archive list was shown, and the summaries shown.
struct StateView : commands::CommandView {
    bool busy = false;
    int archivesShown = 0;
    std::vector<std::string> summaries;

    void setBusy(bool on) override { busy = on; }
    void showArchives() override { ++archivesShown; }
    void showSummary(const std::string& text) override { summaries.push_back(text); }
};

// Databases in `folder` (a sample other than makeAppFolder's) with the
// journal of a killed purge beside CLIENTES.MDB, written for other
// databases: a journal that cannot be applied.
inline void writeJournalThatCannotBeApplied(const std::filesystem::path& folder)
{
    TempDir other;
    makeAppFolder(other.path());
    killPurgeWritingClientes(other.path(), purge::Date{2030, 1, 1});
    sample::Options different;
    different.invoices = 30;
    different.seed = 7;
    sample::writeDatabases(folder, different);
    std::filesystem::copy_file(jet::RollbackJournal::pathFor(other.path() / "CLIENTES.MDB"),
                               jet::RollbackJournal::pathFor(folder / "CLIENTES.MDB"));
}

}  // namespace testsupport
