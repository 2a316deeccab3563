/*
 * Hands out new page numbers and collects the new pages in a zero-filled buffer. The buffer
 * reaches the PageFile in one write when it is full or at flush(). put() copies bytes into that
 * buffer, or writes straight to the file for pages that were already flushed.
 */
#include "jet/page_writer.h"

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
    batch_.reserve(static_cast<size_t>(batchPages_) * pageSize_);
}

uint32_t PageWriter::allocate()
{
    // A full batch (1024 pages of 1024 by default) is flushed first, so the new page opens a fresh
    // batch at next_.
    if (next_ - batchStart_ >= batchPages_)
        flush();
    batch_.resize(batch_.size() + pageSize_, 0);
    return next_++;
}

void PageWriter::put(uint32_t page, std::span<const uint8_t> bytes)
{
    if (bytes.size() != pageSize_)
        throw std::logic_error("PageWriter::put: not one page");
    if (page >= next_)
        throw std::logic_error("PageWriter::put: page " + std::to_string(page) + " was never allocated");
    // Pages from batchStart_ up to next_ are still in the buffer, at offset (page - batchStart_) *
    // pageSize_.
    if (page >= batchStart_)
        std::memcpy(batch_.data() + static_cast<size_t>(page - batchStart_) * pageSize_, bytes.data(), pageSize_);
    else
        file_.write(page, bytes);
}

void PageWriter::flush()
{
    if (!batch_.empty())
        file_.write(batchStart_, batch_);
    batch_.clear();
    // Every page below next_ is now in the file, so the next batch starts at the next page handed
    // out.
    batchStart_ = next_;
}

}  // namespace jet
