/*
 * Gives page-level access to a database file. open() validates the file and locks it for a writer.
 * read() serves pages from an observer's held pages, then a read-ahead window, then a single
 * pread, and deciphers every page except page 0 when the header has a key. write() either hands
 * pages to the observer or enciphers and writes them. Each write through the file drops any
 * overlapping cached bytes, bumps generation_, grows pageCount_, and re-decodes the header when
 * page 0 changes.
 */
#include "jet/page_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "jet/error.h"
#include "jet/io_faults.h"
#include "jet/rc4.h"

namespace jet {

namespace {

std::string systemReason() { return std::strerror(errno); }

// Reads exactly `size` bytes at `offset`; false on a short read (end of file).
bool readFully(int fd, uint8_t* out, size_t size, off_t offset)
{
    // Retries interrupted calls and continues after partial reads until every requested byte has
    // arrived.
    while (size > 0) {
        const ssize_t n = ::pread(fd, out, size, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0) {
            // errno set to 0 marks a plain end of file, so read() can report truncation as
            // corruption rather than as an I/O error.
            errno = 0;
            return false;
        }
        out += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

bool writeFully(int fd, const uint8_t* data, size_t size, off_t offset)
{
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

// Access keeps "<name>.ldb" beside a database it has open (and leaves it
// behind after a crash). Writing under Access corrupts the file, so a
// writer refuses while that file exists; a stale one needs a person to
// look. Names are matched in any letter case, as Windows does.
void refuseIfAccessHasIt(const std::filesystem::path& path)
{
    // Lowercases byte by byte, so only ASCII letters fold.
    auto lower = [](std::string s) {
        for (char& c : s)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    std::error_code ec;
    // A bare file name has no parent path, so the current directory is searched.
    const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    const std::string stem = lower(path.stem().string());
    // If the folder cannot be listed, the error goes into ec, the loop runs zero times, and
    // nothing is refused.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        // For example, "DB.LDB" beside "db.accdb" matches, since both stems lower to "db".
        if (lower(entry.path().extension().string()) == ".ldb" && lower(entry.path().stem().string()) == stem)
            throw InUseError("in use: Access's lock file " + entry.path().filename().string() +
                                 " exists beside the database",
                             path.string());
    }
}

// Exclusive advisory lock for a writer; InUseError when another holds it.
void lockForWriting(int fd, const std::string& path)
{
    // LOCK_NB makes the call fail at once instead of waiting for the other holder.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        return;
    // errno is saved because close() may change it before it is tested.
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK)
        throw InUseError("in use: another writer has the database open", path);
    errno = err;
    throw IoError("cannot lock the file: " + systemReason(), path, std::nullopt, errno);
}

}  // namespace

PageFile::PageFile(std::string path, int fd, OpenMode mode, Header header, uint32_t pageCount)
    : path_(std::move(path)), fd_(fd), mode_(mode), header_(header), pageCount_(pageCount)
{
}

std::unique_ptr<PageFile> PageFile::open(const std::filesystem::path& path, OpenMode mode)
{
    const std::string name = path.string();
    if (mode == OpenMode::ReadWrite)
        refuseIfAccessHasIt(path);
    const int fd = ::open(name.c_str(), (mode == OpenMode::ReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0)
        throw IoError("cannot open: " + systemReason(), name, std::nullopt, errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // The reason is captured before close(), which could overwrite errno.
        const std::string reason = systemReason();
        ::close(fd);
        throw IoError("cannot read the file's size: " + reason, name);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        throw FormatError("not a regular file", name);
    }
    // On failure lockForWriting closes the descriptor itself, so no cleanup is needed here.
    if (mode == OpenMode::ReadWrite)
        lockForWriting(fd, name);

    Header header;
    try {
        // At most one page is read. A shorter file gives a shorter buffer, and an empty file gives
        // an empty one, which Header::decode receives as is.
        std::vector<uint8_t> first(std::min<off_t>(st.st_size, kJet4Format.pageSize));
        if (!first.empty() && !readFully(fd, first.data(), first.size(), 0))
            throw IoError("cannot read the header page: " + systemReason(), name, 0, errno);
        header = Header::decode(first, name);
        const uint32_t pageSize = header.format->pageSize;
        if (static_cast<uint64_t>(st.st_size) < pageSize)
            throw FormatError("truncated: the file is shorter than one " + std::to_string(pageSize) + "-byte page",
                              name);
        if (st.st_size % pageSize != 0)
            throw FormatError("truncated: file size " + std::to_string(st.st_size) +
                                  " is not a whole number of " + std::to_string(pageSize) + "-byte pages",
                              name);
        // Caps the count at 0xFFFFFF pages, which also keeps the uint32_t cast below exact.
        if (static_cast<uint64_t>(st.st_size) / pageSize > 0xFFFFFFu)
            throw FormatError("file too large for a Jet database (more than 2^24 pages)", name);
    } catch (...) {
        ::close(fd);
        // Every failure after the lock closes the descriptor and rethrows the original exception
        // unchanged.
        throw;
    }
    const auto pages = static_cast<uint32_t>(st.st_size / header.format->pageSize);
    return std::unique_ptr<PageFile>(new PageFile(name, fd, mode, header, pages));
}

std::unique_ptr<PageFile> PageFile::create(const std::filesystem::path& path, const Format& format)
{
    const std::string name = path.string();
    // O_EXCL makes creation fail when the file already exists, so an existing database is never
    // overwritten.
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        throw IoError("cannot create: " + systemReason(), name, std::nullopt, errno);
    lockForWriting(fd, name);
    Header header;
    header.format = &format;
    return std::unique_ptr<PageFile>(new PageFile(name, fd, OpenMode::ReadWrite, header, 0));
}

PageFile::~PageFile()
{
    if (fd_ < 0)
        return;
    // Syncs only when something was written since the last successful sync() and syncing on close
    // is enabled.
    if (dirty_ && syncOnClose_)
        ::fsync(fd_);  // a destructor cannot report; sync() is the checked path
    ::close(fd_);
}

void PageFile::corrupt(uint32_t page, const std::string& what) const { throw CorruptError(what, path_, page); }

void PageFile::read(uint32_t page, std::span<uint8_t> out) const { read(page, out, true); }

void PageFile::peek(uint32_t page, std::span<uint8_t> out) const { read(page, out, false); }

// peek() passes false, so a peeked page never enters the kept stored bytes.
void PageFile::read(uint32_t page, std::span<uint8_t> out, bool keepStored) const
{
    const uint32_t size = pageSize();
    if (out.size() < size)
        throw std::logic_error("PageFile::read: buffer smaller than a page");
    if (page >= pageCount_)
        corrupt(page, "page number past the end of the file (" + std::to_string(pageCount_) + " pages)");
    // A page the observer holds is returned as the observer gives it, without touching the disk or
    // the cipher.
    if (observer_ && observer_->readHeld(page, out.first(size)))
        return;
    if (!readAhead(page, out.first(size))) {
        if (!readFully(fd_, out.data(), size, static_cast<off_t>(page) * size)) {
            if (errno == 0)
                throw CorruptError("page cut short by the end of the file", path_, page);
            throw IoError("cannot read: " + systemReason(), path_, page, errno);
        }
        // Records pages read singly in a small ring; readAhead() opens a window when the next page
        // follows one of them.
        lastAlone_[nextAlone_] = page;
        nextAlone_ = (nextAlone_ + 1) % lastAlone_.size();
    }
    if (keepStored && observer_ && observer_->wantsStoredBytes()) {
        if (storedPages_.empty()) {
            // The kept buffer is allocated on first need, so a file whose observer never wants
            // stored bytes never pays for it.
            stored_.resize(size_t(kStoredPagesKept) * size);
            storedPages_.assign(kStoredPagesKept, kNoPage);
        }
        // Copied before deciphering, so the kept bytes are exactly as stored on disk.
        std::copy_n(out.begin(), size, stored_.begin() + ptrdiff_t(size_t(storedNext_) * size));
        storedPages_[storedNext_] = page;
        storedNext_ = (storedNext_ + 1) % kStoredPagesKept;
    }
    // Page 0 never passes through the cipher, and a zero dbKey means pages are stored plain.
    if (header_.dbKey != 0 && page != 0)
        applyPageCipher(header_.dbKey, page, out.first(size));
}

bool PageFile::readAhead(uint32_t page, std::span<uint8_t> out) const
{
    const uint32_t size = pageSize();
    Window* window = nullptr;
    for (Window& w : windows_)
        if (w.count != 0 && page >= w.first && page - w.first < w.count) {
            window = &w;
            break;
        }
    if (!window) {
        // Only a reader going through the pages in order gets a window: its
        // own, going on, or a new one when the page follows one read alone.
        // A lookup jumping about reads its one page.
        for (Window& w : windows_)
            if (w.last != kNoPage && page == w.last + 1) {
                window = &w;
                break;
            }
        if (!window) {
            // Page 0 has no predecessor. Returning false makes read() fall back to a single pread.
            if (page == 0 ||
                std::find(lastAlone_.begin(), lastAlone_.end(), page - 1) == lastAlone_.end())
                return false;
            // Windows are replaced round-robin.
            window = &windows_[nextWindow_];
            nextWindow_ = (nextWindow_ + 1) % windows_.size();
        }
        // Clipped at the end of the file; for example, with 10 pages a window opened at page 8
        // covers at most 2.
        const uint32_t count = std::min(kPagesReadAhead, pageCount_ - page);
        window->bytes.resize(size_t(kPagesReadAhead) * size);
        // Cleared before the read, so a failed read leaves an empty window rather than one with
        // stale bounds.
        window->count = 0;
        window->last = kNoPage;
        if (!readFully(fd_, window->bytes.data(), size_t(count) * size, static_cast<off_t>(page) * size))
            return false;  // the end of what is on disk (appended pages held): read the one page
        window->first = page;
        window->count = count;
    }
    // Remembering the last page served lets the next sequential read continue in this window.
    window->last = page;
    std::copy_n(window->bytes.begin() + ptrdiff_t(size_t(page - window->first) * size), size, out.begin());
    return true;
}

std::span<const uint8_t> PageFile::storedBytes(uint32_t page) const
{
    for (size_t i = 0; i < storedPages_.size(); ++i)
        if (storedPages_[i] == page)
            return std::span<const uint8_t>(stored_).subspan(i * pageSize(), pageSize());
    // An empty span means the page is not among the kept pages.
    return {};
}

void PageFile::forgetStoredBytes(uint32_t firstPage, uint32_t count)
{
    for (Window& w : windows_)
        if (w.count != 0 && firstPage < w.first + w.count && (count == UINT32_MAX || w.first < firstPage + count))
            w.count = 0;  // its reader, going on, reads a new window
    for (uint32_t& page : storedPages_)
        if (page != kNoPage && page >= firstPage && page - firstPage < count)
            page = kNoPage;
}

std::vector<uint8_t> PageFile::read(uint32_t page) const
{
    std::vector<uint8_t> out(pageSize());
    read(page, out);
    return out;
}

void PageFile::write(uint32_t firstPage, std::span<const uint8_t> bytes)
{
    if (mode_ != OpenMode::ReadWrite)
        throw UnsupportedError("the database is open read-only", path_, firstPage);
    const uint32_t size = pageSize();
    if (bytes.size() % size != 0)
        throw std::logic_error("PageFile::write: not a whole number of pages");
    const auto count = static_cast<uint32_t>(bytes.size() / size);
    if (count == 0)
        return;
    // firstPage equal to pageCount_ appends. Anything larger would leave unwritten pages in
    // between.
    if (firstPage > pageCount_)
        corrupt(firstPage, "write would leave a gap after the last page (" + std::to_string(pageCount_) + ")");
    // When the observer takes the write, nothing reaches the disk and dirty_ stays unchanged.
    // pageCount_ still grows, so later reads of those pages pass the bound check.
    if (observer_ && observer_->beforeWrite(*this, firstPage, bytes)) {
        ++generation_;
        pageCount_ = std::max(pageCount_, firstPage + count);
        if (firstPage == 0)
            headerWritten(bytes.first(size));
        return;
    }
    writeThrough(firstPage, bytes);
}

void PageFile::writeThrough(uint32_t firstPage, std::span<const uint8_t> bytes)
{
    const uint32_t size = pageSize();
    const auto count = static_cast<uint32_t>(bytes.size() / size);
    const off_t offset = static_cast<off_t>(firstPage) * size;
    // Cached copies are dropped before writing, even if the write then fails, so neither cache can
    // serve the old bytes.
    forgetStoredBytes(firstPage, count);
    bool ok = true;
    // A nonzero result is treated as the errno of a failed write, and nothing is written.
    if (const int fault = injectedFault(IoOp::Write, path_)) {
        errno = fault;
        ok = false;
    } else if (header_.dbKey == 0) {
        ok = writeFully(fd_, bytes.data(), bytes.size(), offset);
    } else {
        // Each page is copied because bytes is const and the cipher works in place with a key that
        // depends on the page number.
        std::vector<uint8_t> page(size);
        for (uint32_t i = 0; i < count && ok; ++i) {
            std::memcpy(page.data(), bytes.data() + static_cast<size_t>(i) * size, size);
            if (firstPage + i != 0)
                applyPageCipher(header_.dbKey, firstPage + i, page);
            ok = writeFully(fd_, page.data(), size, offset + static_cast<off_t>(i) * size);
        }
    }
    if (!ok)
        throw IoError("cannot write: " + systemReason(), path_, firstPage, errno);
    // Set only after every byte is written, since a failed write throws above.
    dirty_ = true;
    ++generation_;
    pageCount_ = std::max(pageCount_, firstPage + count);
    if (firstPage == 0)
        headerWritten(bytes.first(size));
}

void PageFile::headerWritten(std::span<const uint8_t> page0)
{
    // A newly written header page may change nothing but a created file's
    // key; keep what we know in step with the disk.
    try {
        // While page 0 is still incomplete, decode throws FormatError and header_ keeps its
        // previous value.
        header_ = Header::decode(page0, path_);
    } catch (const FormatError&) {
        // The caller is still building page 0; keep the format given at creation.
    }
}

void PageFile::sync()
{
    if (fd_ >= 0 && dirty_) {
        // A nonzero result stands in for a failed fsync, with the same error path.
        const int fault = injectedFault(IoOp::Sync, path_);
        if (fault != 0)
            errno = fault;
        if (fault != 0 || ::fsync(fd_) != 0)
            throw IoError("cannot flush to disk: " + systemReason(), path_, std::nullopt, errno);
        // Cleared only after a successful flush, so a failed sync leaves dirty_ set and the next
        // sync() tries again.
        dirty_ = false;
    }
}

}  // namespace jet
