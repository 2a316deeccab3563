// bench-create: writing the sample CLIENTES.MDB against copying it with cp.
//
//   bench-create [--invoices N] [--dir DIR]
//
// Writes the clients database of the sample application folder (the same
// file historico-sample writes; 1,000,000 invoices, about 1 GB, by default)
// into DIR (a new temporary folder by default), then copies it with cp three
// times in the same run, and prints the write time, the median cp time and
// their ratio (goal: at most 3).
// Neither side flushes to the disk: the writer leaves its pages to the
// system as cp does. The files are removed at the end.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "tools/sample_data.h"

namespace fs = std::filesystem;

namespace {

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto toSeconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return toSeconds(usage.ru_utime) + toSeconds(usage.ru_stime);
}

std::string quote(const std::string& s)
{
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

int main(int argc, char** argv)
{
    sample::Options options;
    options.invoices = 1000000;
    fs::path dir;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--invoices" && i + 1 < argc) {
            options.invoices = uint32_t(std::strtoul(argv[++i], nullptr, 10));
        } else if (arg == "--dir" && i + 1 < argc) {
            dir = argv[++i];
        } else {
            std::cerr << "uso: bench-create [--invoices N] [--dir CARPETA]\n";
            return 2;
        }
    }
    bool ownDir = false;
    if (dir.empty()) {
        std::string pattern = (fs::temp_directory_path() / "bench-create-XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            return 1;
        }
        dir = pattern;
        ownDir = true;
    }
    fs::create_directories(dir);
    const fs::path original = dir / "CLIENTES.MDB";
    const fs::path copy = dir / "COPIA.MDB";
    fs::remove(original);
    fs::remove(copy);

    const double cpuBefore = cpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    sample::writeClientes(original, options);
    const auto t1 = std::chrono::steady_clock::now();
    const double cpu = cpuSeconds() - cpuBefore;
    // cp three times, to copies of their own; its median is the reference.
    std::vector<double> cps;
    for (int i = 0; i < 3; ++i) {
        fs::remove(copy);
        const auto c0 = std::chrono::steady_clock::now();
        const int status = std::system(("cp " + quote(original.string()) + " " + quote(copy.string())).c_str());
        cps.push_back(seconds(std::chrono::steady_clock::now() - c0));
        if (status != 0) {
            std::cerr << "cp failed\n";
            return 1;
        }
    }
    std::sort(cps.begin(), cps.end());

    const double bytes = double(fs::file_size(original));
    const double write = seconds(t1 - t0);
    const double cp = cps[1];
    std::printf("CLIENTES.MDB, %u invoices: %.0f MB\n", options.invoices, bytes / 1e6);
    std::printf("write (historico-sample's writer): %.2f s  (%.0f MB/s, cpu %.2f s over all threads)\n", write,
                bytes / 1e6 / write, cpu);
    std::printf("cp of the same file (median of 3): %.2f s  (%.0f MB/s; %.2f to %.2f s)\n", cp, bytes / 1e6 / cp,
                cps.front(), cps.back());
    std::printf("ratio write / cp: %.2f (goal: at most 3)\n", write / cp);

    fs::remove(original);
    fs::remove(copy);
    if (ownDir)
        fs::remove(dir);
    return 0;
}
