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
#include "purge/engine_fault.h"
#include "purge/purge.h"

namespace purge {

namespace fs = std::filesystem;

namespace {

// Each byte goes through unsigned char before std::tolower, so bytes above 127 stay valid
// arguments; "Notas.MDB" and "NOTAS.mdb" give one key.
std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool endsWith(const std::string& text, const std::string& end)
{
    // The text must be strictly longer than the suffix, so a name that is only the suffix, such as
    // ".mdb", counts as neither a database nor a journal.
    return text.size() > end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

const std::string kJournalEnd = "-journal";

// Why the journal of `database` could not be applied.
EngineFault recoveryFault(const jet::Error& e, const fs::path& journal)
{
    // The checks run in this order: a database in use, then a journal the engine found corrupt or
    // malformed, then I/O errors. An I/O error on the journal itself counts as unreadable before
    // its errno is looked at. Only EACCES, EPERM or EROFS on another file mean a read-only
    // database.
    if (dynamic_cast<const jet::InUseError*>(&e))
        return EngineFault::RecoveryInUse;
    if (dynamic_cast<const jet::CorruptError*>(&e) || dynamic_cast<const jet::FormatError*>(&e))
        return EngineFault::JournalMismatch;
    if (const auto* io = dynamic_cast<const jet::IoError*>(&e)) {
        if (io->file() == journal.string())
            return EngineFault::JournalUnreadable;
        switch (io->systemError()) {
        case EACCES:
        case EPERM:
        case EROFS:
            return EngineFault::DatabaseReadOnly;
        default:
            return engineFault(e);
        }
    }
    return engineFault(e);
}

[[noreturn]] void refuse(const fs::path& database, const fs::path& journal, EngineFault reason,
                         const std::string& detail)
{
    throw PurgeError(PurgeFailure{PurgeFault::Recovery, database.string(), {}, journal.filename().string(), reason},
                     detail);
}

}  // namespace

std::vector<std::string> recoverDatabases(const fs::path& appFolder)
{
    std::vector<std::string> recovered;
    std::vector<fs::path> databases;
    // Cutting the "-journal" end from the lowered name makes a key equal to the lowered database
    // name: "Notas.MDB-JOURNAL" gives "notas.mdb". Of two journals that differ only in case, the
    // one the stream lists last wins.
    std::map<std::string, fs::path> journals;  // by the database's name in lower case
    std::error_code ec;
    // An error from opening, stepping or is_regular_file ends the loop with ec set. The check
    // after the loop turns it into a ReadFolder failure before any database is touched.
    for (fs::directory_iterator it(appFolder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const std::string key = lower(name);
        if (endsWith(key, ".mdb" + kJournalEnd))
            journals[key.substr(0, key.size() - kJournalEnd.size())] = it->path();
        else if (endsWith(key, ".mdb") && it->is_regular_file(ec))
            databases.push_back(it->path());
    }
    if (ec)
        throw PurgeError(PurgeFailure{PurgeFault::ReadFolder, {}, {}, appFolder.string()}, ec.message());
    // Sorting recovers the databases, and returns their names, in path order rather than in the
    // directory stream's order.
    std::sort(databases.begin(), databases.end());
    for (const fs::path& database : databases) {
        const auto found = journals.find(lower(database.filename().string()));
        if (found == journals.end())
            continue;
        // The engine looks for the journal under the database's own name.
        const fs::path journal = jet::recovery::pathFor(database);
        // A rename is needed only when the journal's name differs from the engine's, for example
        // by letter case. EEXIST means a file already holds that name; it is left in place and
        // recovery reads from it.
        if (found->second != journal) {
            const char* failed = "";
            const int err = os::renameWithoutReplacing(found->second.string(), journal.string(), failed);
            if (err != 0 && err != EEXIST)
                refuse(database, found->second, EngineFault::JournalNotRenamed,
                       std::string(failed) + " " + found->second.string() + " -> " + journal.string() + ": " +
                           std::strerror(err));
        }
        try {
            // The name is recorded only when the journal holds a unit, yet recover() runs for
            // every database that has a journal.
            if (jet::recovery::holdsAUnit(journal))
                recovered.push_back(database.filename().string());
            jet::recovery::recover(database);
        } catch (const jet::Error& e) {
            // Only jet::Error is translated. The first failure ends the whole call, so databases
            // later in sorted order are not recovered.
            refuse(database, journal, recoveryFault(e, journal), e.what());
        }
    }
    return recovered;
}

}  // namespace purge
