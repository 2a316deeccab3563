// JournalWriteBehind: the rollback journal's speed path, and nothing its
// guarantees rest on: with it or without, the same bytes reach the same
// files in the same order (journal.h, steps 1-5). Two things a write-out
// leaves running while the unit goes on, one job at a time on the thread of
// a JournalFlusher:
//   - an overlapped write-out's journal flush (step 2): its pages wait here
//     (their bytes in JournalBuffers::flushingBytes, served to reads through
//     waitingSlot()) and go to the database (step 3) at finish();
//   - the database's writeback: pages the write-outs before put in the
//     database start going to the disk (written, not waited for), always
//     allowed, their stored bytes being durable in the journal already; the
//     commit's flush (step 4) then finds little left to write.
// A failure of either comes back from finish(), on the caller's thread, as
// the IoError of the file it hit; the pages waiting are then dropped, never
// written. The files given must stay open until finish() or abandon() has
// returned. Not thread-safe: one per RollbackJournal.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>

namespace jet {

class JournalFile;
class JournalFlusher;
struct JournalBuffers;

class JournalWriteBehind {
public:
    // By page, its slot (a page per slot) in the buffer holding its bytes.
    using Pages = std::map<uint32_t, uint32_t>;
    // How pages reach the database: the journal's own writing of step 3.
    using WritePages = std::function<void(const Pages& pages, std::span<uint8_t> slots)>;

    explicit JournalWriteBehind(WritePages writePages);
    ~JournalWriteBehind();  // lets a running job finish
    JournalWriteBehind(const JournalWriteBehind&) = delete;
    JournalWriteBehind& operator=(const JournalWriteBehind&) = delete;

    // Whether a job may still run or pages still wait for one.
    bool idle() const { return !running_ && waiting_.empty(); }
    // The slot of `page` in flushingBytes while its write-out waits for its
    // journal flush; nullptr otherwise.
    const uint32_t* waitingSlot(uint32_t page) const
    {
        const auto it = waiting_.find(page);
        return it == waiting_.end() ? nullptr : &it->second;
    }

    // Pages are in the database and not yet sent to the disk (step 3 done
    // on the caller's thread), or no longer (step 4 done).
    void databaseWritten() { databaseUnflushed_ = true; }
    void databaseFlushed() { databaseUnflushed_ = false; }

    // A write-out the caller waits for, before its step 1: the pages of the
    // write-outs before start going to the disk while this one is journaled.
    void startDatabaseWriteback(JournalFile& database);
    // An overlapped write-out whose records are written to `journal`: their
    // flush runs on the thread (after the database's writeback, if any is
    // due), and `held` (bytes in buffers.heldBytes) is taken to wait for it;
    // `held` is left empty.
    void handOver(Pages& held, JournalBuffers& buffers, JournalFile& database, JournalFile& journal);
    // Waits for the job, if any, then writes the pages waiting for it.
    void finish(JournalFile* database, JournalFile* journal, JournalBuffers* buffers);
    // Waits for the job and drops its pages (the unit is rolled back: they
    // never reached the database); nothing is left to flush either.
    void abandon() noexcept;

private:
    // Whether pages this unit wrote to the database since the last job are
    // to be sent to the disk now (then cleared); the injected fault (a Sync
    // of the database), if any, is thrown here, on the caller's thread.
    bool takeDatabaseWriteback(JournalFile& database);
    JournalFlusher& flusher();

    WritePages writePages_;
    Pages waiting_;
    bool running_ = false;
    bool databaseUnflushed_ = false;
    std::unique_ptr<JournalFlusher> flusher_;  // last: its thread goes first
};

}  // namespace jet
