// The Spanish texts of the commands (UTF-8): the fixed notices and questions,
// and those built from plain values, so that every front end shows the same
// words and tests read them without a window; and the calendar day the
// cutoff is compared with.
#pragma once

#include "archive/archive_store.h"
#include "archive/interrupted.h"
#include "commands/deletion_password.h"
#include "purge/purge.h"

#include <array>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace commands {

// The input box that asks for the deletion password, and the notice for a
// wrong one; every command behind the password uses them.
inline constexpr const char* kPasswordPrompt = "Clave para borrado de datos y paso a histórico:";
inline constexpr const char* kPasswordTitle = "Introduzca clave borrado";
inline constexpr const char* kWrongPassword = "Clave Incorrecta";

// "&Borrar Histórico": the question before an archive is deleted.
inline constexpr const char* kDeleteArchiveQuestion = "Esta seguro de Borrar el Histórico";
inline constexpr const char* kDeleteArchiveTitle = "Borrado de Histórico";

// "&Borrar Datos": a cutoff that is not a real day, and the end of a command
// that did everything.
inline constexpr const char* kInvalidDate = "Introduzca una fecha válida con la forma dd-mm-yyyy";
inline constexpr const char* kDone = "Borrado completo";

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

// The message for a failed restore of archive `restored`: `shown` (the
// failure), then, once its new archive was made, what the live databases
// are now (all as before, all the archive's, or a mix the next start
// finishes) and where the databases as they were are kept.
std::string restoreFailureMessage(const std::string& shown, const std::exception& error, const std::string& restored);

// Another copy of the program holds the lock of `appFolder`.
std::string folderBusyMessage(const std::filesystem::path& appFolder);

// The names of the six purge categories, index = category number (the
// dialog's check boxes show them with an access key).
using CategoryNames = std::array<std::string, 6>;
inline const CategoryNames kCategoryNames = {"Facturas",
                                             "Trabajos Realizados",
                                             "Planning (Sólo Orzan 2000)",
                                             "Almacén",
                                             "Históricos de Clientes",
                                             "Gastos Asociados a Clientes"};

// The progress of "&Borrar Datos": checking a database (`file`, its path),
// copying a file into the new archive, then deleting from a category's table.
std::string checkProgressText(const std::string& file);
std::string copyProgressText(const archive::CopyProgress& progress);
std::string purgeProgressText(const std::string& categoryName, const purge::PurgeProgress& progress);

// The categories by their first word, where a line of the dialog's progress
// label has room for no more.
inline const CategoryNames kCategoryShortNames = {"Facturas", "Trabajos", "Planning", "Almacén", "Históricos", "Gastos"};

// What a completed "&Borrar Datos" did, for the dialog's progress label: the
// archive made and, per ticked category, the records deleted, one line each
// (`names` are the short ones above, so that six categories fit the label
// whole; the command's log line keeps the full names).
std::string purgeSummary(const std::string& archiveNumber, const std::array<bool, 6>& ticked,
                         const purge::PurgeReport& report, const CategoryNames& names);

// The message for a purge that failed part-way: `shown` (the failure), then
// which categories were purged completely, which one stopped and what of it
// was left as it was, what was not reached, and that archive `archiveNumber`
// holds every database as it was before.
std::string purgeStoppedMessage(const std::string& shown, const std::array<bool, 6>& ticked,
                                const purge::PurgeStop& stop, const CategoryNames& names,
                                const std::string& archiveNumber);

// After "Borrado completo", the offer to compact the databases the purge
// deleted from (`files`, their names), which hold about `reclaimableBytes`
// they no longer use; archive `archiveNumber` holds the data as it was.
// Sí is the default answer.
inline constexpr const char* kCompactTitle = "Compactar bases de datos";
std::string compactQuestion(uint64_t reclaimableBytes, const std::vector<std::string>& files,
                            const std::string& archiveNumber);

// The progress while database `file` (its name) is compacted.
std::string compactProgressText(const std::string& file);

// A database compacted: its name and its size before and after, in bytes.
struct CompactedFile {
    std::string name;
    uint64_t bytesBefore = 0;
    uint64_t bytesAfter = 0;
};

// What the compaction did, for the dialog's progress label in place of the
// purge's summary: the archive made, a heading, then per database its name
// and, on the next line, "de 12,3 a 8,1 MB" (words, not an arrow: Tahoma,
// the Windows program's font, has no arrow). A name and two sizes of up to
// 2 GB (Access's limit) on one line are wider than the label: on two they
// fit, and the three databases a purge can touch (never NOTAS.MDB) take
// eight lines, as many as the purge's own summary.
std::string compactSummary(const std::string& archiveNumber, const std::vector<CompactedFile>& compacted);

// The log line of one database compacted, with the exact sizes.
std::string compactLogText(const CompactedFile& file);

// The message for a compaction that failed on database `file` (its name)
// with `error` (the engine's): what failed, in plain Spanish; that the
// database was left as it was; which databases were compacted before it
// and which were not reached.
std::string compactFailureMessage(const std::string& file, const std::exception& error,
                                  const std::vector<std::string>& compacted,
                                  const std::vector<std::string>& notReached);

// The message for a failure caught in a command: the archive store's and the
// purge's errors worded from their kind and names (archiveFailureMessage,
// purgeFailureMessage); for any other, a Spanish notice that points to the
// log, where failureLogText puts its text.
std::string failureMessage(const std::exception& error);

// "No se pudo copiar «/datos/CLIENTES.MDB» en «/datos/03»: permiso denegado":
// the operation, its paths, and why, the system's reason in Spanish
// (systemReason) or the store's own finding.
std::string archiveFailureMessage(const archive::ArchiveError& error);
// The Spanish words for a system error: the common errno values are
// translated; any other is "error del sistema (código N)".
std::string systemReason(std::error_code code);

// The purge's failures, a database in use included, worded from their kind,
// database, table and names, for example "No se pudo abrir la tabla «T» de
// la base de datos «D»: la consulta no es válida."
std::string purgeFailureMessage(const purge::PurgeFailure& failure);

// One thing finished at a command's start after an interruption, for the
// log line "recuperado tras una interrupción: ...".
std::string finishedText(const archive::Finished& finished);

// The log line of a failed command: `prefix` (the command's name and what it
// did before it failed), the message shown, and the technical detail: what
// the archive store's and the purge's errors keep for it, or any other
// error's own text.
std::string failureLogText(const std::string& prefix, const std::string& shown, const std::exception& error);

// The log's lines (CommandLog, "historico.log"). Each begins with the local
// date and time, or kLogWithoutDate when the clock cannot give them, then
// the name of the command that writes it and a colon.
inline constexpr const char* kLogWithoutDate = "(sin fecha)";
inline constexpr const char* kStartLogName = "Inicio";
inline constexpr const char* kArchiveListLogName = "Lista de Históricos";
inline constexpr const char* kDeleteArchiveLogName = "Borrar Histórico";
inline constexpr const char* kRestoreLogName = "Restaurar Histórico";
inline constexpr const char* kPurgeLogName = "Borrar Datos";
inline constexpr const char* kCompactLogName = "Compactar";

// "Borrar Histórico:", the prefix failureLogText takes for a command that
// failed before it did anything.
std::string logPrefix(const std::string& command);

// The lines every command shares: the password refused, a failure that
// needs no detail (`shown`, the message), and each thing an interrupted
// command left that this one finished: one of the archive store's, or a
// database the purge put back.
std::string wrongPasswordLogText(const std::string& command);
std::string failedLogText(const std::string& command, const std::string& shown);
std::string recoveredLogText(const std::string& command, const archive::Finished& finished);
std::string databaseRecoveredLogText(const std::string& command, const std::string& database);

// "Borrar Histórico" and "Restaurar Histórico": the start, naming the
// archive (`archiveName`, as archive::archiveNameOf gives it), and the end
// of each.
std::string archiveStartedLogText(const std::string& command, const std::string& archiveName);
std::string archiveDeletedLogText(const std::string& archiveName);
std::string archiveRestoredLogText(const archive::RestoredArchive& restored);

// "Borrar Datos": the line when it starts, with the cutoff and the ticked
// categories when there are any (`cutoff` is set exactly then); the prefix
// of its failure line, which says whether archive `created` was made; and
// the line of a command that ended well, with the records deleted per
// ticked category (the full names, unlike the dialog's summary).
std::string purgeStartedLogText(const std::array<bool, 6>& ticked, const std::optional<purge::Date>& cutoff);
std::string purgeFailurePrefix(const std::optional<archive::CreatedArchive>& created);
std::string purgeEndedLogText(const archive::CreatedArchive& created, const std::array<bool, 6>& ticked,
                              const std::optional<purge::Date>& cutoff, const purge::PurgeReport& report);

// The compaction after a purge: the databases it starts on (`files`, their
// names), and the offer not made because the unused space of database
// `file` could not be measured (`error`'s text is the detail).
std::string compactStartedLogText(const std::vector<std::string>& files);
std::string compactNotOfferedLogText(const std::string& file, const std::exception& error);

// The start of the programs (commands::Startup): the usage of the Linux
// program, on the console, after "Opción desconocida: X" for an option it
// does not know; the usage the Windows program shows in a box.
inline constexpr const char* kConsoleUsage =
    "Uso: historico [CARPETA]\n"
    "     historico --cambiar-clave [CARPETA]\n"
    "CARPETA es la carpeta de la aplicación, la de las bases de datos; sin ella, la carpeta del programa.\n";
inline constexpr const char* kWindowsUsage =
    "Uso: historico.exe [CARPETA]\n"
    "       historico.exe --cambiar-clave [CARPETA]\n\n"
    "CARPETA es la carpeta de la aplicación, la de las bases de datos; sin ella, la carpeta del programa.";
inline std::string unknownOptionText(const std::string& option)
{
    return "Opción desconocida: " + option;
}

// Changing the deletion password ("--cambiar-clave"): the new password is
// asked twice, then stored.
inline constexpr const char* kChangePasswordTitle = "Cambiar clave de borrado";
inline constexpr const char* kNewPasswordPrompt = "Nueva clave de borrado:";
inline constexpr const char* kRepeatPasswordPrompt = "Repita la nueva clave:";
inline constexpr const char* kPasswordAnswersMissing = "No se ha cambiado la clave: faltan respuestas.";
inline constexpr const char* kPasswordAnswersDiffer = "No se ha cambiado la clave: las dos respuestas no coinciden.";
// "No se pudo guardar la clave de borrado en «historico.ini»: ...": why a
// new password was not stored, and where.
std::string passwordFailureMessage(const PasswordError& error);
inline std::string passwordNotChanged(const std::string& reason)
{
    return "No se ha cambiado la clave. " + reason;
}
inline std::string passwordChanged(const std::string& settingsFile)
{
    return "Clave de borrado cambiada; se guarda en «" + settingsFile + "».";
}

// Shown when the application folder given to the program does not exist.
inline std::string missingFolderMessage(const std::string& folder)
{
    return "No existe la carpeta de la aplicación «" + folder + "».";
}

}  // namespace commands
