/*
 * Adapts std::filesystem for the archive store. readDirectory lists a folder in the order the
 * iterator yields entries, optionally dropping what isHiddenOrSystem flags. localDateText turns a
 * file time into a local day-month-year string.
 */
#include "archive/platform.h"

#include "archive/archive_error.h"
#include "os/system.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace fs = std::filesystem;

namespace archive {

bool isHiddenOrSystem(const fs::directory_entry& entry)
{
    const std::string name = entry.path().filename().string();
    // The empty-name check guards front(); the platform attribute check covers names without a
    // leading dot.
    return (!name.empty() && name.front() == '.') || os::markedHidden(entry.path());
}

std::vector<fs::directory_entry> readDirectory(const fs::path& folder, HiddenEntries hidden)
{
    std::vector<fs::directory_entry> entries;
    std::error_code ec;
    // directory_iterator reads the directory stream (readdir) and never
    // reports "." and "..".
    fs::directory_iterator it(folder, ec);
    if (ec)
        throw ArchiveError(ArchiveOperation::ListFolder, folder, ec);
    // Errors from increment land in ec and are checked after the loop, so a listing that fails
    // partway throws instead of returning part of the folder.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (hidden == HiddenEntries::Skip && isHiddenOrSystem(*it))
            continue;
        entries.push_back(*it);
    }
    if (ec)
        throw ArchiveError(ArchiveOperation::ListFolder, folder, ec);
    return entries;
}

std::string localDateText(fs::file_time_type time)
{
    // file_clock is converted to system_clock, then cast to its duration so to_time_t can give
    // whole seconds for os::localTime.
    const auto systemTime = std::chrono::file_clock::to_sys(time);
    const std::time_t seconds = std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(systemTime));
    std::tm local{};
    os::localTime(seconds, local);
    char text[32];
    // tm_mon is zero-based and tm_year counts from 1900, so tm_mon 0 prints as "01" and tm_year
    // 100 as "2000".
    std::snprintf(text, sizeof text, "%02d-%02d-%04d", local.tm_mday, local.tm_mon + 1, local.tm_year + 1900);
    return text;
}

}  // namespace archive
