/*
 * Builds the Spanish texts that the commands show to the user and write to historico.log: dates,
 * questions, progress lines, summaries and failure messages. Failures are routed by exception
 * type: an archive::ArchiveError or purge::PurgeError becomes a message built from its fault enums
 * and the names it carries, and any other exception gets a fixed message whose what() goes only
 * into the log line from failureLogText. Log lines begin with the command name and a colon, so one
 * command's lines can be told apart. Shared helpers join names with "y", group thousands with a
 * point, and round byte counts to megabytes.
 */
#include "commands/command_texts.h"

#include "archive/archive_list.h"
#include "jet/format/error.h"
#include "os/system.h"
#include "purge/engine_fault.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>

namespace commands {

std::string formatDate(const purge::Date& date)
{
    char text[16];
    // Day first, as Spanish writes dates: {2019, 12, 31} gives "31-12-2019"; the zero padding
    // keeps every ordinary date ten characters long.
    std::snprintf(text, sizeof text, "%02d-%02d-%04d", date.day, date.month, date.year);
    return text;
}

purge::Date today()
{
    // std::tm counts years from 1900 and months from 0, hence the +1900 and +1 in the returned
    // date; the result of os::localTime is not checked here.
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    os::localTime(t, local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

std::string futureCutoffQuestion(const purge::Date& cutoff)
{
    return "La fecha " + formatDate(cutoff) + " es posterior a hoy.\n\n"
           "Se borrarán también los datos con fecha posterior a hoy, incluidas las citas "
           "futuras.\n\n¿Desea continuar?";
}

std::string restoreQuestion(const std::string& entryText)
{
    // An entry that archiveNameOf gives no name for is shown whole between «»; otherwise the text
    // after the name and the marker's length is read as when the archive was made, so the entry
    // must begin with that name and marker.
    const std::string name = archive::archiveNameOf(entryText);
    const std::string archive = name.empty() ? "«" + entryText + "»"
                                             : name + ", realizado el "
                                                   + entryText.substr(name.size() + archive::kEntryMarker.size());
    return "¿Restaurar el Histórico " + archive + "?\n\n"
           "Las bases de datos actuales se sustituirán por las de ese histórico. "
           "Antes se guardará una copia de las actuales en un histórico nuevo.";
}

}  // namespace commands

namespace commands {

std::string restoredMessage(const archive::RestoredArchive& restored)
{
    // Names both archives: the one now live and the safety archive that holds what was live
    // before.
    return "Se ha restaurado el Histórico " + restored.restored + ".\n\n"
           "Las bases de datos que había antes se han guardado en el Histórico " + restored.safety.number + ".";
}

std::string restoreFailureMessage(const std::string& shown, const std::exception& error, const std::string& restored)
{
    // Only an ArchiveError that names a safety archive can have touched the databases; for every
    // other error the message promises nothing was changed.
    const auto* archiveError = dynamic_cast<const archive::ArchiveError*>(&error);
    if (!archiveError || archiveError->safetyArchive().empty())
        return shown + "\n\nNo se ha cambiado ninguna base de datos.";
    const std::string kept = "Las bases de datos como estaban antes de restaurar están guardadas en el Histórico "
                             + archiveError->safetyArchive() + ".";
    // Which databases are live after the failure picks the ending. Mixed leaves the switch, and so
    // does any value not listed here, and falls to the warning below, which tells the user not to
    // use the management program until historico finishes the job.
    switch (archiveError->liveDatabases()) {
    case archive::LiveDatabases::Unchanged:
        return shown + "\n\nNo se ha cambiado ninguna base de datos: todas siguen como estaban.\n" + kept;
    case archive::LiveDatabases::Restored:
        return shown + "\n\nAun así, todas las bases de datos ya son las del Histórico " + restored + ".\n" + kept;
    case archive::LiveDatabases::Mixed:
        break;
    }
    return shown + "\n\nATENCIÓN: tampoco se pudieron volver a poner las bases de datos como estaban: ahora unas "
                   "son las del Histórico " + restored + " y otras las de antes. No use el programa de gestión: "
                   "historico terminará la operación la próxima vez que se abra o que se use uno de sus "
                   "botones.\n" + kept;
}

std::string folderBusyMessage(const std::filesystem::path& appFolder)
{
    return "Otra copia de historico está trabajando ahora con la carpeta «" + appFolder.string()
           + "». Espere a que termine y vuelva a intentarlo.";
}

namespace {

// "«A»", "«A» y «B»", "«A», «B» y «C»".
std::string joinNames(const std::vector<std::string>& names)
{
    // Joins with ", " and puts " y " before the last name: {"A", "B", "C"} gives "«A», «B» y «C»";
    // one name has no separator and an empty list gives an empty string.
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            text += i + 1 == names.size() ? " y " : ", ";
        text += "«" + names[i] + "»";
    }
    return text;
}

}  // namespace

std::string purgeSummary(const std::string& archiveNumber, const std::array<bool, 6>& ticked,
                         const purge::PurgeReport& report, const CategoryNames& names)
{
    // The "Registros borrados:" heading is written only before the first ticked category, so with
    // none ticked the summary is just the archive line. report.deleted and names are read at the
    // same index as ticked.
    std::string text = "Histórico " + archiveNumber + " creado.";
    bool first = true;
    for (size_t i = 0; i < ticked.size(); ++i) {
        if (!ticked[i])
            continue;
        if (first)
            text += "\nRegistros borrados:";
        first = false;
        text += "\n" + names[i] + ": " + std::to_string(report.deleted[i]);
    }
    return text;
}

std::string purgeStoppedMessage(const std::string& shown, const std::array<bool, 6>& ticked,
                                const purge::PurgeStop& stop, const CategoryNames& names,
                                const std::string& archiveNumber)
{
    // names.at throws std::out_of_range on a completed category that has no name, whereas the loop
    // below reads names only at indexes of ticked.
    std::vector<std::string> completed;
    for (int category : stop.completedCategories)
        completed.push_back(names.at(static_cast<size_t>(category)));
    std::vector<std::string> notReached;
    for (size_t i = 0; i < ticked.size(); ++i) {
        const int category = static_cast<int>(i);
        // Not reached means ticked, not the category that stopped and not among the completed
        // ones: with 0 to 3 ticked, 0 completed and 1 stopped, categories 2 and 3 are listed.
        if (ticked[i] && category != stop.category
            && std::find(stop.completedCategories.begin(), stop.completedCategories.end(), category)
                   == stop.completedCategories.end())
            notReached.push_back(names[i]);
    }

    std::string text = shown + "\n\n";
    if (!completed.empty())
        text += (completed.size() == 1 ? "Se borró por completo " : "Se borraron por completo ") + joinNames(completed) + ".\n";
    // A stop category outside the names (such as a negative one) leaves out the sentence about the
    // stopped category but keeps the rest of the message.
    if (stop.category >= 0 && stop.category < static_cast<int>(names.size())) {
        const std::string stopped = "«" + names[static_cast<size_t>(stop.category)] + "»";
        // Three cases: no table means the category never began; a table but no finished tables
        // means it stopped in its first table, left unchanged; otherwise the finished tables are
        // listed as already deleted.
        if (stop.table.empty()) {
            text += stopped + " no llegó a empezar: no se borró nada de ella.\n";
        } else if (stop.completedTables.empty()) {
            text += stopped + " se detuvo en la tabla " + stop.table + " y quedó como estaba.\n";
        } else {
            const std::vector<std::string>& tables = stop.completedTables;
            text += stopped + " se detuvo en la tabla " + stop.table + ", que quedó como estaba; "
                    + (tables.size() == 1 ? "la tabla " : "las tablas ") + joinNames(tables)
                    + (tables.size() == 1 ? " ya se había borrado.\n" : " ya se habían borrado.\n");
        }
    }
    if (!notReached.empty())
        text += "No se llegó a " + joinNames(notReached)
                + (notReached.size() == 1 ? ", que quedó como estaba.\n" : ", que quedaron como estaban.\n");
    // Every stopped purge ends with this line, since the archive was made before anything was
    // deleted.
    text += "El Histórico " + archiveNumber + " guarda todas las bases de datos como estaban antes del borrado.";
    return text;
}

std::string checkProgressText(const std::string& file)
{
    // Only the file name is shown, not its folder.
    return "Comprobando " + std::filesystem::path(file).filename().string() + "…";
}

std::string copyProgressText(const archive::CopyProgress& p)
{
    // A total of zero counts as 100 % so nothing is divided by zero; 512 of 2048 bytes gives 25.
    // fileIndex counts from 0, hence the +1. U+00A0 keeps the number and the % sign on one line.
    const int percent = p.totalBytes ? static_cast<int>(p.bytesDone * 100 / p.totalBytes) : 100;
    return "Copiando al histórico\n" + p.file + "\narchivo " + std::to_string(p.fileIndex + 1) + " de "
           + std::to_string(p.fileCount) + "\n" + std::to_string(percent) + "\u00a0% copiado";
}

std::string purgeProgressText(const std::string& categoryName, const purge::PurgeProgress& p)
{
    // Three lines: category, current table and the running count of records deleted.
    return "Borrando " + categoryName + "\ntabla " + p.table + "\nborrados: " + std::to_string(p.deleted);
}

namespace {

std::string quoted(const std::filesystem::path& path) { return "«" + path.string() + "»"; }

// "1.234": a whole number with a point between thousands, as Spanish
// writes it.
std::string withThousands(std::uint64_t number)
{
    // A point goes before each digit that has a multiple of three digits after it: 1234567 has
    // seven digits, so points go before indexes 1 and 4, giving "1.234.567".
    const std::string digits = std::to_string(number);
    std::string text;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            text += '.';
        text += digits[i];
    }
    return text;
}

// "1.234 MB": how much room a restore needs or finds, rounded up.
std::string roomInMegabytes(std::uint64_t bytes) { return withThousands((bytes + (1u << 20) - 1) >> 20) + " MB"; }

// Why the store failed, after "No se pudo ...: ".
std::string archiveReasonText(const archive::ArchiveError& error)
{
    using archive::ArchiveFault;
    // Each fault reads only the fields of the reason it needs: name, otherName, or bytes and
    // otherBytes for needed against found.
    const archive::ArchiveReason& r = error.reason();
    switch (r.fault) {
    // System faults are told by the error code, as is any fault value this switch does not list.
    case ArchiveFault::System: return systemReason(error.code());
    case ArchiveFault::NoArchiveFolder: return "la entrada «" + r.name + "» no nombra ninguna carpeta de histórico";
    case ArchiveFault::DatabaseInUse: return "otro programa está usando la base de datos «" + r.name + "»";
    case ArchiveFault::RecordDamaged: return "el registro de la restauración interrumpida está dañado";
    case ArchiveFault::ControlCharacters: return "el nombre tiene caracteres de control";
    case ArchiveFault::NotAFolder: return "no es una carpeta";
    case ArchiveFault::NoDatabases: return "no contiene ninguna base de datos";
    case ArchiveFault::JournalBeside:
        return "la base de datos «" + r.name + "» tiene a su lado el diario «" + r.otherName +
               "» sin recuperar; no lo borre";
    case ArchiveFault::DatabaseReadOnly:
        return "la base de datos «" + r.name + "» es de solo lectura o no tiene permiso para modificarla";
    case ArchiveFault::FolderNotWritable: return "no tiene permiso para escribir en la carpeta «" + r.name + "»";
    case ArchiveFault::NotEnoughSpace:
        // Both amounts are rounded up to whole MB, so a shortfall of a few bytes still shows a
        // difference.
        return "no hay espacio libre suficiente en el disco: hacen falta " + roomInMegabytes(r.bytes) + " y quedan " +
               roomInMegabytes(r.otherBytes);
    case ArchiveFault::NotAPlainFile:
        return r.name.empty() ? "no es un archivo normal" : "«" + r.name + "» no es un archivo normal";
    case ArchiveFault::IncompleteCopy:
        return "la copia quedó incompleta (" + std::to_string(r.bytes) + " de " + std::to_string(r.otherBytes) +
               " bytes)";
    }
    return systemReason(error.code());
}

// Why the engine failed, after the operation and its database.
std::string engineReason(const purge::PurgeFailure& f)
{
    using purge::EngineFault;
    switch (f.engine) {
    // None gives an empty reason: purgeFailureMessage then ends the sentence with ".", and
    // compactReason falls back to its own text.
    case EngineFault::None: return {};
    case EngineFault::InUse: return "la base de datos está en uso por otro programa";
    case EngineFault::NoSpace: return "no queda espacio libre en el disco";
    case EngineFault::FileMissing: return "el archivo no existe";
    case EngineFault::NoPermission:
        return "no hay permiso para modificar el archivo o su carpeta, o el disco es de solo lectura";
    case EngineFault::DiskError: return "el disco no pudo leer o escribir el archivo";
    case EngineFault::DiskOther: return "falló la lectura o la escritura del archivo en el disco";
    case EngineFault::NotFound: return "no existe en la base de datos";
    case EngineFault::NotAccess: return "el archivo está dañado o incompleto, o no es una base de datos de Access";
    case EngineFault::Damaged: return "la base de datos está dañada";
    case EngineFault::Relationship: return "una relación entre tablas impide borrar el registro";
    case EngineFault::Query: return "la consulta no es válida";
    case EngineFault::Unsupported: return "la base de datos usa algo que este programa no sabe modificar";
    case EngineFault::Refused: return "el motor de bases de datos lo rechazó";
    case EngineFault::RecoveryInUse:
        return "otro programa la está usando. Cierre los programas que la usen y vuelva a intentarlo";
    case EngineFault::JournalMismatch:
        return "el archivo de recuperación «" + f.name +
               "» no corresponde a esta base de datos, o la base de datos se modificó después de que el cambio se "
               "interrumpiera";
    case EngineFault::JournalUnreadable: return "no se pudo leer el archivo de recuperación «" + f.name + "»";
    case EngineFault::DatabaseReadOnly: return "la base de datos es de solo lectura o no tiene permiso para modificarla";
    case EngineFault::JournalNotRenamed:
        return "no se pudo dar al archivo de recuperación el nombre de la base de datos";
    }
    // An engine fault not listed here gets the same text as Refused.
    return "el motor de bases de datos lo rechazó";
}

}  // namespace

std::string purgeFailureMessage(const purge::PurgeFailure& f)
{
    using purge::PurgeFault;
    // The pieces are built once and shared by the cases below: the quoted database, the table
    // phrase and the engine's reason.
    const std::string database = "«" + f.database + "»";
    const std::string table = "la tabla «" + f.table + "» de la base de datos " + database;
    // ": why." after the operation, or "." where the engine did not say.
    const std::string why = f.engine == purge::EngineFault::None ? "." : ": " + engineReason(f) + ".";
    const std::string notStarted = "No se puede empezar el borrado: ";
    switch (f.fault) {
    // The faults down to FolderNotWritable come from the checks before anything is deleted, so all
    // of them begin "No se puede empezar el borrado".
    case PurgeFault::Missing: return notStarted + "la base de datos " + database + " no existe.";
    case PurgeFault::NotADatabaseFile: return notStarted + database + " no es un archivo de base de datos.";
    case PurgeFault::AwaitingRecovery:
        return notStarted + "la base de datos " + database + " quedó a medio cambiar y aún no se ha recuperado.";
    case PurgeFault::Unreadable: return notStarted + "no se pudo leer la base de datos " + database + why;
    case PurgeFault::ReadOnly:
        return notStarted + "la base de datos " + database +
               " es de solo lectura o no tiene permiso para modificarla.";
    case PurgeFault::FolderNotWritable:
        return notStarted + "no tiene permiso para escribir en la carpeta «" + f.name +
               "», donde se guarda la copia de seguridad de cada cambio.";
    case PurgeFault::Damaged:
        return "La base de datos " + database +
               " está dañada: hay páginas que no se pueden leer correctamente. No se ha hecho ningún histórico ni "
               "se ha borrado nada. Repárela con Access (Compactar y reparar) y vuelva a intentarlo.";
    case PurgeFault::InUse:
        return "La base de datos " + database +
               " está en uso por otro programa. Cierre los programas que la estén usando y vuelva a intentarlo.";
    case PurgeFault::InUseByAccess:
        return "La base de datos " + database + " está en uso: existe su archivo de bloqueo «" + f.name +
               "». Cierre los programas que la estén usando (Access o el programa de gestión) y vuelva a "
               "intentarlo. Si ningún programa la usa, el archivo de bloqueo quedó de un programa que terminó mal "
               "y puede borrarse.";
    case PurgeFault::CannotRead:
        return "No se puede leer la base de datos " + database +
               ". Compruebe que tiene permiso para leer el archivo.";
    case PurgeFault::Unexpected:
        return "No se pudo borrar " + table + ": el programa encontró un error inesperado.";
    case PurgeFault::OpenDatabase: return "No se pudo abrir la base de datos " + database + why;
    case PurgeFault::OpenTable: return "No se pudo abrir " + table + why;
    case PurgeFault::SelectRecords: return "No se pudieron seleccionar los registros de " + table + why;
    case PurgeFault::ReadRecords: return "No se pudo leer los registros de " + table + why;
    case PurgeFault::DeleteRecord: return "No se pudo borrar un registro de " + table + why;
    case PurgeFault::ReadField: return "No se pudo leer el campo «" + f.name + "» de " + table + why;
    case PurgeFault::SaveTable: return "No se pudo guardar los cambios en " + table + why;
    case PurgeFault::SaveDatabase: return "No se pudieron guardar los cambios en la base de datos " + database + why;
    case PurgeFault::DatabaseNotOpen: return "La base de datos " + database + " no está abierta.";
    case PurgeFault::TableNotOpen: return "La tabla «" + f.table + "» de la base de datos " + database + " no está abierta.";
    case PurgeFault::ReadFolder:
        return "No se pudo leer la carpeta «" + f.name +
               "» para comprobar si alguna base de datos quedó a medio cambiar.";
    // f.name here is the recovery file beside the database; the message asks the user to keep it.
    case PurgeFault::Recovery:
        return "No se pudo recuperar la base de datos " + database +
               ", que quedó a medio cambiar por un borrado interrumpido: " + engineReason(f) +
               ". No borre el archivo «" + f.name + "»: guarda lo necesario para dejar la base de datos como estaba.";
    }
    // Reached for a fault value the switch does not list.
    return "No se pudo completar el borrado de la base de datos " + database + ".";
}

std::string systemReason(std::error_code code)
{
    // The system's own code (a Win32 error on Windows) as its errno value.
    const std::error_condition condition = code.default_error_condition();
    // default_error_condition maps a system code to the generic category when it has an errno
    // equivalent; only those get a Spanish phrase, keyed by errno value.
    if (condition.category() == std::generic_category()) {
        switch (condition.value()) {
        case ENOENT: return "no existe";
        case EACCES:
        case EPERM: return "permiso denegado";
        case ENOSPC: return "no queda espacio en el disco";
#ifdef EDQUOT  // not on Windows
        case EDQUOT: return "se ha superado la cuota de disco";
#endif
        case EEXIST: return "ya existe";
        case EIO: return "error de lectura o escritura en el disco";
        case EROFS: return "el disco es de solo lectura";
        case ENOTEMPTY: return "la carpeta no está vacía";
        case EISDIR: return "es una carpeta";
        case ENOTDIR: return "una parte de la ruta no es una carpeta";
        case EFBIG: return "el archivo es demasiado grande";
        case EBUSY: return "está en uso";
        case ENAMETOOLONG: return "el nombre es demasiado largo";
        case ELOOP: return "hay demasiados enlaces simbólicos en la ruta";
        case EMFILE:
        case ENFILE: return "hay demasiados archivos abiertos";
        case ETXTBSY: return "otro programa lo está usando";
        case EXDEV: return "está en otro disco";
        case EMLINK: return "hay demasiados enlaces al archivo";
        case EOPNOTSUPP: return "el disco no admite esta operación";
#ifdef ESTALE  // not on Windows
        case ESTALE: return "la carpeta de red ya no está disponible";
#endif
        case ENOTCONN:
#ifdef EHOSTDOWN  // not on Windows
        case EHOSTDOWN:
#endif
        case EHOSTUNREACH:
        case ETIMEDOUT: return "no se puede llegar a la carpeta de red";
        case ENOLCK: return "el disco no admite bloqueos";
        case EAGAIN: return "el recurso no está disponible ahora";
        case EINTR: return "la operación se interrumpió";
        case ENXIO:
        case ENODEV: return "el dispositivo no está disponible";
        default: break;
        }
    }
    // Anything else shows the raw value of the original code, not of the condition, so the log and
    // the screen agree.
    return "error del sistema (código " + std::to_string(code.value()) + ")";
}

std::string archiveFailureMessage(const archive::ArchiveError& error)
{
    using archive::ArchiveOperation;
    const std::filesystem::path& path = error.path();
    const std::filesystem::path& destination = error.destination();
    std::string what;
    // Each operation says what was being done; the reason from archiveReasonText follows a colon,
    // as in "No se pudo crear la carpeta «X»: permiso denegado".
    switch (error.operation()) {
    case ArchiveOperation::ListFolder: what = "leer el contenido de la carpeta " + quoted(path); break;
    case ArchiveOperation::ReadFile: what = "leer los datos de " + quoted(path); break;
    case ArchiveOperation::CreateFolder: what = "crear la carpeta " + quoted(path); break;
    case ArchiveOperation::CopyFile:
        what = "copiar " + quoted(path);
        // The destination is added only when the error carries one.
        if (!destination.empty())
            what += " en " + quoted(destination);
        break;
    case ArchiveOperation::FlushFolder: what = "guardar en el disco la carpeta " + quoted(path); break;
    case ArchiveOperation::RemoveFile: what = "borrar el archivo " + quoted(path); break;
    case ArchiveOperation::RemoveFolder: what = "borrar la carpeta " + quoted(path); break;
    case ArchiveOperation::RestoreArchive: what = "restaurar el histórico " + quoted(path); break;
    case ArchiveOperation::RestoreFile:
        what = "restaurar " + quoted(path);
        if (!destination.empty())
            what += " en " + quoted(destination);
        break;
    case ArchiveOperation::LockFolder: what = "reservar la carpeta con el archivo " + quoted(path); break;
    case ArchiveOperation::Recover:
        what = "terminar lo que dejó a medias una operación interrumpida en " + quoted(path);
        break;
    }
    // An operation this switch does not list leaves `what` empty.
    return "No se pudo " + what + ": " + archiveReasonText(error);
}

std::string finishedText(const archive::Finished& finished)
{
    using Kind = archive::Finished::Kind;
    // Each kind says what the recovery at start-up finished; a kind not listed shows only its
    // name.
    switch (finished.kind) {
    case Kind::RestoreUndone:
        return "se terminó de deshacer la restauración del Histórico " + finished.archive +
               ": las bases de datos están como estaban";
    case Kind::RestoreFinished:
        return "se terminó de restaurar el Histórico " + finished.archive +
               "; las bases de datos de antes están en el Histórico " + finished.safety;
    case Kind::RecordRemoved:
        return "se borró el registro a medio escribir de una restauración «" + finished.name + "»";
    case Kind::CopyRemoved: return "se borró la copia a medio hacer «" + finished.name + "»";
    case Kind::ArchiveRemoved: return "se borró el histórico a medio hacer «" + finished.name + "»";
    }
    return finished.name;
}

std::string failureMessage(const std::exception& error)
{
    // ArchiveError is checked before PurgeError; any other exception gets a generic text and its
    // own what() is kept for the log by failureLogText.
    if (const auto* archiveError = dynamic_cast<const archive::ArchiveError*>(&error))
        return archiveFailureMessage(*archiveError);
    if (const auto* purgeError = dynamic_cast<const purge::PurgeError*>(&error))
        return purgeFailureMessage(purgeError->failure());
    // Anything else carries text not meant for the user (often English): it
    // goes to the log only.
    return "No se pudo completar la operación por un error inesperado del programa. "
           "El detalle está en el archivo historico.log de la carpeta de la aplicación.";
}

std::string failureLogText(const std::string& prefix, const std::string& shown, const std::exception& error)
{
    std::string detail;
    // The detail comes from the same type split as failureMessage; an empty detail drops the whole
    // bracket.
    if (const auto* archiveError = dynamic_cast<const archive::ArchiveError*>(&error))
        detail = archiveError->detail();
    else if (const auto* purgeError = dynamic_cast<const purge::PurgeError*>(&error))
        detail = purgeError->detail();
    else
        detail = error.what();
    // With the prefix from logPrefix the line reads "<command>: fallo: <shown> [detalle: ...]".
    return prefix + " fallo: " + shown + (detail.empty() ? "" : " [detalle: " + detail + "]");
}

std::string logPrefix(const std::string& command)
{
    // Every "<command>:" line shares this prefix, and purgeFailurePrefix builds on it.
    return command + ":";
}

std::string wrongPasswordLogText(const std::string& command)
{
    return command + ": clave incorrecta";
}

std::string failedLogText(const std::string& command, const std::string& shown)
{
    // Same shape as failureLogText without a detail, for failures that have no exception.
    return command + ": fallo: " + shown;
}

std::string recoveredLogText(const std::string& command, const archive::Finished& finished)
{
    return command + ": recuperado tras una interrupción: " + finishedText(finished);
}

std::string databaseRecoveredLogText(const std::string& command, const std::string& database)
{
    // Written when an interrupted purge's recovery file put a database back as it was.
    return command + ": recuperado tras una interrupción: la base de datos " + database
           + " se dejó como estaba antes del borrado interrumpido";
}

std::string archiveStartedLogText(const std::string& command, const std::string& archiveName)
{
    return command + ": comienza con el histórico " + archiveName;
}

std::string archiveDeletedLogText(const std::string& archiveName)
{
    return std::string(kDeleteArchiveLogName) + ": histórico " + archiveName + " borrado";
}

std::string archiveRestoredLogText(const archive::RestoredArchive& restored)
{
    return std::string(kRestoreLogName) + ": histórico " + restored.restored
           + " restaurado; las bases de datos anteriores, en el histórico " + restored.safety.number;
}

std::string purgeStartedLogText(const std::array<bool, 6>& ticked, const std::optional<purge::Date>& cutoff)
{
    // With no cutoff only "comienza" is logged. Category names come from kCategoryNames, not from
    // a CategoryNames argument as in the messages.
    std::string text = std::string(kPurgeLogName) + ": comienza";
    if (!cutoff)
        return text;
    text += "; borrar hasta " + formatDate(*cutoff) + ":";
    // The first name follows the colon after a space, later ones a "; ": "...: comienza; borrar
    // hasta 31-12-2019: A; B".
    const char* separator = " ";
    for (size_t i = 0; i < ticked.size(); ++i) {
        if (ticked[i]) {
            text += separator + kCategoryNames[i];
            separator = "; ";
        }
    }
    return text;
}

std::string purgeFailurePrefix(const std::optional<archive::CreatedArchive>& created)
{
    // Once the archive exists the prefix ends with ";" so that the " fallo:" added by
    // failureLogText follows it.
    std::string text = logPrefix(kPurgeLogName);
    if (created)
        text += " histórico " + created->number + " creado con " + std::to_string(created->files.size())
                + " archivos;";
    return text;
}

std::string purgeEndedLogText(const archive::CreatedArchive& created, const std::array<bool, 6>& ticked,
                              const std::optional<purge::Date>& cutoff, const purge::PurgeReport& report)
{
    // The line always names the archive and how many files it holds; counts per category follow
    // only when there was a cutoff.
    std::string text = std::string(kPurgeLogName) + ": histórico " + created.number + " creado con "
                       + std::to_string(created.files.size()) + " archivos";
    if (!cutoff)
        return text;
    text += "; borrado hasta " + formatDate(*cutoff) + ":";
    const char* separator = " ";
    for (size_t i = 0; i < ticked.size(); ++i) {
        if (ticked[i]) {
            // Each ticked category gets its count from report.deleted at the same index.
            text += separator + kCategoryNames[i] + " " + std::to_string(report.deleted[i]);
            separator = "; ";
        }
    }
    return text;
}

std::string compactStartedLogText(const std::vector<std::string>& files)
{
    // Lists the files to compact, separated the same way as the category lists.
    std::string text = std::string(kCompactLogName) + ": comienza con";
    const char* separator = " ";
    for (const std::string& file : files) {
        text += separator + file;
        separator = "; ";
    }
    return text;
}

std::string compactNotOfferedLogText(const std::string& file, const std::exception& error)
{
    // Logged when a file's unused space could not be measured, so compaction is not offered; the
    // exception's own text goes in the detail.
    return std::string(kCompactLogName) + ": no se ofrece: no se pudo medir el espacio sin usar de " + file
           + " [detalle: " + error.what() + "]";
}

std::string passwordFailureMessage(const PasswordError& error)
{
    const std::string where = "No se pudo guardar la clave de borrado en «" + error.file().string() + "»: ";
    // An empty password has no file to name, so it leaves out the prefix; any reason not listed
    // gets the CannotWrite text.
    switch (error.reason()) {
    case PasswordError::Reason::Empty: return "La clave de borrado no puede estar vacía.";
    case PasswordError::Reason::NoRandomBytes: return where + "el sistema no dio números aleatorios para la sal.";
    case PasswordError::Reason::CannotWrite: return where + "no se puede escribir el archivo.";
    }
    return where + "no se puede escribir el archivo.";
}

namespace {

// `bytes` in MB for a person: one decimal below 100 MB ("0,4", "12,3"),
// whole above ("1.234"); never "0,0" for a file that holds anything.
std::string megabytes(uint64_t bytes)
{
    // Tenths of a MB rounded to nearest, since 1 << 19 is half of 1 << 20: 400,000 bytes gives 4
    // tenths, "0,4".
    const uint64_t tenths = (bytes * 10 + (1u << 19)) >> 20;
    if (tenths < 1000) {
        // A file of 1 byte rounds to 0 tenths and is raised to 1, "0,1"; only 0 bytes shows "0,0".
        const uint64_t shown = std::max<uint64_t>(tenths, bytes ? 1 : 0);
        return std::to_string(shown / 10) + "," + std::to_string(shown % 10);
    }
    // From 1000 tenths on, whole MB rounded to nearest: 12345 tenths gives 1235, "1.235".
    return withThousands((tenths + 5) / 10);
}

// "A", "A y B", "A, B y C", without quotes: file names read plainly.
std::string joinFiles(const std::vector<std::string>& names)
{
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            text += i + 1 == names.size() ? " y " : ", ";
        text += names[i];
    }
    return text;
}

// Why a compaction failed, in plain Spanish.
std::string compactReason(const std::exception& error)
{
    // An exception that is not a jet::Error gets a generic text pointing to the log.
    const auto* jetError = dynamic_cast<const jet::Error*>(&error);
    if (!jetError)
        return "error inesperado del programa (el detalle está en historico.log)";
    // InUseError and CorruptError get their own texts before the engine-fault mapping is tried.
    if (dynamic_cast<const jet::InUseError*>(&error))
        return "la base de datos está en uso por otro programa, o quedó a medias un cambio anterior";
    if (dynamic_cast<const jet::CorruptError*>(&error))
        return "la base de datos está dañada, o su copia compactada no superó la comprobación";
    // A PurgeFailure that carries only the engine fault lets compaction reuse engineReason; a
    // fault of None (empty reason) falls back to the refusal text.
    purge::PurgeFailure failure;
    failure.engine = purge::engineFault(*jetError);
    const std::string why = engineReason(failure);
    return why.empty() ? "el motor de bases de datos lo rechazó" : why;
}

}  // namespace

std::string compactQuestion(uint64_t reclaimableBytes, const std::vector<std::string>& files,
                            const std::string& archiveNumber)
{
    // The reclaimable size uses the same rounding as megabytes; the question reminds the user that
    // the archive keeps the data from before the purge.
    return "Tras el borrado quedan unos " + megabytes(reclaimableBytes) + " MB sin usar en " + joinFiles(files)
           + ". Al compactar, ese espacio vuelve al disco.\n\n"
             "El Histórico " + archiveNumber + " guarda los datos tal como estaban antes del borrado.\n\n"
             "¿Desea compactar ahora?";
}

std::string compactProgressText(const std::string& file)
{
    // The file name is shown as given.
    return "Compactando " + file + "…";
}

std::string compactSummary(const std::string& archiveNumber, const std::vector<CompactedFile>& compacted)
{
    // One block per compacted file: its name, then its size before and after.
    std::string text = "Histórico " + archiveNumber + " creado.\nCompactado:";
    for (const CompactedFile& file : compacted)
        text += "\n" + file.name + "\nde " + megabytes(file.bytesBefore) + " a " + megabytes(file.bytesAfter) + " MB";
    return text;
}

std::string compactLogText(const CompactedFile& file)
{
    // The log keeps the rounded MB and the exact byte counts.
    return std::string(kCompactLogName) + ": " + file.name + " compactada, de " + megabytes(file.bytesBefore) + " MB a "
           + megabytes(file.bytesAfter) + " MB (de " + std::to_string(file.bytesBefore) + " a "
           + std::to_string(file.bytesAfter) + " bytes)";
}

std::string compactFailureMessage(const std::string& file, const std::exception& error,
                                  const std::vector<std::string>& compacted,
                                  const std::vector<std::string>& notReached)
{
    // The failed file is always said to be unchanged; the files already compacted and those not
    // reached are named only when there are any.
    std::string text = "No se pudo compactar " + file + ": " + compactReason(error) + ".\n"
                       + file + " sigue como estaba.";
    if (!compacted.empty())
        text += "\n\n" + std::string(compacted.size() == 1 ? "Se compactó " : "Se compactaron ")
                + joinFiles(compacted) + ".";
    if (!notReached.empty())
        text += "\nNo se llegó a compactar " + joinFiles(notReached) + ".";
    return text;
}

}  // namespace commands
