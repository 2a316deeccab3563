#include "archive/archive_store.h"

#include "archive/durable_copy.h"
#include "archive/platform.h"
#include "archive/restore_record.h"
#include "os/file.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>

namespace fs = std::filesystem;

namespace archive {
namespace {

// Starts file `index` of the run of copies `report` describes, `doneBefore`
// bytes into it: reports the start and returns the callback that reports the
// file's bytes as they are copied (none without `progress`).
CopiedBytes startFile(CopyProgress& report, const std::string& name, int index, std::uint64_t bytes,
                      std::uint64_t doneBefore, const std::function<void(const CopyProgress&)>& progress)
{
    report.file = name;
    report.fileIndex = index;
    report.fileBytes = bytes;
    report.fileBytesDone = 0;
    report.bytesDone = doneBefore;
    if (!progress)
        return {};
    progress(report);
    return [&report, &progress, doneBefore](std::uint64_t fileDone) {
        report.fileBytesDone = fileDone;
        report.bytesDone = doneBefore + fileDone;
        progress(report);
    };
}

bool allDigits(const std::string& text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Digits without leading zeros ("0" stays "0"), so that longer means larger.
std::string significantDigits(const std::string& digits)
{
    const auto first = digits.find_first_not_of('0');
    return first == std::string::npos ? std::string("0") : digits.substr(first);
}

bool numericLess(const std::string& a, const std::string& b)
{
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// Decimal text plus one, however long.
std::string increment(std::string digits)
{
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        if (*it != '9') {
            ++*it;
            return digits;
        }
        *it = '0';
    }
    return "1" + digits;
}

bool hasMdbExtension(const std::string& name)
{
    constexpr std::string_view kExtension = ".mdb";
    return name.size() > kExtension.size() && os::foldCase(name.substr(name.size() - kExtension.size())) == kExtension;
}

// The names of the .mdb files of `appFolder` in directory order: every
// visible entry with that extension that is not a folder. Entries that are
// not plain files (a broken link, a pipe) are kept, so that the copy reports
// them rather than the archive silently lacking them.
std::vector<std::string> mdbFiles(const fs::path& appFolder)
{
    std::vector<std::string> names;
    for (const auto& entry : readDirectory(appFolder)) {
        std::string name = entry.path().filename().string();
        if (!hasMdbExtension(name))
            continue;
        std::error_code ec;
        const bool isFolder = entry.is_directory(ec);
        if (ec && ec != std::errc::no_such_file_or_directory)
            throw ArchiveError(ArchiveOperation::ReadFile, entry.path(), ec);
        if (!isFolder)
            names.push_back(std::move(name));
    }
    return names;
}

// The folder an entry names, checked to be a direct subfolder name.
std::string folderNameOf(const fs::path& appFolder, const std::string& entryText, ArchiveOperation operation)
{
    const std::string name = archiveNameOf(entryText);
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        throw ArchiveError(operation, appFolder / name, ArchiveReason{ArchiveFault::NoArchiveFolder, entryText});
    }
    return name;
}

std::uint64_t sizeOrZero(const fs::path& file)
{
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(file, ec);
    return ec ? 0 : static_cast<std::uint64_t>(size);  // a failing file fails at its copy
}

// Takes away what a failed creation made in its hidden folder `building`:
// the first `copied` copies of `files`, any hidden copy of theirs, and the
// folder. A file some other program put there stays, and so does the folder
// then. Best effort: the creation's own error is the one the caller sees.
void discardArchive(const fs::path& building, const std::vector<std::string>& files, size_t copied)
{
    for (size_t i = 0; i < files.size(); ++i) {
        if (i < copied)
            os::removeUnasked((building / files[i]).string());
        os::removeUnasked(partialName(building / files[i]).string());
    }
    os::removeFolderUnasked(building.string());
}

// Takes away the hidden folder a killed creation left under the name
// `building`: every file in it, then the folder.
void discardLeftover(const fs::path& building)
{
    std::error_code ec;
    for (fs::directory_iterator it(building, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kind;
        if (!it->is_directory(kind))
            os::removeUnasked(it->path().string());
    }
    os::removeFolderUnasked(building.string());
}

// For each archived file, the live database it is to replace: the live
// file of exactly its name, else the first in byte order of the same name
// but for letter case that no other archived file takes by exact name, else
// its own name (a new file).
std::vector<std::string> restoreTargets(const std::vector<std::string>& archived, std::vector<std::string> live)
{
    std::sort(live.begin(), live.end());
    const std::set<std::string> liveNames(live.begin(), live.end());
    std::set<std::string> taken;
    for (const auto& name : archived) {
        if (liveNames.count(name))
            taken.insert(name);
    }
    std::vector<std::string> targets;
    for (const auto& name : archived) {
        std::string target = name;
        if (!liveNames.count(name)) {
            for (const auto& candidate : live) {
                if (os::foldCase(candidate) == os::foldCase(name) && taken.insert(candidate).second) {
                    target = candidate;
                    break;
                }
            }
        }
        targets.push_back(std::move(target));
    }
    return targets;
}

// Holds each live database a restore replaces against other writers
// (`holds`) and takes the writers' lock on it (the files returned), so
// neither another program nor another copy of ours starts writing one while
// it is archived and copied; both last while they stay open.
std::vector<os::File> holdDatabases(const fs::path& archiveFolder, const fs::path& appFolder,
                                    const std::vector<std::string>& targets, const std::set<std::string>& live,
                                    std::vector<os::FileHold>& holds)
{
    std::vector<os::File> held;
    for (const auto& name : targets) {
        if (!live.count(name))
            continue;
        const fs::path database = appFolder / name;
        os::FileHold hold;
        int err = os::FileHold::take(database.string(), os::HoldAccess::Read, hold);
        if (err == EBUSY)
            err = EWOULDBLOCK;  // another program has it open for writing
        if (err == 0)
            holds.push_back(std::move(hold));
        os::File file;
        if (err == 0)
            err = os::File::open(database.string(), os::OpenMode::Read, file);
        if (err == 0)
            err = file.tryLockExclusive();
        if (err == EWOULDBLOCK)
            throw ArchiveError(ArchiveOperation::RestoreFile, archiveFolder,
                               ArchiveReason{ArchiveFault::DatabaseInUse, name}, appFolder);
        if (err != 0)
            throw ArchiveError(ArchiveOperation::RestoreFile, database, errorCode(err), appFolder, "open");
        held.push_back(std::move(file));
    }
    return held;
}

// After `forward` (the restore's record) failed part-way through its
// renames: puts back each live database a rename replaced, from the new
// archive `safety` (or removes it where the restore made it), and takes
// away the copies still waiting. The copies of the old databases are made
// first; a record of the putting back then replaces the restore's, so an
// interruption at any point finishes one or the other, never a mix.
// `targets[i]` is the live name of move i, `live` the names that existed.
LiveDatabases putBack(const fs::path& appFolder, const fs::path& safety, const RestoreRecord& forward,
                      const std::vector<std::string>& targets, const std::set<std::string>& live)
{
    RestoreRecord back{true, forward.restored, forward.safety, {}, {}};
    try {
        for (size_t i = 0; i < forward.moves.size(); ++i) {
            const RestoreRecord::Move& move = forward.moves[i];
            bool waiting = false;
            if (const int err = os::exists(move.hidden.string(), waiting))
                throw ArchiveError(ArchiveOperation::RestoreFile, move.hidden, errorCode(err), {}, "lstat");
            if (waiting) {
                back.removals.push_back(move.hidden);
            } else if (!live.count(targets[i])) {
                back.removals.push_back(move.target);
            } else {
                const Replacement old =
                    prepareReplacement(safety / targets[i], appFolder / targets[i], {}, ".anterior");
                back.moves.push_back({old.hidden, old.file});
            }
        }
        back.write(appFolder);
    } catch (const ArchiveError&) {
        // The restore's record stays: the next start finishes the restore.
        for (const RestoreRecord::Move& old : back.moves)
            os::removeUnasked(old.hidden.string());
        return LiveDatabases::Mixed;
    }
    try {
        back.apply(appFolder);
    } catch (const ArchiveError&) {
        return LiveDatabases::Mixed;  // its record stays: the next start finishes putting back
    }
    return LiveDatabases::Unchanged;
}

}  // namespace

std::vector<std::string> databaseFiles(const fs::path& appFolder) { return mdbFiles(appFolder); }

std::string nextArchiveNumber(const fs::path& appFolder, ArchiveList& list)
{
    list.select(list.count() - 1);
    std::string highest = "0";
    const auto consider = [&](const std::string& name) {
        if (!allDigits(name))
            return;
        std::string value = significantDigits(name);
        if (numericLess(highest, value))
            highest = std::move(value);
    };
    for (int i = 0; i < list.count(); ++i)
        consider(archiveNameOf(list.text(i)));
    for (const auto& entry : readDirectory(appFolder, HiddenEntries::Include))
        consider(entry.path().filename().string());
    const std::string next = increment(highest);
    return next.size() < 2 ? "0" + next : next;
}

CreatedArchive createArchive(const fs::path& appFolder, ArchiveList& list,
                             const std::function<void(const CopyProgress&)>& progress)
{
    CreatedArchive created;
    created.number = nextArchiveNumber(appFolder, list);
    created.folder = appFolder / created.number;
    // The file list is read before the folder is made: a folder that cannot
    // be read then leaves no empty archive behind.
    created.files = mdbFiles(appFolder);

    std::vector<std::uint64_t> sizes;
    CopyProgress report;
    report.fileCount = static_cast<int>(created.files.size());
    for (const auto& name : created.files) {
        sizes.push_back(sizeOrZero(appFolder / name));
        report.totalBytes += sizes.back();
    }

    // The archive is made under a hidden name and takes its own only when
    // whole and on disk: no moment, not even after a kill, shows a
    // half-made archive under an archive's name. What a killed creation left
    // under the hidden name is taken away first.
    bool taken = false;
    if (os::exists(created.folder.string(), taken) == 0 && taken)
        throw ArchiveError(ArchiveOperation::CreateFolder, created.folder, std::make_error_code(std::errc::file_exists));
    const fs::path building = partialName(created.folder);
    discardLeftover(building);
    std::error_code ec;
    if (!fs::create_directory(building, ec)) {
        if (!ec)
            ec = std::make_error_code(std::errc::file_exists);
        throw ArchiveError(ArchiveOperation::CreateFolder, created.folder, ec);
    }

    size_t copied = 0;
    try {
        std::uint64_t doneBefore = 0;
        for (size_t i = 0; i < created.files.size(); ++i) {
            const std::string& name = created.files[i];
            const CopiedBytes onCopied =
                startFile(report, name, static_cast<int>(i), sizes[i], doneBefore, progress);
            doneBefore += copyFileDurably(appFolder / name, building / name, onCopied, created.folder);
            ++copied;
        }
        flushFolder(building);
        const char* failed = "";
        if (const int err = os::renameWithoutReplacing(building.string(), created.folder.string(), failed))
            throw ArchiveError(ArchiveOperation::CreateFolder, created.folder, std::error_code(err, std::generic_category()),
                               {}, failed);
        flushFolder(appFolder);
    } catch (...) {
        // A half-made archive would be taken for a whole one; it may not stay.
        discardArchive(building, created.files, copied);
        throw;
    }
    return created;
}

void removeArchive(const fs::path& appFolder, const std::string& entryText)
{
    const fs::path folder = appFolder / folderNameOf(appFolder, entryText, ArchiveOperation::RemoveFolder);
    for (const auto& entry : readDirectory(folder, HiddenEntries::Include)) {
        std::error_code ec;
        if (entry.is_directory(ec))
            continue;
        if (const int err = os::remove(entry.path().string()))
            throw ArchiveError(ArchiveOperation::RemoveFile, entry.path(),
                               std::error_code(err, std::generic_category()));
    }
    if (const int err = os::removeFolder(folder.string()))
        throw ArchiveError(ArchiveOperation::RemoveFolder, folder, std::error_code(err, std::generic_category()));
}

RestoredArchive restoreArchive(const fs::path& appFolder, const std::string& entryText, ArchiveList& list,
                               const std::function<void(const CopyProgress&)>& progress,
                               std::vector<os::FileHold> held)
{
    RestoredArchive result;
    result.restored = folderNameOf(appFolder, entryText, ArchiveOperation::RestoreArchive);
    const fs::path folder = appFolder / result.restored;

    // Everything that can be found wrong is found before anything is made.
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        if (ec)
            throw ArchiveError(ArchiveOperation::RestoreArchive, folder, ec, {}, "stat");
        throw ArchiveError(ArchiveOperation::RestoreArchive, folder, ArchiveReason{ArchiveFault::NotAFolder});
    }
    const std::vector<std::string> archived = mdbFiles(folder);
    if (archived.empty())
        throw ArchiveError(ArchiveOperation::RestoreArchive, folder, ArchiveReason{ArchiveFault::NoDatabases});
    const std::vector<std::string> live = mdbFiles(appFolder);
    const std::set<std::string> liveSet(live.begin(), live.end());
    const std::vector<std::string> targets = restoreTargets(archived, live);

    std::map<std::string, std::string> appEntries;  // folded name -> name
    for (const auto& entry : readDirectory(appFolder, HiddenEntries::Include))
        appEntries.emplace(os::foldCase(entry.path().filename().string()), entry.path().filename().string());
    std::vector<std::uint64_t> sizes;
    std::uint64_t restoreBytes = 0;
    for (size_t i = 0; i < archived.size(); ++i) {
        const fs::path source = folder / archived[i];
        if (const int err = os::checkAccess(source.string(), os::Access::Read))
            throw ArchiveError(ArchiveOperation::RestoreFile, source, std::error_code(err, std::generic_category()),
                               appFolder, "access");
        const auto journal = appEntries.find(os::foldCase(targets[i] + "-journal"));
        if (journal != appEntries.end()) {
            throw ArchiveError(ArchiveOperation::RestoreFile, source,
                               ArchiveReason{ArchiveFault::JournalBeside, targets[i], journal->second},
                               appFolder);
        }
        sizes.push_back(sizeOrZero(source));
        restoreBytes += sizes.back();
    }

    // Every live database to be replaced, and the folder, must take the
    // renames; and the disk must hold the new archive and the hidden copies,
    // where its file system tells its free space (a share through smbnetfs
    // does not: a full disk there fails a copy, which leaves all as it was).
    std::uint64_t liveBytes = 0;
    for (const auto& name : live)
        liveBytes += sizeOrZero(appFolder / name);
    for (size_t i = 0; i < archived.size(); ++i) {
        if (!liveSet.count(targets[i]))
            continue;
        if (const int err = os::checkAccess((appFolder / targets[i]).string(), os::Access::Write))
            throw ArchiveError(ArchiveOperation::RestoreFile, folder / archived[i],
                               ArchiveReason{ArchiveFault::DatabaseReadOnly, targets[i]},
                               appFolder, "access(W_OK): " + technicalText(errorCode(err)));
    }
    if (const int err = os::checkAccess(appFolder.string(), os::Access::Write))
        throw ArchiveError(ArchiveOperation::RestoreArchive, folder,
                           ArchiveReason{ArchiveFault::FolderNotWritable, appFolder.string()}, {},
                           "access(W_OK): " + technicalText(errorCode(err)));
    std::uint64_t freeBytes = 0;
    if (os::freeSpace(appFolder.string(), freeBytes) == 0 && freeBytes < liveBytes + restoreBytes) {
        throw ArchiveError(ArchiveOperation::RestoreArchive, folder,
                           ArchiveReason{ArchiveFault::NotEnoughSpace, {}, {}, liveBytes + restoreBytes, freeBytes},
                           {}, "statvfs: " + std::to_string(freeBytes) + " bytes free");
    }

    // The databases stay held against other writers while they are copied.
    std::vector<os::File> locked = holdDatabases(folder, appFolder, targets, liveSet, held);

    // The live databases as they are now, in an archive of their own.
    CopyProgress report;
    std::uint64_t safetyBytes = 0;
    std::function<void(const CopyProgress&)> safetyProgress;
    if (progress) {
        safetyProgress = [&](const CopyProgress& p) {
            safetyBytes = p.totalBytes;
            report = p;
            report.fileCount += static_cast<int>(archived.size());
            report.totalBytes += restoreBytes;
            progress(report);
        };
    }
    result.safety = createArchive(appFolder, list, safetyProgress);

    // Every archived database copied under its hidden name and flushed, then
    // the record that commits the restore: from here on an interruption is
    // finished forwards (interrupted.h); before, nothing live has changed.
    const int firstIndex = static_cast<int>(result.safety.files.size());
    report.fileCount = firstIndex + static_cast<int>(archived.size());
    report.totalBytes = safetyBytes + restoreBytes;
    std::uint64_t doneBefore = safetyBytes;
    std::vector<Replacement> ready;
    RestoreRecord record{false, result.restored, result.safety.number, {}, {}};
    try {
        for (size_t i = 0; i < archived.size(); ++i) {
            const CopiedBytes onCopied =
                startFile(report, archived[i], firstIndex + static_cast<int>(i), sizes[i], doneBefore, progress);
            ready.push_back(prepareReplacement(folder / archived[i], appFolder / targets[i], onCopied));
            doneBefore += ready.back().bytes;
            record.moves.push_back({ready.back().hidden, ready.back().file});
        }
        record.write(appFolder);
    } catch (ArchiveError& error) {
        for (const Replacement& copy : ready)
            os::removeUnasked(copy.hidden.string());
        error.setSafetyArchive(result.safety.number);
        error.setLiveDatabases(LiveDatabases::Unchanged);
        throw;
    }
    // Windows renames nothing over a file that is open.
    locked.clear();
    held.clear();

    try {
        record.apply(appFolder);
    } catch (ArchiveError& error) {
        error.setSafetyArchive(result.safety.number);
        const bool allRenamed = std::all_of(ready.begin(), ready.end(), [](const Replacement& copy) {
            bool waiting = true;
            return os::exists(copy.hidden.string(), waiting) == 0 && !waiting;
        });
        // Past the renames only the clean-up failed: the restore is done.
        error.setLiveDatabases(allRenamed ? LiveDatabases::Restored
                                          : putBack(appFolder, result.safety.folder, record, targets, liveSet));
        throw;
    }
    return result;
}

}  // namespace archive
