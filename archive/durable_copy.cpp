#include "archive/durable_copy.h"

#include "archive/archive_error.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace archive {
namespace {

// Bytes asked of the kernel per copy_file_range call: large enough that the
// call overhead vanishes, small enough for a smooth progress bar.
constexpr size_t kKernelPiece = size_t{16} << 20;
// Buffer for the read/write fallback.
constexpr size_t kBufferSize = size_t{1} << 20;

std::error_code lastError() { return {errno, std::generic_category()}; }

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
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

// The hidden name a copy is written under until it is whole and on disk;
// only then does it get its own name, so a process killed part-way leaves no
// truncated file under a database's name. The archive list and the
// numbering never look at hidden files, and archive removal deletes them.
fs::path partialName(const fs::path& destination)
{
    return destination.parent_path() / ("." + destination.filename().string() + ".parcial");
}

// Removes the partial file on the way out unless the copy was finished.
class PartialCopy {
public:
    explicit PartialCopy(const fs::path& path) : path_(path) {}
    ~PartialCopy()
    {
        if (!kept_)
            ::unlink(path_.c_str());
    }
    PartialCopy(const PartialCopy&) = delete;
    PartialCopy& operator=(const PartialCopy&) = delete;
    void keep() { kept_ = true; }

private:
    const fs::path& path_;
    bool kept_ = false;
};

class Copier {
public:
    Copier(const fs::path& source, const fs::path& destination)
        : source_(source), folder_(destination.parent_path())
    {
    }

    [[noreturn]] void fail(std::error_code code) const
    {
        throw ArchiveError(ArchiveOperation::CopyFile, source_, code, folder_);
    }
    [[noreturn]] void fail(std::string reason) const
    {
        throw ArchiveError(ArchiveOperation::CopyFile, source_, std::move(reason), folder_);
    }

private:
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
bool copyInKernel(const Copier& copier, int in, int out, std::uint64_t& copied, const CopiedBytes& onCopied)
{
    for (;;) {
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, kKernelPiece, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (copied == 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL))
                return false;
            copier.fail(lastError());
        }
        if (n == 0)
            return true;
        startWriteback(out, copied, static_cast<std::uint64_t>(n));
        copied += static_cast<std::uint64_t>(n);
        if (onCopied)
            onCopied(copied);
    }
}

void copyThroughBuffer(const Copier& copier, int in, int out, std::uint64_t& copied, const CopiedBytes& onCopied)
{
    std::vector<char> buffer(kBufferSize);
    std::uint64_t sinceReport = 0;
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            copier.fail(lastError());
        }
        if (n == 0)
            break;
        for (ssize_t written = 0; written < n;) {
            const ssize_t w = ::write(out, buffer.data() + written, static_cast<size_t>(n - written));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                copier.fail(lastError());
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

}  // namespace

std::uint64_t copyFileDurably(const fs::path& source, const fs::path& destination, const CopiedBytes& onCopied)
{
    const Copier copier(source, destination);

    // O_NONBLOCK so that a FIFO under a database's name cannot hang the copy;
    // it is refused just below as not a plain file.
    FileDescriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!in.valid())
        copier.fail(lastError());
    struct stat sourceInfo {};
    if (::fstat(in.get(), &sourceInfo) != 0)
        copier.fail(lastError());
    if (!S_ISREG(sourceInfo.st_mode))
        copier.fail(std::string("no es un archivo normal"));
    ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) & ~O_NONBLOCK);
    ::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    // The destination's name must be free; the link below checks it again.
    struct stat existing {};
    if (::lstat(destination.c_str(), &existing) == 0)
        copier.fail(std::error_code(EEXIST, std::generic_category()));
    const fs::path partialPath = partialName(destination);
    ::unlink(partialPath.c_str());  // left by a copy that was killed
    FileDescriptor out(::open(partialPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!out.valid())
        copier.fail(lastError());
    PartialCopy partial(partialPath);

    std::uint64_t copied = 0;
    if (!copyInKernel(copier, in.get(), out.get(), copied, onCopied))
        copyThroughBuffer(copier, in.get(), out.get(), copied, onCopied);

    if (::fsync(out.get()) != 0)
        copier.fail(lastError());
    // The source's size now, after the copy: a file that changed size while
    // it was copied gives a copy of neither state, which is an error.
    if (::fstat(in.get(), &sourceInfo) != 0)
        copier.fail(lastError());
    struct stat copyInfo {};
    if (::fstat(out.get(), &copyInfo) != 0)
        copier.fail(lastError());
    const auto expected = static_cast<std::uint64_t>(sourceInfo.st_size);
    if (copied != expected || static_cast<std::uint64_t>(copyInfo.st_size) != expected) {
        copier.fail("la copia quedó incompleta (" + std::to_string(copyInfo.st_size) + " de " +
                    std::to_string(expected) + " bytes)");
    }
    if (out.close() != 0)
        copier.fail(lastError());
    // link() never replaces an existing name, unlike rename().
    if (::link(partialPath.c_str(), destination.c_str()) != 0)
        copier.fail(lastError());
    ::unlink(partialPath.c_str());
    partial.keep();
    return copied;
}

void flushFolder(const fs::path& folder)
{
    FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid() || ::fsync(fd.get()) != 0) {
        const std::error_code code = lastError();
        throw ArchiveError(ArchiveOperation::FlushFolder, folder, code);
    }
}

}  // namespace archive
