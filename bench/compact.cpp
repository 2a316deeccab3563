// bench-compact: the compaction of a purged application folder's databases,
// against `cp` of the same databases followed by `sync`, measured in the
// same run.
//
//   bench-compact [--invoices N] [--dir DIR] [--keep]
//
// The folder is written by historico-sample (not timed) with N invoices
// (default 1,000,000: a CLIENTES.MDB of about 1 GB) and purged of all six
// categories at bench-purge's cutoff, the middle of its dates (not timed).
// Then `cp` + `sync` of the purged databases (a child process, the
// reference) and jet::compact of each of them, timed together. Goals: the
// compaction at most 2x the copy, and the peak memory of this process
// (which runs the purge and the compaction; the sample and the copy are
// child processes) under 200 MB.
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "jet/compact/compact.h"
#include "purge/data_sources.h"
#include "purge/purge.h"

namespace fs = std::filesystem;

namespace {

std::string quote(const fs::path& p) { return "'" + p.string() + "'"; }

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void run(const std::string& command)
{
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "bench-compact: failed: %s\n", command.c_str());
        std::exit(1);
    }
}

double peakMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

}  // namespace

int main(int argc, char** argv)
{
    long invoices = 1000000;
    fs::path base = fs::temp_directory_path();
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--invoices" && i + 1 < argc)
            invoices = std::atol(argv[++i]);
        else if (arg == "--dir" && i + 1 < argc)
            base = argv[++i];
        else if (arg == "--keep")
            keep = true;
        else {
            std::fprintf(stderr, "usage: bench-compact [--invoices N] [--dir DIR] [--keep]\n");
            return 2;
        }
    }
    const fs::path self = fs::canonical("/proc/self/exe").parent_path();
    const fs::path folder = base / ("bench-compact-" + std::to_string(::getpid()));
    const fs::path copy = base / ("bench-compact-copy-" + std::to_string(::getpid()));

    std::printf("making a sample folder with %ld invoices in %s ...\n", invoices, folder.c_str());
    std::fflush(stdout);
    run(quote(self / "historico-sample") + " " + quote(folder) + " --invoices " + std::to_string(invoices) +
        " >/dev/null");

    // bench-purge's cutoff: the sample's dates run from 2015 to the end of 2024.
    const std::array<bool, 6> all = {true, true, true, true, true, true};
    const purge::Date cutoff{2019, 12, 31};
    uint64_t deleted = 0;
    {
        purge::Purger purger(folder);
        purger.purge(all, cutoff, [&](const purge::PurgeProgress& p) { deleted = p.deleted; });
    }
    const double purgePeakMb = peakMegabytes();

    uintmax_t bytes = 0;
    std::string files;
    for (const char* name : purge::kDatabaseNames) {
        bytes += fs::file_size(folder / name);
        files += " " + quote(folder / name);
    }
    run("sync");

    fs::create_directories(copy);
    auto start = std::chrono::steady_clock::now();
    run("cp" + files + " " + quote(copy) + " && sync");
    const double copySeconds = secondsSince(start);
    fs::remove_all(copy);

    uint64_t before = 0;
    uint64_t after = 0;
    start = std::chrono::steady_clock::now();
    for (const char* name : purge::kDatabaseNames) {
        const jet::CompactResult result = jet::compact(folder / name);
        before += result.bytesBefore;
        after += result.bytesAfter;
    }
    const double compactSeconds = secondsSince(start);
    const double peakMb = peakMegabytes();

    std::printf("records deleted by the purge: %llu\n", static_cast<unsigned long long>(deleted));
    std::printf("databases after the purge: %.1f MB; after the compaction: %.1f MB (%.0f %%)\n", before / 1e6,
                after / 1e6, 100.0 * double(after) / double(before));
    std::printf("cp + sync of the purged databases: %.2f s (reference)\n", copySeconds);
    std::printf("compaction of the purged databases: %.2f s\n", compactSeconds);
    std::printf("ratio compaction / copy: %.2f (goal at most 2)\n", compactSeconds / copySeconds);
    std::printf("peak memory after the purge: %.0f MB; after the compaction: %.0f MB (goal under 200 MB)\n",
                purgePeakMb, peakMb);
    if (!keep)
        fs::remove_all(folder);
    return 0;
}
