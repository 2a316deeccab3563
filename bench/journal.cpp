// bench-journal: what the rollback journal costs, measured against the same
// work with the journal off (jet::Journaling::Off at open), in the same run.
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
//   purge: the program's own purge (purge::Purger) of all six categories
//     with a cutoff of 31-12-2019 on a sample folder of N invoices (default
//     50,000 and 200,000; about half of every table goes), its data sources
//     opening the databases with the journal on or off;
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
#include <optional>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "jet/database.h"
#include "jet/format/error.h"
#include "jet/query/session.h"
#include "purge/data_sources.h"
#include "purge/jet_data_source.h"
#include "purge/purge.h"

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
    // Copied afresh into one folder before each timed run, under the names given.
    std::vector<std::pair<fs::path, std::string>> sources;
    std::function<size_t(const std::vector<fs::path>& copies, bool journal)> run;  // returns units
};

// `count` copies of `source` named "0-name", "1-name", ...
std::vector<std::pair<fs::path, std::string>> numberedCopies(const fs::path& source, int count)
{
    std::vector<std::pair<fs::path, std::string>> sources;
    for (int i = 0; i < count; ++i)
        sources.emplace_back(source, std::to_string(i) + "-" + source.filename().string());
    return sources;
}

jet::Journaling journaling(bool journal) { return journal ? jet::Journaling::On : jet::Journaling::Off; }

size_t runStatements(const fs::path& file, const std::vector<std::string>& statements, bool journal)
{
    auto db = jet::Database::open(file, jet::OpenMode::ReadWrite, journaling(journal));
    jet::Session session(*db);
    for (const std::string& s : statements)
        session.deleteRows(s);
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
    w.sources = numberedCopies(data / "nwind.mdb", 3);
    w.run = [steps](const std::vector<fs::path>& copies, bool journal) {
        size_t units = 0;
        for (const fs::path& c : copies)
            units += runStatements(c, steps, journal);
        return units;
    };
    return w;
}

Workload purgeWorkload(const fs::path& sampleFolder, const std::string& invoices)
{
    Workload w;
    w.name = "purge: all six categories, cutoff 31-12-2019, sample folder of " + invoices + " invoices";
    for (const char* name : purge::kDatabaseNames)
        w.sources.emplace_back(sampleFolder / name, name);
    w.run = [](const std::vector<fs::path>& copies, bool journal) {
        size_t steps = 0;  // a report that follows no deletion starts a step
        std::optional<uint64_t> reported;
        purge::Purger purger(copies.front().parent_path(),
                             purge::jetDataSourceFactory(journaling(journal)));
        purger.purge({true, true, true, true, true, true}, purge::Date{2019, 12, 31},
                     [&](const purge::PurgeProgress& p) {
                         if (!reported || *reported == p.deleted)
                             ++steps;
                         reported = p.deleted;
                     });
        return steps;
    };
    return w;
}

Workload pageUnits(const fs::path& data, uint32_t pages)
{
    Workload w;
    w.name = "one unit of " + std::to_string(pages) + " pages rewritten, 4 copies";
    w.sources = numberedCopies(data / "nwind.mdb", 4);
    w.run = [pages](const std::vector<fs::path>& copies, bool journal) {
        for (const fs::path& c : copies) {
            auto db = jet::Database::open(c, jet::OpenMode::ReadWrite, journaling(journal));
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
            const fs::path folder = scratch / "run";
            fs::create_directory(folder);
            std::vector<fs::path> copies;
            for (const auto& [source, name] : w.sources) {
                copies.push_back(folder / name);
                fs::copy_file(source, copies.back());
                fs::permissions(copies.back(), fs::perms::owner_read | fs::perms::owner_write,
                                fs::perm_options::add);
            }
            ::sync();
            const auto start = std::chrono::steady_clock::now();
            r.units = w.run(copies, journal);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            r.best[journal] = std::min(r.best[journal], seconds);
            fs::remove_all(folder);
        }
    }
    return r;
}

}  // namespace

int main(int argc, char** argv)
{
    fs::path folder = fs::temp_directory_path();
    int rounds = 5;
    std::string invoices = "50000,200000";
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
