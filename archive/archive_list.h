// ArchiveList: the list of the archives of an application folder, rebuilt
// from the folder every time it is needed and kept nowhere else.
//
// An archive is a direct subfolder of the application folder (not hidden or
// system) that holds the file "clientes.mdb" in any letter case. Its entry
// text is the folder's name, " realizado el ", and the last-modified date of
// that file in local time as "dd-mm-yyyy" ("03 realizado el 23-01-2003").
// When a folder holds several case variants the exact name "clientes.mdb"
// wins, then the variant first in byte order ("CLIENTES.MDB" first of all).
//
// Entries are kept in ascending order ignoring letter case (digits before
// letters); entries equal but for case keep byte order, so the list never
// depends on the order the directory reports. After a rebuild the first entry
// is selected, or nothing when the list is empty.
//
// Not thread-safe; one list belongs to one window.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace archive {

// The text between an archive's name and its date in an entry.
inline constexpr std::string_view kEntryMarker = " realizado el ";

// The archive (folder) name an entry text names: the text before its last
// " realizado el ". Empty when the text holds no such marker.
std::string archiveNameOf(const std::string& entryText);

class ArchiveList {
public:
    // Replaces both lists from `appFolder`: the folder list (every direct,
    // non-hidden subfolder, in directory order) is read in full first, then
    // each folder is checked for its clientes.mdb. Throws ArchiveError naming
    // the path when a folder or file cannot be read; the lists are then left
    // empty with nothing selected, never half built.
    void rebuild(const std::filesystem::path& appFolder);

    int count() const { return static_cast<int>(entries_.size()); }
    // Entry text at `index` (0-based). Throws std::out_of_range.
    std::string text(int index) const;

    // Selects entry `index`, or nothing with -1. Throws std::out_of_range for
    // any other index outside the list.
    void select(int index);
    int selectedIndex() const { return selected_; }
    // The selected entry's text; empty when nothing is selected.
    std::string selectedText() const;

    // The folder list of the last rebuild, in directory order: every
    // subfolder looked at, archive or not.
    const std::vector<std::string>& folders() const { return folders_; }

private:
    std::vector<std::string> entries_;
    std::vector<std::string> folders_;
    int selected_ = -1;
};

}  // namespace archive
