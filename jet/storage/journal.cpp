#include "jet/storage/journal.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>

#include "jet/format/crc32.h"
#include "jet/format/error.h"
#include "jet/format/rc4.h"
#include "jet/storage/bulk_allocator.h"
#include "jet/storage/journal_format.h"
#include "os/file.h"

namespace fs = std::filesystem;

namespace jet {

// ---------------------------------------------------------------------------
// RawFile: one open file of the file layer; every call checked and named
// in its error.

class RollbackJournal::RawFile {
public:
    // Opens `path`; nullptr when it does not exist and `mode` does not create.
    static std::unique_ptr<RawFile> open(const fs::path& path, os::OpenMode mode, const std::string& what)
    {
        const std::string name = path.string();
        os::File file;
        if (const int err = os::File::open(name, mode, file)) {
            const bool creates = mode == os::OpenMode::CreateNew || mode == os::OpenMode::CreateOrEmpty;
            if (err == ENOENT && !creates)
                return nullptr;
            throw IoError("cannot " + std::string(creates ? "create" : "open") + " the " + what + ": " +
                              std::strerror(err),
                          name, std::nullopt, err);
        }
        return std::unique_ptr<RawFile>(new RawFile(std::move(file), what));
    }

    const std::string& path() const { return file_.path(); }

    uint64_t size() const
    {
        uint64_t size = 0;
        if (const int err = file_.size(size))
            fail("cannot read the size of the " + what_, err);
        return size;
    }

    // False when the file ends before `out` is filled.
    bool readAt(uint64_t offset, std::span<uint8_t> out) const
    {
        const int err = file_.readAt(offset, out);
        if (err == os::kEndOfFile)
            return false;
        if (err != 0)
            fail("cannot read the " + what_, err);
        return true;
    }

    void writeAt(uint64_t offset, std::span<const uint8_t> bytes)
    {
        if (const int err = file_.writeAt(offset, bytes))
            fail("cannot write the " + what_, err);
    }

    void truncate(uint64_t size)
    {
        if (const int err = file_.truncate(size))
            fail("cannot cut back the " + what_, err);
    }

    // Data only when only the data and the length need to be durable.
    void sync(bool dataOnly = false)
    {
        if (const int err = file_.sync(dataOnly ? os::Durability::DataOnly : os::Durability::All))
            failSync(err);
    }
    // sync(true) in two halves, for a flush run on another thread: the
    // injected fault is asked for on the caller's thread (the fault seam is
    // single-threaded) before the flush starts; syncDataOnly() touches
    // nothing but the file and returns the errno (0: flushed).
    void checkSyncFault() const
    {
        if (const int fault = os::injectedFault(os::FileOp::Sync, file_.path()))
            failSync(fault);
    }
    int syncDataOnly() const { return file_.syncUnasked(os::Durability::DataOnly); }
    // Starts writing the file's dirty pages to the disk without waiting for
    // them or flushing the disk's cache: a later sync() finds them written
    // or on their way. Returns the errno (0: started).
    int startWriteback() const { return file_.startWriteback(); }
    [[noreturn]] void failSync(int err) const { fail("cannot flush the " + what_ + " to disk", err); }

    // The exclusive lock, as PageFile takes it for a writer; false when
    // another holds it.
    bool tryLock() { return file_.tryLockExclusive() == 0; }
    void lockForWriting()
    {
        const int err = file_.tryLockExclusive();
        if (err == 0)
            return;
        if (err == EWOULDBLOCK)
            throw InUseError("in use: another process is changing the database (its journal is open)", path());
        fail("cannot lock the " + what_, err);
    }

    [[noreturn]] void fail(const std::string& message, int err) const
    {
        throw IoError(message + ": " + std::strerror(err), path(), std::nullopt, err);
    }

private:
    RawFile(os::File file, std::string what) : file_(std::move(file)), what_(std::move(what)) {}

    os::File file_;
    std::string what_;
};

namespace {

// Stored pages read, or held pages gathered and written, by one call when
// the held pages are journaled and written out.
constexpr uint32_t kPagesReadAtOnce = 256;

fs::path folderOf(const fs::path& file)
{
    const fs::path parent = file.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

// Makes the folder's entries (a created or removed file) durable.
void syncFolder(const fs::path& folder)
{
    const std::string name = folder.string();
    const char* failed = "";
    if (const int err = os::syncFolder(name, failed))
        throw IoError(std::string(std::strcmp(failed, "open") == 0 ? "cannot open the folder: "
                                                                    : "cannot flush the folder to disk: ") +
                          std::strerror(err),
                      name, std::nullopt, err);
}

enum class FolderFlush { Yes, No };

// Removes the journal (gone already is fine). After a unit was undone, the
// folder is then flushed so that the removal survives a power cut (a
// journal that came back could undo units committed after it); if that
// flush fails the database is whole either way, so the failure is not
// reported. A journal whose header is cleared needs no flush: if it came
// back it would hold nothing.
void removeJournal(const fs::path& journal, FolderFlush flush = FolderFlush::Yes)
{
    const std::string name = journal.string();
    if (const int err = os::remove(name); err != 0 && err != ENOENT)
        throw IoError(std::string("cannot remove the journal: ") + std::strerror(err), name, std::nullopt, err);
    if (flush == FolderFlush::No)
        return;
    try {
        syncFolder(folderOf(journal));
    } catch (const IoError&) {
    }
}

bool journalExists(const fs::path& journal)
{
    bool found = false;
    return os::exists(journal.string(), found) == 0 && found;
}

// The first position from `i` where `a` and `b` differ, or their size:
// eight bytes compared at a time.
size_t firstDifference(std::span<const uint8_t> a, std::span<const uint8_t> b, size_t i)
{
    const size_t n = a.size();
    // Equal stretches, the most of a page, go by in blocks of 64 bytes
    // without a branch per word; the block that differs is searched below.
    for (; i + 64 <= n; i += 64) {
        uint64_t differs = 0;
        for (size_t k = 0; k < 64; k += 8) {
            uint64_t x, y;
            std::memcpy(&x, a.data() + i + k, 8);
            std::memcpy(&y, b.data() + i + k, 8);
            differs |= x ^ y;
        }
        if (differs)
            break;
    }
    for (; i + 8 <= n; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, a.data() + i, 8);
        std::memcpy(&y, b.data() + i, 8);
        if (const uint64_t d = x ^ y) {
            if constexpr (std::endian::native == std::endian::little)
                return i + size_t(std::countr_zero(d)) / 8;
            else
                return i + size_t(std::countl_zero(d)) / 8;
        }
    }
    for (; i < n; ++i)
        if (a[i] != b[i])
            return i;
    return n;
}

// Appends a record for every run of bytes where `now` differs from `before`
// (the page as stored, decoded); the record holds the run's `stored` bytes.
// Runs closer together than a record's head are one run. Returns whether
// any byte differs.
bool appendChangedRuns(BulkVector<uint8_t>& out, const JournalHeader& header, uint32_t page,
                       std::span<const uint8_t> stored, std::span<const uint8_t> before,
                       std::span<const uint8_t> now)
{
    const size_t n = before.size();
    size_t start = firstDifference(before, now, 0);
    if (start == n)
        return false;
    while (start < n) {
        // The run goes on while a differing byte follows within a record's
        // head: a gap that narrow costs less inside the run. The window
        // after the run is searched from its far end, so a page changed
        // throughout is crossed a window at a time, not byte by byte.
        size_t end = start + 1;
        for (;;) {
            size_t last = std::min(n, end + JournalRecord::kHeaderSize);
            while (last > end && before[last - 1] == now[last - 1])
                --last;
            if (last == end)
                break;
            end = last;
        }
        JournalRecord::append(out, header, page, static_cast<uint16_t>(start), stored.subspan(start, end - start));
        start = firstDifference(before, now, std::min(n, end + JournalRecord::kHeaderSize));
    }
    return true;
}

}  // namespace

// heldBytes: the plain bytes of the held pages, a page per slot;
// storedBytes: per slot, the page as stored (see slotStored_); the others
// serve one write-out at a time.
namespace {

// Page slots back to back, in memory mapped for huge pages
// (bulk_allocator.h), so that the first fill of a batch costs a few faults,
// not one per 4 KB. Slots are never cleared: each is written whole before
// it is read. Grows, keeping its bytes, only when asked for more room.
class PageArray {
public:
    PageArray() = default;
    PageArray(const PageArray&) = delete;
    PageArray& operator=(const PageArray&) = delete;
    ~PageArray() { freeBulk(data_, capacity_); }

    size_t capacity() const { return capacity_; }
    void reserve(size_t bytes)
    {
        if (bytes <= capacity_)
            return;
        auto* grown = static_cast<uint8_t*>(allocateBulk(bytes));
        if (data_) {
            std::memcpy(grown, data_, capacity_);
            freeBulk(data_, capacity_);
        }
        data_ = grown;
        capacity_ = bytes;
    }
    std::span<uint8_t> slice(size_t offset, size_t size) { return {data_ + offset, size}; }
    void swap(PageArray& other) noexcept
    {
        std::swap(data_, other.data_);
        std::swap(capacity_, other.capacity_);
    }

private:
    uint8_t* data_ = nullptr;
    size_t capacity_ = 0;
};

}  // namespace

// Flushes files on a thread of its own, kept for the journal's life, one
// job at a time while the caller goes on: a job starts the database's
// dirty pages (those earlier write-outs put there) on their way to the
// disk, so that the commit's flush finds little left to write, then
// flushes the journal (a write-out's records). Either may be left out.
class RollbackJournal::Flusher {
public:
    // The errno of each flush of the job started last (0: flushed or not asked).
    struct Result {
        int database = 0;
        int journal = 0;
    };

    Flusher() : thread_([this] { run(); }) {}
    ~Flusher()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();  // after the job asked for last, if any
    }
    Flusher(const Flusher&) = delete;
    Flusher& operator=(const Flusher&) = delete;

    void start(const RawFile* database, const RawFile* journal)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            database_ = database;
            journal_ = journal;
            asked_ = true;
            done_ = false;
        }
        changed_.notify_all();
    }
    // Waits for the job started last.
    Result wait()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return done_; });
        return result_;
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return asked_ || stop_; });
            if (!asked_)
                return;
            asked_ = false;
            const RawFile* database = database_;
            const RawFile* journal = journal_;
            lock.unlock();
            Result result;
            if (database)
                result.database = database->startWriteback();
            if (journal)
                result.journal = journal->syncDataOnly();
            lock.lock();
            result_ = result;
            done_ = true;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    const RawFile* database_ = nullptr;
    const RawFile* journal_ = nullptr;
    bool asked_ = false;
    bool done_ = true;
    bool stop_ = false;
    Result result_;
    std::thread thread_;  // last: started once the rest is set
};

struct RollbackJournal::BatchBuffers {
    PageArray heldBytes;
    PageArray storedBytes;
    PageArray flushingBytes;            // the pages of the write-out being flushed (its held bytes)
    BulkVector<uint8_t> journalBatch;   // the records of one write-out (huge-page memory)
    PageArray storedRun;                // stored pages read in one call
    std::vector<uint8_t> beforeBytes;   // one stored page, decoded
    PageArray writeRun;                 // consecutive held pages written in one call
};

namespace {

// Buffers of units that ended, for the next unit. Units open at the same
// time (on several databases) each take their own; a few are kept.
constexpr size_t kPooledBuffers = 2;
std::mutex poolMutex;
std::vector<std::unique_ptr<RollbackJournal::BatchBuffers>>& bufferPool()
{
    static std::vector<std::unique_ptr<RollbackJournal::BatchBuffers>> pool;
    return pool;
}

}  // namespace

// ---------------------------------------------------------------------------
// Recovery

fs::path RollbackJournal::pathFor(const fs::path& database)
{
    fs::path journal = database;
    journal += "-journal";
    return journal;
}

RollbackJournal::Recovery RollbackJournal::recover(const fs::path& database)
{
    const fs::path journal = pathFor(database);
    if (!journalExists(journal))
        return {};
    if (!holdsAUnit(journal)) {
        // Nothing to restore: the database is whole. The journal goes unless
        // a writer holds the database (it writes its next unit over it).
        Recovery result;
        result.journalFound = true;
        removeIfUnused(database, journal);
        return result;
    }
    std::unique_ptr<RawFile> file;
    try {
        file = RawFile::open(database, os::OpenMode::ReadWrite, "database");
    } catch (const IoError& e) {
        throw IoError("the database was left half-changed by an interrupted change, and its journal " +
                          journal.string() + " cannot be applied: " + e.message(),
                      database.string(), std::nullopt, e.systemError());
    }
    if (!file)
        throw IoError("a journal lies beside a database that does not exist: " + journal.string(),
                      database.string(), std::nullopt, ENOENT);
    file->lockForWriting();
    // Under the lock, a journal still there is one whose unit can no longer finish.
    if (!journalExists(journal))
        return {};
    return restore(*file, journal);
}

bool RollbackJournal::holdsAUnit(const fs::path& journal)
{
    std::unique_ptr<RawFile> file = RawFile::open(journal, os::OpenMode::Read, "journal");
    std::vector<uint8_t> headerBytes(JournalHeader::kSize);
    return file && file->readAt(0, headerBytes) && JournalHeader::decode(headerBytes);
}

void RollbackJournal::removeIfUnused(const fs::path& database, const fs::path& journal)
{
    try {
        std::unique_ptr<RawFile> file = RawFile::open(database, os::OpenMode::ReadWrite, "database");
        if (!file || !file->tryLock())
            return;  // a writer's, or a file this process may not change: left alone
        if (!holdsAUnit(journal))  // under the lock: no unit can have begun since
            removeJournal(journal, FolderFlush::No);
    } catch (const IoError&) {
        // A journal that cannot be removed is harmless: it holds nothing.
    }
}

RollbackJournal::Recovery RollbackJournal::restore(RawFile& database, const fs::path& journalPath)
{
    Recovery result;
    std::unique_ptr<RawFile> journal = RawFile::open(journalPath, os::OpenMode::Read, "journal");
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
    if (header->version != JournalHeader::kVersion && header->version != JournalHeader::kRunsOnlyVersion)
        throw FormatError("journal of an unknown layout version " + std::to_string(header->version) +
                              "; neither it nor the database was changed",
                          journalPath.string());
    if (header->pageSize != 2048 && header->pageSize != 4096)
        throw CorruptError("journal with a page size of " + std::to_string(header->pageSize) +
                               "; neither it nor the database was changed",
                           journalPath.string());

    // Pass 1: where the complete, intact records are; the marks' values.
    const uint32_t pageSize = header->pageSize;
    const uint64_t journalSize = journal->size();
    std::vector<std::pair<uint64_t, JournalRecord>> records;  // runs
    std::vector<std::pair<uint32_t, uint32_t>> fingerprints;  // page, CRC-32 before the unit
    uint32_t extent = header->originalPageCount;
    std::vector<uint8_t> record;
    for (uint64_t at = JournalHeader::kSize; at + JournalRecord::kHeaderSize <= journalSize;) {
        record.resize(JournalRecord::kHeaderSize);
        if (!journal->readAt(at, record))
            break;
        const std::optional<JournalRecord> r = JournalRecord::decodeHead(*header, record);
        if (!r || at + r->size() > journalSize)
            break;
        record.resize(r->size());
        if (!journal->readAt(at, record) || !JournalRecord::intact(*header, *r, record))
            break;
        if (r->kind == JournalRecord::Kind::Run)
            records.emplace_back(at, *r);
        else if (r->kind == JournalRecord::Kind::PageFingerprint)
            fingerprints.emplace_back(r->page, JournalRecord::markValue(record));
        else
            extent = std::max(extent, r->page);
        at += record.size();
    }
    auto readRecord = [&](uint64_t at, const JournalRecord& r) -> std::span<const uint8_t> {
        record.resize(r.size());
        if (!journal->readAt(at, record) || !JournalRecord::intact(*header, r, record))
            throw IoError("the journal changed while being applied", journalPath.string());
        return std::span<const uint8_t>(record).subspan(JournalRecord::kBytesAt, r.length);
    };

    // The database must be the one the unit left: its length between the
    // unit's start and the most the unit announced (layout 2 journals
    // announce nothing: no upper bound), page 0 and every fingerprinted
    // page, with their runs put back, as they were before the unit.
    const uint64_t originalSize = uint64_t(header->originalPageCount) * pageSize;
    const uint64_t size = database.size();
    bool sameDatabase = size >= originalSize;
    if (header->version != JournalHeader::kRunsOnlyVersion && size > uint64_t(extent) * pageSize)
        sameDatabase = false;
    std::vector<std::pair<uint32_t, size_t>> byPage;  // (page, record), records of a page in order
    byPage.reserve(records.size());
    for (size_t i = 0; i < records.size(); ++i)
        byPage.emplace_back(records[i].second.page, i);
    std::sort(byPage.begin(), byPage.end());
    std::vector<uint8_t> page(pageSize);
    auto pageBeforeUnit = [&](uint32_t number) {
        if (!database.readAt(uint64_t(number) * pageSize, page))
            return false;
        auto first = std::lower_bound(byPage.begin(), byPage.end(), std::make_pair(number, size_t(0)));
        auto last = std::lower_bound(first, byPage.end(), std::make_pair(number + 1, size_t(0)));
        for (; last != first; --last) {  // latest first
            const JournalRecord& r = records[(last - 1)->second].second;
            const auto bytes = readRecord(records[(last - 1)->second].first, r);
            std::copy(bytes.begin(), bytes.end(), page.begin() + r.offset);
        }
        return true;
    };
    if (sameDatabase)
        sameDatabase = pageBeforeUnit(0) && crc32(page) == header->identity;
    for (size_t i = 0; sameDatabase && i < fingerprints.size(); ++i)
        sameDatabase = pageBeforeUnit(fingerprints[i].first) && crc32(page) == fingerprints[i].second;
    if (!sameDatabase)
        throw CorruptError("this journal was not written for this database, or the database was changed since "
                           "(its length or a page differs from what the journal recorded); "
                           "neither it nor the database was changed",
                           journalPath.string());

    // Pass 2: put the bytes back, latest record first, so that where a unit
    // journaled a run twice the bytes from before the unit win; cut the file
    // back, make it durable.
    for (auto it = records.rbegin(); it != records.rend(); ++it)
        database.writeAt(uint64_t(it->second.page) * pageSize + it->second.offset,
                         readRecord(it->first, it->second));
    if (database.size() != originalSize)
        database.truncate(originalSize);
    database.sync();
    journal.reset();
    removeJournal(journalPath);
    result.recordsApplied = static_cast<uint32_t>(records.size());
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
    file_.setWriteObserver(this);
}

RollbackJournal::~RollbackJournal()
{
    if (active_) {
        try {
            rollback();
        } catch (const Error&) {
            // Kept journal: the next open restores the database.
        }
    }
    if (journalOnDisk_ && !failed_) {
        journal_.reset();
        try {
            removeJournal(journalPath_, FolderFlush::No);  // holds nothing: its header is cleared
        } catch (const IoError&) {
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
    static std::mt19937 salts{std::random_device{}()};
    header_ = JournalHeader{};
    header_.pageSize = file_.pageSize();
    header_.originalPageCount = file_.pageCount();
    header_.salt = static_cast<uint32_t>(salts());
    extent_ = header_.originalPageCount;
    fingerprinted_.assign(header_.originalPageCount, false);
    dropHeldPages();
    flushingPages_.clear();
    databaseUnflushed_ = false;
    headerWritten_ = false;
    journalSize_ = 0;
    active_ = true;
}

bool RollbackJournal::beforeWrite(PageFile&, uint32_t firstPage, std::span<const uint8_t> bytes)
{
    refuseIfFailed();
    if (!active_)
        return false;
    const uint32_t size = file_.pageSize();
    const size_t pages = bytes.size() / size;
    if (pages == 0)
        return true;
    // A batch stays within the limit: the pages held go out first when
    // this call's would take it past (a call of more pages is held whole),
    // so that a batch's buffers are the limit's size and no more fresh
    // memory is touched than a batch fills.
    const size_t limit = options_.heldPageLimit;
    if (!held_.empty() && held_.size() + pages > limit)
        writeHeldPages(WriteOut::Overlapped);
    {
        // Room for a whole batch at once, not grown (copied, and fresh
        // memory faulted in) as pages come.
        BatchBuffers& b = buffers();
        const size_t slots = size_t(heldSlots_) + pages;
        if (b.heldBytes.capacity() < slots * size) {
            const size_t room = std::max(slots, limit) * size;
            b.heldBytes.reserve(room);
            b.storedBytes.reserve(room);
        }
    }
    for (size_t i = 0; i < pages; ++i) {
        const auto page = bytes.subspan(i * size, size);
        const auto [it, added] = held_.try_emplace(firstPage + static_cast<uint32_t>(i), heldSlots_);
        if (added) {
            ++heldSlots_;
            if (slotStored_.size() < heldSlots_)
                slotStored_.resize(heldSlots_);
            // The disk is not written while the page is held, so the bytes
            // the file just read from it are those the journal needs; not
            // for a page whose write-out is being flushed: the disk is
            // about to change, and its stored bytes are read after that.
            const std::span<const uint8_t> stored = flushingPages_.count(it->first) != 0
                                                        ? std::span<const uint8_t>()
                                                        : file_.storedBytes(it->first);
            slotStored_[it->second] = !stored.empty();
            if (!stored.empty())
                std::copy(stored.begin(), stored.end(), storedPage(it->second).begin());
        }
        std::copy(page.begin(), page.end(), heldPage(it->second).begin());
    }
    if (held_.size() > limit)
        writeHeldPages(WriteOut::Overlapped);
    return true;
}

bool RollbackJournal::wantsStoredBytes() const
{
    return active_;
}

bool RollbackJournal::readHeld(uint32_t page, std::span<uint8_t> out) const
{
    refuseIfFailed();
    const uint32_t size = file_.pageSize();
    auto copyOut = [&](const PageArray& bytes, uint32_t slot) {
        const std::span<const uint8_t> held = const_cast<PageArray&>(bytes).slice(size_t(slot) * size, size);
        std::copy(held.begin(), held.end(), out.begin());
        return true;
    };
    if (const auto it = held_.find(page); it != held_.end())
        return copyOut(buffers_->heldBytes, it->second);
    // Not on disk yet either: its write-out's flush is still running.
    if (const auto it = flushingPages_.find(page); it != flushingPages_.end())
        return copyOut(buffers_->flushingBytes, it->second);
    return false;
}

std::span<uint8_t> RollbackJournal::heldPage(uint32_t slot)
{
    const size_t size = file_.pageSize();
    return buffers_->heldBytes.slice(size_t(slot) * size, size);
}

std::span<uint8_t> RollbackJournal::storedPage(uint32_t slot)
{
    const size_t size = file_.pageSize();
    return buffers_->storedBytes.slice(size_t(slot) * size, size);
}

void RollbackJournal::dropHeldPages()
{
    held_.clear();
    heldSlots_ = 0;
}

RollbackJournal::BatchBuffers& RollbackJournal::buffers()
{
    if (!buffers_) {
        {
            const std::lock_guard<std::mutex> lock(poolMutex);
            auto& pool = bufferPool();
            if (!pool.empty()) {
                buffers_ = std::move(pool.back());
                pool.pop_back();
            }
        }
        if (!buffers_)
            buffers_ = std::make_unique<BatchBuffers>();
    }
    return *buffers_;
}

void RollbackJournal::returnBuffers()
{
    if (!buffers_)
        return;
    const std::lock_guard<std::mutex> lock(poolMutex);
    auto& pool = bufferPool();
    if (pool.size() < kPooledBuffers)
        pool.push_back(std::move(buffers_));
    buffers_.reset();
}

void RollbackJournal::finishFlushing()
{
    if (!flushing_)
        return;
    flushing_ = false;
    const Flusher::Result result = flusher_->wait();
    if (result.database != 0 || result.journal != 0) {
        flushingPages_.clear();  // never written: the unit is to be rolled back
        if (result.database != 0)
            stored_->failSync(result.database);
        journal_->failSync(result.journal);
    }
    if (flushingPages_.empty())
        return;
    PageArray& bytes = buffers_->flushingBytes;
    writePages(flushingPages_, bytes.slice(0, bytes.capacity()));  // 3., of that write-out
    flushingPages_.clear();
    databaseUnflushed_ = true;
}

bool RollbackJournal::startDatabaseFlush()
{
    if (!databaseUnflushed_)
        return false;
    stored_->checkSyncFault();  // on this thread: the fault seam is single-threaded
    databaseUnflushed_ = false;
    return true;
}

void RollbackJournal::abandonFlushing() noexcept
{
    if (flushing_)
        flusher_->wait();  // the thread uses the journal's descriptor
    flushing_ = false;
    flushingPages_.clear();
}

void RollbackJournal::writePages(const std::map<uint32_t, uint32_t>& pages, std::span<uint8_t> slots)
{
    // In runs of consecutive pages (appended ones follow the end of the
    // file in order, so no gap is ever left). Pages held in consecutive
    // slots (written in page order, as most are) go straight from the held
    // bytes; others are gathered first, up to kPagesReadAtOnce pages per call.
    const uint32_t pageSize = file_.pageSize();
    PageArray& scratch = buffers_->writeRun;
    scratch.reserve(size_t(kPagesReadAtOnce) * pageSize);  // once per buffers
    auto it = pages.begin();
    while (it != pages.end()) {
        const uint32_t first = it->first;
        const uint32_t firstSlot = it->second;
        uint32_t count = 0;
        bool inSlotOrder = true;
        for (auto end = it; end != pages.end() && end->first == first + count; ++end, ++count)
            inSlotOrder = inSlotOrder && end->second == firstSlot + count;
        if (inSlotOrder) {
            file_.writeThrough(first, slots.subspan(size_t(firstSlot) * pageSize, size_t(count) * pageSize));
            std::advance(it, count);
            continue;
        }
        for (uint32_t done = 0; done < count;) {
            const uint32_t n = std::min(count - done, kPagesReadAtOnce);
            const std::span<uint8_t> run = scratch.slice(0, size_t(n) * pageSize);
            for (uint32_t k = 0; k < n; ++k, ++it)
                std::copy_n(slots.begin() + ptrdiff_t(size_t(it->second) * pageSize), pageSize,
                            run.begin() + ptrdiff_t(k * pageSize));
            file_.writeThrough(first + done, run);
            done += n;
        }
    }
}

void RollbackJournal::writeHeldPages(WriteOut mode)
{
    // A write-out still being flushed reaches the database first: this one
    // reads stored bytes from the disk and may write the same pages.
    finishFlushing();
    if (held_.empty())
        return;
    const uint32_t pageSize = file_.pageSize();
    const uint32_t key = file_.header().dbKey;
    if (!stored_)
        stored_ = RawFile::open(databasePath_, os::OpenMode::ReadWrite, "database");
    if (!flusher_)
        flusher_ = std::make_unique<Flusher>();
    if (mode == WriteOut::Waited && startDatabaseFlush()) {
        // The pages of the write-out before start going to the disk while this one
        // is journaled; the commit's own flush then has only this one's left.
        flusher_->start(stored_.get(), nullptr);
        flushing_ = true;
    }

    // 1. The stored bytes of every run that the held pages overwrite. A page
    // journaled by an earlier write-out of this unit is journaled again for
    // what changed since; recovery applies the latest records first.
    BulkVector<uint8_t>& out = buffers_->journalBatch;
    std::vector<uint8_t>& before = buffers_->beforeBytes;
    PageArray& storedRun = buffers_->storedRun;
    storedRun.reserve(size_t(kPagesReadAtOnce) * pageSize);  // once per buffers
    out.clear();
    // Never grown while records are added: runs of one page are at least a
    // record head apart, so its records take at most a page and one head.
    // A mark per page besides, and one for the extent.
    constexpr size_t kMark = JournalRecord::kHeaderSize + JournalRecord::kMarkSize;
    out.reserve(JournalHeader::kSize + held_.size() * (JournalRecord::size(pageSize) + kMark) + kMark);
    before.resize(pageSize);
    const bool startsJournal = !headerWritten_;
    if (startsJournal) {
        const std::span<uint8_t> first = storedRun.slice(0, pageSize);
        if (!stored_->readAt(0, first))
            throw CorruptError("page cut short by the end of the file", databasePath_, 0);
        header_.identity = crc32(first);
        header_.encode(out);
    }
    // Pages appended beyond those the unit announced: announced before any reaches the file.
    if (const uint32_t reach = held_.rbegin()->first + 1; reach > extent_) {
        JournalRecord::appendMark(out, header_, JournalRecord::Kind::Extent, reach, 0);
        extent_ = reach;
    }
    // The stored bytes of held pages the file did not hand over when they
    // were first held, read in runs of consecutive pages: one call per run.
    auto lacksStored = [&](auto it) {
        return it != held_.end() && it->first < header_.originalPageCount && !slotStored_[it->second];
    };
    for (auto it = held_.begin(); it != held_.end() && it->first < header_.originalPageCount;) {
        if (!lacksStored(it)) {
            ++it;
            continue;
        }
        const uint32_t first = it->first;
        auto end = it;
        uint32_t next = first;
        while (lacksStored(end) && end->first == next && next - first < kPagesReadAtOnce) {
            ++end;
            ++next;
        }
        const std::span<uint8_t> read = storedRun.slice(0, size_t(next - first) * pageSize);
        if (!stored_->readAt(uint64_t(first) * pageSize, read))
            throw CorruptError("page cut short by the end of the file", databasePath_, first);
        for (size_t k = 0; it != end; ++it, ++k) {
            std::copy_n(read.begin() + ptrdiff_t(k * pageSize), pageSize, storedPage(it->second).begin());
            slotStored_[it->second] = 1;
        }
    }
    std::vector<uint32_t> unchanged;  // held pages with the bytes they have on disk
    for (auto it = held_.begin(); it != held_.end() && it->first < header_.originalPageCount; ++it) {
        const uint32_t page = it->first;
        const std::span<const uint8_t> stored = storedPage(it->second);
        std::span<const uint8_t> plain = stored;
        if (key != 0 && page != 0) {
            before.assign(stored.begin(), stored.end());
            applyPageCipher(key, page, before);
            plain = before;
        }
        if (!appendChangedRuns(out, header_, page, stored, plain, heldPage(it->second))) {
            unchanged.push_back(page);
        } else if (!fingerprinted_[page]) {
            // First changed in this unit: the page as it was before the unit,
            // which recovery checks it against with its runs put back. After
            // the runs, so that a journal holding the mark holds them too.
            JournalRecord::appendMark(out, header_, JournalRecord::Kind::PageFingerprint, page, crc32(stored));
            fingerprinted_[page] = true;
        }
    }
    for (uint32_t page : unchanged)
        held_.erase(page);

    // 2. Durable before the database changes. The journal file stays from
    // unit to unit while the database is open: each unit writes its header
    // over the cleared one of the unit before.
    bool created = false;
    if (!journal_) {
        journal_ = RawFile::open(journalPath_, os::OpenMode::CreateOrEmpty, "journal");
        journalOnDisk_ = created = true;
    }
    if (startsJournal)
        headerWritten_ = true;  // from here on the journal may hold this unit
    if (!out.empty()) {
        journal_->writeAt(journalSize_, out);
        journalSize_ += out.size();
        if (mode == WriteOut::Overlapped && !created) {
            // The flush runs on another thread while the caller goes on
            // preparing the next write-out; these pages wait in memory
            // (readHeld() serves them) and reach the database, step 3, once
            // it is done: at the next write-out or when the unit ends.
            // The pages earlier write-outs put in the database start going
            // to the disk on the same thread first: always allowed, their
            // stored bytes being durable in the journal already.
            const bool database = startDatabaseFlush();
            journal_->checkSyncFault();
            buffers_->heldBytes.swap(buffers_->flushingBytes);
            flushingPages_.swap(held_);
            dropHeldPages();
            flusher_->start(database ? stored_.get() : nullptr, journal_.get());
            flushing_ = true;
            return;
        }
        journal_->sync(/*dataOnly=*/true);
    }
    if (created)
        syncFolder(folderOf(journalPath_));

    // 3. The held pages.
    writePages(held_, buffers_->heldBytes.slice(0, buffers_->heldBytes.capacity()));
    dropHeldPages();
    databaseUnflushed_ = true;
    finishFlushing();  // the database writeback started above, if any: its error is the unit's
}

void RollbackJournal::commit()
{
    refuseIfFailed();
    if (!active_)
        throw std::logic_error("RollbackJournal::commit: no unit is open");
    writeHeldPages(WriteOut::Waited);
    file_.sync();  // 4.
    databaseUnflushed_ = false;
    if (headerWritten_) {
        // 5. The unit is done once its header is cleared. A failed write
        // leaves the header whole: the caller rolls the unit back. A failed
        // flush of a written header is not the unit's failure: a header that
        // came back after a power cut would undo the unit whole.
        static constexpr uint8_t kCleared[JournalHeader::kSize] = {};
        journal_->writeAt(0, kCleared);
        headerWritten_ = false;
        try {
            journal_->sync(/*dataOnly=*/true);
        } catch (const IoError&) {
        }
    }
    active_ = false;
    returnBuffers();
}

void RollbackJournal::rollback()
{
    if (!active_)
        return;
    active_ = false;
    abandonFlushing();  // its pages never reached the database
    databaseUnflushed_ = false;
    dropHeldPages();
    returnBuffers();
    try {
        if (headerWritten_) {
            headerWritten_ = false;
            journal_.reset();
            if (!stored_)
                stored_ = RawFile::open(databasePath_, os::OpenMode::ReadWrite, "database");
            restore(*stored_, journalPath_);  // and removes the journal
            journalOnDisk_ = false;
        }
        file_.resetPageCount(header_.originalPageCount);
    } catch (const Error&) {
        failed_ = true;
        throw;
    }
}

}  // namespace jet
