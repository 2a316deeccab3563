#include "windows/command_texts.h"

#include "archive/archive_list.h"

#include <cstdio>
#include <ctime>

namespace windows {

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
    localtime_r(&t, &local);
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

}  // namespace windows
