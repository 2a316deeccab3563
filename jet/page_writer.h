// PageWriter: hands out the page numbers of a file being built and writes
// its pages through the PageFile in large sequential batches.
//
// allocate() appends a page to the end of the file (zero bytes until put()
// gives it content) and returns its number; numbers are handed out in
// ascending order and never reused. put() sets a page's bytes: pages that
// are still in the write-behind batch are copied there, older ones go
// straight to the PageFile. The batch goes to the file as one write when it
// is full and at flush(), so a file of N pages costs about N / batch system
// calls however the pages are filled. A page allocated but never put stays
// zero. Errors are those of PageFile::write (IoError naming the file).
//
// Not thread-safe.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "jet/page_file.h"

namespace jet {

class PageWriter {
public:
    // `file` must be empty or hold exactly the pages already written; the
    // writer appends after its last page.
    explicit PageWriter(PageFile& file, uint32_t batchPages = 1024);
    ~PageWriter() = default;
    PageWriter(const PageWriter&) = delete;
    PageWriter& operator=(const PageWriter&) = delete;

    uint32_t pageSize() const { return pageSize_; }
    // Pages allocated so far (the file's size in pages once flushed).
    uint32_t pageCount() const { return next_; }

    // A new page at the end of the file.
    uint32_t allocate();

    // Sets the bytes of an allocated page (`bytes` holds one page).
    void put(uint32_t page, std::span<const uint8_t> bytes);

    // Writes the batch to the file.
    void flush();

    PageFile& file() { return file_; }

private:
    PageFile& file_;
    uint32_t pageSize_;
    uint32_t batchPages_;
    uint32_t batchStart_;  // first page held in batch_
    uint32_t next_;        // next page number to hand out
    std::vector<uint8_t> batch_;
};

}  // namespace jet
