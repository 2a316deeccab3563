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
// delete from) is timed too; goal: at most 0.3x the purge. Beside the times,
// the bytes written and the write and flush calls of the purge and of `cp`.
#include <array>
#include <chrono>
#include <cstdio>

#include "bench/sample_folder.h"
#include "purge/purge.h"

namespace fs = std::filesystem;

int main(int argc, char** argv)
{
    const char* program = "bench-purge";
    const bench::SampleOptions options = bench::parseSampleOptions(argc, argv, program);
    const fs::path folder = bench::makeSampleFolder(program, options);
    const bench::CopyReference copy = bench::copyReference(program, folder);

    const std::array<bool, 6> all = {true, true, true, true, true, true};
    auto start = std::chrono::steady_clock::now();
    purge::Purger(folder).checkDatabases(all);
    const double checkSeconds = bench::secondsSince(start);

    // The sample's dates run from 2015 to the end of 2024.
    const purge::Date cutoff{2019, 12, 31};
    const bench::IoFigures ioBefore = bench::ownIo();
    start = std::chrono::steady_clock::now();
    uint64_t deleted = 0;
    {
        purge::Purger purger(folder);
        purger.purge(all, cutoff, [&](const purge::PurgeProgress& p) { deleted = p.deleted; });
    }
    const double purgeSeconds = bench::secondsSince(start);
    const bench::IoFigures purgeIo = bench::ownIo() - ioBefore;
    const double peakMb = bench::peakMegabytes();

    std::printf("databases: %.1f MB; records deleted: %llu\n", copy.bytes / 1e6,
                static_cast<unsigned long long>(deleted));
    std::printf("cp + sync of the databases: %.2f s (reference)\n", copy.seconds);
    std::printf("purge of all six categories: %.2f s\n", purgeSeconds);
    std::printf("ratio purge / copy: %.2f (goal at most 3)\n", purgeSeconds / copy.seconds);
    bench::printIo("cp of the databases", copy.cpIo);
    bench::printIo("purge (database pages and journal)", purgeIo);
    std::printf("check before the purge (structural pass, all six categories): %.2f s\n", checkSeconds);
    std::printf("ratio check / purge: %.2f (goal at most 0.3)\n", checkSeconds / purgeSeconds);
    std::printf("peak memory of the purge: %.0f MB (goal under 200 MB)\n", peakMb);
    if (!options.keep)
        fs::remove_all(folder);
    return 0;
}
