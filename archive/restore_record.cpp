/*
 * Stores a RestoreRecord as tab-separated text lines between a fixed first line and "fin". write()
 * builds the text, writes it to a temporary file, syncs it, renames it into place and flushes the
 * folder. read() parses it back strictly and rejects any unrecognised line. apply() replays the
 * moves, skipping those already done, then the removals, flushes every folder it touched, and only
 * then deletes the record, so a failure anywhere leaves the record for a later call. Paths
 * directly inside the application folder are stored as bare names and joined back onto the folder
 * when read.
 */
#include "archive/restore_record.h"

#include <cerrno>
#include <set>
#include <sstream>

#include "archive/archive_error.h"
#include "archive/durable_copy.h"
#include "os/file.h"

namespace fs = std::filesystem;

namespace archive {
namespace {

constexpr const char* kFirstLine = "historico restauracion 1";
constexpr const char* kLastLine = "fin";

// A path as the record keeps it: a bare name inside `appFolder`.
std::string stored(const fs::path& appFolder, const fs::path& path)
{
    // Only direct children become bare names. With appFolder "/a", "/a/X.MDB" is stored as
    // "X.MDB", while "/a/03/X.MDB" is stored in full.
    return path.parent_path() == appFolder ? path.filename().string() : path.string();
}

fs::path loaded(const fs::path& appFolder, const std::string& text)
{
    const fs::path path(text);
    // A bare name such as "X.MDB" becomes appFolder / "X.MDB". Absolute paths are kept as written.
    return path.is_absolute() ? path : appFolder / path;
}

// Tab separates fields and newline or CR ends lines, so a path containing one would split the line
// when read.
bool safeInLine(const std::string& text) { return text.find_first_of("\t\n\r") == std::string::npos; }

[[noreturn]] void damaged(const fs::path& record, const std::string& why)
{
    throw ArchiveError(ArchiveOperation::Recover, record, ArchiveReason{ArchiveFault::RecordDamaged}, {}, why);
}

}  // namespace

fs::path RestoreRecord::file(const fs::path& appFolder) { return appFolder / ".historico-restauracion"; }

fs::path RestoreRecord::partialFile(const fs::path& appFolder) { return partialName(file(appFolder)); }

void RestoreRecord::write(const fs::path& appFolder) const
{
    const fs::path record = file(appFolder);
    std::string text = std::string(kFirstLine) + "\n";
    if (undo)
        text += "deshacer\n";
    text += "restaurado\t" + restored + "\n";
    text += "seguridad\t" + safety + "\n";
    for (const Move& move : moves) {
        const std::string hidden = stored(appFolder, move.hidden);
        const std::string target = stored(appFolder, move.target);
        if (!safeInLine(hidden) || !safeInLine(target))
            throw ArchiveError(ArchiveOperation::RestoreArchive, move.target,
                               ArchiveReason{ArchiveFault::ControlCharacters});
        text += "mover\t" + hidden + "\t" + target + "\n";
    }
    for (const fs::path& removal : removals) {
        const std::string name = stored(appFolder, removal);
        if (!safeInLine(name))
            throw ArchiveError(ArchiveOperation::RestoreArchive, removal,
                               ArchiveReason{ArchiveFault::ControlCharacters});
        text += "borrar\t" + name + "\n";
    }
    // read() rejects any text that does not end with this line, which marks the record as
    // complete.
    text += std::string(kLastLine) + "\n";

    const fs::path partial = partialFile(appFolder);
    // The error names the record, not the temporary path, and the temporary file is removed first.
    // It is also used after a failed rename.
    const auto fail = [&](const char* call, int err) {
        os::removeUnasked(partial.string());
        throw ArchiveError(ArchiveOperation::RestoreArchive, record, errorCode(err), {}, call);
    };
    {
        os::File out;
        if (const int err = os::File::open(partial.string(), os::OpenMode::CreateOrEmpty, out, 0644))
            fail("open", err);
        const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        if (const int err = out.writeAt(0, bytes))
            fail("write", err);
        // The content is synced before the rename, so the record's name never appears over
        // unsynced content.
        if (const int err = out.sync())
            fail("fsync", err);
        if (const int err = out.close())
            fail("close", err);
    }
    // os::replace puts the record in place over any record already there.
    if (const int err = os::replace(partial.string(), record.string()))
        fail("rename", err);
    // If the flush fails, the renamed record is removed, so nothing stays under its name when
    // write() throws.
    try {
        flushFolder(appFolder);
    } catch (...) {
        os::removeUnasked(record.string());
        throw;
    }
}

std::optional<RestoreRecord> RestoreRecord::read(const fs::path& appFolder)
{
    const fs::path record = file(appFolder);
    os::File in;
    // ENOENT means no restore committed, so the result is nullopt. Any other open error throws.
    if (const int err = os::File::open(record.string(), os::OpenMode::Read, in)) {
        if (err == ENOENT)
            return std::nullopt;
        throw ArchiveError(ArchiveOperation::Recover, record, errorCode(err), {}, "open");
    }
    std::uint64_t size = 0;
    if (const int err = in.size(size))
        throw ArchiveError(ArchiveOperation::Recover, record, errorCode(err), {}, "fstat");
    // Anything over 1 << 20 = 1,048,576 bytes is reported as damaged before the buffer is
    // allocated.
    if (size > (std::uint64_t{1} << 20))
        damaged(record, "record of " + std::to_string(size) + " bytes");
    std::string text(static_cast<size_t>(size), '\0');
    const std::span<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(text.data()), text.size());
    // A short read (kEndOfFile) is reported as EIO because fstat promised more bytes than were
    // read.
    if (const int err = in.readAt(0, bytes); err != 0)
        throw ArchiveError(ArchiveOperation::Recover, record, errorCode(err == os::kEndOfFile ? EIO : err), {}, "read");

    RestoreRecord result;
    std::istringstream lines(text);
    std::string line;
    // getline strips only '\n', so a first line ending in "\r" does not match and is reported as
    // damaged.
    if (!std::getline(lines, line) || line != kFirstLine)
        damaged(record, "first line is not \"" + std::string(kFirstLine) + "\"");
    bool ended = false;
    while (std::getline(lines, line)) {
        // A final newline after "fin" yields no further line, but any real line after it, even an
        // empty one, is damaged.
        if (ended)
            damaged(record, "text after the last line");
        std::vector<std::string> fields;
        std::istringstream parts(line);
        // Example: "mover\t.X.MDB.parcial\tX.MDB" splits into 3 fields. An empty line gives none
        // and falls to the damaged branch.
        for (std::string field; std::getline(parts, field, '\t');)
            fields.push_back(field);
        // "fin" and "deshacer" must match the whole line. A repeated "restaurado" or "seguridad"
        // line overwrites the earlier value.
        if (line == kLastLine)
            ended = true;
        else if (line == "deshacer")
            result.undo = true;
        else if (fields.size() == 2 && fields[0] == "borrar" && !fields[1].empty())
            result.removals.push_back(loaded(appFolder, fields[1]));
        else if (fields.size() == 2 && fields[0] == "restaurado")
            result.restored = fields[1];
        else if (fields.size() == 2 && fields[0] == "seguridad")
            result.safety = fields[1];
        else if (fields.size() == 3 && fields[0] == "mover" && !fields[1].empty() && !fields[2].empty())
            result.moves.push_back({loaded(appFolder, fields[1]), loaded(appFolder, fields[2])});
        else
            damaged(record, "unknown line \"" + line + "\"");
    }
    if (!ended)
        damaged(record, "no last line");
    return result;
}

void RestoreRecord::apply(const fs::path& appFolder) const
{
    // appFolder is always flushed because the record is deleted there. The set flushes each folder
    // only once.
    std::set<fs::path> folders{appFolder};
    for (const Move& move : moves) {
        bool waiting = false;
        // A missing hidden copy means an earlier attempt already renamed it, so apply() can be
        // repeated after a partial run.
        if (const int err = os::exists(move.hidden.string(), waiting))
            throw ArchiveError(ArchiveOperation::RestoreFile, move.target, errorCode(err), {}, "lstat");
        if (!waiting)
            continue;  // renamed already
        if (const int err = os::replace(move.hidden.string(), move.target.string()))
            throw ArchiveError(ArchiveOperation::RestoreFile, move.target, errorCode(err), {}, "rename");
        folders.insert(move.target.parent_path());
    }
    for (const fs::path& removal : removals) {
        // ENOENT is tolerated so that a removal already made by an earlier attempt does not fail.
        if (const int err = os::remove(removal.string()); err != 0 && err != ENOENT)
            throw ArchiveError(ArchiveOperation::RemoveFile, removal, errorCode(err), {}, "unlink");
        folders.insert(removal.parent_path());
    }
    // The flushes come before the record is removed, so the renames are on disk before the record
    // that could redo them disappears.
    for (const fs::path& folder : folders)
        flushFolder(folder);
    // This call is the static RestoreRecord::remove, which deletes this folder's record.
    remove(appFolder);
}

void RestoreRecord::remove(const fs::path& appFolder)
{
    const fs::path record = file(appFolder);
    // A missing record is not an error. The flush makes the removal durable.
    if (const int err = os::remove(record.string()); err != 0 && err != ENOENT)
        throw ArchiveError(ArchiveOperation::RemoveFile, record, errorCode(err), {}, "unlink");
    flushFolder(appFolder);
}

}  // namespace archive
