/*
 * Maps row key bytes to rows with an open-addressing hash table, storing each distinct key's bytes
 * once in arena_. addRow records a (key number, row pointer) pair for each row, and finish()
 * counting-sorts those pairs into rows_, grouped by key. Calls must come in order: every addRow,
 * then finish(), then find().
 */
#include "jet/query/equality_index.h"

#include <functional>
#include <numeric>
#include <stdexcept>
#include <string_view>

#include "jet/query/condition.h"

namespace jet {

namespace {

// Appends one value's key, length first, so that keys of several columns
// cannot run into each other.
bool appendKey(const Value& value, std::string& key)
{
    // A NULL ends the key with false, so the row is left out of the index.
    if (value.isNull())
        return false;
    const std::string part = equalityKey(value);
    // Each part carries a 4-byte length prefix, so parts "ab","c" and "a","bc" give different
    // keys.
    const auto length = static_cast<uint32_t>(part.size());
    key.append(reinterpret_cast<const char*>(&length), sizeof length);
    key += part;
    return true;
}

uint64_t hashOf(std::string_view bytes) { return std::hash<std::string_view>{}(bytes); }

}  // namespace

// Starts with 64 empty slots; the size stays a power of two, so the probe can wrap with a mask.
EqualityIndex::EqualityIndex(std::vector<size_t> columns) : columns_(std::move(columns)), slots_(64, 0) {}

bool EqualityIndex::keyOf(std::span<const Value> values, std::span<const size_t> positions, std::string& out) const
{
    out.clear();
    for (size_t i = 0; i < columns_.size(); ++i) {
        // Empty positions mean the values are given in index-column order (find); otherwise
        // columns_ picks them out of a full row (addRow).
        const size_t at = positions.empty() ? i : positions[i];
        if (at >= values.size())
            throw std::logic_error("EqualityIndex: row without the indexed column");
        if (!appendKey(values[at], out))
            return false;
    }
    return true;
}

size_t EqualityIndex::probe(std::string_view bytes, uint64_t hash) const
{
    // Linear probing with wraparound. The loop always ends because the table is kept at most half
    // full, so an empty slot exists.
    const size_t mask = slots_.size() - 1;
    for (size_t i = size_t(hash) & mask;; i = (i + 1) & mask) {
        const uint32_t slot = slots_[i];
        if (slot == 0)
            return i;
        const Key& key = keys_[slot - 1];
        // The stored hash is checked first, then the full bytes, so a match is exact.
        if (key.hash == hash && std::string_view(arena_).substr(key.offset, key.length) == bytes)
            return i;
    }
}

void EqualityIndex::grow()
{
    // The slot count doubles. Keys are reinserted by their stored hash without comparing bytes,
    // since no two slots hold the same key.
    std::vector<uint32_t> old(slots_.size() * 2, 0);
    old.swap(slots_);
    const size_t mask = slots_.size() - 1;
    for (uint32_t slot : old) {
        if (slot == 0)
            continue;
        size_t i = size_t(keys_[slot - 1].hash) & mask;
        while (slots_[i] != 0)
            i = (i + 1) & mask;
        slots_[i] = slot;
    }
}

void EqualityIndex::addRow(std::span<const Value> row, RowId id)
{
    if (finished_)
        throw std::logic_error("EqualityIndex::addRow after finish");
    if (!keyOf(row, columns_, scratch_))
        return;
    const uint64_t hash = hashOf(scratch_);
    size_t at = probe(scratch_, hash);
    if (slots_[at] == 0) {
        // Growth keeps the table at most half full: with 64 slots, the 33rd key triggers it. The
        // empty slot found earlier is stale after growing, so probing runs again.
        if ((keys_.size() + 1) * 2 > slots_.size()) {
            grow();
            at = probe(scratch_, hash);
        }
        keys_.push_back(Key{hash, static_cast<uint32_t>(arena_.size()), static_cast<uint32_t>(scratch_.size()), 0, 0});
        arena_ += scratch_;
        // The slot stores the key number plus one, since 0 marks an empty slot.
        slots_[at] = static_cast<uint32_t>(keys_.size());
    }
    const uint32_t key = slots_[at] - 1;
    ++keys_[key].count;
    added_.emplace_back(key, id.toPointer());
    ++rowCount_;
}

void EqualityIndex::finish()
{
    if (finished_)
        return;
    // Prefix sums give each key its range in rows_: counts 3,1,2 give starts 0,3,4. Each count is
    // reset and then reused as a fill cursor, ending back at its old value.
    uint32_t next = 0;
    for (Key& key : keys_) {
        key.first = next;
        next += key.count;
        key.count = 0;
    }
    rows_.resize(added_.size());
    for (const auto& [key, pointer] : added_) {
        Key& k = keys_[key];
        rows_[k.first + k.count++] = pointer;  // in the order added: page order
    }
    // Swapping with an empty vector releases the pairs' memory, which shrinking alone need not do.
    std::vector<std::pair<uint32_t, uint32_t>>().swap(added_);
    arena_.shrink_to_fit();
    keys_.shrink_to_fit();
    finished_ = true;
}

std::vector<RowId> EqualityIndex::find(std::span<const Value> keyValues) const
{
    if (!finished_)
        throw std::logic_error("EqualityIndex::find before finish");
    if (keyValues.size() != columns_.size())
        throw std::logic_error("EqualityIndex: key of the wrong width");
    std::string bytes;
    // A NULL key value matches no row.
    if (!keyOf(keyValues, {}, bytes))
        return {};
    const uint32_t slot = slots_[probe(bytes, hashOf(bytes))];
    if (slot == 0)
        return {};
    const Key& key = keys_[slot - 1];
    std::vector<RowId> rows;
    rows.reserve(key.count);
    for (uint32_t i = 0; i < key.count; ++i)
        rows.push_back(RowId::fromPointer(rows_[key.first + i]));
    return rows;
}

}  // namespace jet
