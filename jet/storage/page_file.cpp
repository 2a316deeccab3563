/*
 * Implements the page array over an os::File. open() checks the header and size and takes the
 * writer's lock. read() takes a page from the write observer, a read-ahead window or the disk, in
 * that order. write() lets the observer hold the pages before writeThrough() masks and writes
 * them. Two kinds of copies are kept, the read-ahead windows and a ring of stored bytes for the
 * observer; every write to the disk or page-count reset drops the ones it touches. generation_
 * rises with each write, held or not.
 */
#include "jet/storage/page_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "access/lock_file.h"
#include "jet/format/error.h"
#include "jet/format/rc4.h"

namespace jet {

namespace {

std::string reasonOf(int err) { return std::strerror(err); }

// Access keeps "<name>.ldb" beside a database it has open (and leaves it
// behind after a crash). Writing under Access corrupts the file, so a
// writer refuses while that file exists; a stale one needs a person to look.
void refuseIfAccessHasIt(const std::filesystem::path& path)
{
    if (const auto lock = msaccess::lockFile(path))
        throw InUseError("in use: Access's lock file " + lock->filename().string() + " exists beside the database",
                         path.string());
}

// Exclusive advisory lock for a writer; InUseError when another holds it.
void lockForWriting(os::File& file)
{
    // tryLockExclusive returns an errno value: EWOULDBLOCK means another holder, and any other
    // non-zero value is a failure of the lock call itself.
    const int err = file.tryLockExclusive();
    if (err == 0)
        return;
    if (err == EWOULDBLOCK)
        throw InUseError("in use: another writer has the database open", file.path());
    throw IoError("cannot lock the file: " + reasonOf(err), file.path(), std::nullopt, err);
}

}  // namespace

PageFile::PageFile(os::File file, OpenMode mode, Header header, uint32_t pageCount)
    : path_(file.path()), file_(std::move(file)), mode_(mode), header_(header), pageCount_(pageCount)
{
}

std::unique_ptr<PageFile> PageFile::open(const std::filesystem::path& path, OpenMode mode)
{
    const std::string name = path.string();
    if (mode == OpenMode::ReadWrite)
        refuseIfAccessHasIt(path);
    os::File file;
    if (const int err = os::File::open(name, mode == OpenMode::ReadWrite ? os::OpenMode::ReadWrite : os::OpenMode::Read,
                                       file))
        throw IoError("cannot open: " + reasonOf(err), name, std::nullopt, err);
    uint64_t fileSize = 0;
    bool regular = false;
    // Both queries share one error: the size is asked only when the type check succeeded, and a
    // failure of either gives the same IoError.
    int err = file.isRegular(regular);
    if (err == 0)
        err = file.size(fileSize);
    if (err != 0)
        throw IoError("cannot read the file's size: " + reasonOf(err), name);
    if (!regular)
        throw FormatError("not a regular file", name);
    // The lock is taken before page 0 is read, so the header is decoded while no other locking
    // writer can change it.
    if (mode == OpenMode::ReadWrite)
        lockForWriting(file);

    // The format is unknown until the header is decoded, so up to one Jet 4 page is read. A
    // shorter file is read whole; an empty one hands Header::decode an empty span.
    std::vector<uint8_t> first(std::min<uint64_t>(fileSize, kJet4Format.pageSize));
    if (!first.empty()) {
        // The file can only end early if another program cuts it meanwhile.
        err = file.readAt(0, first);
        if (err == os::kEndOfFile)
            throw IoError("cannot read the header page: the file ended early", name, 0, 0);
        if (err != 0)
            throw IoError("cannot read the header page: " + reasonOf(err), name, 0, err);
    }
    const Header header = Header::decode(first, name);
    const uint32_t pageSize = header.format->pageSize;
    // Example: a 10000-byte file with 4096-byte pages fails the whole-page check below, since
    // 10000 % 4096 = 1808.
    if (fileSize < pageSize)
        throw FormatError("truncated: the file is shorter than one " + std::to_string(pageSize) + "-byte page", name);
    if (fileSize % pageSize != 0)
        throw FormatError("truncated: file size " + std::to_string(fileSize) + " is not a whole number of " +
                              std::to_string(pageSize) + "-byte pages",
                          name);
    // The count is capped at 0xFFFFFF pages, so the cast to uint32_t below cannot lose bits.
    if (fileSize / pageSize > 0xFFFFFFu)
        throw FormatError("file too large for a Jet database (more than 2^24 pages)", name);
    const auto pages = static_cast<uint32_t>(fileSize / pageSize);
    return std::unique_ptr<PageFile>(new PageFile(std::move(file), mode, header, pages));
}

std::unique_ptr<PageFile> PageFile::create(const std::filesystem::path& path, const Format& format)
{
    const std::string name = path.string();
    os::File file;
    if (const int err = os::File::open(name, os::OpenMode::CreateNew, file))
        throw IoError("cannot create: " + reasonOf(err), name, std::nullopt, err);
    lockForWriting(file);
    Header header;
    header.format = &format;
    return std::unique_ptr<PageFile>(new PageFile(std::move(file), OpenMode::ReadWrite, header, 0));
}

PageFile::~PageFile()
{
    if (file_.isOpen() && dirty_ && syncOnClose_)
        (void)file_.syncUnasked(os::Durability::All);  // a destructor cannot report; sync() is the checked path
}

void PageFile::corrupt(uint32_t page, const std::string& what) const { throw CorruptError(what, path_, page); }

void PageFile::read(uint32_t page, std::span<uint8_t> out) const { read(page, out, true); }

void PageFile::peek(uint32_t page, std::span<uint8_t> out) const { read(page, out, false); }

void PageFile::read(uint32_t page, std::span<uint8_t> out, bool keepStored) const
{
    const uint32_t size = pageSize();
    if (out.size() < size)
        throw std::logic_error("PageFile::read: buffer smaller than a page");
    // pageCount_ includes appended pages the observer holds, so such a page passes this check
    // before it is on the disk.
    if (page >= pageCount_)
        corrupt(page, "page number past the end of the file (" + std::to_string(pageCount_) + " pages)");
    // Held bytes are already plain and newer than the disk. They return before the unmask, and
    // they are not kept as stored bytes.
    if (observer_ && observer_->readHeld(page, out.first(size)))
        return;
    if (!readAhead(page, out.first(size))) {
        if (const int err = file_.readAt(uint64_t(page) * size, out.first(size))) {
            if (err == os::kEndOfFile)
                throw CorruptError("page cut short by the end of the file", path_, page);
            throw IoError("cannot read: " + reasonOf(err), path_, page, err);
        }
        // Only pages read alone enter this ring of the last four, and a read of the page after one
        // of them opens a window.
        lastAlone_[nextAlone_] = page;
        nextAlone_ = (nextAlone_ + 1) % lastAlone_.size();
    }
    if (keepStored && observer_ && observer_->wantsStoredBytes()) {
        // The ring is allocated on first use, so a file whose observer never wants stored bytes
        // pays nothing for it.
        if (storedPages_.empty()) {
            stored_.resize(size_t(kStoredPagesKept) * size);
            storedPages_.assign(kStoredPagesKept, kNoPage);
        }
        std::copy_n(out.begin(), size, stored_.begin() + ptrdiff_t(size_t(storedNext_) * size));
        storedPages_[storedNext_] = page;
        storedNext_ = (storedNext_ + 1) % kStoredPagesKept;
    }
    // The unmask comes after the copy above, so storedBytes() holds the masked disk bytes. Page 0
    // is never masked here, and a key of 0 means an unencoded file.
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
            if (page == 0 ||
                std::find(lastAlone_.begin(), lastAlone_.end(), page - 1) == lastAlone_.end())
                return false;
            window = &windows_[nextWindow_];
            nextWindow_ = (nextWindow_ + 1) % windows_.size();
        }
        // Example: from page 100, a file of 130 pages fills 30 pages of the window; a file of 1000
        // pages fills the full 64.
        const uint32_t count = std::min(kPagesReadAhead, pageCount_ - page);
        window->bytes.resize(size_t(kPagesReadAhead) * size);
        // The window is emptied before the read, so a failed read leaves it holding nothing rather
        // than other pages under a stale first.
        window->count = 0;
        window->last = kNoPage;
        if (file_.readAt(uint64_t(page) * size, std::span(window->bytes).first(size_t(count) * size)) != 0)
            return false;  // the end of what is on disk (appended pages held): read the one page
        window->first = page;
        window->count = count;
    }
    // The next page after last continues with this window, even past its end, where the window is
    // read anew from that page.
    window->last = page;
    std::copy_n(window->bytes.begin() + ptrdiff_t(size_t(page - window->first) * size), size, out.begin());
    return true;
}

std::span<const uint8_t> PageFile::storedBytes(uint32_t page) const
{
    for (size_t i = 0; i < storedPages_.size(); ++i)
        if (storedPages_[i] == page)
            return std::span<const uint8_t>(stored_).subspan(i * pageSize(), pageSize());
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
    if (firstPage > pageCount_)
        corrupt(firstPage, "write would leave a gap after the last page (" + std::to_string(pageCount_) + ")");
    // The file is left untouched, yet generation and page count move as for a disk write, so
    // readers and read() see the held pages.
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
    const uint64_t offset = uint64_t(firstPage) * size;
    // Copies are dropped before the write, so even a failed write leaves none that could differ
    // from the disk.
    forgetStoredBytes(firstPage, count);
    int err = 0;
    if (header_.dbKey == 0) {
        err = file_.writeAt(offset, bytes);
    } else {
        // The caller's plain bytes stay unchanged because a copy is masked. Page 0, when it heads
        // the run, is written plain.
        std::vector<uint8_t> masked(bytes.begin(), bytes.end());
        for (uint32_t i = 0; i < count; ++i)
            if (firstPage + i != 0)
                applyPageCipher(header_.dbKey, firstPage + i, std::span(masked).subspan(size_t(i) * size, size));
        err = file_.writeAt(offset, masked);
    }
    if (err != 0)
        throw IoError("cannot write: " + reasonOf(err), path_, firstPage, err);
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
        // A decoded header may bring a new format and key, which pageSize() and the masking use
        // from then on.
        header_ = Header::decode(page0, path_);
    } catch (const FormatError&) {
        // The caller is still building page 0; keep the format given at creation.
    }
}

void PageFile::sync()
{
    if (file_.isOpen() && dirty_) {
        // dirty_ is cleared only after a successful flush, so a failed one is tried again by the
        // next sync() or by the destructor.
        if (const int err = file_.sync())
            throw IoError("cannot flush to disk: " + reasonOf(err), path_, std::nullopt, err);
        dirty_ = false;
    }
}

}  // namespace jet
