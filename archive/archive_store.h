// The archive store: numbering, making and removing the archives of an
// application folder. Plain logic over the file system, no toolkit.
//
// Every failure throws ArchiveError (archive_error.h) naming the operation and
// the path; nothing is retried or undone, so what was done before the failure
// stays done. The caller stops its command there: in particular no purge may
// follow a creation that threw, since the archive is then missing or
// incomplete.
#pragma once

#include "archive/archive_error.h"
#include "archive/archive_list.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace archive {

// Selects the last entry of `list` (nothing when it is empty), as archive
// creation does, and returns the number of the next archive: one more than
// the highest archive name in the list made of digits only, written with at
// least two digits ("01" for none, "08" after "07", "100" after "99", "101"
// after "100"). Names with any other character play no part.
std::string nextArchiveNumber(ArchiveList& list);

// Where a creation has got to, reported while it copies.
struct CopyProgress {
    std::string file;              // name of the file being copied
    int fileIndex = 0;             // its index in the file list
    int fileCount = 0;             // files in the file list
    std::uint64_t fileBytesDone = 0;
    std::uint64_t fileBytes = 0;   // its size when the file list was made
    std::uint64_t bytesDone = 0;   // over every file so far
    std::uint64_t totalBytes = 0;  // sizes of all files when the list was made
};

struct CreatedArchive {
    std::string number;                // the archive's name ("03")
    std::filesystem::path folder;      // appFolder / number
    std::vector<std::string> files;    // the names copied, in directory order
};

// Makes the next archive (nextArchiveNumber, which moves the list's selection
// to its last entry) and copies into it every visible .mdb file of
// `appFolder` (extension in any letter case; subfolders and other files are
// left alone), under the same name, one after another in directory order.
// The file list is complete before the first copy. Each copy is flushed and
// checked for size, and the archive folder's entries are flushed before the
// call returns: a returned archive is complete and on disk.
//
// Never writes into an existing folder: if the archive folder exists the call
// throws (CreateFolder, "ya existe") having copied nothing. When a copy fails
// the error names that file; the archive keeps the copies made before it.
// The list itself is not rebuilt: the new archive shows at the next rebuild.
// `progress`, when given, is called at the start of each file and after each
// piece copied.
CreatedArchive createArchive(const std::filesystem::path& appFolder, ArchiveList& list,
                             const std::function<void(const CopyProgress&)>& progress = {});

// Deletes the archive that `entryText` (an entry of the list) names: every
// file of the folder named before " realizado el " (hidden ones too), then
// the folder. A subfolder inside is not touched, so the folder removal then
// fails (RemoveFolder, "la carpeta no está vacía") and the folder stays.
// Throws before deleting anything when the entry names no direct subfolder
// of `appFolder`; when a file cannot be deleted, the error names it and the
// remaining files stay.
void removeArchive(const std::filesystem::path& appFolder, const std::string& entryText);

}  // namespace archive
