// RestoreRecord: what a restore is about to put in place, kept in the
// application folder from the moment every hidden copy is whole and on disk
// until every rename is done.
//
// A restore makes all its hidden copies first, then writes this record, then
// applies it: renames the copies over the live databases one by one and
// removes what the record says, then removes the record. So when a restore
// is cut off (a kill, a crash, a power cut), the record says what to do:
// present, the restore had committed and apply() finishes it (a copy
// already renamed is simply no longer there); absent, no live database was
// touched and any hidden copy is a leftover to remove. Putting the old
// databases back after a failed rename works the same way, with a record of
// its own that replaces the restore's.
//
// The record is the file ".historico-restauracion" (hidden): text lines, the
// last one "fin". It is written under a hidden temporary name, flushed and
// renamed, so it is either whole or absent. Paths inside the application
// folder are kept as bare names, so the record still applies when the
// folder is reached under another path (another drive letter or mount).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace archive {

struct RestoreRecord {
    struct Move {
        std::filesystem::path hidden;  // the whole copy
        std::filesystem::path target;  // the file it replaces
    };

    bool undo = false;        // putting the databases as they were back
    std::string restored;     // the archive being put back ("03")
    std::string safety;       // the archive holding the databases as they were ("04")
    std::vector<Move> moves;  // in the order the renames run
    std::vector<std::filesystem::path> removals;  // removed once the moves are done

    // The record of `appFolder`, and the temporary name it is written under.
    static std::filesystem::path file(const std::filesystem::path& appFolder);
    static std::filesystem::path partialFile(const std::filesystem::path& appFolder);

    // Writes the record of `appFolder` durably: on disk, under its name, when
    // the call returns. Throws ArchiveError (RestoreArchive) naming the
    // record; nothing is left under its name then.
    void write(const std::filesystem::path& appFolder) const;

    // The record of `appFolder`; nullopt when there is none. Throws
    // ArchiveError (Recover) naming it when it cannot be read or is not a
    // whole record of this program.
    static std::optional<RestoreRecord> read(const std::filesystem::path& appFolder);

    // Does what the record says: each move whose hidden copy is still there
    // is renamed over its target, each removal made, the folders concerned
    // flushed, and then the record of `appFolder` removed. Throws
    // ArchiveError (RestoreFile with the move's target, RemoveFile,
    // FlushFolder) at the first failure, leaving the record in place.
    void apply(const std::filesystem::path& appFolder) const;

    // Removes the record of `appFolder` and flushes the folder. Throws
    // ArchiveError (RemoveFile, FlushFolder).
    static void remove(const std::filesystem::path& appFolder);
};

}  // namespace archive
