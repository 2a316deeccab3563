// The texts of the questions and reports that "&Borrar Datos" and
// "Restaurar Histórico…" show, built from plain values (UTF-8) so that they
// are tested without a window; and the calendar day they compare with.
#pragma once

#include "archive/archive_store.h"
#include "purge/purge.h"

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

// The log line of a failed command: `command`, the message shown, and the
// technical detail the archive store's and the purge's errors carry.
std::string failureLogText(const std::string& command, const std::string& shown, const std::exception& error);

}  // namespace windows
