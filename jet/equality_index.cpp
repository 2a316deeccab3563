#include "jet/equality_index.h"

#include <algorithm>

#include "jet/condition.h"

namespace jet {

namespace {
const std::vector<RowId> kNoRows;
}

void EqualityIndex::add(const Value& value, RowId row)
{
    if (value.isNull())
        return;
    rows_[equalityKey(value)].push_back(row);
    ++rowCount_;
}

void EqualityIndex::remove(const Value& value, RowId row)
{
    if (value.isNull())
        return;
    const auto it = rows_.find(equalityKey(value));
    if (it == rows_.end())
        return;
    std::vector<RowId>& rows = it->second;
    const auto at = std::lower_bound(rows.begin(), rows.end(), row);
    if (at == rows.end() || *at != row)
        return;
    rows.erase(at);
    --rowCount_;
    if (rows.empty())
        rows_.erase(it);
}

const std::vector<RowId>& EqualityIndex::find(const Value& value) const
{
    if (value.isNull())
        return kNoRows;
    const auto it = rows_.find(equalityKey(value));
    return it == rows_.end() ? kNoRows : it->second;
}

}  // namespace jet
