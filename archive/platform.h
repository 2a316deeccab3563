// What the archive store asks of the platform, in one place: which directory
// entries are hidden or system, the entries of a folder in directory order,
// and a file time as a local calendar date.
//
// An entry is hidden when its name starts with "." (the program's own
// partial copies are named so) and, on Windows, also when its attributes
// mark it hidden or system.
// Directory order is the order in which the directory stream reports the
// entries (readdir); it is never sorted here.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace archive {

// True for an entry the user does not see in a folder listing.
bool isHiddenOrSystem(const std::filesystem::directory_entry& entry);

enum class HiddenEntries { Skip, Include };

// The entries of `folder` in directory order, without "." and "..", and
// without hidden or system entries unless `hidden` is Include.
// Throws ArchiveError (ListFolder) naming the folder when it cannot be read.
std::vector<std::filesystem::directory_entry> readDirectory(const std::filesystem::path& folder,
                                                            HiddenEntries hidden = HiddenEntries::Skip);

// `time` as the local calendar date "dd-mm-yyyy" (day, month, four-digit year).
std::string localDateText(std::filesystem::file_time_type time);

}  // namespace archive
