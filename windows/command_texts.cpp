/*
 * Builds, from plain values, the Spanish texts for a date, the future-cutoff question, the restore
 * question and report, and failure messages and log lines. A failure is inspected with
 * dynamic_cast. Only an archive::ArchiveError can add a safety archive to the shown text or a
 * technical detail to the log line; any other exception leaves the text as given.
 */
#include "windows/command_texts.h"

#include "archive/archive_list.h"

#include <cstdio>
#include <ctime>

namespace windows {

std::string formatDate(const purge::Date& date)
{
    char text[16];
    // Day 5, month 3, year 2024 gives "05-03-2024", with zero padding on each field.
    std::snprintf(text, sizeof text, "%02d-%02d-%04d", date.day, date.month, date.year);
    return text;
}

purge::Date today()
{
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    // tm_year counts years from 1900 and tm_mon counts months from 0, hence the two offsets.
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
    // With a name found, the rest of the entry after the name and kEntryMarker is read as the
    // archive's date; with no name, the whole entry is shown between « and ».
    const std::string archive = name.empty() ? "«" + entryText + "»"
                                             : name + ", realizado el "
                                                   + entryText.substr(name.size() + archive::kEntryMarker.size());
    return "¿Restaurar el Histórico " + archive + "?\n\n"
           "Las bases de datos actuales se sustituirán por las de ese histórico. "
           "Antes se guardará una copia de las actuales en un histórico nuevo.";
}

}  // namespace windows

namespace windows {

std::string restoredMessage(const archive::RestoredArchive& restored)
{
    return "Se ha restaurado el Histórico " + restored.restored + ".\n\n"
           "Las bases de datos que había antes se han guardado en el Histórico " + restored.safety.number + ".";
}

std::string withSafetyArchive(const std::string& shown, const std::exception& error)
{
    const auto* archiveError = dynamic_cast<const archive::ArchiveError*>(&error);
    // Only an ArchiveError that names a non-empty safety archive adds the sentence; every other
    // error returns `shown` unchanged.
    if (!archiveError || archiveError->safetyArchive().empty())
        return shown;
    return shown + "\n\nLas bases de datos como estaban antes de restaurar están guardadas en el Histórico "
           + archiveError->safetyArchive() + ".";
}

std::string failureLogText(const std::string& command, const std::string& shown, const std::exception& error)
{
    std::string detail;
    if (const auto* archiveError = dynamic_cast<const archive::ArchiveError*>(&error))
        detail = archiveError->detail();
    // The detail is added in brackets only when there is one, e.g. "Inicio: fallo: <message>
    // [<detail>]".
    return command + ": fallo: " + shown + (detail.empty() ? "" : " [" + detail + "]");
}

}  // namespace windows
