#include "archive/durable_copy.h"

#include "archive/archive_error.h"
#include "archive/file_faults.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace archive {

namespace {
FileFaults* installedFaults = nullptr;
}

const char* fileOpName(FileOp op)
{
    switch (op) {
    case FileOp::Create: return "create";
    case FileOp::Write: return "write";
    case FileOp::Sync: return "sync";
    case FileOp::Link: return "link";
    case FileOp::Rename: return "rename";
    case FileOp::Remove: return "remove";
    }
    return "?";
}

FileFaults* setFileFaults(FileFaults* faults)
{
    FileFaults* before = installedFaults;
    installedFaults = faults;
    return before;
}

int injectedFault(FileOp op, const std::string& path)
{
    return installedFaults ? installedFaults->before(op, path) : 0;
}

namespace {

// Bytes asked of the kernel per copy_file_range call: large enough that the
// call overhead vanishes, small enough for a smooth progress bar.
constexpr size_t kKernelPiece = size_t{16} << 20;
// Buffer for the read/write fallback.
constexpr size_t kBufferSize = size_t{1} << 20;

std::error_code lastError() { return {errno, std::generic_category()}; }

// Runs the system call `call` unless the installed faults fail it; then
// errno holds their errno and the result is -1, as from the call itself.
template <typename Call>
auto guarded(FileOp op, const fs::path& path, Call call) -> decltype(call())
{
    if (const int fault = injectedFault(op, path.string())) {
        errno = fault;
        return -1;
    }
    return call();
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now and reports the result (close can report a failed write).
    int close()
    {
        const int result = ::close(fd_);
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

// Removes the partial file on the way out unless it took its own name.
class PartialCopy {
public:
    explicit PartialCopy(const fs::path& path) : path_(path) {}
    ~PartialCopy()
    {
        if (!placed_)
            ::unlink(path_.c_str());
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

    [[noreturn]] void fail(const char* call, std::error_code code) const
    {
        throw ArchiveError(operation_, source_, code, folder_, call);
    }
    [[noreturn]] void fail(std::string reason, std::string detail = {}) const
    {
        throw ArchiveError(operation_, source_, std::move(reason), folder_, std::move(detail));
    }

private:
    ArchiveOperation operation_;
    const fs::path& source_;
    fs::path folder_;
};

// Starts writing the piece just copied to disk without waiting for it, so
// that the disk works while the next piece is copied and the final fsync only
// waits for the tail. A failure here is not an error: fsync reports any.
void startWriteback(int out, std::uint64_t offset, std::uint64_t length)
{
    ::sync_file_range(out, static_cast<off64_t>(offset), static_cast<off64_t>(length), SYNC_FILE_RANGE_WRITE);
}

// Copies in the kernel. Returns false, having copied nothing, when the file
// systems involved do not support it.
bool copyInKernel(const Copier& copier, int in, int out, const fs::path& outPath, std::uint64_t& copied,
                  const CopiedBytes& onCopied)
{
    for (;;) {
        const ssize_t n = guarded(FileOp::Write, outPath,
                                  [&] { return ::copy_file_range(in, nullptr, out, nullptr, kKernelPiece, 0); });
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (copied == 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL))
                return false;
            copier.fail("copy_file_range", lastError());
        }
        if (n == 0)
            return true;
        startWriteback(out, copied, static_cast<std::uint64_t>(n));
        copied += static_cast<std::uint64_t>(n);
        if (onCopied)
            onCopied(copied);
    }
}

void copyThroughBuffer(const Copier& copier, int in, int out, const fs::path& outPath, std::uint64_t& copied,
                       const CopiedBytes& onCopied)
{
    std::vector<char> buffer(kBufferSize);
    std::uint64_t sinceReport = 0;
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            copier.fail("read", lastError());
        }
        if (n == 0)
            break;
        for (ssize_t written = 0; written < n;) {
            const ssize_t w = guarded(FileOp::Write, outPath, [&] {
                return ::write(out, buffer.data() + written, static_cast<size_t>(n - written));
            });
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                copier.fail("write", lastError());
            }
            written += w;
        }
        copied += static_cast<std::uint64_t>(n);
        sinceReport += static_cast<std::uint64_t>(n);
        if (sinceReport >= kKernelPiece) {
            startWriteback(out, copied - sinceReport, sinceReport);
            if (onCopied)
                onCopied(copied);
            sinceReport = 0;
        }
    }
    if (sinceReport > 0 && onCopied)
        onCopied(copied);
}

// `source`, opened for reading and checked to be a plain file.
FileDescriptor openSource(const Copier& copier, const fs::path& source)
{
    // O_NONBLOCK so that a FIFO under a database's name cannot hang the copy;
    // it is refused just below as not a plain file.
    FileDescriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!in.valid())
        copier.fail("open", lastError());
    struct stat info {};
    if (::fstat(in.get(), &info) != 0)
        copier.fail("fstat", lastError());
    if (!S_ISREG(info.st_mode))
        copier.fail("no es un archivo normal");
    ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) & ~O_NONBLOCK);
    ::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    return in;
}

// Writes the whole of `in` into the new file `partialPath` (a stale one left
// by a killed copy is removed first), gives it `mode` when set, flushes it,
// checks its size against the source's and closes it. Returns the bytes
// copied.
std::uint64_t writeHiddenCopy(const Copier& copier, int in, const fs::path& partialPath, std::optional<mode_t> mode,
                              const CopiedBytes& onCopied)
{
    guarded(FileOp::Remove, partialPath, [&] { return ::unlink(partialPath.c_str()); });
    FileDescriptor out(guarded(FileOp::Create, partialPath, [&] {
        return ::open(partialPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    }));
    if (!out.valid())
        copier.fail("open", lastError());

    std::uint64_t copied = 0;
    if (!copyInKernel(copier, in, out.get(), partialPath, copied, onCopied))
        copyThroughBuffer(copier, in, out.get(), partialPath, copied, onCopied);
    if (mode && ::fchmod(out.get(), *mode) != 0)
        copier.fail("fchmod", lastError());

    if (guarded(FileOp::Sync, partialPath, [&] { return ::fsync(out.get()); }) != 0)
        copier.fail("fsync", lastError());
    // The source's size now, after the copy: a file that changed size while
    // it was copied gives a copy of neither state, which is an error.
    struct stat sourceInfo {};
    if (::fstat(in, &sourceInfo) != 0)
        copier.fail("fstat", lastError());
    struct stat copyInfo {};
    if (::fstat(out.get(), &copyInfo) != 0)
        copier.fail("fstat", lastError());
    const auto expected = static_cast<std::uint64_t>(sourceInfo.st_size);
    if (copied != expected || static_cast<std::uint64_t>(copyInfo.st_size) != expected) {
        copier.fail("la copia quedó incompleta (" + std::to_string(copyInfo.st_size) + " de " +
                    std::to_string(expected) + " bytes)");
    }
    if (out.close() != 0)
        copier.fail("close", lastError());
    return copied;
}

// link() refuses this way where the file system has no hard links, or none
// between these names.
bool noHardLinks(int error)
{
    return error == EPERM || error == ENOTSUP || error == EOPNOTSUPP || error == EXDEV || error == EMLINK;
}

// Gives the finished copy `from` the name `to`, never replacing a file
// already there. Returns nullptr, or the system call that failed with errno
// set.
const char* placeWithoutReplacing(const fs::path& from, const fs::path& to)
{
    if (guarded(FileOp::Link, to, [&] { return ::link(from.c_str(), to.c_str()); }) == 0) {
        guarded(FileOp::Remove, from, [&] { return ::unlink(from.c_str()); });
        return nullptr;
    }
    if (!noHardLinks(errno))
        return "link";
    const int renamed = guarded(FileOp::Rename, to, [&] {
        return static_cast<int>(
            ::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE));
    });
    if (renamed == 0)
        return nullptr;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP && errno != EOPNOTSUPP)
        return "renameat2";
    // Neither links nor a rename that refuses to replace: the name is checked
    // free, then taken. Only another program making that very name in the
    // moment between could lose its file; nothing of this program can.
    struct stat existing {};
    if (::lstat(to.c_str(), &existing) == 0) {
        errno = EEXIST;
        return "lstat";
    }
    if (guarded(FileOp::Rename, to, [&] { return ::rename(from.c_str(), to.c_str()); }) != 0)
        return "rename";
    return nullptr;
}

}  // namespace

// The archive list, the file list and the numbering never look at hidden
// files, and archive removal deletes them.
fs::path partialName(const fs::path& destination)
{
    return destination.parent_path() / ("." + destination.filename().string() + ".parcial");
}

std::uint64_t copyFileDurably(const fs::path& source, const fs::path& destination, const CopiedBytes& onCopied)
{
    const Copier copier(ArchiveOperation::CopyFile, source, destination.parent_path());
    const FileDescriptor in = openSource(copier, source);

    // The destination's name must be free; placing the copy checks it again.
    struct stat existing {};
    if (::lstat(destination.c_str(), &existing) == 0)
        copier.fail("lstat", std::error_code(EEXIST, std::generic_category()));
    const fs::path partialPath = partialName(destination);
    PartialCopy partial(partialPath);
    const std::uint64_t copied = writeHiddenCopy(copier, in.get(), partialPath, std::nullopt, onCopied);
    if (const char* failed = placeWithoutReplacing(partialPath, destination))
        copier.fail(failed, lastError());
    partial.placed();
    return copied;
}

std::uint64_t replaceFileDurably(const fs::path& source, const fs::path& target, const CopiedBytes& onCopied)
{
    const Copier copier(ArchiveOperation::RestoreFile, source, target.parent_path());

    // The file to replace: the target itself, or the file its link points to.
    fs::path file = target;
    std::optional<mode_t> mode;
    struct stat info {};
    if (::lstat(target.c_str(), &info) == 0) {
        if (S_ISLNK(info.st_mode)) {
            std::error_code ec;
            file = fs::canonical(target, ec);
            if (ec)
                copier.fail("realpath", ec);
            if (::lstat(file.c_str(), &info) != 0)
                copier.fail("lstat", lastError());
        }
        if (!S_ISREG(info.st_mode))
            copier.fail(std::string("«") + file.string() + "» no es un archivo normal");
        mode = info.st_mode & 07777;
    } else if (errno != ENOENT) {
        copier.fail("lstat", lastError());
    }

    const FileDescriptor in = openSource(copier, source);
    const fs::path partialPath = partialName(file);
    PartialCopy partial(partialPath);
    const std::uint64_t copied = writeHiddenCopy(copier, in.get(), partialPath, mode, onCopied);
    // rename() replaces the old file in one step: no moment shows neither.
    if (guarded(FileOp::Rename, file, [&] { return ::rename(partialPath.c_str(), file.c_str()); }) != 0)
        copier.fail("rename", lastError());
    partial.placed();
    flushFolder(file.parent_path());
    return copied;
}

void flushFolder(const fs::path& folder)
{
    FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid())
        throw ArchiveError(ArchiveOperation::FlushFolder, folder, lastError(), {}, "open");
    if (guarded(FileOp::Sync, folder, [&] { return ::fsync(fd.get()); }) != 0)
        throw ArchiveError(ArchiveOperation::FlushFolder, folder, lastError(), {}, "fsync");
}

}  // namespace archive
