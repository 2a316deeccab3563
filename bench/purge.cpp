// bench-purge: all six categories on a generated application folder, against
// `cp` of the folder's databases followed by `sync`, measured in the same run.
//
//   bench-purge [--invoices N] [--dir DIR] [--keep]
//
// The folder is written by historico-sample (not timed) with N invoices
// (default 1,000,000: a CLIENTES.MDB of about 1 GB); the cutoff falls in the
// middle of its dates. Goals: the purge at most 3x the copy, and the peak
// memory of this process (which runs only the check and the purge; the
// sample and the copy are child processes) under 200 MB. Before the purge,
// the check the program runs before an archive (Purger::checkDatabases with
// all six categories ticked: the structural pass over every table they
// delete from) is timed too; goal: at most 0.3x the purge.
#include <sys/resource.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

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
        std::fprintf(stderr, "bench-purge: failed: %s\n", command.c_str());
        std::exit(1);
    }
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
            std::fprintf(stderr, "usage: bench-purge [--invoices N] [--dir DIR] [--keep]\n");
            return 2;
        }
    }
    const fs::path self = fs::canonical("/proc/self/exe").parent_path();
    const fs::path folder = base / ("bench-purge-" + std::to_string(::getpid()));
    const fs::path copy = base / ("bench-purge-copy-" + std::to_string(::getpid()));

    std::printf("making a sample folder with %ld invoices in %s ...\n", invoices, folder.c_str());
    std::fflush(stdout);
    run(quote(self / "historico-sample") + " " + quote(folder) + " --invoices " + std::to_string(invoices) +
        " >/dev/null");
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

    const std::array<bool, 6> all = {true, true, true, true, true, true};
    start = std::chrono::steady_clock::now();
    purge::Purger(folder).checkDatabases(all);
    const double checkSeconds = secondsSince(start);

    // The sample's dates run from 2015 to the end of 2024.
    const purge::Date cutoff{2019, 12, 31};
    start = std::chrono::steady_clock::now();
    uint64_t deleted = 0;
    {
        purge::Purger purger(folder);
        purger.purge(all, cutoff, [&](const purge::PurgeProgress& p) { deleted = p.deleted; });
    }
    const double purgeSeconds = secondsSince(start);

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double peakMb = usage.ru_maxrss / 1024.0;

    std::printf("databases: %.1f MB; records deleted: %llu\n", bytes / 1e6, static_cast<unsigned long long>(deleted));
    std::printf("cp + sync of the databases: %.2f s (reference)\n", copySeconds);
    std::printf("purge of all six categories: %.2f s\n", purgeSeconds);
    std::printf("ratio purge / copy: %.2f (goal at most 3)\n", purgeSeconds / copySeconds);
    std::printf("check before the purge (structural pass, all six categories): %.2f s\n", checkSeconds);
    std::printf("ratio check / purge: %.2f (goal at most 0.3)\n", checkSeconds / purgeSeconds);
    std::printf("peak memory of the purge: %.0f MB (goal under 200 MB)\n", peakMb);
    if (!keep)
        fs::remove_all(folder);
    return 0;
}
