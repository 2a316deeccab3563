// bench-journal: what the rollback journal costs, measured against the same
// work with the journal off (Database::setJournalEnabled), in the same run.
//
//   bench-journal [--folder DIR] [--rounds N] [--invoices N,N,...]
//
// DIR (default: the system temporary folder) should be on the disk the
// databases live on: the journal's cost is mostly its flushes. The sample
// folder comes from historico-sample (built beside this program); the real
// test files from $HISTORICO_JET_TESTDATA, else ../shared/testdata/jet
// beside the source tree.
//
// Workloads, each on fresh copies made before the clock starts:
//   purge: the purge's ten steps with a cutoff of 31-12-2019 on a sample
//     folder of N invoices (default 5,000 and 50,000: the journal's fixed
//     cost weighs less as the purge grows; about half of every table goes),
//     each step a delete-all loop through a recordset (one unit of work),
//     the invoices' step deleting each invoice's lines first, as the purge
//     drives the engine;
//   statements: nwind's "Order Details" deleted in ten OrderID ranges, one
//     unit each, on 3 copies;
//   units of N pages: one unit rewriting N pages of a copy of nwind.mdb,
//     for N = 16, 128, 1024: the journal's fixed cost against unit size.
// For each it prints the best of the rounds (default 5) with and without the
// journal, and the ratio. Goal: at most 1.5x on the purge.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "jet/database.h"
#include "jet/error.h"
#include "jet/recordset.h"

namespace fs = std::filesystem;

namespace {

fs::path testData()
{
    if (const char* env = std::getenv("HISTORICO_JET_TESTDATA"); env && *env)
        return env;
    return fs::canonical("/proc/self/exe").parent_path() / "../../../shared/testdata/jet";
}

struct Workload {
    std::string name;
    std::vector<fs::path> sources;  // copied afresh before each timed run
    std::function<size_t(const std::vector<fs::path>& copies, bool journal)> run;  // returns units
};

fs::path copyInto(const fs::path& source, const fs::path& dir, int n)
{
    const fs::path to = dir / (std::to_string(n) + "-" + source.filename().string());
    fs::copy_file(source, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
    return to;
}

size_t runStatements(const fs::path& file, const std::vector<std::string>& statements, bool journal)
{
    auto db = jet::Database::open(file, jet::OpenMode::ReadWrite);
    db->setJournalEnabled(journal);
    for (const std::string& s : statements)
        db->deleteRows(s);
    return statements.size();
}

Workload statementWorkload(const fs::path& data)
{
    std::vector<std::string> steps;
    for (int from = 10248; from < 11078; from += 83)
        steps.push_back("Select * from [Order Details] where OrderID >= " + std::to_string(from) +
                        " and OrderID < " + std::to_string(from + 83));
    Workload w;
    w.name = "statements: Order Details in 10 steps, 3 copies of nwind";
    w.sources.assign(3, data / "nwind.mdb");
    w.run = [steps](const std::vector<fs::path>& copies, bool journal) {
        size_t units = 0;
        for (const fs::path& c : copies)
            units += runStatements(c, steps, journal);
        return units;
    };
    return w;
}

// The delete-all loop of the purge: every selected row deleted through a
// recordset; `before` runs first for each row (the invoice's lines).
void deleteAll(jet::Database& db, const std::string& statement,
               const std::function<void(jet::Recordset&)>& before = {})
{
    auto rs = db.openRecordset(statement);
    if (rs->eof() && rs->bof())
        return;
    rs->moveFirst();
    while (!rs->eof()) {
        if (before)
            before(*rs);
        rs->deleteCurrent();
        if (!rs->eof())
            rs->moveNext();
    }
}

Workload purgeWorkload(const fs::path& sampleFolder, const std::string& invoices)
{
    Workload w;
    w.name = "purge: 10 steps, cutoff 31-12-2019, sample folder of " + invoices + " invoices";
    for (const char* name : {"CLIENTES.MDB", "PLANNING.MDB", "ALMACEN.MDB"})
        w.sources.push_back(sampleFolder / name);
    w.run = [](const std::vector<fs::path>& copies, bool journal) {
        auto open = [&](size_t i) {
            auto db = jet::Database::open(copies[i], jet::OpenMode::ReadWrite);
            db->setJournalEnabled(journal);
            return db;
        };
        auto clientes = open(0), planning = open(1), almacen = open(2);
        const std::string cutoff = "#12-31-19#";
        // One unit per step, as the purge makes it.
        auto step = [](jet::Database& db, const std::string& statement,
                       const std::function<void(jet::Recordset&)>& before = {}) {
            jet::UnitOfWork work(db);
            deleteAll(db, statement, before);
            work.commit();
        };
        step(*clientes, "Select * from factu where fecha <= " + cutoff, [&](jet::Recordset& invoice) {
            // (the purge inserts the number as it is; here a quote is doubled,
            // so that the invoices whose number holds one keep the loop going)
            std::string number;
            for (char c : invoice.field("nfactu").toString())
                number += c == '\'' ? std::string("''") : std::string(1, c);
            deleteAll(*clientes, "Select * from linfactu where nfactu = '" + number + "'");
        });
        step(*clientes, "Select * from factupago where fecha <= " + cutoff);
        step(*clientes, "Select * from trabajos where FECHA <= " + cutoff);
        step(*clientes, "Select * from CITAS where TRAFEC <= " + cutoff);
        step(*planning, "Select * from opedia where OPDFEC <= " + cutoff);
        step(*almacen, "Select * from almacen where fecha <= " + cutoff + " and clicod = 0");
        step(*clientes, "Select * from velmocont where fechaini <= " + cutoff);
        step(*clientes, "Select * from velmogastos where fecha <= " + cutoff);
        step(*clientes, "Select * from velmotra where fechacon <= " + cutoff);
        step(*almacen, "Select * from almacen where fecha <= " + cutoff + " and clicod <> 0");
        return size_t(10);
    };
    return w;
}

Workload pageUnits(const fs::path& data, uint32_t pages)
{
    Workload w;
    w.name = "one unit of " + std::to_string(pages) + " pages rewritten, 4 copies";
    w.sources.assign(4, data / "nwind.mdb");
    w.run = [pages](const std::vector<fs::path>& copies, bool journal) {
        for (const fs::path& c : copies) {
            auto db = jet::Database::open(c, jet::OpenMode::ReadWrite);
            db->setJournalEnabled(journal);
            jet::PageFile& file = db->pageFile();
            jet::UnitOfWork work(*db);
            for (uint32_t i = 0; i < pages; ++i) {
                const uint32_t page = 3 + i % (file.pageCount() - 3);
                std::vector<uint8_t> bytes = file.read(page);
                bytes.back() ^= 1;
                file.write(page, bytes);
            }
            work.commit();
        }
        return copies.size();
    };
    return w;
}

struct Result {
    double best[2] = {1e300, 1e300};  // [journal off, journal on], seconds
    size_t units = 0;
};

Result measure(const Workload& w, const fs::path& scratch, int rounds)
{
    Result r;
    for (int round = 0; round < rounds; ++round) {
        for (int on = 0; on < 2; ++on) {
            const bool journal = (round % 2 == 0) == (on == 1);  // alternate which goes first
            std::vector<fs::path> copies;
            for (size_t i = 0; i < w.sources.size(); ++i)
                copies.push_back(copyInto(w.sources[i], scratch, int(i)));
            ::sync();
            const auto start = std::chrono::steady_clock::now();
            r.units = w.run(copies, journal);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            r.best[journal] = std::min(r.best[journal], seconds);
            for (const fs::path& c : copies)
                fs::remove(c);
        }
    }
    return r;
}

}  // namespace

int main(int argc, char** argv)
{
    fs::path folder = fs::temp_directory_path();
    int rounds = 5;
    std::string invoices = "5000,50000";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--folder") == 0)
            folder = argv[i + 1];
        else if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--invoices") == 0)
            invoices = argv[i + 1];
    }
    const fs::path data = testData();
    if (!fs::exists(data / "nwind.mdb")) {
        std::fprintf(stderr, "bench-journal: test files not found in %s (set HISTORICO_JET_TESTDATA)\n",
                     data.c_str());
        return 2;
    }
    const fs::path scratch = folder / ("bench-journal-" + std::to_string(::getpid()));
    fs::create_directories(scratch);
    std::printf("folder %s, best of %d rounds\n\n", scratch.c_str(), rounds);
    std::printf("%-84s %7s %10s %10s %7s\n", "workload", "units", "off (ms)", "on (ms)", "ratio");
    int status = 0;
    try {
        std::vector<Workload> workloads;
        for (size_t at = 0; at < invoices.size();) {
            const size_t comma = std::min(invoices.find(',', at), invoices.size());
            const std::string n = invoices.substr(at, comma - at);
            at = comma + 1;
            const fs::path sample = scratch / ("sample-" + n);
            const std::string make = (fs::canonical("/proc/self/exe").parent_path() / "historico-sample").string() +
                                     " '" + sample.string() + "' --invoices " + n;
            if (std::system(make.c_str()) != 0)
                throw std::runtime_error("historico-sample failed: " + make);
            workloads.push_back(purgeWorkload(sample, n));
        }
        workloads.push_back(statementWorkload(data));
        for (uint32_t pages : {16u, 128u, 1024u})
            workloads.push_back(pageUnits(data, pages));
        for (const Workload& w : workloads) {
            const Result r = measure(w, scratch, rounds);
            std::printf("%-84s %7zu %10.1f %10.1f %6.2fx\n", w.name.c_str(), r.units, r.best[0] * 1e3,
                        r.best[1] * 1e3, r.best[1] / r.best[0]);
            std::fflush(stdout);
        }
        std::printf("\ngoal: purge at most 1.5x\n");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench-journal: %s\n", e.what());
        status = 1;
    }
    fs::remove_all(scratch);
    return status;
}
