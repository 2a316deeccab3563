// RollbackJournal: makes one unit of work on a database file all or nothing,
// across a crash, a killed process or a failing disk.
//
// While a unit is open (begin() .. commit() or rollback()), the pages written
// through the PageFile are held in memory and the file is not touched. When
// the unit commits, or before a write would take the pages held past
// Options::heldPageLimit (after it, for a write of more pages than that),
// the held pages go to the disk in this order:
//   1. for every held page that existed when the unit began, the runs of
//      bytes it changes are appended to "<database>-journal" as they are
//      stored, with the page's checksum from before the unit the first time
//      (a unit's first write-out starts with the unit's header, one that
//      appends pages with the page count they reach; held pages identical
//      to the stored ones are dropped);
//   2. the journal is flushed (fdatasync; its folder too when the file was
//      just made);
//   3. the held pages are written to the database, once that flush is done.
// A write-out the batch limit calls for runs its flush (2) on another
// thread while the caller goes on holding the next batch; its pages wait in
// memory, served to reads as held pages are, and are written (3) at the
// next write-out or when the unit ends, before anything else is. The file
// sees the same steps in the same order either way. The pages a write-out
// put in the database start going to the disk from that thread too
// (sync_file_range: written, not waited for, the disk's cache not flushed),
// while the next one is prepared; always allowed, their stored bytes being
// durable in the journal already. The commit's flush (4) then finds little
// left to write. An error there fails the unit at the next write-out, or
// at the commit at the latest.
// At commit then: 4. the database is flushed (fsync); 5. the journal's header
// is cleared and the journal flushed: the unit is done. The journal file
// stays while the database is open, each unit writing over the one before
// (a flush of bytes already on disk costs less than making and removing a
// file), and is removed when this object goes away.
//
// Whatever moment a crash hits, the database is either as it was before the
// unit (a journal with a valid header is there, and recover() puts back the
// bytes it holds and cuts the file back to its length) or as after it (the
// header is cleared, or the journal gone). The journal holds the header plus
// one record per changed run of each page per write-out, each no longer
// than the run: never more than the pages the unit changed, each once per
// write-out.
//
// rollback() (the unit's work failed, or commit() did) drops the held pages
// and, when some already reached the file, restores them from the journal at
// once (removing it), so the open database is consistent again. If even that
// fails, the journal is kept for the next open and this object refuses every
// further read and write with an IoError (failed()).
//
// Outside a unit, writes go straight to the file, unprotected.
//
// Errors: IoError naming the journal or database file and the system's
// reason; CorruptError / FormatError when a journal found at open is not one
// this engine wrote for this file, or the file was changed since by someone
// else (both are then left alone). What recovery checks: the file's length
// (no shorter than at the unit's start, no longer than the unit announced),
// page 0 and every page the unit changed, each with the unit's runs put
// back, against their checksums from before the unit. A change elsewhere
// (pages the unit never changed), or one confined to bytes the unit also
// overwrote, goes unseen; undoing the unit puts those bytes back.
// Not thread-safe (its own flush thread only flushes the files).
//
// The journal's bytes: jet/storage/journal_format.h. A header that is cleared,
// incomplete or fails its checksum means no unit can have reached the
// database past its last commit: the journal holds nothing to restore and
// is discarded. Records are applied up to the first incomplete or failing
// one (a journal torn while being written was never flushed, so nothing
// after that point reached the database either), the latest first.
//
// Its phases (Phase below), each entry point allowed in some only (checked
// in debug builds):
//
//             begin()               first write-out
//     Idle ------------> Holding -------------------> Journaled
//      ^                    |                            |
//      |    commit() or     |      commit(): header      |
//      +--- rollback() -----+      cleared; rollback():  |
//      +-------------------------- put back -------------+
//                                                        | rollback() could
//     Failed <-------------------------------------------+ not put it back
//
//   Idle: no unit; writes go straight to the file; begin() opens one.
//   Holding: a unit is open and the journal holds nothing of it: the file
//     is as before the unit; a rollback only drops the held pages.
//   Journaled: the unit's header is (being) written: the journal may hold
//     the unit and the file may have changed; a rollback puts the file back
//     from the journal. Only here does a write-out leave work running.
//   Failed: final; every read and write is refused with an IoError.
//
// Its parts: journal_file.h (the two files, through the file layer),
// journal_buffers.h (the pages held, in memory the process's journals
// share), journal_write_behind.h (the speed path: flushes left running on a
// thread while the unit goes on), journal_recovery.h (undoing a unit from
// its journal); RollbackJournal runs the units.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "jet/storage/journal_format.h"
#include "jet/storage/journal_recovery.h"
#include "jet/storage/journal_write_behind.h"
#include "jet/storage/page_file.h"

namespace jet {

class JournalFile;
struct JournalBuffers;

class RollbackJournal final : public PageFile::WriteObserver {
public:
    struct Options {
        // Held pages beyond this are written out (steps 1-3) before the unit
        // ends; bounds the memory a unit holds (a batch's buffers take this
        // many pages, or a single write's pages where it writes more).
        uint32_t heldPageLimit = 4096;
    };

    // What recover() found and did.
    using Recovery = JournalRecovery;

    // "<database>-journal".
    static std::filesystem::path pathFor(const std::filesystem::path& database) { return journalPathFor(database); }

    // To be run before a database is opened, in any mode. When a journal
    // holding a unit lies beside `database`, takes the file's write lock,
    // puts back the bytes the journal holds, cuts the file back to its
    // original length, flushes it and removes the journal. A journal that
    // holds no unit is removed when no writer holds the file, else left to
    // it. InUseError when another process holds the lock (its unit is still
    // running); IoError when the file cannot be
    // written (a read-only file or folder: the half-changed file is not to
    // be read); CorruptError / FormatError for a journal of another file or
    // layout (both files left as they are).
    static Recovery recover(const std::filesystem::path& database) { return recoverJournal(database); }

    // Whether the file `journal` exists and starts with a valid header: a
    // unit that may have reached the database and is not done.
    static bool holdsAUnit(const std::filesystem::path& journal) { return journalHoldsAUnit(journal); }

    // Installs itself as `file`'s write observer; `file` must be open read-write.
    explicit RollbackJournal(PageFile& file);
    RollbackJournal(PageFile& file, Options options);
    // Rolls back a unit still open (errors cannot be reported here).
    ~RollbackJournal() override;
    RollbackJournal(const RollbackJournal&) = delete;
    RollbackJournal& operator=(const RollbackJournal&) = delete;

    const std::filesystem::path& path() const { return journalPath_; }
    void setOptions(Options options) { options_ = options; }

    void begin();     // opens a unit; logic_error if one is open
    void commit();    // steps 1-5; on an error the unit is still open: roll it back
    void rollback();  // see above; the unit is closed afterwards, even on an error
    bool active() const { return phase_ == Phase::Holding || phase_ == Phase::Journaled; }
    bool failed() const { return phase_ == Phase::Failed; }

    // PageFile::WriteObserver
    bool beforeWrite(PageFile& file, uint32_t firstPage, std::span<const uint8_t> bytes) override;
    bool readHeld(uint32_t page, std::span<uint8_t> out) const override;
    bool wantsStoredBytes() const override;

private:
    enum class Phase { Idle, Holding, Journaled, Failed };  // see above

    // Steps 1-3. Overlapped (a write-out the batch limit calls for): the
    // journal's flush runs on the write-behind's thread and the caller goes
    // on; the pages reach the database once it is done (finishWriteBehind()).
    enum class WriteOut { Waited, Overlapped };
    void writeHeldPages(WriteOut mode);
    // Step 1: the records of this write-out in buffers_->journalBatch (the
    // unit's header first when it starts the journal); held pages whose
    // bytes are those stored are dropped.
    BulkVector<uint8_t>& journalHeldPages();
    void startRecords(BulkVector<uint8_t>& out);
    void readMissingStoredBytes();
    void appendChangedRunsOfHeldPages(BulkVector<uint8_t>& out);
    // Step 2's first half: the journal file opened (made when missing; true
    // then) and the records written at its end.
    bool openJournal();
    void appendToJournal(const BulkVector<uint8_t>& records);
    // Step 3: the held pages into the database.
    void writeHeldToDatabase();
    // The write-out the write-behind holds, if any, into the database.
    void finishWriteBehind();
    void dropHeldPages();
    // Writes `pages` (by page, the slot of each in `slots`, a page per slot)
    // to the database.
    void writePages(const std::map<uint32_t, uint32_t>& pages, std::span<uint8_t> slots);
    // The buffers of held pages and write-outs: taken from a pool the
    // process's journals share when a unit first holds a page, given back
    // when it ends, so that memory is kept for the next unit (of any open
    // database) without each database keeping its own (journal_buffers.h).
    JournalBuffers& buffers();
    void returnBuffers();  // at the end of a unit
    std::span<uint8_t> heldPage(uint32_t slot);
    std::span<uint8_t> storedPage(uint32_t slot);
    void refuseIfFailed() const;
    // What the phase promises of the other members (asserted at each entry
    // point; the assertions compile away with NDEBUG).
    bool consistent() const;

    PageFile& file_;
    Options options_;
    std::string databasePath_;
    std::filesystem::path journalPath_;
    Phase phase_ = Phase::Idle;
    JournalHeader header_;  // of the unit's journal
    uint32_t extent_ = 0;   // the page count the unit's journal announced the file may reach
    std::vector<bool> fingerprinted_;  // by page: its fingerprint is in the unit's journal
    // The held pages: by page, the slot of buffers_->heldBytes holding its
    // plain bytes. Slots are handed out in order and all freed when the
    // held pages are written out; the buffers keep their memory from one
    // write-out to the next, so a unit's batches reuse the same memory
    // (and, through the pool, from one unit to the next). Per slot,
    // buffers_->storedBytes holds the page's bytes as stored (masked) when
    // the file handed them over as it had just read the page (slotStored_
    // set); the others are read at the write-out.
    std::map<uint32_t, uint32_t> held_;
    uint32_t heldSlots_ = 0;
    std::unique_ptr<JournalBuffers> buffers_;  // from the pool while a unit holds pages
    std::vector<uint8_t> slotStored_;
    // The journal file: open from the first write-out until this object
    // goes away (or a rollback removes it); while open, it is on disk.
    std::unique_ptr<JournalFile> journal_;
    uint64_t journalSize_ = 0;
    std::unique_ptr<JournalFile> stored_;  // the database file, for its stored bytes
    // Last, so that its thread (which uses the two files) goes first.
    JournalWriteBehind writeBehind_;
};

}  // namespace jet
