#include "archive/durable_copy.h"

#include "archive/archive_error.h"
#include "os/copy.h"
#include "os/file.h"

#include <cerrno>
#include <optional>
#include <vector>

namespace fs = std::filesystem;

namespace archive {

namespace {

// Bytes asked of the kernel per copy, and between two progress reports of
// a copy through the buffer: large enough that the call overhead vanishes,
// small enough for a smooth progress bar.
constexpr size_t kKernelPiece = size_t{16} << 20;
// Buffer for the copy through memory.
constexpr size_t kBufferSize = size_t{1} << 20;

// Removes the partial file on the way out unless it took its own name.
class PartialCopy {
public:
    explicit PartialCopy(const fs::path& path) : path_(path) {}
    ~PartialCopy()
    {
        if (!placed_)
            os::removeUnasked(path_.string());
    }
    PartialCopy(const PartialCopy&) = delete;
    PartialCopy& operator=(const PartialCopy&) = delete;
    void placed() { placed_ = true; }

private:
    const fs::path& path_;
    bool placed_ = false;
};

// Throws the errors of one copy: the operation, its source and the folder
// it copies into.
class Copier {
public:
    Copier(ArchiveOperation operation, const fs::path& source, fs::path folder)
        : operation_(operation), source_(source), folder_(std::move(folder))
    {
    }

    [[noreturn]] void fail(const char* call, int err) const { fail(call, errorCode(err)); }
    [[noreturn]] void fail(const char* call, std::error_code code) const
    {
        throw ArchiveError(operation_, source_, code, folder_, call);
    }
    [[noreturn]] void fail(ArchiveReason reason, std::string detail = {}) const
    {
        throw ArchiveError(operation_, source_, std::move(reason), folder_, std::move(detail));
    }

private:
    ArchiveOperation operation_;
    const fs::path& source_;
    fs::path folder_;
};

// Copies in the kernel. Returns false, having copied nothing, when the file
// systems involved do not support it. Writeback of each piece is started
// as soon as it is copied, so that the disk works while the next piece is
// copied and the final flush only waits for the tail (a hint: the flush
// reports any failure).
bool copyInKernel(const Copier& copier, const os::File& in, os::File& out, std::uint64_t& copied,
                  const CopiedBytes& onCopied)
{
    for (;;) {
        size_t n = 0;
        if (const int err = out.copyFrom(in, copied, kKernelPiece, n)) {
            if (copied == 0 && (err == EXDEV || err == ENOSYS || err == EOPNOTSUPP || err == EINVAL))
                return false;
            copier.fail("copy_file_range", err);
        }
        if (n == 0)
            return true;
        (void)out.startWriteback(copied, n);
        copied += n;
        if (onCopied)
            onCopied(copied);
    }
}

void copyThroughBuffer(const Copier& copier, const os::File& in, os::File& out, std::uint64_t& copied,
                       const CopiedBytes& onCopied)
{
    std::vector<std::uint8_t> buffer(kBufferSize);
    std::uint64_t sinceReport = 0;
    for (;;) {
        size_t n = 0;
        if (const int err = in.readSome(copied, buffer, n))
            copier.fail("read", err);
        if (n == 0)
            break;
        const std::span<const std::uint8_t> piece(buffer.data(), n);
        if (const int err = out.writeAt(copied, piece))
            copier.fail("write", err);
        copied += piece.size();
        sinceReport += piece.size();
        if (sinceReport >= kKernelPiece) {
            (void)out.startWriteback(copied - sinceReport, sinceReport);
            if (onCopied)
                onCopied(copied);
            sinceReport = 0;
        }
    }
    if (sinceReport > 0 && onCopied)
        onCopied(copied);
}

// `source`, opened for reading and checked to be a plain file (a FIFO under
// a database's name cannot hang the open: it is refused here).
os::File openSource(const Copier& copier, const fs::path& source)
{
    os::File in;
    if (const int err = os::File::open(source.string(), os::OpenMode::Read, in))
        copier.fail("open", err);
    bool regular = false;
    if (const int err = in.isRegular(regular))
        copier.fail("fstat", err);
    if (!regular)
        copier.fail(ArchiveReason{ArchiveFault::NotAPlainFile});
    in.adviseSequential();
    return in;
}

// Copies `source` to the new file `partialPath` with the system's copy of a
// whole file (which a file server may make on its side) and opens the copy
// into `out`. False, having left nothing under `partialPath`, when the
// system has no such copy or it failed: the caller then copies itself.
bool copyBySystem(const fs::path& source, const fs::path& partialPath, os::File& out, std::uint64_t& copied,
                  const CopiedBytes& onCopied)
{
    const int err = os::copyFile(source.string(), partialPath.string(), onCopied);
    if (err == ENOSYS)
        return false;
    if (err == 0 && os::File::open(partialPath.string(), os::OpenMode::ReadWrite, out) == 0
        && out.size(copied) == 0)
        return true;
    out = os::File();
    os::removeUnasked(partialPath.string());
    return false;
}

// Writes the whole of `in` (the open `source`) into the new file
// `partialPath` (a stale one left by a killed copy is removed first): by
// the system's copy where there is one, else in the kernel or through a
// buffer. Then gives it `mode` when set, flushes it, checks its size
// against the source's and closes it. Returns the bytes copied.
std::uint64_t writeHiddenCopy(const Copier& copier, const os::File& in, const fs::path& source,
                              const fs::path& partialPath, std::optional<unsigned> mode, const CopiedBytes& onCopied)
{
    (void)os::remove(partialPath.string());
    os::File out;
    std::uint64_t copied = 0;
    if (!copyBySystem(source, partialPath, out, copied, onCopied)) {
        if (const int err = os::File::open(partialPath.string(), os::OpenMode::CreateNew, out, 0666))
            copier.fail("open", err);
        if (!copyInKernel(copier, in, out, copied, onCopied))
            copyThroughBuffer(copier, in, out, copied, onCopied);
    }
    if (mode) {
        if (const int err = out.setPermissions(*mode))
            copier.fail("fchmod", err);
    }

    if (const int err = out.sync())
        copier.fail("fsync", err);
    // The source's size now, after the copy: a file that changed size while
    // it was copied gives a copy of neither state, which is an error.
    std::uint64_t expected = 0;
    if (const int err = in.size(expected))
        copier.fail("fstat", err);
    std::uint64_t written = 0;
    if (const int err = out.size(written))
        copier.fail("fstat", err);
    if (copied != expected || written != expected) {
        copier.fail(ArchiveReason{ArchiveFault::IncompleteCopy, {}, {}, written, expected});
    }
    if (const int err = out.close())
        copier.fail("close", err);
    return copied;
}

}  // namespace

// The archive list, the file list and the numbering never look at hidden
// files, and archive removal deletes them.
fs::path partialName(const fs::path& destination) { return hiddenName(destination, ".parcial"); }

fs::path hiddenName(const fs::path& destination, std::string_view suffix)
{
    return destination.parent_path() / ("." + destination.filename().string() + std::string(suffix));
}

std::uint64_t copyFileDurably(const fs::path& source, const fs::path& destination, const CopiedBytes& onCopied,
                              const fs::path& shownFolder)
{
    const Copier copier(ArchiveOperation::CopyFile, source,
                        shownFolder.empty() ? destination.parent_path() : shownFolder);
    const os::File in = openSource(copier, source);

    // The destination's name must be free; placing the copy checks it again.
    bool taken = false;
    if (os::exists(destination.string(), taken) == 0 && taken)
        copier.fail("lstat", EEXIST);
    const fs::path partialPath = partialName(destination);
    PartialCopy partial(partialPath);
    const std::uint64_t copied = writeHiddenCopy(copier, in, source, partialPath, std::nullopt, onCopied);
    const char* failed = "";
    if (const int err = os::renameWithoutReplacing(partialPath.string(), destination.string(), failed))
        copier.fail(failed, err);
    partial.placed();
    return copied;
}

Replacement prepareReplacement(const fs::path& source, const fs::path& target, const CopiedBytes& onCopied,
                               std::string_view hiddenSuffix)
{
    const Copier copier(ArchiveOperation::RestoreFile, source, target.parent_path());

    // The file to replace: the target itself, or the file its link points to.
    Replacement replacement;
    replacement.file = target;
    std::optional<unsigned> mode;
    std::error_code ec;
    fs::file_status info = fs::symlink_status(target, ec);
    if (!ec && info.type() != fs::file_type::not_found) {
        if (info.type() == fs::file_type::symlink) {
            replacement.file = fs::canonical(target, ec);
            if (ec)
                copier.fail("realpath", ec);
            info = fs::symlink_status(replacement.file, ec);
            if (ec)
                copier.fail("lstat", ec);
        }
        if (info.type() != fs::file_type::regular)
            copier.fail(ArchiveReason{ArchiveFault::NotAPlainFile, replacement.file.string()});
        mode = static_cast<unsigned>(info.permissions()) & 07777u;
    } else if (ec && ec != std::errc::no_such_file_or_directory) {
        copier.fail("lstat", ec);
    }

    const os::File in = openSource(copier, source);
    replacement.hidden = hiddenName(replacement.file, hiddenSuffix);
    PartialCopy partial(replacement.hidden);
    replacement.bytes = writeHiddenCopy(copier, in, source, replacement.hidden, mode, onCopied);
    partial.placed();
    return replacement;
}

int placeReplacement(const Replacement& replacement)
{
    return os::replace(replacement.hidden.string(), replacement.file.string());
}

std::uint64_t replaceFileDurably(const fs::path& source, const fs::path& target, const CopiedBytes& onCopied)
{
    const Replacement replacement = prepareReplacement(source, target, onCopied);
    // The rename replaces the old file in one step: no moment shows neither.
    if (const int err = placeReplacement(replacement)) {
        os::removeUnasked(replacement.hidden.string());
        throw ArchiveError(ArchiveOperation::RestoreFile, source, errorCode(err), target.parent_path(), "rename");
    }
    flushFolder(replacement.file.parent_path());
    return replacement.bytes;
}

void flushFolder(const fs::path& folder)
{
    const char* failed = "";
    if (const int err = os::syncFolder(folder.string(), failed))
        throw ArchiveError(ArchiveOperation::FlushFolder, folder, errorCode(err), {}, failed);
}

}  // namespace archive
