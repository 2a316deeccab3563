/*
 * Keeps a process-wide pool of at most kPooledBuffers (two) JournalBuffers behind one mutex.
 * takeJournalBuffers pops the most recently returned set, or builds a new one when the pool is
 * empty; giveBackJournalBuffers keeps a set only while the pool has room and otherwise lets the
 * unique_ptr free it.
 */
#include "jet/storage/journal_buffers.h"

#include <mutex>

namespace jet {

namespace {

constexpr size_t kPooledBuffers = 2;
std::mutex poolMutex;
std::vector<std::unique_ptr<JournalBuffers>>& bufferPool()
{
    // A function-local static built on first use; every access to it happens with poolMutex held.
    static std::vector<std::unique_ptr<JournalBuffers>> pool;
    return pool;
}

}  // namespace

std::unique_ptr<JournalBuffers> takeJournalBuffers()
{
    std::unique_ptr<JournalBuffers> buffers;
    {
        const std::lock_guard<std::mutex> lock(poolMutex);
        auto& pool = bufferPool();
        if (!pool.empty()) {
            buffers = std::move(pool.back());
            pool.pop_back();
        }
    }
    if (!buffers)
        buffers = std::make_unique<JournalBuffers>();
    return buffers;
}

void giveBackJournalBuffers(std::unique_ptr<JournalBuffers> buffers)
{
    if (!buffers)
        return;
    const std::lock_guard<std::mutex> lock(poolMutex);
    auto& pool = bufferPool();
    if (pool.size() < kPooledBuffers)
        pool.push_back(std::move(buffers));
}

}  // namespace jet
