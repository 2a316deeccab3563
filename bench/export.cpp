// bench-export: `jet-tool export` against `mdb-export` on the same table,
// both writing to /dev/null, in the same run.
//
//   bench-export FILE TABLE           measure that table of that file
//   bench-export [--repeat N]         build a large table first: a copy of
//                                     nwind.mdb from the test data whose
//                                     "Orders" and "Order Details" data pages
//                                     are repeated N times (default 200), and
//                                     measure both of those tables
//
// For each table it prints the rows, the best wall time and the CPU time of
// each tool over a few runs, rows per second, the ratio (mdb-export time /
// jet-tool time), and jet-tool's peak memory (max RSS) on the original file
// and on the enlarged one: reading pages on demand keeps it flat.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <string>
#include <vector>

#include "jet/database.h"
#include "jet/format/bytes.h"
#include "jet/storage/data_page.h"
#include "jet/storage/usage_map.h"

namespace fs = std::filesystem;

namespace {

struct Run {
    double wall = 0;  // seconds
    double cpu = 0;   // user + system seconds
    long maxRssKb = 0;
    int status = -1;
};

// Runs argv with standard output to /dev/null; measures it with wait4.
Run runOnce(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    Run run;
    run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
    run.maxRssKb = usage.ru_maxrss;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Best of `times` runs (by wall time), with the largest memory seen.
Run best(const std::vector<std::string>& argv, int times)
{
    Run out;
    out.wall = 1e30;
    for (int i = 0; i < times; ++i) {
        const Run r = runOnce(argv);
        if (r.status != 0) {
            std::fprintf(stderr, "%s failed (status %d)\n", argv[0].c_str(), r.status);
            std::exit(1);
        }
        if (r.wall < out.wall) {
            out.wall = r.wall;
            out.cpu = r.cpu;
        }
        out.maxRssKb = std::max(out.maxRssKb, r.maxRssKb);
    }
    return out;
}

// Appends `repeat` copies of each data page of each table to `path`, then
// points the table's owned-pages map (rewritten as a reference map) at the
// old and new pages. Only data pages are copied: indexes and the TDEF row
// count are left as they were, which readers that scan do not consult.
void enlarge(const fs::path& path, const std::vector<std::string>& tables, int repeat)
{
    auto db = jet::Database::open(path, jet::OpenMode::ReadWrite);
    jet::PageFile& file = db->pageFile();
    const uint32_t pageSize = file.pageSize();
    if (file.header().dbKey != 0)
        throw std::runtime_error("an encoded database cannot be enlarged here");
    for (const std::string& name : tables) {
        const jet::TableDef& def = db->table(name).def();
        std::vector<uint32_t> pages;
        for (uint32_t p : jet::UsageMap::read(file, def.ownedMap).pages()) {
            const auto bytes = file.read(p);
            if (bytes[0] == 1 && jet::loadU32(bytes.data() + 4) == def.tdefPage)
                pages.push_back(p);
        }
        std::vector<uint8_t> block;
        for (uint32_t p : pages) {
            const auto bytes = file.read(p);
            block.insert(block.end(), bytes.begin(), bytes.end());
        }
        std::vector<uint32_t> owned = pages;
        for (int r = 0; r < repeat; ++r) {
            const uint32_t first = file.pageCount();
            file.write(first, block);
            for (uint32_t k = 0; k < pages.size(); ++k)
                owned.push_back(first + k);
        }

        // Bitmap pages: page k covers [k*B, (k+1)*B).
        const uint32_t perBitmap = (pageSize - jet::kUsageMapBitmapHeader) * 8;
        const uint32_t bitmaps = file.pageCount() / perBitmap + 1;
        std::vector<uint32_t> bitmapPages;
        for (uint32_t k = 0; k < bitmaps; ++k) {
            std::vector<uint8_t> page(pageSize, 0);
            page[0] = 0x05;
            page[1] = 0x01;
            for (uint32_t p : owned)
                if (p / perBitmap == k)
                    page[4 + (p % perBitmap) / 8] |= static_cast<uint8_t>(1u << (p % 8));
            bitmapPages.push_back(file.pageCount());
            file.write(file.pageCount(), page);
        }

        auto mapPage = file.read(def.ownedMap.page);
        const jet::DataPage holder(file.format(), mapPage, file.path(), def.ownedMap.page);
        const auto row = holder.row(def.ownedMap.row);
        if (1 + 4 * bitmapPages.size() > row.size())
            throw std::runtime_error("the map row is too short for " + std::to_string(bitmapPages.size()) +
                                     " bitmap pages");
        uint8_t* at = mapPage.data() + (row.data() - mapPage.data());
        std::memset(at, 0, row.size());
        at[0] = jet::kUsageMapReference;
        for (size_t k = 0; k < bitmapPages.size(); ++k)
            jet::storeU32(at + 1 + 4 * k, bitmapPages[k]);
        file.write(def.ownedMap.page, mapPage);
    }
    db->flush();
}

uint64_t countRows(const fs::path& path, const std::string& table)
{
    auto db = jet::Database::open(path);
    uint64_t rows = 0;
    for (jet::TableScan scan = db->table(table).scan(std::vector<bool>(db->table(table).def().columns.size()));
         scan.next();)
        ++rows;
    return rows;
}

void measure(const fs::path& jetTool, const fs::path& file, const std::string& table, const fs::path* smaller)
{
    const uint64_t rows = countRows(file, table);
    const int times = rows > 200000 ? 3 : 10;
    const Run ours = best({jetTool.string(), "export", file.string(), table}, times);
    const Run theirs = best({"mdb-export", file.string(), table}, times);
    std::printf("%s / %s: %llu rows, %.1f MB file\n", file.filename().c_str(), table.c_str(),
                static_cast<unsigned long long>(rows), fs::file_size(file) / 1e6);
    std::printf("  jet-tool export  %8.3f s wall %8.3f s cpu  %10.0f rows/s  max RSS %ld KB\n", ours.wall, ours.cpu,
                rows / ours.wall, ours.maxRssKb);
    std::printf("  mdb-export       %8.3f s wall %8.3f s cpu  %10.0f rows/s  max RSS %ld KB\n", theirs.wall,
                theirs.cpu, rows / theirs.wall, theirs.maxRssKb);
    std::printf("  ratio (mdb-export / jet-tool): %.1fx wall, %.1fx cpu\n", theirs.wall / ours.wall,
                theirs.cpu / std::max(ours.cpu, 1e-6));
    if (smaller) {
        const Run small = best({jetTool.string(), "export", smaller->string(), table}, 3);
        std::printf("  jet-tool max RSS on the %.1f MB original: %ld KB; on this %.1f MB file: %ld KB (%.2fx)\n",
                    fs::file_size(*smaller) / 1e6, small.maxRssKb, fs::file_size(file) / 1e6, ours.maxRssKb,
                    static_cast<double>(ours.maxRssKb) / small.maxRssKb);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const fs::path self = fs::canonical("/proc/self/exe");
    const fs::path jetTool = self.parent_path() / "jet-tool";
    try {
        int repeat = 200;
        if (argc == 3 && std::strcmp(argv[1], "--repeat") == 0) {
            repeat = std::atoi(argv[2]);
        } else if (argc == 3) {
            measure(jetTool, argv[1], argv[2], nullptr);
            return 0;
        } else if (argc != 1) {
            std::fprintf(stderr, "usage: bench-export [FILE TABLE | --repeat N]\n");
            return 2;
        }
        const char* env = std::getenv("HISTORICO_JET_TESTDATA");
        const fs::path data = env && *env ? fs::path(env) : self.parent_path() / "../../../shared/testdata/jet";
        const fs::path original = data / "nwind.mdb";
        if (!fs::exists(original)) {
            std::fprintf(stderr, "no %s: give FILE TABLE\n", original.c_str());
            return 2;
        }
        const fs::path dir = fs::temp_directory_path() / ("bench-export-" + std::to_string(getpid()));
        fs::create_directories(dir);
        const fs::path big = dir / "nwind-large.mdb";
        fs::copy_file(original, big);
        fs::permissions(big, fs::perms::owner_read | fs::perms::owner_write);
        const std::vector<std::string> tables = {"Orders", "Order Details"};
        enlarge(big, tables, repeat);
        for (const std::string& t : tables) {
            measure(jetTool, original, t, nullptr);
            measure(jetTool, big, t, &original);
        }
        fs::remove_all(dir);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench-export: %s\n", e.what());
        return 1;
    }
    return 0;
}
