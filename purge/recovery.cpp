// recoverDatabases(): the databases of the application folder that an
// interrupted change left half-changed are put back before anything reads
// or copies them (purge.h).
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

#include "jet/format/error.h"
#include "jet/recovery.h"
#include "os/file.h"
#include "purge/messages.h"
#include "purge/purge.h"

namespace purge {

namespace fs = std::filesystem;

namespace {

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool endsWith(const std::string& text, const std::string& end)
{
    return text.size() > end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

const std::string kJournalEnd = "-journal";

// Why the journal of `database` could not be applied, in plain Spanish.
std::string recoveryReason(const jet::Error& e, const fs::path& journal)
{
    if (dynamic_cast<const jet::InUseError*>(&e))
        return "otro programa la está usando. Cierre los programas que la usen y vuelva a intentarlo";
    if (dynamic_cast<const jet::CorruptError*>(&e) || dynamic_cast<const jet::FormatError*>(&e))
        return "el archivo de recuperación «" + journal.filename().string() +
               "» no corresponde a esta base de datos, o la base de datos se modificó después de que el cambio se "
               "interrumpiera";
    if (const auto* io = dynamic_cast<const jet::IoError*>(&e)) {
        if (io->file() == journal.string())
            return "no se pudo leer el archivo de recuperación «" + journal.filename().string() + "»";
        switch (io->systemError()) {
        case EACCES:
        case EPERM:
        case EROFS:
            return "la base de datos es de solo lectura o no tiene permiso para modificarla";
        default:
            return spanishReason(e);
        }
    }
    return spanishReason(e);
}

[[noreturn]] void refuse(const fs::path& database, const fs::path& journal, const std::string& reason,
                         const std::string& detail)
{
    throw PurgeError("No se pudo recuperar la base de datos «" + database.string() +
                         "», que quedó a medio cambiar por un borrado interrumpido: " + reason +
                         ". No borre el archivo «" + journal.filename().string() +
                         "»: guarda lo necesario para dejar la base de datos como estaba.",
                     detail);
}

}  // namespace

std::vector<std::string> recoverDatabases(const fs::path& appFolder)
{
    std::vector<std::string> recovered;
    std::vector<fs::path> databases;
    std::map<std::string, fs::path> journals;  // by the database's name in lower case
    std::error_code ec;
    for (fs::directory_iterator it(appFolder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const std::string key = lower(name);
        if (endsWith(key, ".mdb" + kJournalEnd))
            journals[key.substr(0, key.size() - kJournalEnd.size())] = it->path();
        else if (endsWith(key, ".mdb") && it->is_regular_file(ec))
            databases.push_back(it->path());
    }
    if (ec)
        throw PurgeError("No se pudo leer la carpeta «" + appFolder.string() +
                             "» para comprobar si alguna base de datos quedó a medio cambiar.",
                         ec.message());
    std::sort(databases.begin(), databases.end());
    for (const fs::path& database : databases) {
        const auto found = journals.find(lower(database.filename().string()));
        if (found == journals.end())
            continue;
        // The engine looks for the journal under the database's own name.
        const fs::path journal = jet::recovery::pathFor(database);
        if (found->second != journal) {
            const char* failed = "";
            const int err = os::renameWithoutReplacing(found->second.string(), journal.string(), failed);
            if (err != 0 && err != EEXIST)
                refuse(database, found->second,
                       "no se pudo dar al archivo de recuperación el nombre de la base de datos",
                       std::string(failed) + " " + found->second.string() + " -> " + journal.string() + ": " +
                           std::strerror(err));
        }
        try {
            if (jet::recovery::holdsAUnit(journal))
                recovered.push_back(database.filename().string());
            jet::recovery::recover(database);
        } catch (const jet::Error& e) {
            refuse(database, journal, recoveryReason(e, journal), e.what());
        }
    }
    return recovered;
}

}  // namespace purge
