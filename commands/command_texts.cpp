#include "commands/command_texts.h"

#include "archive/archive_list.h"
#include "jet/format/error.h"
#include "os/system.h"
#include "purge/messages.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace commands {

std::string formatDate(const purge::Date& date)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02d-%02d-%04d", date.day, date.month, date.year);
    return text;
}

purge::Date today()
{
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
    return "Se ha restaurado el Histórico " + restored.restored + ".\n\n"
           "Las bases de datos que había antes se han guardado en el Histórico " + restored.safety.number + ".";
}

std::string restoreFailureMessage(const std::string& shown, const std::exception& error, const std::string& restored)
{
    const auto* archiveError = dynamic_cast<const archive::ArchiveError*>(&error);
    if (!archiveError || archiveError->safetyArchive().empty())
        return shown + "\n\nNo se ha cambiado ninguna base de datos.";
    const std::string kept = "Las bases de datos como estaban antes de restaurar están guardadas en el Histórico "
                             + archiveError->safetyArchive() + ".";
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
    std::vector<std::string> completed;
    for (int category : stop.completedCategories)
        completed.push_back(names.at(static_cast<size_t>(category)));
    std::vector<std::string> notReached;
    for (size_t i = 0; i < ticked.size(); ++i) {
        const int category = static_cast<int>(i);
        if (ticked[i] && category != stop.category
            && std::find(stop.completedCategories.begin(), stop.completedCategories.end(), category)
                   == stop.completedCategories.end())
            notReached.push_back(names[i]);
    }

    std::string text = shown + "\n\n";
    if (!completed.empty())
        text += (completed.size() == 1 ? "Se borró por completo " : "Se borraron por completo ") + joinNames(completed) + ".\n";
    if (stop.category >= 0 && stop.category < static_cast<int>(names.size())) {
        const std::string stopped = "«" + names[static_cast<size_t>(stop.category)] + "»";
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
    text += "El Histórico " + archiveNumber + " guarda todas las bases de datos como estaban antes del borrado.";
    return text;
}

std::string checkProgressText(const std::string& file)
{
    return "Comprobando " + std::filesystem::path(file).filename().string() + "…";
}

std::string copyProgressText(const archive::CopyProgress& p)
{
    const int percent = p.totalBytes ? static_cast<int>(p.bytesDone * 100 / p.totalBytes) : 100;
    return "Copiando al histórico\n" + p.file + "\narchivo " + std::to_string(p.fileIndex + 1) + " de "
           + std::to_string(p.fileCount) + "\n" + std::to_string(percent) + "\u00a0% copiado";
}

std::string purgeProgressText(const std::string& categoryName, const purge::PurgeProgress& p)
{
    return "Borrando " + categoryName + "\ntabla " + p.table + "\nborrados: " + std::to_string(p.deleted);
}

std::string failureMessage(const std::exception& error)
{
    if (dynamic_cast<const archive::ArchiveError*>(&error) || dynamic_cast<const purge::PurgeError*>(&error))
        return error.what();
    // Anything else carries text not meant for the user (often English): it
    // goes to the log only.
    return "No se pudo completar la operación por un error inesperado del programa. "
           "El detalle está en el archivo historico.log de la carpeta de la aplicación.";
}

std::string failureLogText(const std::string& prefix, const std::string& shown, const std::exception& error)
{
    std::string detail;
    if (const auto* archiveError = dynamic_cast<const archive::ArchiveError*>(&error))
        detail = archiveError->detail();
    else if (const auto* purgeError = dynamic_cast<const purge::PurgeError*>(&error))
        detail = purgeError->detail();
    else
        detail = error.what();
    return prefix + " fallo: " + shown + (detail.empty() ? "" : " [detalle: " + detail + "]");
}

namespace {

// `bytes` in MB for a person: one decimal below 100 MB ("0,4", "12,3"),
// whole above ("1.234"); never "0,0" for a file that holds anything.
std::string megabytes(uint64_t bytes)
{
    const uint64_t tenths = (bytes * 10 + (1u << 19)) >> 20;
    if (tenths < 1000) {
        const uint64_t shown = std::max<uint64_t>(tenths, bytes ? 1 : 0);
        return std::to_string(shown / 10) + "," + std::to_string(shown % 10);
    }
    const std::string digits = std::to_string((tenths + 5) / 10);
    std::string text;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            text += '.';
        text += digits[i];
    }
    return text;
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
    const auto* jetError = dynamic_cast<const jet::Error*>(&error);
    if (!jetError)
        return "error inesperado del programa (el detalle está en historico.log)";
    if (dynamic_cast<const jet::InUseError*>(&error))
        return "la base de datos está en uso por otro programa, o quedó a medias un cambio anterior";
    if (dynamic_cast<const jet::CorruptError*>(&error))
        return "la base de datos está dañada, o su copia compactada no superó la comprobación";
    return purge::spanishReason(*jetError);
}

}  // namespace

std::string compactQuestion(uint64_t reclaimableBytes, const std::vector<std::string>& files,
                            const std::string& archiveNumber)
{
    return "Tras el borrado quedan unos " + megabytes(reclaimableBytes) + " MB sin usar en " + joinFiles(files)
           + ". Al compactar, ese espacio vuelve al disco.\n\n"
             "El Histórico " + archiveNumber + " guarda los datos tal como estaban antes del borrado.\n\n"
             "¿Desea compactar ahora?";
}

std::string compactProgressText(const std::string& file)
{
    return "Compactando " + file + "…";
}

std::string compactSummary(const std::string& archiveNumber, const std::vector<CompactedFile>& compacted)
{
    std::string text = "Histórico " + archiveNumber + " creado.\nCompactado:";
    for (const CompactedFile& file : compacted)
        text += "\n" + file.name + "\nde " + megabytes(file.bytesBefore) + " a " + megabytes(file.bytesAfter) + " MB";
    return text;
}

std::string compactLogText(const CompactedFile& file)
{
    return "Compactar: " + file.name + " compactada, de " + megabytes(file.bytesBefore) + " MB a "
           + megabytes(file.bytesAfter) + " MB (de " + std::to_string(file.bytesBefore) + " a "
           + std::to_string(file.bytesAfter) + " bytes)";
}

std::string compactFailureMessage(const std::string& file, const std::exception& error,
                                  const std::vector<std::string>& compacted,
                                  const std::vector<std::string>& notReached)
{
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
