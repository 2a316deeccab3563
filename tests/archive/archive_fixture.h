// Helpers for the archive store tests: application folders built on disk,
// dates set on files, and (from tests/support/platform.h) a guard that makes
// file permissions bind a root test process too.
#pragma once

#include "os/faults.h"
#include "os/system.h"
#include "tests/support/platform.h"
#include "tests/support/testdata.h"

#include <chrono>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace archivetest {

namespace fs = std::filesystem;

inline void writeFile(const fs::path& path, const std::string& content = "datos")
{
    std::ofstream out(path, std::ios::binary);
    out << content;
    ASSERT_TRUE(out.good()) << path;
}

using testsupport::readFile;

// Local noon of the given day, as a file time.
inline fs::file_time_type localNoon(int year, int month, int day)
{
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = 12;
    local.tm_isdst = -1;
    const auto sys = std::chrono::system_clock::from_time_t(std::mktime(&local));
    return std::chrono::file_clock::from_sys(sys);
}

// "dd-mm-yyyy" of the local day of `time`.
inline std::string dateText(std::chrono::system_clock::time_point time)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    os::localTime(seconds, local);
    char text[16];
    std::strftime(text, sizeof text, "%d-%m-%Y", &local);
    return text;
}

// An archive folder `name` holding its clients file under `clientesName`,
// last modified at noon of the given day.
inline void makeArchive(const fs::path& app, const std::string& name, const std::string& clientesName = "clientes.mdb",
                        int year = 2003, int month = 1, int day = 23)
{
    fs::create_directories(app / name);
    writeFile(app / name / clientesName, "copia de " + name);
    fs::last_write_time(app / name / clientesName, localNoon(year, month, day));
}

// The names of `folder` in the order the directory stream reports them.
inline std::vector<std::string> directoryOrder(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

inline std::vector<std::string> sortedNames(const fs::path& folder)
{
    auto names = directoryOrder(folder);
    std::sort(names.begin(), names.end());
    return names;
}

using testsupport::WithoutRootOverride;

// Installs `faults` in the archive store's file seam while alive.
class WithFileFaults {
public:
    explicit WithFileFaults(os::FileFaults& faults) : before_(os::setFileFaults(&faults)) {}
    ~WithFileFaults() { os::setFileFaults(before_); }
    WithFileFaults(const WithFileFaults&) = delete;
    WithFileFaults& operator=(const WithFileFaults&) = delete;

private:
    os::FileFaults* before_;
};

// The hidden names (".NAME.parcial" and the like) anywhere under `folder`.
inline std::vector<std::string> hiddenFiles(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.path().filename().string().front() == '.')
            names.push_back(fs::relative(entry.path(), folder).string());
    }
    return names;
}

}  // namespace archivetest
