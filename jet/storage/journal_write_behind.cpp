/*
 * Runs one flush job at a time on a JournalFlusher thread, made on first use, and keeps the pages
 * of an overlapped write-out waiting for that job. handOver() and startDatabaseWriteback() start a
 * job. finish() collects its result on the caller's thread and then writes the waiting pages
 * through writePages_; abandon() only waits and drops them. databaseUnflushed_ links the calls: it
 * is set once pages reach the database and consumed when the next job starts their writeback.
 */
#include "jet/storage/journal_write_behind.h"

#include <utility>

#include "jet/storage/journal_buffers.h"
#include "jet/storage/journal_file.h"
#include "jet/storage/journal_flusher.h"

namespace jet {

JournalWriteBehind::JournalWriteBehind(WritePages writePages) : writePages_(std::move(writePages)) {}

JournalWriteBehind::~JournalWriteBehind() = default;

JournalFlusher& JournalWriteBehind::flusher()
{
    if (!flusher_)
        flusher_ = std::make_unique<JournalFlusher>();
    return *flusher_;
}

bool JournalWriteBehind::takeDatabaseWriteback(JournalFile& database)
{
    if (!databaseUnflushed_)
        return false;
    database.checkSyncFault();  // on this thread: the fault seam is single-threaded
    databaseUnflushed_ = false;
    return true;
}

void JournalWriteBehind::startDatabaseWriteback(JournalFile& database)
{
    if (!takeDatabaseWriteback(database))
        return;
    flusher().start(&database, nullptr);
    running_ = true;
}

void JournalWriteBehind::handOver(Pages& held, JournalBuffers& buffers, JournalFile& database, JournalFile& journal)
{
    const bool writeback = takeDatabaseWriteback(database);
    journal.checkSyncFault();
    // Swapping moves the held bytes into flushingBytes, where the slots in waiting_ point, and
    // hands heldBytes the other buffer for the next write-out without copying a page.
    buffers.heldBytes.swap(buffers.flushingBytes);
    waiting_.swap(held);
    held.clear();
    flusher().start(writeback ? &database : nullptr, &journal);
    running_ = true;
}

void JournalWriteBehind::finish(JournalFile* database, JournalFile* journal, JournalBuffers* buffers)
{
    if (!running_)
        return;
    running_ = false;
    const JournalFlusher::Result result = flusher_->wait();
    // A non-zero result is the error of that file's flush. It is recorded on the file through
    // failSync, and the waiting pages are dropped so none of them reaches the database.
    if (result.database != 0 || result.journal != 0) {
        waiting_.clear();  // never written: the unit is to be rolled back
        if (result.database != 0)
            database->failSync(result.database);
        journal->failSync(result.journal);
    }
    if (waiting_.empty())
        return;
    PageArray& bytes = buffers->flushingBytes;
    writePages_(waiting_, bytes.slice(0, bytes.capacity()));  // 3., of that write-out
    waiting_.clear();
    // The pages just written are in the database but not yet on the disk, so the next job starts
    // their writeback.
    databaseUnflushed_ = true;
}

void JournalWriteBehind::abandon() noexcept
{
    if (running_)
        flusher_->wait();  // the thread uses the files' descriptors
    running_ = false;
    waiting_.clear();
    databaseUnflushed_ = false;
}

}  // namespace jet
