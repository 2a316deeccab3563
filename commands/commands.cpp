#include "commands/commands.h"

#include "archive/archive_store.h"
#include "archive/folder_lock.h"
#include "archive/interrupted.h"
#include "purge/data_sources.h"
#include "commands/command_texts.h"
#include "commands/deletion_password.h"
#include "jet/compact/compact.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>

namespace commands {

namespace {

// The end of a command that failed on `error`, the same for every command:
// the failure goes to the log under `prefix` (the command's name and what
// it did before) with its technical detail, then `shown` to the user.
void reportFailure(CommandLog& log, Prompter& prompter, const std::string& prefix, const std::exception& error,
                   const std::string& shown)
{
    log.write(failureLogText(prefix, shown, error));
    prompter.message(shown);
}

// The databases a purge deleted from, and about what compacting them would
// take off their size together.
struct CompactionOffer {
    std::vector<std::filesystem::path> files;
    std::uint64_t fileBytes = 0;
    std::uint64_t reclaimableBytes = 0;
};

// Worth a question: at least 1 MB back, or at least a tenth of the purged
// files when that is 128 KB or more (small databases gain little in bytes
// but much in proportion; less than 128 KB is not worth the user's time).
bool worthCompacting(const CompactionOffer& offer)
{
    constexpr std::uint64_t kMegabyte = 1u << 20;
    constexpr std::uint64_t kSmallest = 128u << 10;
    return offer.reclaimableBytes >= kMegabyte
           || (offer.reclaimableBytes >= kSmallest && offer.reclaimableBytes * 10 >= offer.fileBytes);
}

// The offer for the databases of `appFolder` that a purge of `ticked`
// deleted from; nullopt (logged) when one cannot be estimated, since the
// compaction would then fail on it too.
std::optional<CompactionOffer> compactionOffer(const std::filesystem::path& appFolder,
                                               const std::array<bool, 6>& ticked, const CommandLog& log)
{
    CompactionOffer offer;
    for (const std::string& name : purge::databasesPurgedBy(ticked)) {
        const std::filesystem::path file = purge::findDatabaseFile(appFolder, name);
        try {
            const jet::SpaceEstimate estimate = jet::estimateReclaimable(file);
            offer.fileBytes += estimate.fileBytes;
            offer.reclaimableBytes += estimate.reclaimableBytes;
        } catch (const std::exception& error) {
            log.write(compactNotOfferedLogText(file.filename().string(), error));
            return std::nullopt;
        }
        offer.files.push_back(file);
    }
    return offer;
}

// The file names of `files`.
std::vector<std::string> fileNames(const std::vector<std::filesystem::path>& files)
{
    std::vector<std::string> names;
    for (const std::filesystem::path& file : files)
        names.push_back(file.filename().string());
    return names;
}

}  // namespace

Commands::Commands(std::filesystem::path appFolder, Prompter& prompter, purge::DataSourceFactory sources)
    : appFolder_(std::move(appFolder)), prompter_(prompter), log_(appFolder_), purger_(appFolder_, std::move(sources))
{
}

std::optional<archive::FolderLock> Commands::lockFolder(const std::string& command, CommandView& view)
{
    std::optional<archive::FolderLock> lock;
    try {
        lock = archive::FolderLock::tryTake(appFolder_);
    } catch (const std::exception& error) {
        view.setBusy(false);
        reportFailure(log_, prompter_, logPrefix(command), error, failureMessage(error));
        return std::nullopt;
    }
    if (!lock) {
        view.setBusy(false);
        log_.write(failedLogText(command, folderBusyMessage(appFolder_)));
        prompter_.message(folderBusyMessage(appFolder_));
    }
    return lock;
}

void Commands::finishInterruptedWork(const std::string& command)
{
    for (const archive::Finished& done : archive::finishInterrupted(appFolder_))
        log_.write(recoveredLogText(command, done));
    for (const std::string& database : purge::recoverDatabases(appFolder_))
        log_.write(databaseRecoveredLogText(command, database));
}

std::optional<purge::DatabaseInUse> Commands::holdDatabases(bool forPurge, std::vector<os::FileHold>& held) const
{
    std::set<std::string> changed;
    if (forPurge) {
        for (const char* name : purge::kDatabaseNames)
            changed.insert(purge::findDatabaseFile(appFolder_, name).filename().string());
    }
    for (const std::string& name : archive::databaseFiles(appFolder_)) {
        const std::filesystem::path file = appFolder_ / name;
        os::FileHold hold;
        int err = EACCES;
        if (changed.count(name))
            err = os::FileHold::take(file.string(), os::HoldAccess::ReadWrite, hold);
        // A database the purge may not write is still held for its copy; the
        // checks then say it is read-only.
        if (err == EACCES)
            err = os::FileHold::take(file.string(), os::HoldAccess::Read, hold);
        if (err == EBUSY)
            return purge::databaseInUse(file);
        // Any other failure is the checks' and the copy's to report, in their words.
        if (err == 0)
            held.push_back(std::move(hold));
    }
    return std::nullopt;
}

void Commands::recoverAtStart(CommandView& view)
{
    view.setBusy(true);
    // Another copy of the program at work on the folder owns what it left
    // half-done; the next command here finishes it if that copy could not.
    std::optional<archive::FolderLock> lock;
    try {
        lock = archive::FolderLock::tryTake(appFolder_);
    } catch (const std::exception&) {
    }
    if (!lock) {
        view.setBusy(false);
        return;
    }
    try {
        finishInterruptedWork(kStartLogName);
    } catch (const std::exception& error) {
        view.setBusy(false);
        reportFailure(log_, prompter_, logPrefix(kStartLogName), error, failureMessage(error));
        return;
    }
    view.setBusy(false);
}

void Commands::start(CommandView& view)
{
    recoverAtStart(view);
    rebuildArchives(view);
}

void Commands::rebuildArchives(CommandView& view)
{
    try {
        archives_.rebuild(appFolder_);
    } catch (const std::exception& error) {
        view.showArchives();  // the list is empty after a failed rebuild
        reportFailure(log_, prompter_, logPrefix(kArchiveListLogName), error, failureMessage(error));
        return;
    }
    view.showArchives();
}

bool Commands::passwordGiven(const std::string& command, CommandView& view)
{
    const std::optional<std::string> typed = prompter_.askPassword(kPasswordPrompt, kPasswordTitle);
    view.refresh();  // where the input box was, before the password is checked
    if (typed && DeletionPassword(appFolder_).matches(*typed))
        return true;
    log_.write(wrongPasswordLogText(command));
    prompter_.message(kWrongPassword);
    return false;
}

void Commands::showProgress(CommandView& view, const std::string& text, bool always)
{
    if (pace_.due(always))
        view.showProgress(text, always);
}

void Commands::deleteSelectedArchive(CommandView& view)
{
    const std::string entry = archives_.selectedText();
    if (entry.empty())
        return;
    if (!prompter_.confirm(kDeleteArchiveQuestion, kDeleteArchiveTitle))
        return;

    const std::string command = kDeleteArchiveLogName;
    log_.write(archiveStartedLogText(command, archive::archiveNameOf(entry)));
    view.setBusy(true);
    const std::optional<archive::FolderLock> lock = lockFolder(command, view);
    if (!lock)
        return;
    try {
        finishInterruptedWork(command);
        archive::removeArchive(appFolder_, entry);
    } catch (const std::exception& error) {
        view.setBusy(false);
        reportFailure(log_, prompter_, logPrefix(command), error, failureMessage(error));
        rebuildArchives(view);  // what was deleted before the failure is gone: show the folder as it is
        return;
    }
    log_.write(archiveDeletedLogText(archive::archiveNameOf(entry)));
    view.setBusy(false);
    rebuildArchives(view);
}

void Commands::restoreSelectedArchive(CommandView& view)
{
    const std::string entry = archives_.selectedText();
    if (entry.empty())
        return;
    const std::string command = kRestoreLogName;
    if (!passwordGiven(command, view))
        return;
    if (!prompter_.confirmDefaultNo(restoreQuestion(entry), kRestoreTitle))
        return;

    log_.write(archiveStartedLogText(command, archive::archiveNameOf(entry)));
    view.setBusy(true);
    pace_.restart();
    const std::optional<archive::FolderLock> lock = lockFolder(command, view);
    if (!lock)
        return;
    std::string done;
    try {
        // The new archive the restore makes first is never a copy of a
        // database left half-changed.
        finishInterruptedWork(command);
        // Replacing a database another program has open would pull it from
        // under it; held from before the look, none can be opened after it.
        std::vector<os::FileHold> held;
        std::optional<purge::DatabaseInUse> inUse = holdDatabases(false, held);
        if (!inUse)
            inUse = purger_.findDatabaseInUse();
        if (inUse) {
            view.setBusy(false);
            log_.write(failedLogText(command, purgeFailureMessage(inUse->failure)));
            prompter_.message(purgeFailureMessage(inUse->failure));
            return;
        }
        const archive::RestoredArchive restored = archive::restoreArchive(
            appFolder_, entry, archives_, [this, &view](const archive::CopyProgress& p) {
                showProgress(view, copyProgressText(p), p.fileBytesDone == 0);
            }, std::move(held));
        log_.write(archiveRestoredLogText(restored));
        done = restoredMessage(restored);
    } catch (const std::exception& error) {
        view.setBusy(false);
        // The list as the folder is now, before the message over it.
        rebuildArchives(view);
        reportFailure(log_, prompter_, logPrefix(command), error,
                      restoreFailureMessage(failureMessage(error), error, archive::archiveNameOf(entry)));
        return;
    }
    view.setBusy(false);
    rebuildArchives(view);
    prompter_.message(done);
}

void Commands::archiveAndPurge(const std::array<bool, 6>& ticked, const std::string& typedDate, CommandView& view)
{
    const bool anyTicked = std::any_of(ticked.begin(), ticked.end(), [](bool t) { return t; });

    // The date before the password, so a mistyped date does not cost the
    // password again; a date after today deletes what is still to come.
    std::optional<purge::Date> cutoff;
    if (anyTicked) {
        cutoff = purge::parseTypedDate(typedDate);
        if (!cutoff) {
            prompter_.message(kInvalidDate);
            return;
        }
        if (*cutoff > today() && !prompter_.confirmDefaultNo(futureCutoffQuestion(*cutoff), kFutureCutoffTitle))
            return;
    }
    if (!passwordGiven(kPurgeLogName, view))
        return;

    // A line when the command starts, so that one killed part-way still
    // shows; then one for the whole command, written however it ends.
    log_.write(purgeStartedLogText(ticked, cutoff));
    std::optional<archive::CreatedArchive> created;
    purge::PurgeReport report;
    const auto fail = [&](const std::string& shown) {
        view.setBusy(false);
        prompter_.message(shown);
    };
    view.setBusy(true);
    pace_.restart();
    // One command at a time on the folder, from the first check to the end.
    const std::optional<archive::FolderLock> lock = lockFolder(kPurgeLogName, view);
    if (!lock)
        return;
    // Every database stays held against other writers to the command's end,
    // after the purge's own handles close.
    std::vector<os::FileHold> held;
    // The databases opened for the purge stay held through the archive;
    // closed here when no purge follows.
    struct CloseDatabases {
        purge::Purger& purger;
        ~CloseDatabases() { purger.closeDatabases(); }
    } closeDatabases{purger_};
    try {
        // An archive is never a copy of a database left half-changed.
        finishInterruptedWork(kPurgeLogName);
        // A copy of a database another program is writing could be torn; held
        // from before the look, none can be opened for writing after it.
        std::optional<purge::DatabaseInUse> inUse = holdDatabases(anyTicked, held);
        if (!inUse)
            inUse = purger_.findDatabaseInUse();
        if (inUse) {
            log_.write(failedLogText(kPurgeLogName, purgeFailureMessage(inUse->failure)));
            fail(purgeFailureMessage(inUse->failure));
            return;
        }
        // Nothing is archived for a purge that could not start, a damaged
        // page included; and from here to the purge's end the databases are
        // held.
        if (anyTicked) {
            purger_.checkDatabases(ticked, [this, &view](const std::string& file) {
                showProgress(view, checkProgressText(file), true);
            });
            purger_.openDatabases();
        }

        view.showCopiedFiles({});
        created = archive::createArchive(appFolder_, archives_, [this, &view](const archive::CopyProgress& p) {
            showProgress(view, copyProgressText(p), p.fileBytesDone == 0);
        });
        view.showArchiveSelection();
        view.showCopiedFiles(created->files);

        if (anyTicked) {
            int shownCategory = -1;
            report = purger_.purge(ticked, *cutoff, [this, &view, &shownCategory](const purge::PurgeProgress& p) {
                const bool newCategory = p.category != shownCategory;
                shownCategory = p.category;
                showProgress(view, purgeProgressText(kCategoryNames.at(static_cast<size_t>(p.category)), p),
                             newCategory);
            });
        }
    } catch (const std::exception& error) {
        view.showArchiveSelection();
        std::string shown = failureMessage(error);
        const auto* purgeError = dynamic_cast<const purge::PurgeError*>(&error);
        if (created && purgeError && purgeError->stop())
            shown = purgeStoppedMessage(shown, ticked, *purgeError->stop(), kCategoryNames, created->number);
        view.setBusy(false);
        reportFailure(log_, prompter_, purgeFailurePrefix(created), error, shown);
        return;
    }
    // Measured while the pointer is still busy: one read of each purged file.
    const std::optional<CompactionOffer> offer =
        anyTicked ? compactionOffer(appFolder_, ticked, log_) : std::nullopt;
    log_.write(purgeEndedLogText(*created, ticked, cutoff, report));
    view.setBusy(false);
    prompter_.message(kDone);
    const std::string summary = purgeSummary(created->number, ticked, report, kCategoryShortNames);
    view.showSummary(summary);
    if (offer && worthCompacting(*offer)
        && prompter_.ask(compactQuestion(offer->reclaimableBytes, fileNames(offer->files), created->number),
                         kCompactTitle))
        compactDatabases(offer->files, created->number, summary, held, view);
}

void Commands::compactDatabases(const std::vector<std::filesystem::path>& files, const std::string& archiveNumber,
                                const std::string& purgeSummaryText, std::vector<os::FileHold>& held,
                                CommandView& view)
{
    log_.write(compactStartedLogText(fileNames(files)));
    view.setBusy(true);
    pace_.restart();
    std::vector<CompactedFile> compacted;
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string name = files[i].filename().string();
        showProgress(view, compactProgressText(name), true);
        try {
            // The compaction renames its copy over the database, which
            // Windows refuses while the file is open: its hold ends here, and
            // the engine itself refuses a database another program opened.
            for (os::FileHold& hold : held) {
                if (std::filesystem::path(hold.path()).filename() == files[i].filename())
                    hold.release();
            }
            const jet::CompactResult result = jet::compact(files[i]);
            compacted.push_back({name, result.bytesBefore, result.bytesAfter});
            log_.write(compactLogText(compacted.back()));
        } catch (const std::exception& error) {
            view.setBusy(false);
            view.showSummary(compacted.empty() ? purgeSummaryText : compactSummary(archiveNumber, compacted));
            std::vector<std::string> done;
            for (const CompactedFile& file : compacted)
                done.push_back(file.name);
            std::vector<std::filesystem::path> rest(files.begin() + static_cast<std::ptrdiff_t>(i) + 1, files.end());
            reportFailure(log_, prompter_, logPrefix(kCompactLogName), error,
                          compactFailureMessage(name, error, done, fileNames(rest)));
            return;
        }
    }
    view.setBusy(false);
    view.showSummary(compactSummary(archiveNumber, compacted));
}

}  // namespace commands
