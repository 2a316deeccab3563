#include "archive/archive_store.h"

#include "archive/durable_copy.h"
#include "archive/platform.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace fs = std::filesystem;

namespace archive {
namespace {

bool allDigits(const std::string& text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Digits without leading zeros ("0" stays "0"), so that longer means larger.
std::string significantDigits(const std::string& digits)
{
    const auto first = digits.find_first_not_of('0');
    return first == std::string::npos ? std::string("0") : digits.substr(first);
}

bool numericLess(const std::string& a, const std::string& b)
{
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// Decimal text plus one, however long.
std::string increment(std::string digits)
{
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        if (*it != '9') {
            ++*it;
            return digits;
        }
        *it = '0';
    }
    return "1" + digits;
}

bool hasMdbExtension(const std::string& name)
{
    constexpr std::string_view kExtension = ".mdb";
    return name.size() > kExtension.size() && foldCase(name.substr(name.size() - kExtension.size())) == kExtension;
}

// The names of the .mdb files of `appFolder` in directory order: every
// visible entry with that extension that is not a folder. Entries that are
// not plain files (a broken link, a pipe) are kept, so that the copy reports
// them rather than the archive silently lacking them.
std::vector<std::string> mdbFiles(const fs::path& appFolder)
{
    std::vector<std::string> names;
    for (const auto& entry : readDirectory(appFolder)) {
        std::string name = entry.path().filename().string();
        if (!hasMdbExtension(name))
            continue;
        std::error_code ec;
        const bool isFolder = entry.is_directory(ec);
        if (ec && ec != std::errc::no_such_file_or_directory)
            throw ArchiveError(ArchiveOperation::ReadFile, entry.path(), ec);
        if (!isFolder)
            names.push_back(std::move(name));
    }
    return names;
}

// The folder an entry names, checked to be a direct subfolder name.
std::string folderNameOf(const fs::path& appFolder, const std::string& entryText)
{
    const std::string name = archiveNameOf(entryText);
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        throw ArchiveError(ArchiveOperation::RemoveFolder, appFolder / name,
                           "la entrada «" + entryText + "» no nombra ninguna carpeta de histórico");
    }
    return name;
}

}  // namespace

std::string nextArchiveNumber(ArchiveList& list)
{
    list.select(list.count() - 1);
    std::string highest = "0";
    for (int i = 0; i < list.count(); ++i) {
        const std::string name = archiveNameOf(list.text(i));
        if (!allDigits(name))
            continue;
        const std::string value = significantDigits(name);
        if (numericLess(highest, value))
            highest = value;
    }
    const std::string next = increment(highest);
    return next.size() < 2 ? "0" + next : next;
}

CreatedArchive createArchive(const fs::path& appFolder, ArchiveList& list,
                             const std::function<void(const CopyProgress&)>& progress)
{
    CreatedArchive created;
    created.number = nextArchiveNumber(list);
    created.folder = appFolder / created.number;
    // The file list is read before the folder is made: a folder that cannot
    // be read then leaves no empty archive behind.
    created.files = mdbFiles(appFolder);

    std::vector<std::uint64_t> sizes;
    CopyProgress report;
    report.fileCount = static_cast<int>(created.files.size());
    for (const auto& name : created.files) {
        std::error_code ec;
        const std::uintmax_t size = fs::file_size(appFolder / name, ec);
        sizes.push_back(ec ? 0 : static_cast<std::uint64_t>(size));  // a failing file fails at its copy
        report.totalBytes += sizes.back();
    }

    std::error_code ec;
    if (!fs::create_directory(created.folder, ec)) {
        if (!ec)
            ec = std::make_error_code(std::errc::file_exists);
        throw ArchiveError(ArchiveOperation::CreateFolder, created.folder, ec);
    }

    std::uint64_t doneBefore = 0;
    for (size_t i = 0; i < created.files.size(); ++i) {
        const std::string& name = created.files[i];
        report.file = name;
        report.fileIndex = static_cast<int>(i);
        report.fileBytes = sizes[i];
        report.fileBytesDone = 0;
        report.bytesDone = doneBefore;
        if (progress)
            progress(report);
        CopiedBytes onCopied;
        if (progress) {
            onCopied = [&](std::uint64_t fileDone) {
                report.fileBytesDone = fileDone;
                report.bytesDone = doneBefore + fileDone;
                progress(report);
            };
        }
        doneBefore += copyFileDurably(appFolder / name, created.folder / name, onCopied);
    }
    flushFolder(created.folder);
    flushFolder(appFolder);
    return created;
}

void removeArchive(const fs::path& appFolder, const std::string& entryText)
{
    const fs::path folder = appFolder / folderNameOf(appFolder, entryText);
    for (const auto& entry : readDirectory(folder, HiddenEntries::Include)) {
        std::error_code ec;
        if (entry.is_directory(ec))
            continue;
        if (::unlink(entry.path().c_str()) != 0) {
            const std::error_code code(errno, std::generic_category());
            throw ArchiveError(ArchiveOperation::RemoveFile, entry.path(), code);
        }
    }
    if (::rmdir(folder.c_str()) != 0) {
        const std::error_code code(errno, std::generic_category());
        throw ArchiveError(ArchiveOperation::RemoveFolder, folder, code);
    }
}

}  // namespace archive
