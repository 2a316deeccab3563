// What bench-purge and bench-compact share: their options, a generated
// application folder (historico-sample in a child process, not timed) and
// the reference they are measured against, `cp` of the folder's databases
// followed by `sync`, also in child processes so that this process's peak
// memory is the work's own.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "purge/data_sources.h"

namespace bench {

namespace fs = std::filesystem;

struct SampleOptions {
    long invoices = 1000000;  // a CLIENTES.MDB of about 1 GB
    fs::path base = fs::temp_directory_path();
    bool keep = false;
};

// --invoices N, --dir DIR, --keep; anything else prints the usage of
// `program` and exits with 2.
inline SampleOptions parseSampleOptions(int argc, char** argv, const char* program)
{
    SampleOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--invoices" && i + 1 < argc)
            options.invoices = std::atol(argv[++i]);
        else if (arg == "--dir" && i + 1 < argc)
            options.base = argv[++i];
        else if (arg == "--keep")
            options.keep = true;
        else {
            std::fprintf(stderr, "usage: %s [--invoices N] [--dir DIR] [--keep]\n", program);
            std::exit(2);
        }
    }
    return options;
}

inline std::string quote(const fs::path& p) { return "'" + p.string() + "'"; }

inline double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs `command` through the shell; a failure ends the benchmark.
inline void run(const char* program, const std::string& command)
{
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "%s: failed: %s\n", program, command.c_str());
        std::exit(1);
    }
}

inline double peakMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

// A folder "<program>-<pid>" under the options' base with `invoices`
// invoices, written by the historico-sample built beside this program.
inline fs::path makeSampleFolder(const char* program, const SampleOptions& options)
{
    const fs::path self = fs::canonical("/proc/self/exe").parent_path();
    const fs::path folder = options.base / (std::string(program) + "-" + std::to_string(::getpid()));
    std::printf("making a sample folder with %ld invoices in %s ...\n", options.invoices, folder.c_str());
    std::fflush(stdout);
    run(program, quote(self / "historico-sample") + " " + quote(folder) + " --invoices " +
                     std::to_string(options.invoices) + " >/dev/null");
    return folder;
}

struct CopyReference {
    uintmax_t bytes = 0;  // of the databases copied
    double seconds = 0;   // cp + sync
};

// `cp` of the folder's databases into a folder beside it, then `sync`,
// timed after a `sync` of what was written before; the copy is removed.
inline CopyReference copyReference(const char* program, const fs::path& folder)
{
    CopyReference reference;
    std::string files;
    for (const char* name : purge::kDatabaseNames) {
        reference.bytes += fs::file_size(folder / name);
        files += " " + quote(folder / name);
    }
    run(program, "sync");
    const fs::path copy = folder.string() + "-copy";
    fs::create_directories(copy);
    const auto start = std::chrono::steady_clock::now();
    run(program, "cp" + files + " " + quote(copy) + " && sync");
    reference.seconds = secondsSince(start);
    fs::remove_all(copy);
    return reference;
}

}  // namespace bench
