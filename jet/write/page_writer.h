// PageWriter: hands out the page numbers of a file being built and writes
// its pages through the PageFile in large sequential batches.
//
// allocate() appends a page to the end of the file (zero bytes until put()
// gives it content) and returns its number; numbers are handed out in
// ascending order and never reused, and never a number reserve() set aside:
// a reserved page is part of the file all the same and gets its bytes by
// put() once allocation has gone past it (padTo() goes past it). put() sets a page's bytes: pages that
// are still in the current batch are copied there; older ones (a page
// filled slowly while the file went on growing) are kept aside and go with
// the batch. A full batch is handed to a background thread that writes it
// as one call, then the pages kept aside (in the order put, so the last
// put of a page wins), while the caller goes on filling the next one: the
// caller never waits for the disk but when a batch is full while the one
// before is still being written, and at flush(). A write error of the
// background thread (IoError naming the file) is thrown by the next call
// that waits. flush() returns once every page allocated so far is in the
// file; a page allocated but never put stays zero.
//
// Not thread-safe: one caller thread (plus the writer's own).
#pragma once

#include <cstdint>
#include <exception>
#include <future>
#include <span>
#include <vector>

#include "jet/storage/bulk_allocator.h"
#include "jet/storage/page_file.h"

namespace jet {

class PageWriter {
public:
    // `file` must be empty or hold exactly the pages already written; the
    // writer appends after its last page.
    explicit PageWriter(PageFile& file, uint32_t batchPages = 1024);
    // Waits for a batch being written (an error there is dropped: call
    // flush() first to see it).
    ~PageWriter();
    PageWriter(const PageWriter&) = delete;
    PageWriter& operator=(const PageWriter&) = delete;

    uint32_t pageSize() const { return pageSize_; }
    // Pages allocated so far (the file's size in pages once flushed).
    uint32_t pageCount() const { return next_; }

    // A new page at the end of the file (never a reserved one).
    uint32_t allocate();

    // Sets pages aside that allocate() must not hand out: pages whose
    // number is fixed in advance (a copy keeping a table definition where
    // it was). Numbers below pageCount() are a logic_error.
    void reserve(std::span<const uint32_t> pages);

    // Makes the file at least `pageCount` pages long: the pages it adds
    // that are not reserved stay zero unless put; returns them.
    std::vector<uint32_t> padTo(uint32_t pageCount);

    // Sets the bytes of an allocated page (`bytes` holds one page).
    void put(uint32_t page, std::span<const uint8_t> bytes);

    // Writes everything allocated so far to the file and waits for it.
    void flush();

    PageFile& file() { return file_; }

private:
    void startBatchWrite();
    void waitForWrite();

    PageFile& file_;
    uint32_t pageSize_;
    uint32_t batchPages_;
    uint32_t batchStart_;  // first page held in batch_
    uint32_t next_;        // next page number to hand out
    std::vector<uint32_t> reserved_;  // ascending; those not yet passed by next_
    size_t reservedNext_ = 0;         // first entry of reserved_ at or past next_
    uint32_t takeSlot();              // the next page number, reserved or not
    // Room for batchPages_ pages each, reused: batch_ holds the first
    // batchUsed_ pages from batchStart_ on, batchPut_ which of them were put.
    BulkVector<uint8_t> batch_;
    BulkVector<uint8_t> writing_;  // the batch the background thread writes
    uint32_t batchUsed_ = 0;
    std::vector<uint8_t> batchPut_;
    // Pages before the batch, put since the last hand-over: numbers and
    // bytes (one page each, in the order put); the second pair is being
    // written.
    std::vector<uint32_t> latePages_;
    std::vector<uint8_t> lateBytes_;
    std::vector<uint32_t> lateWritingPages_;
    std::vector<uint8_t> lateWritingBytes_;
    std::future<void> pending_;
};

}  // namespace jet
