/*
 * Builds length-prefixed string keys from the values of the indexed columns and keeps, for each
 * key, the ids of the rows holding it. addRow, removeRow and find all derive keys the same way, so
 * a row is found only by values equal to those it was added with.
 */
#include "jet/equality_index.h"

#include <algorithm>
#include <stdexcept>

#include "jet/condition.h"

namespace jet {

namespace {

// The empty result shared by every lookup that finds nothing, returned by reference.
const std::vector<RowId> kNoRows;

// Appends one value's key, length first, so that keys of several columns
// cannot run into each other.
bool appendKey(const Value& value, std::string& key)
{
    if (value.isNull())
        return false;
    const std::string part = equalityKey(value);
    const auto length = static_cast<uint32_t>(part.size());
    // The four-byte length prefix, in the machine's byte order, keeps "ab" then "c" apart from "a"
    // then "bc", which would otherwise join into the same key.
    key.append(reinterpret_cast<const char*>(&length), sizeof length);
    key += part;
    return true;
}

}  // namespace

EqualityIndex::EqualityIndex(std::vector<size_t> columns) : columns_(std::move(columns)) {}

bool EqualityIndex::keyOfRow(std::span<const Value> row, std::string& key) const
{
    for (size_t column : columns_) {
        if (column >= row.size())
            throw std::logic_error("EqualityIndex: row without the indexed column");
        // A NULL stops the loop early; the caller discards the half-built key.
        if (!appendKey(row[column], key))
            return false;
    }
    return true;
}

void EqualityIndex::addRow(std::span<const Value> row, RowId id)
{
    std::string key;
    if (!keyOfRow(row, key))
        return;
    rows_[key].push_back(id);
    ++rowCount_;
}

void EqualityIndex::removeRow(std::span<const Value> row, RowId id)
{
    std::string key;
    if (!keyOfRow(row, key))
        return;
    const auto it = rows_.find(key);
    if (it == rows_.end())
        return;
    std::vector<RowId>& rows = it->second;
    // The binary search relies on the ids being ascending, which holds because addRow appends them
    // in page order.
    const auto at = std::lower_bound(rows.begin(), rows.end(), id);
    if (at == rows.end() || *at != id)
        return;
    rows.erase(at);
    --rowCount_;
    if (rows.empty())
        rows_.erase(it);
}

const std::vector<RowId>& EqualityIndex::find(std::span<const Value> keyValues) const
{
    if (keyValues.size() != columns_.size())
        throw std::logic_error("EqualityIndex: key of the wrong width");
    std::string key;
    for (const Value& value : keyValues)
        if (!appendKey(value, key))
            return kNoRows;
    const auto it = rows_.find(key);
    return it == rows_.end() ? kNoRows : it->second;
}

}  // namespace jet
