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
#include <array>
#include <chrono>
#include <cstdio>

#include "bench/sample_folder.h"
#include "jet/compact/compact.h"
#include "purge/purge.h"

namespace fs = std::filesystem;

int main(int argc, char** argv)
{
    const char* program = "bench-compact";
    const bench::SampleOptions options = bench::parseSampleOptions(argc, argv, program);
    const fs::path folder = bench::makeSampleFolder(program, options);

    // bench-purge's cutoff: the sample's dates run from 2015 to the end of 2024.
    const std::array<bool, 6> all = {true, true, true, true, true, true};
    const purge::Date cutoff{2019, 12, 31};
    uint64_t deleted = 0;
    {
        purge::Purger purger(folder);
        purger.purge(all, cutoff, [&](const purge::PurgeProgress& p) { deleted = p.deleted; });
    }
    const double purgePeakMb = bench::peakMegabytes();

    const bench::CopyReference copy = bench::copyReference(program, folder);

    uint64_t before = 0;
    uint64_t after = 0;
    const bench::IoFigures ioBefore = bench::ownIo();
    const auto start = std::chrono::steady_clock::now();
    for (const char* name : purge::kDatabaseNames) {
        const jet::CompactResult result = jet::compact(folder / name);
        before += result.bytesBefore;
        after += result.bytesAfter;
    }
    const double compactSeconds = bench::secondsSince(start);
    const bench::IoFigures compactIo = bench::ownIo() - ioBefore;
    const double peakMb = bench::peakMegabytes();

    std::printf("records deleted by the purge: %llu\n", static_cast<unsigned long long>(deleted));
    std::printf("databases after the purge: %.1f MB; after the compaction: %.1f MB (%.0f %%)\n", before / 1e6,
                after / 1e6, 100.0 * double(after) / double(before));
    std::printf("cp + sync of the purged databases: %.2f s (reference)\n", copy.seconds);
    std::printf("compaction of the purged databases: %.2f s\n", compactSeconds);
    std::printf("ratio compaction / copy: %.2f (goal at most 2)\n", compactSeconds / copy.seconds);
    bench::printIo("cp of the purged databases", copy.cpIo);
    bench::printIo("compaction", compactIo);
    std::printf("peak memory after the purge: %.0f MB; after the compaction: %.0f MB (goal under 200 MB)\n",
                purgePeakMb, peakMb);
    if (!options.keep)
        fs::remove_all(folder);
    return 0;
}
