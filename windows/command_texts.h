// The texts of the questions and reports that "&Borrar Datos" and
// "Restaurar Histórico…" show, built from plain values (UTF-8) so that they
// are tested without a window; and the calendar day they compare with.
#pragma once

#include "purge/purge.h"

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

}  // namespace windows
