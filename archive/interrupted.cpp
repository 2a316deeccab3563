/*
 * Recovers the application folder after a killed command. If a restore record exists, it is
 * applied first and reported as a finished or undone restore. Then every entry of the folder,
 * hidden ones included, is examined: a half-written record, hidden .mdb copies and half-made
 * numbered archive folders are removed, and each removal adds a Finished entry in the order it
 * happened. The folder is flushed once at the end, and only if something was removed. Any failure
 * throws ArchiveError and stops the work.
 */
#include "archive/interrupted.h"

#include <algorithm>
#include <cerrno>
#include <set>

#include "archive/archive_error.h"
#include "archive/durable_copy.h"
#include "archive/platform.h"
#include "archive/restore_record.h"
#include "os/file.h"

namespace fs = std::filesystem;

namespace archive {
namespace {

constexpr std::string_view kPartial = ".parcial";
constexpr std::string_view kPrevious = ".anterior";

bool endsWith(const std::string& text, std::string_view end)
{
    // The text must be strictly longer than the suffix, so a name equal to the suffix, such as
    // ".parcial" alone, does not match.
    return text.size() > end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// ".NAME.parcial" or ".NAME.anterior" with NAME a database: a hidden copy
// of it, of the archive or of the database as it was.
bool isHiddenDatabaseCopy(const std::string& name)
{
    for (const std::string_view end : {kPartial, kPrevious}) {
        // Example: ".CLIENTES.MDB.parcial" is 21 characters. Dropping the leading dot and the
        // 8-character suffix leaves "CLIENTES.MDB", which after os::foldCase must end in ".mdb". A
        // middle of just ".mdb" fails the strict length test, so the database name needs a stem.
        if (name.size() > end.size() + 1 && name.front() == '.' && endsWith(name, end) &&
            endsWith(os::foldCase(name.substr(1, name.size() - 1 - end.size())), ".mdb"))
            return true;
    }
    return false;
}

// ".NN.parcial" with NN all digits: an archive being made.
bool isArchiveBeingMade(const std::string& name)
{
    // ".03.parcial" passes with inner "03", while ".x.parcial" fails the digit test.
    if (name.size() < 2 || name.front() != '.' || !endsWith(name, kPartial))
        return false;
    const std::string inner = name.substr(1, name.size() - 1 - kPartial.size());
    // The empty check rejects "..parcial", whose inner part is "".
    return !inner.empty() && std::all_of(inner.begin(), inner.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void removeFile(const fs::path& file)
{
    // ENOENT counts as success, so an entry that is already gone is not an error.
    if (const int err = os::remove(file.string()); err != 0 && err != ENOENT)
        throw ArchiveError(ArchiveOperation::RemoveFile, file, errorCode(err), {}, "unlink");
}

// Finishes the restore (or the putting back) `record` describes.
Finished finishRestore(const fs::path& appFolder, const RestoreRecord& record)
{
    // apply() throws at its first failure and leaves the record in place. An undo reports only the
    // archive being put back, with no safety archive.
    record.apply(appFolder);
    if (record.undo)
        return Finished{Finished::Kind::RestoreUndone, {}, record.restored, {}};
    return Finished{Finished::Kind::RestoreFinished, {}, record.restored, record.safety};
}

}  // namespace

std::vector<Finished> finishInterrupted(const fs::path& appFolder)
{
    std::vector<Finished> done;
    // The record is handled before the walk because its moves need the hidden copies that the walk
    // below would delete as leftovers. A damaged record throws here, before anything is removed.
    if (const std::optional<RestoreRecord> record = RestoreRecord::read(appFolder))
        done.push_back(finishRestore(appFolder, *record));

    bool removed = false;
    // Include is needed because every name removed below starts with a dot, and Skip would drop
    // all of them.
    for (const auto& entry : readDirectory(appFolder, HiddenEntries::Include)) {
        const std::string name = entry.path().filename().string();
        // On error, is_directory(ec) returns false. A copy whose type cannot be read is then
        // removed as a file, and an archive folder whose type cannot be read is skipped.
        std::error_code ec;
        // The record's temporary name is matched by full path, before the name patterns are tried.
        if (entry.path() == RestoreRecord::partialFile(appFolder)) {
            removeFile(entry.path());
            done.push_back(Finished{Finished::Kind::RecordRemoved, name, {}, {}});
        } else if (isHiddenDatabaseCopy(name) && !entry.is_directory(ec)) {
            removeFile(entry.path());
            done.push_back(Finished{Finished::Kind::CopyRemoved, name, {}, {}});
        } else if (isArchiveBeingMade(name) && entry.is_directory(ec)) {
            // Only non-directory entries inside are removed. A nested folder would remain, and
            // removeFolder below would then fail and throw.
            for (const auto& inside : readDirectory(entry.path(), HiddenEntries::Include)) {
                if (!inside.is_directory(ec))
                    removeFile(inside.path());
            }
            // Any nonzero error here throws RemoveFolder naming the folder.
            if (const int err = os::removeFolder(entry.path().string()))
                throw ArchiveError(ArchiveOperation::RemoveFolder, entry.path(), errorCode(err), {}, "rmdir");
            done.push_back(Finished{Finished::Kind::ArchiveRemoved, name, {}, {}});
        } else {
            // User files, a whole record and anything else matching no pattern are left alone and
            // do not trigger the flush.
            continue;
        }
        removed = true;
    }
    // One flush makes all the removals from the application folder durable together.
    if (removed)
        flushFolder(appFolder);
    return done;
}

}  // namespace archive
