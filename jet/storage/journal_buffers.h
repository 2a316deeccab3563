// The memory a rollback journal's units of work work in.
//
// PageArray: page slots back to back, in memory mapped for huge pages
// (bulk_allocator.h), so that the first fill of a batch costs a few faults,
// not one per 4 KB. Slots are never cleared: each is written whole before
// it is read. Grows, keeping its bytes, only when asked for more room.
//
// JournalBuffers: the arrays one unit uses. heldBytes holds the plain bytes
// of the held pages, a page per slot; storedBytes, per slot, the page as
// stored; the others serve one write-out at a time.
//
// takeJournalBuffers() / giveBackJournalBuffers(): a pool the process's
// journals share. A unit takes buffers when it first holds a page and gives
// them back when it ends, so that their memory is kept for the next unit
// (of any open database) without each database keeping its own. Units open
// at the same time (on several databases) each take their own; a few are
// kept. The pool is thread-safe; the buffers themselves are not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "jet/storage/bulk_allocator.h"

namespace jet {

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

struct JournalBuffers {
    PageArray heldBytes;
    PageArray storedBytes;
    PageArray flushingBytes;            // the pages of the write-out being flushed (its held bytes)
    BulkVector<uint8_t> journalBatch;   // the records of one write-out (huge-page memory)
    PageArray storedRun;                // stored pages read in one call
    std::vector<uint8_t> beforeBytes;   // one stored page, decoded
    PageArray writeRun;                 // consecutive held pages written in one call
};

// Buffers from the pool, or new ones when it is empty.
std::unique_ptr<JournalBuffers> takeJournalBuffers();
// Keeps `buffers` for the next unit while the pool has room; frees them otherwise.
void giveBackJournalBuffers(std::unique_ptr<JournalBuffers> buffers);

}  // namespace jet
