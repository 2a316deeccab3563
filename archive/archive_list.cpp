/*
 * Rebuilds the archive list from the application folder. It reads every subfolder name, then finds
 * each folder's clients database by exact name, then capitals, then any other case variant. For
 * each database found it inserts an entry carrying that file's local date, kept in case-folded
 * order. Both lists are replaced only after the whole scan has succeeded, so a failure never
 * leaves a partial list.
 */
#include "archive/archive_list.h"

#include "archive/archive_error.h"
#include "archive/platform.h"
#include "os/file.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace fs = std::filesystem;

namespace archive {
namespace {

constexpr std::string_view kClientesName = "clientes.mdb";
// Of all case variants of "clientes.mdb" this one comes first in byte order.
constexpr std::string_view kClientesCapitals = "CLIENTES.MDB";

// A missing path, or one with a non-folder somewhere along it, counts as absent rather than as a
// failure.
bool isAbsent(const std::error_code& ec)
{
    return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
}

// `path` when it is a visible plain file; nullopt when nothing is there or
// it is something else (a folder, say). Other failures throw.
std::optional<fs::directory_entry> plainFile(const fs::path& path)
{
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec && !isAbsent(ec))
        throw ArchiveError(ArchiveOperation::ReadFile, path, ec);
    // fs::status follows links, so a link to a plain file passes here, while a folder or a
    // dangling link yields nothing.
    if (ec || !fs::is_regular_file(status))
        return std::nullopt;
    fs::directory_entry entry(path, ec);
    if (ec)
        throw ArchiveError(ArchiveOperation::ReadFile, path, ec);
    if (isHiddenOrSystem(entry))
        return std::nullopt;
    return entry;
}

// The archive's copy of the clients database inside `folder`, if any.
// The two likely names are looked up directly; the folder is read only when
// neither is there, to find any other case variant.
std::optional<fs::path> findClientes(const fs::path& folder)
{
    if (auto exact = plainFile(folder / kClientesName))
        return exact->path();
    if (auto capitals = plainFile(folder / kClientesCapitals))
        return capitals->path();
    // Keeps the name first in byte order. Names not below the current best are skipped before the
    // costlier plainFile check. For example, with "Clientes.mdb" kept, "clientES.MDB" is skipped
    // because 'C' sorts before 'c'.
    std::optional<std::string> best;
    for (const auto& entry : readDirectory(folder)) {
        const std::string name = entry.path().filename().string();
        if (os::foldCase(name) != kClientesName || (best && *best <= name))
            continue;
        if (plainFile(entry.path()))
            best = name;
    }
    if (best)
        return folder / *best;
    return std::nullopt;
}

// Orders by folded text, breaking ties by raw bytes. For example, "a" sorts before "B", and "A"
// before "a".
bool entryLess(const std::string& a, const std::string& b)
{
    const std::string foldedA = os::foldCase(a);
    const std::string foldedB = os::foldCase(b);
    if (foldedA != foldedB)
        return foldedA < foldedB;
    return a < b;
}

}  // namespace

std::string archiveNameOf(const std::string& entryText)
{
    // The last marker is used, so a folder name that itself contains the marker comes back whole.
    // A marker at the very start gives an empty name.
    const auto marker = entryText.rfind(kEntryMarker);
    if (marker == std::string::npos)
        return {};
    return entryText.substr(0, marker);
}

void ArchiveList::rebuild(const fs::path& appFolder)
{
    // Clearing first means a throw during the scan leaves both lists empty with nothing selected.
    entries_.clear();
    folders_.clear();
    selected_ = -1;

    std::vector<std::string> folders;
    for (const auto& entry : readDirectory(appFolder)) {
        std::error_code ec;
        // A subfolder that vanishes between listing and this check counts as not a folder instead
        // of failing the rebuild.
        const bool isFolder = entry.is_directory(ec);
        if (ec && !isAbsent(ec))
            throw ArchiveError(ArchiveOperation::ReadFile, entry.path(), ec);
        if (isFolder)
            folders.push_back(entry.path().filename().string());
    }

    std::vector<std::string> entries;
    for (const auto& name : folders) {
        const auto clientes = findClientes(appFolder / name);
        if (!clientes)
            continue;
        std::error_code ec;
        const auto modified = fs::last_write_time(*clientes, ec);
        if (ec)
            throw ArchiveError(ArchiveOperation::ReadFile, *clientes, ec);
        std::string text = name;
        text += kEntryMarker;
        text += localDateText(modified);
        // Inserting at upper_bound keeps the entries sorted as they arrive, so the directory's
        // order never shows.
        entries.insert(std::upper_bound(entries.begin(), entries.end(), text, entryLess), std::move(text));
    }

    // Committed only here, after every read has succeeded.
    folders_ = std::move(folders);
    entries_ = std::move(entries);
    if (!entries_.empty())
        selected_ = 0;
}

std::string ArchiveList::text(int index) const
{
    // The bound is count(), so an empty list rejects every index, including 0.
    if (index < 0 || index >= count())
        throw std::out_of_range("ArchiveList::text: index " + std::to_string(index));
    return entries_[static_cast<size_t>(index)];
}

void ArchiveList::select(int index)
{
    // -1 is accepted even on an empty list and clears the selection.
    if (index < -1 || index >= count())
        throw std::out_of_range("ArchiveList::select: index " + std::to_string(index));
    selected_ = index;
}

std::string ArchiveList::selectedText() const
{
    // rebuild() and select() keep selected_ at -1 or a valid index, so no bounds check is needed
    // here.
    return selected_ < 0 ? std::string() : entries_[static_cast<size_t>(selected_)];
}

}  // namespace archive
