// An in-memory equality index over some columns of one table.
//
// It maps each combination of values of its columns, compared as statements
// compare them (texts ignoring letter case, numbers by value: condition.h's
// equalityKey), to the rows that hold it, in page order. A row with NULL in
// any of the columns equals nothing and is left out. Built once from a scan
// of the table (addRow for every row, then finish()); rows deleted
// afterwards stay in it and are left out by its owner (LookupTables::find),
// which knows which rows the session deleted. A lookup costs one hash probe
// plus the rows found: the rows referring to one key are found without
// scanning their table again.
//
// Memory: each distinct key is held once (its bytes in one shared buffer,
// plus about 32 bytes), each row as a 4-byte row pointer; no allocation per
// key or per row. Keys are compared whole, never by hash alone, so a lookup
// is exact.
//
// Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "jet/format/row_id.h"
#include "jet/format/value.h"

namespace jet {

class EqualityIndex {
public:
    // `columns`: positions of the indexed columns in a row's values.
    explicit EqualityIndex(std::vector<size_t> columns);

    const std::vector<size_t>& columns() const { return columns_; }

    // `row` holds every value of the row (at least the indexed columns), in
    // column order. Rows must be added in page order (as a table scan yields
    // them), all before finish().
    void addRow(std::span<const Value> row, RowId id);
    // Groups the rows added by key; find() answers from then on.
    void finish();

    // The rows whose indexed columns equal `key` (one value per indexed
    // column, in the order of columns()), in page order; none if a key value
    // is NULL. logic_error before finish().
    std::vector<RowId> find(std::span<const Value> key) const;

    size_t rowCount() const { return rowCount_; }
    size_t keyCount() const { return keys_.size(); }

private:
    struct Key {
        uint64_t hash;
        uint32_t offset;  // in arena_
        uint32_t length;
        uint32_t first;   // in rows_, after finish()
        uint32_t count;
    };

    // The key bytes of the values into `out`; false when one is NULL.
    bool keyOf(std::span<const Value> values, std::span<const size_t> positions, std::string& out) const;
    // The slot holding `bytes` (slots_[i] - 1 is its key), or the empty slot where it belongs.
    size_t probe(std::string_view bytes, uint64_t hash) const;
    void grow();

    std::vector<size_t> columns_;
    std::string arena_;                                // every distinct key's bytes, back to back
    std::vector<Key> keys_;
    std::vector<uint32_t> slots_;                      // open addressing: key number + 1, 0 = empty
    std::vector<std::pair<uint32_t, uint32_t>> added_;  // (key number, row pointer) until finish()
    std::vector<uint32_t> rows_;                       // row pointers grouped by key
    bool finished_ = false;
    size_t rowCount_ = 0;
    std::string scratch_;
};

}  // namespace jet
