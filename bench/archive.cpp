// Benchmark of the archive store.
//
// 1. Archive creation of four .mdb files of random bytes (about 1 GB in all by
//    default) against the reference measured in the same run: `cp` of the
//    same files into a new folder followed by `sync` of the copies (coreutils
//    sync with file names fsyncs each one), since every copy of an archive is
//    flushed to disk too. Rounds alternate which side goes first; the ratio of
//    the medians is reported (goal: at most 1.10).
// 2. Rebuild of the archive list of a folder holding 1,000 archives, against
//    a bare walk of the same folder (readdir, plus one stat of each
//    subfolder's clients file).
//
// Usage: bench-archive [--mb N] [--rounds R] [--dir FOLDER]
// The data is made in a fresh folder under FOLDER (default: the system's
// temporary folder) and removed at the end.
#include "archive/archive_store.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <string>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

const char* fileSystemName(const fs::path& folder)
{
    struct statfs info {};
    if (::statfs(folder.c_str(), &info) != 0)
        return "?";
    switch (static_cast<unsigned long>(info.f_type)) {
    case 0xEF53: return "ext4";
    case 0x01021994: return "tmpfs";
    case 0x9123683E: return "btrfs";
    case 0x58465342: return "xfs";
    case 0x794C7630: return "overlayfs";
    default: return "other";
    }
}

// Writes `bytes` of random data (xorshift; incompressible, no holes) and
// flushes it.
void writeRandomFile(const fs::path& path, std::uint64_t bytes, std::uint64_t seed)
{
    std::vector<std::uint64_t> buffer((size_t{1} << 20) / sizeof(std::uint64_t));
    std::uint64_t state = seed | 1;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
    for (std::uint64_t done = 0; done < bytes;) {
        for (auto& word : buffer) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            word = state;
        }
        const size_t piece = static_cast<size_t>(std::min<std::uint64_t>(bytes - done, buffer.size() * 8));
        if (::write(fd, buffer.data(), piece) != static_cast<ssize_t>(piece)) {
            std::perror(path.c_str());
            std::exit(1);
        }
        done += piece;
    }
    ::fsync(fd);
    ::close(fd);
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

void run(const std::string& command)
{
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
}

// Lets the disk settle between measurements, outside the timings. Copies are
// kept until the end: deleting a gigabyte (and the discards it sends to the
// disk) would slow whichever side ran next.
void settle()
{
    ::sync();
    ::usleep(500000);
}

void benchCreation(const fs::path& work, std::uint64_t totalBytes, int rounds)
{
    const fs::path app = work / "aplicacion";
    fs::create_directories(app);
    const std::vector<std::pair<std::string, double>> files = {
        {"CLIENTES.MDB", 0.40}, {"NOTAS.MDB", 0.25}, {"PLANNING.MDB", 0.20}, {"ALMACEN.MDB", 0.15}};
    std::string sources;
    std::uint64_t written = 0;
    std::uint64_t seed = 0x9E3779B97F4A7C15ull;
    for (const auto& [name, share] : files) {
        const auto bytes = static_cast<std::uint64_t>(static_cast<double>(totalBytes) * share);
        writeRandomFile(app / name, bytes, seed++);
        written += bytes;
        sources += " " + quoted(app / name);
    }
    settle();

    std::printf("archive creation: %zu .mdb files, %.0f MiB of random bytes, in %s (%s)\n", files.size(),
                static_cast<double>(written) / (1 << 20), work.c_str(), fileSystemName(work));
    std::printf("reference: cp of the same files into a new folder, then `sync FILE...` of the copies\n");

    std::vector<double> referenceTimes;
    std::vector<double> ourTimes;
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
        double reference = 0;
        double ours = 0;
        for (int side = 0; side < 2; ++side) {
            if ((side == 0) == (round % 2 == 0)) {
                const fs::path target = work / ("cp" + std::to_string(round));
                fs::create_directory(target);
                std::string copies;
                for (const auto& entry : files)
                    copies += " " + quoted(target / entry.first);
                const auto start = Clock::now();
                run("cp --" + sources + " " + quoted(target) + " && sync --" + copies);
                reference = secondsSince(start);
                settle();
            } else {
                archive::ArchiveList list;
                list.rebuild(app);
                std::uint64_t reports = 0;
                const auto start = Clock::now();
                archive::createArchive(app, list, [&](const archive::CopyProgress&) { ++reports; });
                ours = secondsSince(start);
                settle();
            }
        }
        referenceTimes.push_back(reference);
        ourTimes.push_back(ours);
        ratios.push_back(ours / reference);
        std::printf("  round %d: cp+sync %.3f s, createArchive %.3f s, ratio %.3f\n", round + 1, reference, ours,
                    ours / reference);
    }
    const double referenceMedian = median(referenceTimes);
    const double ourMedian = median(ourTimes);
    std::printf("median: cp+sync %.3f s (%.0f MiB/s), createArchive %.3f s (%.0f MiB/s)\n", referenceMedian,
                static_cast<double>(written) / (1 << 20) / referenceMedian, ourMedian,
                static_cast<double>(written) / (1 << 20) / ourMedian);
    std::printf("ratio createArchive / (cp + sync): %.3f (median of rounds %.3f; goal at most 1.10)\n",
                ourMedian / referenceMedian, median(ratios));
    fs::remove_all(app);
    for (int round = 0; round < rounds; ++round)
        fs::remove_all(work / ("cp" + std::to_string(round)));
    ::sync();
}

// The least a rebuild has to do: read the folder, tell folders from files,
// and look at each folder's clients file.
size_t bareWalk(const fs::path& app)
{
    size_t found = 0;
    DIR* dir = ::opendir(app.c_str());
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string sub = app.string() + "/" + entry->d_name;
        struct stat info {};
        if (::stat(sub.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
            continue;
        if (::stat((sub + "/CLIENTES.MDB").c_str(), &info) == 0)
            ++found;
    }
    ::closedir(dir);
    return found;
}

void benchRebuild(const fs::path& work, int archives)
{
    const fs::path app = work / "archivos";
    fs::create_directories(app);
    for (int n = 1; n <= archives; ++n) {
        char name[16];
        std::snprintf(name, sizeof name, "%02d", n);
        fs::create_directory(app / name);
        for (const char* file : {"CLIENTES.MDB", "NOTAS.MDB", "PLANNING.MDB", "ALMACEN.MDB"})
            ::close(::open((app / name / file).c_str(), O_WRONLY | O_CREAT, 0644));
    }
    for (const char* file : {"CLIENTES.MDB", "NOTAS.MDB", "PLANNING.MDB", "ALMACEN.MDB"})
        ::close(::open((app / file).c_str(), O_WRONLY | O_CREAT, 0644));

    constexpr int kRepeats = 21;
    archive::ArchiveList list;
    list.rebuild(app);  // warm the caches for both sides
    std::vector<double> rebuildTimes;
    std::vector<double> walkTimes;
    size_t walked = 0;
    for (int i = 0; i < kRepeats; ++i) {
        auto start = Clock::now();
        list.rebuild(app);
        rebuildTimes.push_back(secondsSince(start));
        start = Clock::now();
        walked = bareWalk(app);
        walkTimes.push_back(secondsSince(start));
    }
    const double rebuild = median(rebuildTimes);
    const double walk = median(walkTimes);
    std::printf("rebuild of %d archives (%d entries listed, warm cache): median %.2f ms (%.2f us per archive)\n",
                archives, list.count(), rebuild * 1e3, rebuild * 1e6 / archives);
    std::printf("reference: bare walk (readdir + stat of each entry and of its CLIENTES.MDB, %zu found) "
                "%.2f ms; ratio %.2f\n",
                walked, walk * 1e3, rebuild / walk);
    fs::remove_all(app);
}

}  // namespace

int main(int argc, char** argv)
{
    std::uint64_t megabytes = 1024;
    int rounds = 3;
    fs::path base = fs::temp_directory_path();
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--mb"))
            megabytes = std::strtoull(argv[i + 1], nullptr, 10);
        else if (!std::strcmp(argv[i], "--rounds"))
            rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--dir"))
            base = argv[i + 1];
    }
    const fs::path work = base / ("historico-bench-" + std::to_string(::getpid()));
    fs::create_directories(work);
    try {
        benchCreation(work, megabytes << 20, rounds);
        benchRebuild(work, 1000);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        fs::remove_all(work);
        return 1;
    }
    fs::remove_all(work);
    return 0;
}
