// The texts of the questions and reports that "&Borrar Datos" and
// "Restaurar Histórico…" show, built from plain values (UTF-8) so that they
// are tested without a window; and the calendar day they compare with.
#pragma once

#include "archive/archive_store.h"
#include "purge/purge.h"

#include <array>
#include <exception>
#include <string>

namespace windows {

// "dd-mm-yyyy".
std::string formatDate(const purge::Date& date);

// The day it is now by the computer's clock, in local time.
purge::Date today();

// The question asked before the password when the cutoff lies after today.
inline constexpr const char* kFutureCutoffTitle = "Fecha posterior a hoy";
std::string futureCutoffQuestion(const purge::Date& cutoff);

// The context menu entry of an archive, and the question that restoring it asks,
// naming the archive and its date as `entryText` gives them.
inline constexpr const char* kRestoreCommand = "Restaurar Histórico…";
inline constexpr const char* kRestoreTitle = "Restaurar Histórico";
std::string restoreQuestion(const std::string& entryText);

// What a restore did: the archive put back, and the new one that keeps the
// databases it replaced.
std::string restoredMessage(const archive::RestoredArchive& restored);

// `shown` (a failure's message) followed, when the failure came after the
// new archive of a restore was made, by where the databases as they were are kept.
std::string withSafetyArchive(const std::string& shown, const std::exception& error);

// The names of the six purge categories, index = category number (the
// dialog's check box captions without their "&").
using CategoryNames = std::array<std::string, 6>;

// What a completed "&Borrar Datos" did, for the dialog's progress label: the
// archive made and, per ticked category, the records deleted.
std::string purgeSummary(const std::string& archiveNumber, const std::array<bool, 6>& ticked,
                         const purge::PurgeReport& report, const CategoryNames& names);

// The message for a purge that failed part-way: `shown` (the failure), then
// which categories were purged completely, which one stopped and what of it
// was left as it was, what was not reached, and that archive `archiveNumber`
// holds every database as it was before.
std::string purgeStoppedMessage(const std::string& shown, const std::array<bool, 6>& ticked,
                                const purge::PurgeStop& stop, const CategoryNames& names,
                                const std::string& archiveNumber);

// The log line of a failed command: `prefix` (the command's name and what it
// did before it failed), the message shown, and the technical detail: what
// the archive store's and the purge's errors keep for it, or any other
// error's own text.
std::string failureLogText(const std::string& prefix, const std::string& shown, const std::exception& error);

}  // namespace windows
