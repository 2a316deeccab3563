#include "jet/delete/deleted_rows.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <numeric>
#include <utility>

namespace jet {

namespace {

// Sorts row pointers. A long list (the purge's loop leaves hundreds of
// thousands out of order) goes by radix, 11 bits a pass, low bits first,
// skipping a pass where every pointer has the same digit: a few linear
// passes instead of a comparison sort's log n.
void sortPointers(std::vector<uint32_t>& pointers)
{
    constexpr size_t kRadixFrom = 4096;
    if (pointers.size() < kRadixFrom) {
        std::sort(pointers.begin(), pointers.end());
        return;
    }
    constexpr int kBits = 11;
    constexpr uint32_t kMask = (1u << kBits) - 1;
    std::vector<uint32_t> other(pointers.size());
    std::vector<size_t> start(size_t{1} << kBits);
    for (int shift = 0; shift < 32; shift += kBits) {
        std::fill(start.begin(), start.end(), 0);
        for (const uint32_t p : pointers)
            ++start[(p >> shift) & kMask];
        if (start[(pointers.front() >> shift) & kMask] == pointers.size())
            continue;  // one digit for all: this pass would not move anything
        size_t at = 0;
        for (size_t& s : start)
            at += std::exchange(s, at);
        for (const uint32_t p : pointers)
            other[start[(p >> shift) & kMask]++] = p;
        pointers.swap(other);
    }
}

// Orders rows by marking each in a bitmap of their pointers' span and
// reading the marks back in order: one pass over the rows and one over the
// span's words. False, with the list untouched, when the span is too wide
// for that to pay against a sort, or when a row is listed twice (a bitmap
// would drop the copy).
bool sortByBitmap(BulkVector<RowId>& ids)
{
    uint32_t low = UINT32_MAX, high = 0;
    for (const RowId id : ids) {
        const uint32_t p = id.toPointer();
        low = std::min(low, p);
        high = std::max(high, p);
    }
    const size_t words = (size_t(high - low) >> 6) + 1;
    if (words > 4 * ids.size())
        return false;
    std::vector<uint64_t> marks(words);
    for (const RowId id : ids) {
        const uint32_t at = id.toPointer() - low;
        uint64_t& word = marks[at >> 6];
        const uint64_t bit = uint64_t{1} << (at & 63);
        if (word & bit)
            return false;
        word |= bit;
    }
    size_t out = 0;
    for (size_t w = 0; w < words; ++w)
        for (uint64_t bits = marks[w]; bits != 0; bits &= bits - 1)
            ids[out++] = RowId::fromPointer(low + uint32_t(w << 6) + uint32_t(std::countr_zero(bits)));
    return true;
}

}  // namespace

bool DeletedRows::keeps(const std::vector<size_t>& wanted) const
{
    return std::includes(columns.begin(), columns.end(), wanted.begin(), wanted.end());
}

const Value& DeletedRows::value(size_t row, size_t position) const
{
    static const Value kNull;
    const auto it = std::lower_bound(columns.begin(), columns.end(), position);
    if (it == columns.end() || *it != position)
        return kNull;
    return values[row * columns.size() + static_cast<size_t>(it - columns.begin())];
}

void DeletedRows::expand(size_t row, std::vector<Value>& out) const
{
    out.assign(table->columns.size(), Value());
    for (size_t i = 0; i < columns.size(); ++i)
        out[columns[i]] = values[row * columns.size() + i];
}

void DeletedRows::sortByRow()
{
    if (std::is_sorted(ids.begin(), ids.end()))
        return;
    if (columns.empty()) {
        // Without values the rows are all there is to move: by a bitmap of
        // their pointers when they lie close together, as a unit's rows do
        // (the purge's loop hands its lines over interleaved); otherwise as
        // row pointers (same order; pages fit in 24 bits), one integer
        // compare each.
        if (sortByBitmap(ids))
            return;
        std::vector<uint32_t> pointers(ids.size());
        for (size_t i = 0; i < ids.size(); ++i)
            pointers[i] = ids[i].toPointer();
        sortPointers(pointers);
        for (size_t i = 0; i < ids.size(); ++i)
            ids[i] = RowId::fromPointer(pointers[i]);
        return;
    }
    std::vector<size_t> order(ids.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return ids[a] < ids[b]; });
    BulkVector<RowId> sortedIds;
    std::vector<Value> sortedValues;
    sortedIds.reserve(ids.size());
    sortedValues.reserve(values.size());
    for (size_t i : order) {
        sortedIds.push_back(ids[i]);
        for (size_t c = 0; c < columns.size(); ++c)
            sortedValues.push_back(std::move(values[i * columns.size() + c]));
    }
    ids.swap(sortedIds);
    values.swap(sortedValues);
}

std::vector<size_t> indexColumns(const TableDef& table)
{
    std::vector<size_t> positions;
    for (const RealIndexDef& index : table.realIndexes)
        for (const IndexColumn& column : index.columns)
            if (const std::optional<size_t> at = table.columnIndexByNumber(column.columnNumber))
                positions.push_back(*at);
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    return positions;
}

}  // namespace jet
