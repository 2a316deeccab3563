/*
 * Implements a rollback journal for a page file. Before a unit first changes a page that existed
 * when it began, that page's original bytes go to a file named after the database plus "-journal"
 * and are made durable; only then does the new page reach the database. The journal is the
 * PageFile's write observer: beforeWrite holds written pages in memory, readHeld serves them back,
 * and writeHeldPages journals and writes them when too many are held or at commit. commit makes
 * the database durable and then removes the journal; rollback, or recover at the next open, writes
 * the journaled originals back and cuts the file to its original length. Calls run begin, writes,
 * then commit or rollback; once a rollback fails, begin, commit and the write hooks refuse.
 */
#include "jet/journal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <random>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "jet/crc32.h"
#include "jet/journal_format.h"
#include "jet/error.h"
#include "jet/io_faults.h"

namespace fs = std::filesystem;

namespace jet {

// ---------------------------------------------------------------------------
// RawFile: one open file descriptor; every call checked, named in its error,
// and offered to the fault seam first.

class RollbackJournal::RawFile {
public:
    // Opens `path`; nullptr when it does not exist and `flags` has no O_CREAT.
    static std::unique_ptr<RawFile> open(const fs::path& path, int flags, const std::string& what)
    {
        const std::string name = path.string();
        // Only a creating open is offered to the fault seam.
        if (flags & O_CREAT) {
            if (const int fault = injectedFault(IoOp::Create, name))
                throw IoError("cannot create the " + what + ": " + std::strerror(fault), name);
        }
        const int fd = ::open(name.c_str(), flags | O_CLOEXEC, 0644);
        if (fd < 0) {
            // A missing file without O_CREAT is not an error: callers treat nullptr as absence.
            if (errno == ENOENT && !(flags & O_CREAT))
                return nullptr;
            throw IoError("cannot open the " + what + ": " + std::strerror(errno), name);
        }
        return std::unique_ptr<RawFile>(new RawFile(name, fd, what));
    }

    ~RawFile() { ::close(fd_); }
    RawFile(const RawFile&) = delete;
    RawFile& operator=(const RawFile&) = delete;

    const std::string& path() const { return path_; }
    int fd() const { return fd_; }

    uint64_t size() const
    {
        struct stat st {};
        if (::fstat(fd_, &st) != 0)
            fail("cannot read the size of the " + what_, errno);
        return static_cast<uint64_t>(st.st_size);
    }

    // False when the file ends before `out` is filled.
    bool readAt(uint64_t offset, std::span<uint8_t> out) const
    {
        size_t done = 0;
        while (done < out.size()) {
            // Loops over short reads and EINTR; a zero-byte read means the file ended first.
            const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                fail("cannot read the " + what_, errno);
            if (n == 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    void writeAt(uint64_t offset, std::span<const uint8_t> bytes)
    {
        if (const int fault = injectedFault(IoOp::Write, path_))
            fail("cannot write the " + what_, fault);
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n =
                ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR)
                continue;
            // A write of zero bytes is reported as ENOSPC rather than retried forever.
            if (n <= 0)
                fail("cannot write the " + what_, n < 0 ? errno : ENOSPC);
            done += static_cast<size_t>(n);
        }
    }

    void truncate(uint64_t size)
    {
        if (const int fault = injectedFault(IoOp::Truncate, path_))
            fail("cannot cut back the " + what_, fault);
        if (::ftruncate(fd_, static_cast<off_t>(size)) != 0)
            fail("cannot cut back the " + what_, errno);
    }

    // fdatasync when only the data and the length need to be durable.
    void sync(bool dataOnly = false)
    {
        if (const int fault = injectedFault(IoOp::Sync, path_))
            fail("cannot flush the " + what_ + " to disk", fault);
        // fdatasync may skip metadata such as timestamps that fsync would flush.
        if ((dataOnly ? ::fdatasync(fd_) : ::fsync(fd_)) != 0)
            fail("cannot flush the " + what_ + " to disk", errno);
    }

    // Exclusive advisory lock, as PageFile takes it for a writer.
    void lockForWriting()
    {
        // LOCK_NB makes the call fail at once instead of waiting when another descriptor holds the
        // lock.
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0)
            return;
        if (errno == EWOULDBLOCK)
            throw InUseError("in use: another process is changing the database (its journal is open)", path_);
        fail("cannot lock the " + what_, errno);
    }

    [[noreturn]] void fail(const std::string& message, int err) const
    {
        throw IoError(message + ": " + std::strerror(err), path_);
    }

private:
    RawFile(std::string path, int fd, std::string what) : path_(std::move(path)), fd_(fd), what_(std::move(what)) {}

    std::string path_;
    int fd_;
    std::string what_;
};

namespace {

// A bare file name has an empty parent, which becomes "." so the folder can still be opened.
fs::path folderOf(const fs::path& file)
{
    const fs::path parent = file.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

// Makes the folder's entries (a created or removed file) durable.
void syncFolder(const fs::path& folder)
{
    const std::string name = folder.string();
    if (const int fault = injectedFault(IoOp::Sync, name))
        throw IoError(std::string("cannot flush the folder to disk: ") + std::strerror(fault), name);
    const int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw IoError(std::string("cannot open the folder: ") + std::strerror(errno), name);
    const int rc = ::fsync(fd);
    // errno is kept before close, which may change it.
    const int err = errno;
    ::close(fd);
    if (rc != 0)
        throw IoError(std::string("cannot flush the folder to disk: ") + std::strerror(err), name);
}

// Removes the journal (gone already is fine); the removal is the point
// where a unit is done. The folder is then flushed so that the removal
// survives a power cut; if that flush fails the unit stays done and all or
// nothing either way (a journal that came back would undo it whole), so the
// failure is not reported as the unit's.
void removeJournal(const fs::path& journal)
{
    const std::string name = journal.string();
    if (const int fault = injectedFault(IoOp::Remove, name))
        throw IoError(std::string("cannot remove the journal: ") + std::strerror(fault), name);
    if (::unlink(name.c_str()) != 0 && errno != ENOENT)
        throw IoError(std::string("cannot remove the journal: ") + std::strerror(errno), name);
    try {
        syncFolder(folderOf(journal));
    } catch (const IoError&) {
    }
}

// lstat counts a dangling symbolic link at the path as a journal being there.
bool journalExists(const fs::path& journal)
{
    struct stat st {};
    return ::lstat(journal.c_str(), &st) == 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Recovery

fs::path RollbackJournal::pathFor(const fs::path& database)
{
    // Example: data.mdb gives data.mdb-journal.
    fs::path journal = database;
    journal += "-journal";
    return journal;
}

// Returns an empty Recovery when there is no journal. The lock is held through restore and
// released when `file` is destroyed on return.
RollbackJournal::Recovery RollbackJournal::recover(const fs::path& database)
{
    const fs::path journal = pathFor(database);
    if (!journalExists(journal))
        return {};
    std::unique_ptr<RawFile> file;
    try {
        file = RawFile::open(database, O_RDWR, "database");
    } catch (const IoError& e) {
        throw IoError("the database was left half-changed by an interrupted change, and its journal " +
                          journal.string() + " cannot be applied: " + e.message(),
                      database.string());
    }
    if (!file)
        throw IoError("a journal lies beside a database that does not exist: " + journal.string(),
                      database.string());
    // Throws InUseError when another process holds the database's lock.
    file->lockForWriting();
    // Under the lock, a journal still there is one whose unit can no longer finish.
    if (!journalExists(journal))
        return {};
    return restore(*file, journal);
}

// Returns journalFound false when the journal has gone; otherwise it restores the pages, removes
// the journal and reports how many pages were put back.
RollbackJournal::Recovery RollbackJournal::restore(RawFile& database, const fs::path& journalPath)
{
    Recovery result;
    std::unique_ptr<RawFile> journal = RawFile::open(journalPath, O_RDONLY, "journal");
    if (!journal)
        return result;
    result.journalFound = true;

    std::vector<uint8_t> headerBytes(JournalHeader::kSize);
    const std::optional<JournalHeader> header =
        journal->readAt(0, headerBytes) ? JournalHeader::decode(headerBytes) : std::nullopt;
    if (!header) {
        // Cut off while its header was written: the unit never reached the
        // database, which is as it was.
        journal.reset();
        removeJournal(journalPath);
        return result;
    }
    // Version and page size are checked before anything is written, so both files stay as they
    // were when either check fails.
    if (header->version != JournalHeader::kVersion)
        throw FormatError("journal of an unknown layout version " + std::to_string(header->version) +
                              "; neither it nor the database was changed",
                          journalPath.string());
    if (header->pageSize != 2048 && header->pageSize != 4096)
        throw CorruptError("journal with a page size of " + std::to_string(header->pageSize) +
                               "; neither it nor the database was changed",
                           journalPath.string());

    // Pass 1: how many records are complete and intact, and the database's identity.
    const uint32_t pageSize = header->pageSize;
    const size_t recordSize = JournalRecord::size(pageSize);
    const uint64_t journalSize = journal->size();
    std::vector<uint8_t> record(recordSize);
    std::optional<uint32_t> page0Crc;
    uint64_t complete = 0;
    // Counts records from the start up to the first one that is short or fails its check; any
    // later records, even intact ones, are ignored. Example: a journal of kSize plus 2 records
    // plus 10 bytes counts at most 2.
    for (uint64_t at = JournalHeader::kSize; at + recordSize <= journalSize; at += recordSize) {
        const std::optional<uint32_t> page =
            journal->readAt(at, record) ? JournalRecord::check(*header, record) : std::nullopt;
        if (!page)
            break;
        // The journaled copy of page 0 is its original, since the database's page 0 may already
        // have been overwritten.
        if (*page == 0 && !page0Crc)
            page0Crc = crc32(JournalRecord::bytes(*header, record));
        ++complete;
    }
    const uint64_t originalSize = uint64_t(header->originalPageCount) * pageSize;
    // With page 0 never journaled, the database's own page 0 is still the original; a page 0 that
    // cannot be read in full leaves the identity empty and fails the check below.
    if (!page0Crc) {
        std::vector<uint8_t> page0(pageSize);
        if (database.readAt(0, page0))
            page0Crc = crc32(page0);
    }
    if (database.size() < originalSize || page0Crc != header->identity)
        throw CorruptError("this journal was not written for this database (its first page or length differs); "
                           "neither it nor the database was changed",
                           journalPath.string());

    // Pass 2: put the pages back, cut the file back, make it durable.
    for (uint64_t i = 0; i < complete; ++i) {
        // Each record is read and checked again, so a journal that changed after pass 1 stops the
        // restore.
        const std::optional<uint32_t> page =
            journal->readAt(JournalHeader::kSize + i * recordSize, record) ? JournalRecord::check(*header, record)
                                                                           : std::nullopt;
        if (!page)
            throw IoError("the journal changed while being applied", journalPath.string());
        // Example: page 3 of a 4096-byte format goes back at offset 12288.
        database.writeAt(uint64_t(*page) * pageSize, JournalRecord::bytes(*header, record));
    }
    // Cutting back drops the pages the unit appended past the original end.
    if (database.size() != originalSize)
        database.truncate(originalSize);
    // The restored pages are durable before the journal goes, so a crash in between leaves a
    // journal that restores them again.
    database.sync();
    // The journal is closed before it is unlinked.
    journal.reset();
    removeJournal(journalPath);
    result.pagesRestored = static_cast<uint32_t>(complete);
    result.originalPageCount = header->originalPageCount;
    return result;
}

// ---------------------------------------------------------------------------
// Units of work

RollbackJournal::RollbackJournal(PageFile& file) : RollbackJournal(file, Options{}) {}

RollbackJournal::RollbackJournal(PageFile& file, Options options)
    : file_(file), options_(options), databasePath_(file.path()), journalPath_(pathFor(file.path()))
{
    if (!file.writable())
        throw std::logic_error("RollbackJournal: the page file is open read-only");
    // Registering as write observer routes the page file's writes through beforeWrite for as long
    // as this object lives.
    file_.setWriteObserver(this);
}

// An open unit is rolled back and errors are swallowed, as a destructor must not throw; the
// observer is always cleared.
RollbackJournal::~RollbackJournal()
{
    if (active_) {
        try {
            rollback();
        } catch (const Error&) {
            // Kept journal: the next open restores the database.
        }
    }
    file_.setWriteObserver(nullptr);
}

void RollbackJournal::refuseIfFailed() const
{
    if (failed_)
        throw IoError("an interrupted change could not be undone; the journal " + journalPath_.string() +
                          " restores the database when it is opened again",
                      databasePath_);
}

void RollbackJournal::begin()
{
    refuseIfFailed();
    if (active_)
        throw std::logic_error("RollbackJournal::begin: a unit is already open");
    // The generator is seeded once per process; each unit draws a new salt for its header.
    static std::mt19937 salts{std::random_device{}()};
    header_ = JournalHeader{};
    header_.pageSize = file_.pageSize();
    header_.originalPageCount = file_.pageCount();
    header_.salt = static_cast<uint32_t>(salts());
    // Only pages below the original count can need an original; pages past it are appended by the
    // unit.
    journaled_.assign(header_.originalPageCount, false);
    held_.clear();
    journalSize_ = 0;
    active_ = true;
}

// Returns false outside a unit and true once the bytes are held. A multi-page write is split by
// page size: 8192 bytes from page 7 with 4096-byte pages hold pages 7 and 8. A later write to a
// held page replaces its bytes.
bool RollbackJournal::beforeWrite(PageFile&, uint32_t firstPage, std::span<const uint8_t> bytes)
{
    refuseIfFailed();
    if (!active_)
        return false;
    const uint32_t size = file_.pageSize();
    for (size_t i = 0; i * size < bytes.size(); ++i) {
        const auto page = bytes.subspan(i * size, size);
        held_[firstPage + static_cast<uint32_t>(i)].assign(page.begin(), page.end());
    }
    // Past the limit the held pages are journaled and written out, keeping memory bounded.
    if (held_.size() > options_.heldPageLimit)
        writeHeldPages();
    return true;
}

// True when `page` is held, with its latest bytes copied into `out`, which must hold a whole page.
bool RollbackJournal::readHeld(uint32_t page, std::span<uint8_t> out) const
{
    refuseIfFailed();
    const auto it = held_.find(page);
    if (it == held_.end())
        return false;
    std::copy(it->second.begin(), it->second.end(), out.begin());
    return true;
}

void RollbackJournal::writeHeldPages()
{
    if (held_.empty())
        return;
    const uint32_t pageSize = file_.pageSize();
    // A descriptor of its own reads originals from the database and serves rollback.
    if (!stored_)
        stored_ = RawFile::open(databasePath_, O_RDWR, "database");

    // 1. The original of every held page the journal does not have yet.
    std::vector<uint8_t> out;
    const bool creating = !journal_;
    std::vector<uint8_t> stored(pageSize);
    auto readStored = [&](uint32_t page) {
        if (!stored_->readAt(uint64_t(page) * pageSize, stored))
            throw CorruptError("page cut short by the end of the file", databasePath_, page);
    };
    // Held pages have not reached the file yet, so page 0 on disk is still the original and its
    // checksum is the identity restore compares against.
    if (creating) {
        readStored(0);
        header_.identity = crc32(stored);
        header_.encode(out);
    }
    std::vector<uint32_t> newlyJournaled;
    for (const auto& [page, bytes] : held_) {
        // Appended pages and pages already journaled in this unit are skipped: each original is
        // journaled once, before its first change.
        if (page >= header_.originalPageCount || journaled_[page])
            continue;
        readStored(page);
        JournalRecord::append(out, header_, page, stored);
        newlyJournaled.push_back(page);
    }

    // 2. Durable before the database changes.
    if (creating) {
        // O_TRUNC starts the file empty, and journalSize_ is 0, so the header built above lands at
        // offset 0.
        journal_ = RawFile::open(journalPath_, O_WRONLY | O_CREAT | O_TRUNC, "journal");
        journalOnDisk_ = true;
    }
    if (!out.empty()) {
        journal_->writeAt(journalSize_, out);
        journalSize_ += out.size();
        journal_->sync(/*dataOnly=*/true);
    }
    // The folder sync makes the new journal's name durable, so a crash cannot lose the journal
    // while the database changes.
    if (creating)
        syncFolder(folderOf(journalPath_));
    // Pages are marked journaled only after the sync, so a failure above leaves them to be
    // journaled again.
    for (uint32_t page : newlyJournaled)
        journaled_[page] = true;

    // 3. The held pages, in runs of consecutive pages (appended ones follow
    // the end of the file in order, so no gap is ever left).
    std::vector<uint8_t> run;
    auto it = held_.begin();
    while (it != held_.end()) {
        const uint32_t first = it->first;
        run.clear();
        uint32_t next = first;
        // Example: held pages 3, 4, 5 and 9 are written as a run of 3 to 5, then page 9.
        for (; it != held_.end() && it->first == next; ++it, ++next)
            run.insert(run.end(), it->second.begin(), it->second.end());
        file_.writeThrough(first, run);
    }
    held_.clear();
}

// The changes are durable in the database before the journal is removed, so a crash at any point
// leaves either the old state, through the journal, or the new one.
void RollbackJournal::commit()
{
    refuseIfFailed();
    if (!active_)
        throw std::logic_error("RollbackJournal::commit: no unit is open");
    writeHeldPages();
    file_.sync();  // 4.
    journal_.reset();
    // No journal is on disk when nothing was ever flushed from held_ in this unit.
    if (journalOnDisk_) {
        removeJournal(journalPath_);  // 5.: the unit is done
        journalOnDisk_ = false;
    }
    active_ = false;
}

// Held pages are dropped, as they never reached the file; journaled originals are copied back and
// the page file is told its original count. On failure failed_ is set and the journal stays, so
// recover applies it at the next open; the error still propagates.
void RollbackJournal::rollback()
{
    if (!active_)
        return;
    // active_ is cleared first, so a second call, as from the destructor, does nothing.
    active_ = false;
    held_.clear();
    try {
        journal_.reset();
        if (journalOnDisk_) {
            if (!stored_)
                stored_ = RawFile::open(databasePath_, O_RDWR, "database");
            restore(*stored_, journalPath_);
            journalOnDisk_ = false;
        }
        file_.resetPageCount(header_.originalPageCount);
    } catch (const Error&) {
        failed_ = true;
        throw;
    }
}

}  // namespace jet
