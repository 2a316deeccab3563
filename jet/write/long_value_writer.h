// LongValueWriter: stores the Memo / OLE values of one column on that
// column's long-value ("LVAL") pages and makes the field the row keeps.
//
// In-row field (kLongValueHeaderSize = 12 bytes, then inline data):
//   OFFSET SIZE  FIELD
//   0      4     length | kind: 0x80000000 inline, 0x40000000 one LVAL row, 0 chain
//   4      4     row pointer of the first LVAL row (0 when inline)
//   8      4     0
//   12     n     the data (inline kind only)
// One LVAL row holds the whole value when it fits a page; longer values
// become a chain of rows [4: pointer to the next row, 0 at the end][bytes],
// one full page per row except the last. Values that fit share pages; each
// page is written once, when the next one starts or at finish().
//
// The pages written are the column's owned pages (its usage map in the
// table definition). Jet 4 only.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "jet/format/format.h"
#include "jet/format/row_id.h"
#include "jet/write/data_page_builder.h"
#include "jet/write/page_writer.h"

namespace jet {

class LongValueWriter {
public:
    using Field = std::array<uint8_t, kLongValueHeaderSize>;

    LongValueWriter(const Format& format, PageWriter& pages);

    // Appends the inline field of `data` to `out`.
    static void appendInline(std::span<const uint8_t> data, std::vector<uint8_t>& out);

    // Stores `data` on LVAL pages; returns the row's field.
    Field store(std::span<const uint8_t> data);

    // Writes the page still being filled.
    void finish();

    // Every LVAL page of the column, ascending.
    const std::vector<uint32_t>& pages() const { return pages_; }

private:
    RowId addToShared(std::span<const uint8_t> head, std::span<const uint8_t> body);
    void closeShared();

    const Format& format_;
    PageWriter& writer_;
    DataPageBuilder shared_;   // page that collects small values
    uint32_t sharedPage_ = 0;  // its number, 0 = none open
    DataPageBuilder whole_;    // scratch for a chain's full pages
    std::vector<uint32_t> pages_;
};

}  // namespace jet
