/*
 * Runs one flush job at a time on a thread that lives as long as the object. start() records the
 * two files and sets asked_. run() copies them and releases the mutex while it calls
 * startWriteback and syncDataOnly, then stores result_ and sets done_ for wait(). All shared
 * fields are read and written only under mutex_.
 */
#include "jet/storage/journal_flusher.h"

#include "jet/storage/journal_file.h"

namespace jet {

JournalFlusher::JournalFlusher() : thread_([this] { run(); }) {}

JournalFlusher::~JournalFlusher()
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    thread_.join();  // after the job asked for last, if any
}

void JournalFlusher::start(const JournalFile* database, const JournalFile* journal)
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        database_ = database;
        journal_ = journal;
        asked_ = true;
        // Cleared here so that a wait() after this start() blocks for this job's result, not the
        // previous one's.
        done_ = false;
    }
    changed_.notify_all();
}

JournalFlusher::Result JournalFlusher::wait()
{
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return done_; });
    return result_;
}

void JournalFlusher::run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return asked_ || stop_; });
        // stop_ ends the loop only when no job is pending, so a job started before destruction
        // still runs before join() returns.
        if (!asked_)
            return;
        asked_ = false;
        const JournalFile* database = database_;
        const JournalFile* journal = journal_;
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

}  // namespace jet
