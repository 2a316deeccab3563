// The archive store: numbering, making, removing and restoring the archives
// of an application folder. Plain logic over the file system, no toolkit.
//
// Every failure throws ArchiveError (archive_error.h) naming the operation and
// the path; nothing is retried. A creation that fails takes away what it
// made, so no half-made archive is left; removal and restoring leave what
// they did before the failure (each database a restore puts back is whole,
// old or new). The caller stops its command there: in particular no purge may
// follow a creation that threw.
#pragma once

#include "archive/archive_error.h"
#include "archive/archive_list.h"
#include "os/hold.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace archive {

// Selects the last entry of `list` (nothing when it is empty), as archive
// creation does, and returns the number of the next archive: one more than
// the highest name made of digits only, among the archives of the list and
// among every entry of `appFolder` itself (folder or not, archive or not, so
// a folder left half-made by a crash never blocks the numbering), written
// with at least two digits ("01" for none, "08" after "07", "100" after
// "99", "101" after "100"). Names with any other character play no part.
// Throws ArchiveError (ListFolder) when `appFolder` cannot be read.
std::string nextArchiveNumber(const std::filesystem::path& appFolder, ArchiveList& list);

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

// The names of the databases createArchive copies from `appFolder`: every
// visible entry with the extension .mdb (any letter case) that is not a
// folder, in directory order. Throws ArchiveError when the folder cannot be
// read.
std::vector<std::string> databaseFiles(const std::filesystem::path& appFolder);

struct CreatedArchive {
    std::string number;                // the archive's name ("03")
    std::filesystem::path folder;      // appFolder / number
    std::vector<std::string> files;    // the names copied, in directory order
};

// Makes the next archive (nextArchiveNumber, which moves the list's selection
// to its last entry) and copies into it every visible .mdb file of
// `appFolder` (extension in any letter case; subfolders and other files are
// left alone), under the same name, one after another in directory order.
// The file list is complete before the first copy. The archive is built in
// the hidden folder ".NN.parcial" (one a killed creation left is removed
// first); each copy is flushed and checked for size, and only then does the
// folder take its name NN, by a rename that never replaces: a folder named
// as an archive always holds a whole one, on disk when the call returns.
//
// Never writes into an existing folder: if the archive folder exists the call
// throws (CreateFolder, EEXIST) having copied nothing. When a copy fails
// the error names that file and the archive folder, and the hidden folder
// with its copies is removed before the error is thrown. Needs no write access to the
// databases. The list itself is not rebuilt: the new archive shows at the
// next rebuild.
// `progress`, when given, is called at the start of each file and after each
// piece copied.
CreatedArchive createArchive(const std::filesystem::path& appFolder, ArchiveList& list,
                             const std::function<void(const CopyProgress&)>& progress = {});

// Deletes the archive that `entryText` (an entry of the list) names: every
// file of the folder named before " realizado el " (hidden ones too), then
// the folder. A subfolder inside is not touched, so the folder removal then
// fails (RemoveFolder, ENOTEMPTY) and the folder stays.
// Throws before deleting anything when the entry names no direct subfolder
// of `appFolder`; when a file cannot be deleted, the error names it and the
// remaining files stay.
void removeArchive(const std::filesystem::path& appFolder, const std::string& entryText);

struct RestoredArchive {
    std::string restored;     // number of the archive put in place ("03")
    CreatedArchive safety;    // the new archive holding the live databases as they were
};

// Puts the archive that `entryText` names back in place of the live
// databases, all of them or none. Each visible .mdb file of the archive
// replaces the live database of the same name (letter case ignored; the
// exact name first, else the first in byte order); an archived file with no
// live counterpart is put in under its archived name, and a live database
// the archive lacks is left alone.
//
// The steps: (1) checks that the entry names a direct subfolder holding at
// least one .mdb file, every archived file readable, no journal beside a
// database it replaces ("NAME-journal", any case), every such database and
// the folder writable, and room on the disk for the new archive and the
// hidden copies; (2) holds the live databases it replaces against other
// writers (os/hold.h: other processes where the system can keep them out,
// and other copies of this program by the writers' lock) and makes a new
// archive of them (createArchive), so nothing entered since is lost; (3) copies every archived database to its hidden
// name beside the file it replaces and flushes it; (4) writes the restore's
// record (restore_record.h); (5) renames every copy over its database and
// removes the record. A failure in (1) throws (RestoreArchive or
// RestoreFile) having made nothing; in (2) or (3), it removes the hidden
// copies and throws with every live database as it was. A failed rename in
// (5) puts back, from the new archive, the databases already replaced. An
// interruption after (4) is finished by finishInterrupted (interrupted.h);
// before it, nothing live has changed.
//
// The caller holds the folder's lock and has already made sure no other
// program uses the databases and that none needs recovery; `held`, the
// holds it took on them before it looked, are kept with the restore's own
// and released with them just before the renames, which Windows refuses
// over an open file. `progress`
// sees the new archive's copies, then the hidden copies, as one run of files
// and bytes. Throws ArchiveError; one thrown after the new archive was made
// names it (safetyArchive()) and says what the live databases are
// (liveDatabases()): all as before, all restored (only the final flush or
// clean-up failed), or, when putting them back failed as well, a mix that
// the next start finishes one way.
RestoredArchive restoreArchive(const std::filesystem::path& appFolder, const std::string& entryText,
                               ArchiveList& list, const std::function<void(const CopyProgress&)>& progress = {},
                               std::vector<os::FileHold> held = {});

}  // namespace archive
