// What bench-purge and bench-compact share: their options, a generated
// application folder (historico-sample in a child process, not timed), the
// reference they are measured against, `cp` of the folder's databases
// followed by `sync`, also in child processes so that this process's peak
// memory is the work's own, and the writes and flushes each side makes: on
// a network share every call is a round trip to the server.
#pragma once

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "os/flush_count.h"
#include "purge/data_sources.h"

extern char** environ;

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

// The write calls (write, pwrite, copy_file_range and their kind, on every
// thread) and the bytes they passed, as the kernel counts them for a
// process (/proc/PID/io), and the flushes made through the file layer.
struct IoFigures {
    std::uint64_t writeCalls = 0;
    std::uint64_t bytesWritten = 0;
    std::uint64_t flushCalls = 0;

    IoFigures operator-(const IoFigures& before) const
    {
        return {writeCalls - before.writeCalls, bytesWritten - before.bytesWritten, flushCalls - before.flushCalls};
    }
};

inline IoFigures kernelIo(const std::string& procIoFile)
{
    IoFigures figures;
    std::ifstream in(procIoFile);
    std::string key;
    std::uint64_t value = 0;
    while (in >> key >> value) {
        if (key == "syscw:")
            figures.writeCalls = value;
        else if (key == "wchar:")
            figures.bytesWritten = value;
    }
    return figures;
}

// This process's figures so far.
inline IoFigures ownIo()
{
    IoFigures figures = kernelIo("/proc/self/io");
    figures.flushCalls = os::flushCalls();
    return figures;
}

inline void printIo(const char* what, const IoFigures& io)
{
    std::printf("%s: %.1f MB written in %llu write calls, %llu flushes\n", what, io.bytesWritten / 1e6,
                static_cast<unsigned long long>(io.writeCalls), static_cast<unsigned long long>(io.flushCalls));
}

struct CopyReference {
    uintmax_t bytes = 0;  // of the databases copied
    double seconds = 0;   // cp + sync
    IoFigures cpIo;       // cp's own (it flushes nothing: the one `sync` after it does)
};

// Runs `argv` (found in PATH) to its end and returns its write figures, read
// while it is ended but not yet reaped; a failure ends the benchmark.
inline IoFigures runCounted(const char* program, const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) {
        std::fprintf(stderr, "%s: cannot start %s\n", program, args[0]);
        std::exit(1);
    }
    siginfo_t info{};
    ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
    const IoFigures figures = kernelIo("/proc/" + std::to_string(pid) + "/io");
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s: failed: %s\n", program, args[0]);
        std::exit(1);
    }
    return figures;
}

// `cp` of the folder's databases into a folder beside it, then `sync`,
// timed after a `sync` of what was written before; the copy is removed.
inline CopyReference copyReference(const char* program, const fs::path& folder)
{
    CopyReference reference;
    std::vector<std::string> cp = {"cp"};
    for (const char* name : purge::kDatabaseNames) {
        reference.bytes += fs::file_size(folder / name);
        cp.push_back((folder / name).string());
    }
    run(program, "sync");
    const fs::path copy = folder.string() + "-copy";
    fs::create_directories(copy);
    cp.push_back(copy.string());
    const auto start = std::chrono::steady_clock::now();
    reference.cpIo = runCounted(program, cp);
    run(program, "sync");
    reference.seconds = secondsSince(start);
    fs::remove_all(copy);
    return reference;
}

}  // namespace bench
