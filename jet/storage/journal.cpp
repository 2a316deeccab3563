#include "jet/storage/journal.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <random>
#include <stdexcept>

#include "jet/format/crc32.h"
#include "jet/format/error.h"
#include "jet/format/rc4.h"
#include "jet/storage/journal_buffers.h"
#include "jet/storage/journal_file.h"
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
    : file_(file),
      options_(options),
      databasePath_(file.path()),
      journalPath_(pathFor(file.path())),
      writeBehind_([this](const JournalWriteBehind::Pages& pages, std::span<uint8_t> slots) {
          writePages(pages, slots);
      })
{
    if (!file.writable())
        throw std::logic_error("RollbackJournal: the page file is open read-only");
    file_.setWriteObserver(this);
}

RollbackJournal::~RollbackJournal()
{
    assert(consistent());
    if (active()) {
        try {
            rollback();
        } catch (const Error&) {
            // Kept journal: the next open restores the database.
        }
    }
    if (journal_ && phase_ != Phase::Failed) {
        journal_.reset();
        try {
            removeJournal(journalPath_, FolderFlush::No);  // holds nothing: its header is cleared
        } catch (const IoError&) {
        }
    }
    file_.setWriteObserver(nullptr);
}

bool RollbackJournal::consistent() const
{
    switch (phase_) {
    case Phase::Idle:
        return held_.empty() && !buffers_ && writeBehind_.idle();
    case Phase::Holding:
        return writeBehind_.idle();
    case Phase::Journaled:
        return journal_ != nullptr;
    case Phase::Failed:
        return held_.empty() && writeBehind_.idle();
    }
    return false;
}

void RollbackJournal::refuseIfFailed() const
{
    if (phase_ == Phase::Failed)
        throw IoError("an interrupted change could not be undone; the journal " + journalPath_.string() +
                          " restores the database when it is opened again",
                      databasePath_);
}

void RollbackJournal::begin()
{
    assert(consistent());
    refuseIfFailed();
    if (active())
        throw std::logic_error("RollbackJournal::begin: a unit is already open");
    static std::mt19937 salts{std::random_device{}()};
    header_ = JournalHeader{};
    header_.pageSize = file_.pageSize();
    header_.originalPageCount = file_.pageCount();
    header_.salt = static_cast<uint32_t>(salts());
    extent_ = header_.originalPageCount;
    fingerprinted_.assign(header_.originalPageCount, false);
    dropHeldPages();
    journalSize_ = 0;
    phase_ = Phase::Holding;
    assert(consistent());
}

bool RollbackJournal::beforeWrite(PageFile&, uint32_t firstPage, std::span<const uint8_t> bytes)
{
    assert(consistent());
    refuseIfFailed();
    if (!active())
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
            const std::span<const uint8_t> stored = writeBehind_.waitingSlot(it->first) != nullptr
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
    return active();
}

bool RollbackJournal::readHeld(uint32_t page, std::span<uint8_t> out) const
{
    assert(consistent());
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
    if (const uint32_t* slot = writeBehind_.waitingSlot(page))
        return copyOut(buffers_->flushingBytes, *slot);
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

void RollbackJournal::finishWriteBehind()
{
    writeBehind_.finish(stored_.get(), journal_.get(), buffers_.get());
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
    finishWriteBehind();
    if (held_.empty())
        return;
    if (!stored_)
        stored_ = JournalFile::open(databasePath_, os::OpenMode::ReadWrite, "database");
    if (mode == WriteOut::Waited)
        writeBehind_.startDatabaseWriteback(*stored_);  // while this write-out is journaled

    const BulkVector<uint8_t>& records = journalHeldPages();  // 1.
    const bool created = openJournal();
    phase_ = Phase::Journaled;  // from here on the journal may hold this unit
    if (!records.empty()) {
        appendToJournal(records);
        if (mode == WriteOut::Overlapped && !created) {
            // Steps 2 and 3 left to the write-behind: the caller goes on
            // preparing the next write-out meanwhile.
            writeBehind_.handOver(held_, *buffers_, *stored_, *journal_);
            dropHeldPages();
            return;
        }
        journal_->sync(/*dataOnly=*/true);  // 2. Durable before the database changes
    }
    if (created)
        JournalFile::syncFolderOf(journalPath_);
    writeHeldToDatabase();  // 3.
    finishWriteBehind();    // the database writeback started above, if any: its error is the unit's
}

BulkVector<uint8_t>& RollbackJournal::journalHeldPages()
{
    // The stored bytes of every run that the held pages overwrite. A page
    // journaled by an earlier write-out of this unit is journaled again for
    // what changed since; recovery applies the latest records first.
    BulkVector<uint8_t>& out = buffers_->journalBatch;
    startRecords(out);
    readMissingStoredBytes();
    appendChangedRunsOfHeldPages(out);
    return out;
}

void RollbackJournal::startRecords(BulkVector<uint8_t>& out)
{
    const uint32_t pageSize = file_.pageSize();
    out.clear();
    // Never grown while records are added: runs of one page are at least a
    // record head apart, so its records take at most a page and one head.
    // A mark per page besides, and one for the extent.
    constexpr size_t kMark = JournalRecord::kHeaderSize + JournalRecord::kMarkSize;
    out.reserve(JournalHeader::kSize + held_.size() * (JournalRecord::size(pageSize) + kMark) + kMark);
    if (phase_ == Phase::Holding) {
        // The unit's first write-out: the journal starts with its header.
        PageArray& storedRun = buffers_->storedRun;
        storedRun.reserve(size_t(kPagesReadAtOnce) * pageSize);  // once per buffers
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
}

void RollbackJournal::readMissingStoredBytes()
{
    // The stored bytes of held pages the file did not hand over when they
    // were first held, read in runs of consecutive pages: one call per run.
    const uint32_t pageSize = file_.pageSize();
    PageArray& storedRun = buffers_->storedRun;
    storedRun.reserve(size_t(kPagesReadAtOnce) * pageSize);  // once per buffers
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
}

void RollbackJournal::appendChangedRunsOfHeldPages(BulkVector<uint8_t>& out)
{
    const uint32_t key = file_.header().dbKey;
    std::vector<uint8_t>& before = buffers_->beforeBytes;
    before.resize(file_.pageSize());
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
}

bool RollbackJournal::openJournal()
{
    // The journal file stays from unit to unit while the database is open:
    // each unit writes its header over the cleared one of the unit before.
    if (journal_)
        return false;
    journal_ = JournalFile::open(journalPath_, os::OpenMode::CreateOrEmpty, "journal");
    return true;
}

void RollbackJournal::appendToJournal(const BulkVector<uint8_t>& records)
{
    journal_->writeAt(journalSize_, records);
    journalSize_ += records.size();
}

void RollbackJournal::writeHeldToDatabase()
{
    writePages(held_, buffers_->heldBytes.slice(0, buffers_->heldBytes.capacity()));
    dropHeldPages();
    writeBehind_.databaseWritten();
}

void RollbackJournal::commit()
{
    assert(consistent());
    refuseIfFailed();
    if (!active())
        throw std::logic_error("RollbackJournal::commit: no unit is open");
    writeHeldPages(WriteOut::Waited);
    file_.sync();  // 4.
    writeBehind_.databaseFlushed();
    if (phase_ == Phase::Journaled) {
        // 5. The unit is done once its header is cleared. A failed write
        // leaves the header whole: the caller rolls the unit back. A failed
        // flush of a written header is not the unit's failure: a header that
        // came back after a power cut would undo the unit whole.
        static constexpr uint8_t kCleared[JournalHeader::kSize] = {};
        journal_->writeAt(0, kCleared);
        try {
            journal_->sync(/*dataOnly=*/true);
        } catch (const IoError&) {
        }
    }
    phase_ = Phase::Idle;
    returnBuffers();
    assert(consistent());
}

void RollbackJournal::rollback()
{
    assert(consistent());
    if (!active())
        return;
    const bool journaled = phase_ == Phase::Journaled;
    phase_ = Phase::Idle;
    writeBehind_.abandon();  // its pages never reached the database
    dropHeldPages();
    returnBuffers();
    try {
        if (journaled) {
            journal_.reset();
            if (!stored_)
                stored_ = JournalFile::open(databasePath_, os::OpenMode::ReadWrite, "database");
            restoreFromJournal(*stored_, journalPath_);  // and removes the journal
        }
        file_.resetPageCount(header_.originalPageCount);
    } catch (const Error&) {
        phase_ = Phase::Failed;
        throw;
    }
    assert(consistent());
}

}  // namespace jet
