#include "jet/storage/journal.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <random>
#include <stdexcept>

#include "jet/format/crc32.h"
#include "jet/format/error.h"
#include "jet/format/rc4.h"
#include "jet/storage/journal_buffers.h"
#include "jet/storage/journal_file.h"
#include "jet/storage/journal_flusher.h"
#include "jet/storage/journal_format.h"
#include "os/file.h"

namespace fs = std::filesystem;

namespace jet {

namespace {

// Stored pages read, or held pages gathered and written, by one call when
// the held pages are journaled and written out.
constexpr uint32_t kPagesReadAtOnce = 256;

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
        JournalBuffers& b = buffers();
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

JournalBuffers& RollbackJournal::buffers()
{
    if (!buffers_)
        buffers_ = takeJournalBuffers();
    return *buffers_;
}

void RollbackJournal::returnBuffers()
{
    giveBackJournalBuffers(std::move(buffers_));
}

void RollbackJournal::finishFlushing()
{
    if (!flushing_)
        return;
    flushing_ = false;
    const JournalFlusher::Result result = flusher_->wait();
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
        stored_ = JournalFile::open(databasePath_, os::OpenMode::ReadWrite, "database");
    if (!flusher_)
        flusher_ = std::make_unique<JournalFlusher>();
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
        journal_ = JournalFile::open(journalPath_, os::OpenMode::CreateOrEmpty, "journal");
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
        JournalFile::syncFolderOf(journalPath_);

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
                stored_ = JournalFile::open(databasePath_, os::OpenMode::ReadWrite, "database");
            restoreFromJournal(*stored_, journalPath_);  // and removes the journal
            journalOnDisk_ = false;
        }
        file_.resetPageCount(header_.originalPageCount);
    } catch (const Error&) {
        failed_ = true;
        throw;
    }
}

}  // namespace jet
