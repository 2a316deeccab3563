// historico-sample: writes a ready sample application folder.
//
//   historico-sample CARPETA [--invoices N] [--seed S]
//
// CARPETA receives CLIENTES.MDB, NOTAS.MDB, PLANNING.MDB and ALMACEN.MDB
// (see tools/sample_data.h for what they hold) and the archive folders 01,
// 02 and 03, each a copy of the four files whose copy of the clients
// database was last modified on a fixed day (31 January of 2022, 2023 and
// 2024). CARPETA is created if missing and must otherwise be empty. The same
// N and S give the same bytes. --invoices 1000000 makes a CLIENTES.MDB of
// about 1 GB; the default (5000) is written in well under a second.
//
// Exit status 0 on success, 1 when writing fails, 2 on a usage mistake;
// messages are in Spanish on standard error.
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "jet/format/error.h"
#include "os/system.h"
#include "tools/sample_data.h"

namespace fs = std::filesystem;

namespace {

const char* const kUsage = "uso: historico-sample CARPETA [--invoices N] [--seed S]\n";

struct Archive {
    const char* folder;
    int year;
};
constexpr Archive kArchives[] = {{"01", 2022}, {"02", 2023}, {"03", 2024}};
const char* const kDatabases[] = {"CLIENTES.MDB", "NOTAS.MDB", "PLANNING.MDB", "ALMACEN.MDB"};

bool parseNumber(const char* text, uint64_t max, uint64_t& out)
{
    if (!text || !*text)
        return false;
    uint64_t v = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        v = v * 10 + uint64_t(*p - '0');
        if (v > max)
            return false;
    }
    out = v;
    return true;
}

// 31 January of `year` at noon, local time.
fs::file_time_type archiveTime(int year)
{
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = 0;
    tm.tm_mday = 31;
    tm.tm_hour = 12;
    tm.tm_isdst = -1;
    const auto system = std::chrono::system_clock::from_time_t(std::mktime(&tm));
    return std::chrono::file_clock::from_sys(system);
}

void makeArchives(const fs::path& folder)
{
    for (const Archive& a : kArchives) {
        const fs::path dir = folder / a.folder;
        fs::create_directory(dir);
        for (const char* name : kDatabases) {
            fs::copy_file(folder / name, dir / name);
            fs::last_write_time(dir / name, archiveTime(a.year));
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    sample::Options options;
    fs::path folder;
    const std::vector<std::string> arguments = os::commandLineArguments(argc, argv);
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        uint64_t n = 0;
        const char* next = i + 1 < arguments.size() ? arguments[i + 1].c_str() : nullptr;
        if (arg == "--invoices" && parseNumber(next, 2000000, n) && n > 0) {
            options.invoices = uint32_t(n);
            ++i;
        } else if (arg == "--seed" && parseNumber(next, UINT32_MAX, n)) {
            options.seed = n;
            ++i;
        } else if (!arg.empty() && arg[0] != '-' && folder.empty()) {
            folder = os::pathFromUtf8(arg);
        } else {
            std::cerr << kUsage;
            return 2;
        }
    }
    if (folder.empty()) {
        std::cerr << kUsage;
        return 2;
    }

    try {
        std::error_code ec;
        if (fs::exists(folder, ec) && !fs::is_empty(folder, ec)) {
            std::cerr << "historico-sample: la carpeta «" << folder.string() << "» ya existe y no está vacía\n";
            return 1;
        }
        fs::create_directories(folder);
        sample::writeDatabases(folder, options);
        makeArchives(folder);
    } catch (const jet::Error& e) {
        std::cerr << "historico-sample: no se pudo escribir la base de datos: " << e.what() << '\n';
        return 1;
    } catch (const fs::filesystem_error& e) {
        std::cerr << "historico-sample: error de archivo en «" << e.path1().string() << "»: "
                  << e.code().message() << '\n';
        return 1;
    }
    return 0;
}
