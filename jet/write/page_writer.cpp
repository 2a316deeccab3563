/*
 * Batches page writes so the caller seldom waits. Pages allocated at the end of the file are
 * copied into batch_; pages put after their batch left are queued in latePages_. startBatchWrite
 * swaps batch_ with writing_ and hands both sets to one std::async task. Each hand-over first
 * waits for the previous task, so at most one write is in flight and its buffers are never touched
 * while in use. takeSlot is the only path that grows the file; allocate and padTo differ in how
 * they treat reserved numbers.
 */
#include "jet/write/page_writer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace jet {

PageWriter::PageWriter(PageFile& file, uint32_t batchPages)
    : file_(file),
      pageSize_(file.pageSize()),
      batchPages_(batchPages == 0 ? 1 : batchPages),
      batchStart_(file.pageCount()),
      next_(file.pageCount())
{
    batch_.resize(static_cast<size_t>(batchPages_) * pageSize_);
    writing_.resize(batch_.size());
    batchPut_.resize(batchPages_);
}

PageWriter::~PageWriter()
{
    if (pending_.valid())
        pending_.wait();
}

void PageWriter::waitForWrite()
{
    if (pending_.valid())
        pending_.get();  // rethrows the writer thread's error
}

void PageWriter::startBatchWrite()
{
    waitForWrite();
    // With nothing allocated and nothing late, no task is started, so flush() on an idle writer
    // only waits.
    if (batchUsed_ == 0 && latePages_.empty())
        return;
    // Pages allocated but not put go out as zeros (the buffer is reused).
    for (uint32_t i = 0; i < batchUsed_; ++i)
        if (!batchPut_[i])
            std::memset(batch_.data() + static_cast<size_t>(i) * pageSize_, 0, pageSize_);
    // The swap replaces a copy; the old writing_ is free because the wait above finished the task
    // that used it.
    std::swap(batch_, writing_);
    const size_t writingBytes = static_cast<size_t>(batchUsed_) * pageSize_;
    batchUsed_ = 0;
    std::swap(latePages_, lateWritingPages_);
    std::swap(lateBytes_, lateWritingBytes_);
    latePages_.clear();
    lateBytes_.clear();
    const uint32_t first = batchStart_;
    // next_ equals first plus the pages just handed over, so put() maps pages allocated from now
    // on into the fresh buffer.
    batchStart_ = next_;
    pending_ = std::async(std::launch::async, [this, first, writingBytes] {
        if (writingBytes > 0)
            file_.write(first, std::span<const uint8_t>(writing_.data(), writingBytes));
        for (size_t i = 0; i < lateWritingPages_.size(); ++i)
            file_.write(lateWritingPages_[i],
                        std::span<const uint8_t>(lateWritingBytes_.data() + i * pageSize_, pageSize_));
    });
}

uint32_t PageWriter::takeSlot()
{
    if (batchUsed_ >= batchPages_)
        startBatchWrite();
    batchPut_[batchUsed_++] = 0;
    return next_++;
}

uint32_t PageWriter::allocate()
{
    for (;;) {
        const uint32_t page = takeSlot();
        // A reserved number still advances next_ and takes a batch slot, so the file keeps its
        // place; it is only skipped here and gets its bytes later through put().
        if (reservedNext_ < reserved_.size() && reserved_[reservedNext_] == page) {
            ++reservedNext_;
            continue;
        }
        return page;
    }
}

void PageWriter::reserve(std::span<const uint32_t> pages)
{
    for (const uint32_t page : pages)
        if (page < next_)
            throw std::logic_error("PageWriter::reserve: page " + std::to_string(page) + " is already allocated");
    reserved_.insert(reserved_.end(), pages.begin(), pages.end());
    // Only the entries not yet passed are sorted and deduplicated; those before reservedNext_ are
    // already consumed.
    std::sort(reserved_.begin() + static_cast<std::ptrdiff_t>(reservedNext_), reserved_.end());
    reserved_.erase(std::unique(reserved_.begin() + static_cast<std::ptrdiff_t>(reservedNext_), reserved_.end()),
                    reserved_.end());
}

std::vector<uint32_t> PageWriter::padTo(uint32_t pageCount)
{
    std::vector<uint32_t> added;
    while (next_ < pageCount) {
        const uint32_t page = takeSlot();
        if (reservedNext_ < reserved_.size() && reserved_[reservedNext_] == page)
            ++reservedNext_;
        else
            added.push_back(page);
    }
    return added;
}

void PageWriter::put(uint32_t page, std::span<const uint8_t> bytes)
{
    if (bytes.size() != pageSize_)
        throw std::logic_error("PageWriter::put: not one page");
    if (page >= next_)
        throw std::logic_error("PageWriter::put: page " + std::to_string(page) + " was never allocated");
    if (page >= batchStart_) {
        std::memcpy(batch_.data() + static_cast<size_t>(page - batchStart_) * pageSize_, bytes.data(), pageSize_);
        batchPut_[page - batchStart_] = 1;
        return;
    }
    // The page lies before batchStart_, so its bytes are queued; the next hand-over writes them
    // after that batch, over whatever the page held.
    latePages_.push_back(page);
    lateBytes_.insert(lateBytes_.end(), bytes.begin(), bytes.end());
}

void PageWriter::flush()
{
    startBatchWrite();
    waitForWrite();
}

}  // namespace jet
