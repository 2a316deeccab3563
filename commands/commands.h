// Commands: what the program's commands do, written once for every front
// end and free of any window toolkit.
//
// Every command that copies, changes or deletes files first takes the
// folder's lock (archive/folder_lock.h), so a second copy of the program is
// refused before it archives or changes anything, and finishes what an
// interrupted command left; it logs a line as it starts.
//
// "&Borrar Datos" (archiveAndPurge): with anything ticked the typed date is
// checked first and a date after today questioned (No the default); then the
// deletion password. Then every database of the folder is held against
// other writers until the command ends (os/hold.h: on Windows no other
// program can open one for writing from here on; one that has it open for
// writing already makes it in use), and no database may be open in another
// program;
// with anything ticked the four databases are checked, the pages the purge
// will touch included (so no archive is made for a purge that cannot start),
// and opened, so they stay held until the purge ends; the next archive is
// made and the ticked categories purged up to the date. A failure stops the command where it
// stands and is shown (for a purge stopped part-way: what was purged, what
// was left as it was, and the archive holding everything as before); no
// purge runs after a failed archive. After "Borrado completo" the view shows
// what was done. Then, when the databases the purge deleted from hold
// enough space they no longer use (worthCompacting in commands.cpp), a
// question offers to compact them (jet::compact) one after the other, still
// under the folder's lock, each held until just before its own compaction;
// the view then shows each one's size before and after. A failure leaves
// that database as it was, stops there, and says which were compacted.
//
// "&Borrar Histórico" (deleteSelectedArchive) deletes the selected archive
// after a question. "Restaurar Histórico…" (restoreSelectedArchive), behind
// the password and a question (No the default), replaces the databases by
// the selected archive's once a new archive has kept them: all of them or,
// on a failure, none, as the message then says. It holds the databases as
// "Borrar Datos" does, before it looks whether they are in use, until just
// before its renames.
//
// Every command talks to the user only through the Prompter, writes one
// line to the command log however it ends, and shows everything else
// through the CommandView it is given. No failure escapes a command: each is
// shown as a message naming the operation and the file.
#pragma once

#include "archive/archive_list.h"
#include "archive/folder_lock.h"
#include "os/hold.h"
#include "purge/purge.h"
#include "commands/command_log.h"
#include "commands/progress_pace.h"
#include "commands/prompter.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace commands {

// The front end's part of a command: what it shows besides the boxes.
class CommandView {
public:
    virtual ~CommandView() = default;

    // The busy pointer on or off; the command's progress display, if any,
    // is cleared when it goes off.
    virtual void setBusy(bool busy) = 0;
    // The archive list changed: show it whole, its selection included.
    virtual void showArchives() {}
    // Only the selection of the archive list changed.
    virtual void showArchiveSelection() {}
    // Progress of a running command, shown at once. `always`: it starts a
    // new file or category. The controller lets a text through only at the
    // pace of ProgressPace (commands/progress_pace.h), so a view shows each
    // it gets.
    virtual void showProgress(const std::string& /*text*/, bool /*always*/) {}
    // The files copied into the archive being made; empty before the copy.
    virtual void showCopiedFiles(const std::vector<std::string>& /*files*/) {}
    // What a completed command did, once the user has acknowledged it.
    virtual void showSummary(const std::string& /*text*/) {}
    // Lets pending paint requests through (where a box was), never input.
    virtual void refresh() {}
};

class Commands {
public:
    // `sources` makes the purger's data sources.
    Commands(std::filesystem::path appFolder, Prompter& prompter, purge::DataSourceFactory sources);

    const std::filesystem::path& appFolder() const { return appFolder_; }
    archive::ArchiveList& archives() { return archives_; }
    purge::Purger& purger() { return purger_; }
    Prompter& prompter() { return prompter_; }
    const CommandLog& log() const { return log_; }

    // What a main window runs once, when it is first on screen: recovery at
    // start (recoverAtStart), then the archive list read and shown
    // (rebuildArchives), the list even when the recovery failed, so that its
    // message comes before the list.
    void start(CommandView& view);
    // Under the folder's lock, with the busy pointer on, finishes what an
    // interrupted command left (a committed restore, hidden copies, databases
    // an interrupted purge left half-changed), each logged under "Inicio";
    // a failure (a journal that cannot be applied) is shown and logged.
    // Nothing is done while another copy of the program holds the folder.
    void recoverAtStart(CommandView& view);
    // Reads the archive list from the folder again and shows it; a failure
    // leaves it empty.
    void rebuildArchives(CommandView& view);

    void deleteSelectedArchive(CommandView& view);
    void restoreSelectedArchive(CommandView& view);
    // `ticked[i]`: category i is purged; `typedDate` as the user typed it.
    void archiveAndPurge(const std::array<bool, 6>& ticked, const std::string& typedDate, CommandView& view);

private:
    // Takes the folder's lock for `command`; nullopt when another copy of
    // the program holds it or it cannot be taken, which is then shown and
    // logged (with the busy pointer off).
    std::optional<archive::FolderLock> lockFolder(const std::string& command, CommandView& view);
    // Under the folder's lock: finishes what interrupted commands left (a
    // committed restore, hidden copies, half-changed databases), logging
    // each under `command`. Throws as the archive store and the purge do.
    void finishInterruptedWork(const std::string& command);
    // Holds every database of the folder against other writers into `held`
    // (those the purge changes with write access when `forPurge`); the first
    // another program has open for writing is returned, in use.
    std::optional<purge::DatabaseInUse> holdDatabases(bool forPurge, std::vector<os::FileHold>& held) const;
    // Asks for the deletion password; false (logged under `command`, the
    // wrong-password notice shown) unless it matches.
    bool passwordGiven(const std::string& command, CommandView& view);
    // Compacts `files` (the databases a purge deleted from) in turn, each
    // one's hold in `held` let go just before its compaction, showing the
    // progress and then each size before and after with the archive
    // `archiveNumber` in `view`; on a failure, shows what was compacted (or
    // `purgeSummaryText` when nothing was) and the failure.
    void compactDatabases(const std::vector<std::filesystem::path>& files, const std::string& archiveNumber,
                          const std::string& purgeSummaryText, std::vector<os::FileHold>& held, CommandView& view);
    // Shows `text` in `view` when the pace lets it through.
    void showProgress(CommandView& view, const std::string& text, bool always);

    std::filesystem::path appFolder_;
    Prompter& prompter_;
    CommandLog log_;
    ProgressPace pace_;
    archive::ArchiveList archives_;
    purge::Purger purger_;
};

}  // namespace commands
