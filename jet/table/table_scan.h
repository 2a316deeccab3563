// Reading a table's rows straight from a PageFile and a TableDef (the layer
// under jet::Table, also used for the catalog before any Database exists).
//
// TableScan walks the table's owned-pages usage map in ascending page order
// and each listed page's slots in ascending order. Every listed page must be
// a data page of the table (jet/table/table_page.h): any other page is a
// CorruptError naming the file, the table and the page, never skipped. It skips deleted slots and overflow targets (0x8000) and
// follows overflow pointers (0x4000) to the row's bytes; the RowId it yields
// is always the header slot, the one index entries point at. Pages are read
// one at a time when the scan reaches them: memory does not grow with the
// table. A page written while the scan is on it (PageFile::generation) is
// read again, so a row deleted under the scan -- the one just yielded or any
// later one -- is not yielded afterwards.
//
// RowReader reads one row by RowId the same way; the page a RowId names must
// be a data page of the table too.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "jet/format/row_id.h"
#include "jet/format/value.h"
#include "jet/storage/usage_map.h"
#include "jet/table/long_value.h"
#include "jet/table/row_codec.h"
#include "jet/table/table_def.h"

namespace jet {

class PageFile;

// Where a live row's bytes are: its header slot and the slot holding the
// data (the same unless the row overflowed to another page).
struct RowLocation {
    RowId header;
    RowId data;
};

class RowReader {
public:
    RowReader(const PageFile& file, const TableDef& def);

    // The values of the row whose header slot is `id`; nullopt when the slot
    // is deleted or past the page's slots. CorruptError for a page outside
    // the file or not a data page of the table, or a broken overflow chain.
    std::optional<std::vector<Value>> read(RowId id);

    // Where the row's bytes are; nullopt as for read().
    std::optional<RowLocation> locate(RowId id);

    // The bytes of the row (after following overflow); valid until the next call.
    std::optional<std::span<const uint8_t>> rowBytes(RowId id);

    const RowCodec& codec() const { return codec_; }
    LongValueReader& longValues() { return longValues_; }

private:
    friend class TableScan;
    // Follows overflow pointers from header slot `id` (whose page is in
    // `page`) and returns the data slot's bytes from `scratch_` or `page`.
    std::span<const uint8_t> follow(RowId id, std::span<const uint8_t> page, RowId& data);
    // Reads page `page` into `page_` unless it is there and unchanged;
    // CorruptError unless it is a data page of the table.
    void loadHeaderPage(uint32_t page);

    const PageFile& file_;
    const TableDef& def_;
    RowCodec codec_;
    LongValueReader longValues_;
    std::vector<uint8_t> page_;     // the header slot's page
    uint32_t loadedPage_ = 0;       // 0 = none
    uint64_t loadedGeneration_ = 0;
    std::vector<uint8_t> scratch_;  // an overflow target's page
};

class TableScan {
public:
    // Reads the owned map at construction. `wanted`: as for RowCodec::decode.
    // The definition must outlive the scan; the second form keeps it alive.
    TableScan(const PageFile& file, const TableDef& def, std::vector<bool> wanted = {});
    TableScan(const PageFile& file, std::shared_ptr<const TableDef> def, std::vector<bool> wanted = {});

    // Moves to the next live row; false at the end.
    bool next();

    RowId rowId() const { return current_; }
    // The row's values, decoded on first use after next().
    const std::vector<Value>& values();
    // The row's stored bytes (after following overflow), valid until next().
    std::span<const uint8_t> rowBytes() const { return bytes_; }
    // For callers that convert cells themselves (export): the codec and the
    // long-value reader of this scan.
    const RowCodec& codec() const { return reader_.codec(); }
    LongValueReader& longValues() { return reader_.longValues(); }

private:
    void loadPage(uint32_t page);

    std::shared_ptr<const TableDef> keep_;
    const PageFile& file_;
    const TableDef& def_;
    RowReader reader_;
    UsageMap owned_;
    std::vector<bool> wanted_;
    uint32_t page_ = 0;       // current page, 0 before the first
    uint32_t slot_ = 0;       // next slot to look at
    uint16_t slotCount_ = 0;  // slots on the current page
    bool done_ = false;
    RowId current_;
    std::span<const uint8_t> bytes_;
    bool decoded_ = false;
    std::vector<Value> values_;
};

}  // namespace jet
