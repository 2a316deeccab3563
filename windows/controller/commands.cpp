/*
 * Commands runs the main window's commands over a CommandView and a Prompter: recovery at start,
 * rebuilding the archive list, deleting or restoring the selected archive, and archiving and then
 * purging. Each long step runs between view.setBusy(true) and setBusy(false). Each failure is
 * caught as std::exception, logged through failureLogText and shown with prompter_.message, and is
 * never rethrown. Restore and purge first need the deletion password from passwordGiven. Deletion
 * and restore rebuild the list whether they succeed or fail.
 */
#include "windows/controller/commands.h"

#include "archive/archive_store.h"
#include "windows/controller/command_texts.h"
#include "windows/controller/deletion_password.h"

#include <algorithm>
#include <optional>

namespace windows {

Commands::Commands(std::filesystem::path appFolder, Prompter& prompter, purge::DataSourceFactory sources)
    : appFolder_(std::move(appFolder)), prompter_(prompter), log_(appFolder_), purger_(appFolder_, std::move(sources))
{
}

void Commands::recoverAtStart(CommandView& view)
{
    view.setBusy(true);
    try {
        purge::recoverDatabases(appFolder_);
    } catch (const std::exception& error) {
        // The busy state ends before the notice, and the failure is not rethrown.
        view.setBusy(false);
        log_.write(failureLogText("Inicio:", failureMessage(error), error));
        prompter_.message(failureMessage(error));
        return;
    }
    view.setBusy(false);
}

void Commands::rebuildArchives(CommandView& view)
{
    try {
        archives_.rebuild(appFolder_);
    } catch (const std::exception& error) {
        view.showArchives();  // the list is empty after a failed rebuild
        log_.write(failureLogText("Lista de Históricos:", failureMessage(error), error));
        prompter_.message(failureMessage(error));
        return;
    }
    view.showArchives();
}

bool Commands::passwordGiven(const std::string& command, CommandView& view)
{
    const std::optional<std::string> typed = prompter_.askPassword(kPasswordPrompt, kPasswordTitle);
    view.refresh();  // where the input box was, before the password is checked
    // A cancelled box (nullopt) and a wrong password are handled alike: both log "clave
    // incorrecta" and show kWrongPassword.
    if (typed && DeletionPassword(appFolder_).matches(*typed))
        return true;
    log_.write(command + ": clave incorrecta");
    prompter_.message(kWrongPassword);
    return false;
}

void Commands::deleteSelectedArchive(CommandView& view)
{
    const std::string entry = archives_.selectedText();
    // With nothing selected, the command does nothing and asks nothing.
    if (entry.empty())
        return;
    // The question has Yes as its default button.
    if (!prompter_.confirm(kDeleteArchiveQuestion, kDeleteArchiveTitle))
        return;

    view.setBusy(true);
    try {
        archive::removeArchive(appFolder_, entry);
    } catch (const std::exception& error) {
        view.setBusy(false);
        log_.write(failureLogText("Borrar Histórico:", failureMessage(error), error));
        prompter_.message(failureMessage(error));
        rebuildArchives(view);  // what was deleted before the failure is gone: show the folder as it is
        return;
    }
    // The log names the archive through archiveNameOf(entry) rather than the whole list entry.
    log_.write("Borrar Histórico: histórico " + archive::archiveNameOf(entry) + " borrado");
    view.setBusy(false);
    rebuildArchives(view);
}

void Commands::restoreSelectedArchive(CommandView& view)
{
    const std::string entry = archives_.selectedText();
    if (entry.empty())
        return;
    // The password comes first, then a question with No as its default; a Cancel or No at either
    // step leaves everything untouched.
    if (!passwordGiven("Restaurar Histórico", view))
        return;
    if (!prompter_.confirmDefaultNo(restoreQuestion(entry), kRestoreTitle))
        return;

    view.setBusy(true);
    // The report is kept here and shown only after the busy state ends and the list is rebuilt,
    // outside the try.
    std::string done;
    try {
        // Replacing a database another program has open would pull it from under it.
        if (const std::optional<purge::DatabaseInUse> inUse = purger_.findDatabaseInUse()) {
            view.setBusy(false);
            log_.write("Restaurar Histórico: " + inUse->message);
            prompter_.message(inUse->message);
            return;
        }
        // The new archive the restore makes first is never a copy of a
        // database left half-changed.
        purge::recoverDatabases(appFolder_);
        const archive::RestoredArchive restored = archive::restoreArchive(appFolder_, entry, archives_);
        log_.write("Restaurar Histórico: histórico " + restored.restored
                   + " restaurado; las bases de datos anteriores, en el histórico " + restored.safety.number);
        done = restoredMessage(restored);
    } catch (const std::exception& error) {
        view.setBusy(false);
        // When the ArchiveError names one, the message also says where the databases from before
        // the restore are kept.
        const std::string shown = withSafetyArchive(failureMessage(error), error);
        log_.write(failureLogText("Restaurar Histórico:", shown, error));
        // The list is rebuilt before the notice, so it already shows the folder as it is while the
        // notice is open.
        rebuildArchives(view);
        prompter_.message(shown);
        return;
    }
    view.setBusy(false);
    rebuildArchives(view);
    prompter_.message(done);
}

void Commands::archiveAndPurge(const std::array<bool, 6>& ticked, const std::string& typedDate, CommandView& view)
{
    // With nothing ticked, the command only archives: no date is parsed, no cutoff question is
    // asked, and there is no check or purge, but the password is still asked.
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
        // A cutoff equal to today asks nothing; only a strictly later date asks, with No as the
        // default.
        if (*cutoff > today() && !prompter_.confirmDefaultNo(futureCutoffQuestion(*cutoff), kFutureCutoffTitle))
            return;
    }
    if (!passwordGiven("Borrar Datos", view))
        return;

    // One log line for the whole command, written however it ends.
    std::string logLine = "Borrar Datos:";
    std::optional<archive::CreatedArchive> created;
    purge::PurgeReport report;
    // The busy state ends before the notice appears.
    const auto fail = [&](const std::string& shown) {
        view.setBusy(false);
        prompter_.message(shown);
    };
    view.setBusy(true);
    try {
        // A copy of a database another program is writing could be torn.
        if (const std::optional<purge::DatabaseInUse> inUse = purger_.findDatabaseInUse()) {
            log_.write(logLine + " " + inUse->message);
            fail(inUse->message);
            return;
        }
        // An archive is never a copy of a database left half-changed; and
        // nothing is archived for a purge that could not start.
        purge::recoverDatabases(appFolder_);
        // The check runs before createArchive, so a purge that cannot start leaves no new archive
        // behind.
        if (anyTicked)
            purger_.checkDatabases(ticked);

        view.showCopiedFiles({});
        created = archive::createArchive(appFolder_, archives_, [&view](const archive::CopyProgress& p) {
            // The second argument is true when a file's copy begins, i.e. when fileBytesDone is 0.
            view.showProgress(copyProgressText(p), p.fileBytesDone == 0);
        });
        view.showArchiveSelection();
        view.showCopiedFiles(created->files);
        logLine += " histórico " + created->number + " creado con " + std::to_string(created->files.size())
                   + " archivos;";

        if (anyTicked) {
            // Starting at -1, which is no category, makes the first report count as a new
            // category; reports for categories 0, 0 and 2 pass true, false and true.
            int shownCategory = -1;
            report = purger_.purge(ticked, *cutoff, [&view, &shownCategory](const purge::PurgeProgress& p) {
                const bool newCategory = p.category != shownCategory;
                shownCategory = p.category;
                view.showProgress(purgeProgressText(kCategoryNames.at(static_cast<size_t>(p.category)), p),
                                  newCategory);
            });
            logLine += " borrado hasta " + formatDate(*cutoff) + ":";
            for (size_t i = 0; i < ticked.size(); ++i) {
                // Each entry ends with ";", e.g. " Facturas 12;".
                if (ticked[i])
                    logLine += " " + kCategoryNames[i] + " " + std::to_string(report.deleted[i]) + ";";
            }
        }
    } catch (const std::exception& error) {
        view.showArchiveSelection();
        std::string shown = failureMessage(error);
        const auto* purgeError = dynamic_cast<const purge::PurgeError*>(&error);
        // The stopped-purge message is used only when the archive exists and the PurgeError
        // carries a stop; a failure during the checks or the copy shows the plain message.
        if (created && purgeError && purgeError->stop())
            shown = purgeStoppedMessage(shown, ticked, *purgeError->stop(), kCategoryNames, created->number);
        // At this point logLine holds only what was done before the failure.
        log_.write(failureLogText(logLine, shown, error));
        fail(shown);
        return;
    }
    // logLine always ends with the ";" of its last entry, and substr drops it.
    log_.write(logLine.substr(0, logLine.size() - 1));
    view.setBusy(false);
    prompter_.message(kDone);
    // The summary is set after the notice, so it appears once the user has acknowledged it.
    view.showSummary(purgeSummary(created->number, ticked, report, kCategoryNames));
}

}  // namespace windows
