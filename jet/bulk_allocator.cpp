#include "jet/bulk_allocator.h"

#include <sys/mman.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace jet {

namespace {

// Maps the pages of new bulk blocks ahead of their first use, on a thread
// of its own, so that the thread filling a block finds its pages there
// instead of stopping at every fault while the system clears them.
// MADV_POPULATE_WRITE never changes what memory holds, so it may run while
// the block is being filled; a block freed before its turn is dropped from
// the queue (one already started is finished: harmless either way).
class Prefaulter {
public:
    static Prefaulter& instance()
    {
        static Prefaulter p;
        return p;
    }
    ~Prefaulter()
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
            changed_.notify_all();
        }
        if (thread_.joinable())
            thread_.join();
    }

    void add(void* p, size_t bytes)
    {
        std::lock_guard lock(mutex_);
        if (!thread_.joinable())
            thread_ = std::thread([this] { run(); });
        queue_.push_back({p, static_cast<char*>(p), bytes});
        changed_.notify_all();
    }
    void forget(void* p)
    {
        std::lock_guard lock(mutex_);
        std::erase_if(queue_, [&](const Range& r) { return r.block == p; });
    }

private:
    static constexpr size_t kChunk = size_t(8) << 20;
    struct Range {
        void* block;   // as allocateBulk() returned it
        char* start;   // the part not yet mapped
        size_t bytes;
    };

    void run()
    {
        for (;;) {
            Range r{};
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return stop_ || !queue_.empty(); });
                if (stop_)
                    return;
                // One chunk at a time, so that forget() and stop take effect soon.
                Range& front = queue_.front();
                r = {front.block, front.start, std::min(front.bytes, kChunk)};
                front.start += r.bytes;
                front.bytes -= r.bytes;
                if (front.bytes == 0)
                    queue_.pop_front();
            }
#ifdef MADV_POPULATE_WRITE
            ::madvise(r.start, r.bytes, MADV_POPULATE_WRITE);
#endif
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Range> queue_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace

void* allocateBulk(size_t bytes)
{
    if (bytes < kMinBulkBytes)
        return ::operator new(bytes);
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    ::madvise(p, bytes, MADV_HUGEPAGE);
#endif
    Prefaulter::instance().add(p, bytes);
    return p;
}

void freeBulk(void* p, size_t bytes)
{
    if (!p)
        return;
    if (bytes < kMinBulkBytes) {
        ::operator delete(p);
        return;
    }
    Prefaulter::instance().forget(p);
    ::munmap(p, bytes);
}

}  // namespace jet
