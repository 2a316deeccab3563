// Long values (Memo and OLE): the 12-byte field a row stores and the LVAL
// rows it points at.
//
// In-row field:
//   OFFSET SIZE  FIELD
//   0      4     length & 0x3FFFFFFF; top bits: 0x80.. inline, 0x40.. one LVAL row, 0x00.. chain
//   4      4     row pointer to the first LVAL row (not used inline)
//   8      4     0
//   12     ...   the data, inline kind only
// One LVAL row: the slot's first `length` bytes are the value.
// Chain: each slot is [4: row pointer to the next slot][chunk bytes], joined
// until `length` bytes are collected.
// LVAL pages are data pages whose owner field reads "LVAL".
//
// Every pointer, slot and length is checked; a broken value (missing page,
// wrong page type, chain that loops or ends early, length past the slot or
// past the size of the file) is a CorruptError naming the file, the page and
// the table, raised before memory is spent on the claimed length.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "jet/format/row_id.h"

namespace jet {

class PageFile;

class LongValueReader {
public:
    explicit LongValueReader(const PageFile& file);

    // The bytes of the value whose in-row field is `field`. `table` and
    // `where` (the row holding the field) are named in errors.
    std::vector<uint8_t> read(std::span<const uint8_t> field, const std::string& table, RowId where);

    // The LVAL rows the value occupies, in chain order (empty when inline).
    std::vector<RowId> rowsOf(std::span<const uint8_t> field, const std::string& table, RowId where);

private:
    // Loads `page` into the buffer (kept while consecutive reads stay on it)
    // and returns the bytes of `slot`.
    std::span<const uint8_t> slot(RowId id, const std::string& table);
    void walk(std::span<const uint8_t> field, const std::string& table, RowId where, std::vector<uint8_t>* bytes,
              std::vector<RowId>* rows);

    const PageFile& file_;
    std::vector<uint8_t> buffer_;
    uint32_t bufferedPage_ = 0;  // 0 = nothing buffered (page 0 is never an LVAL page)
    uint64_t bufferedGeneration_ = 0;
};

}  // namespace jet
