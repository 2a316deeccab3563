// Finishing what an interrupted command of the archive store left behind.
//
// Run under the folder's lock (folder_lock.h) at start and before every
// command, before anything reads or copies the databases:
// - a restore that had committed (its record is there) is finished: every
//   hidden copy still waiting is renamed over its database, so all the
//   databases are the archive's;
// - otherwise what killed commands left is removed: hidden copies of
//   databases (".NAME.parcial") in the application folder, archives being
//   made (".NN.parcial" folders) and a half-written record.
// Nothing the user can see is removed: only hidden names this program
// makes.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace archive {

// One thing finishInterrupted did, for the log (the controller words it).
struct Finished {
    enum class Kind {
        RestoreUndone,    // the databases as they were are back: `archive` was the one being restored
        RestoreFinished,  // the archive `archive` is in place; `safety` keeps the databases as they were
        RecordRemoved,    // the half-written record of a restore, `name`, is gone
        CopyRemoved,      // the half-made hidden copy `name` is gone
        ArchiveRemoved,   // the half-made archive folder `name` is gone
    };
    Kind kind;
    std::string name = {};     // the hidden file or folder removed
    std::string archive = {};  // the archive being restored ("03")
    std::string safety = {};   // the archive holding the databases as they were ("04")
    bool operator==(const Finished&) const = default;
};

// Does the above for `appFolder` and returns what it did, in order (empty
// when nothing was left). Throws ArchiveError (Recover, or the failing file
// operation) naming the file when a restore cannot be finished; its record
// then stays for the next attempt.
std::vector<Finished> finishInterrupted(const std::filesystem::path& appFolder);

}  // namespace archive
