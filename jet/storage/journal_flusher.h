// JournalFlusher: flushes files on a thread of its own, kept for the
// journal's life, one job at a time while the caller goes on: a job starts
// the database's dirty pages (those earlier write-outs put there) on their
// way to the disk, so that the commit's flush finds little left to write,
// then flushes the journal (a write-out's records). Either may be left out.
//
// The thread touches nothing but the two files' descriptors
// (JournalFile::startWriteback, JournalFile::syncDataOnly); the files must
// stay open until wait() has returned for the job. Its errors come back as
// errnos from wait(), to be reported on the caller's thread. start() and
// wait() are called from one thread; a job is waited for before the next
// starts. The destructor lets the job asked for last finish.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

namespace jet {

class JournalFile;

class JournalFlusher {
public:
    // The errno of each flush of the job started last (0: flushed or not asked).
    struct Result {
        int database = 0;
        int journal = 0;
    };

    JournalFlusher();
    ~JournalFlusher();
    JournalFlusher(const JournalFlusher&) = delete;
    JournalFlusher& operator=(const JournalFlusher&) = delete;

    // Starts a job: the database's writeback (when `database` is given),
    // then the journal's flush (when `journal` is given).
    void start(const JournalFile* database, const JournalFile* journal);
    // Waits for the job started last.
    Result wait();

private:
    void run();

    std::mutex mutex_;
    std::condition_variable changed_;
    const JournalFile* database_ = nullptr;
    const JournalFile* journal_ = nullptr;
    bool asked_ = false;
    bool done_ = true;
    bool stop_ = false;
    Result result_;
    std::thread thread_;  // last: started once the rest is set
};

}  // namespace jet
