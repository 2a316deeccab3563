/*
 * Follows a row's long-value field to its bytes or to the LVAL rows holding them. walk parses the
 * 12-byte header and handles the inline, single-row and chain kinds, collecting bytes, row ids or
 * both; read and rowsOf each ask for one of the two. slot fetches a row through a one-page buffer,
 * which is reused while consecutive rows lie on the same page and the file's generation is
 * unchanged.
 */
#include "jet/table/long_value.h"

#include <algorithm>
#include <unordered_set>

#include "jet/format/bytes.h"
#include "jet/storage/data_page.h"
#include "jet/storage/page_file.h"

namespace jet {

LongValueReader::LongValueReader(const PageFile& file) : file_(file), buffer_(file.pageSize()) {}

std::span<const uint8_t> LongValueReader::slot(RowId id, const std::string& table)
{
    if (id.page == 0 || id.page >= file_.pageCount())
        throw CorruptError("long value points at page " + std::to_string(id.page) + " outside the file", file_.path(),
                           id.page, table);
    // A changed generation means the file's pages may differ from the buffered copy, so the page
    // is read again even when its number matches.
    if (bufferedPage_ != id.page || bufferedGeneration_ != file_.generation()) {
        // Cleared before reading, so a read that throws leaves no page marked as buffered.
        bufferedPage_ = 0;
        file_.read(id.page, buffer_);
        bufferedPage_ = id.page;
        bufferedGeneration_ = file_.generation();
    }
    DataPage page(file_.format(), buffer_, file_.path(), id.page);
    // Checked on every call, buffered or not, so each returned row lies on a data page owned by
    // LVAL.
    if (page.type() != static_cast<uint8_t>(PageType::Data) || page.owner() != kLvalOwner)
        throw CorruptError("long value row " + std::to_string(id.row) + " is not on an LVAL page", file_.path(),
                           id.page, table);
    return page.row(id.row);
}

void LongValueReader::walk(std::span<const uint8_t> field, const std::string& table, RowId where,
                           std::vector<uint8_t>* bytes, std::vector<RowId>* rows)
{
    auto fail = [&](const std::string& what) -> void {
        throw CorruptError("long value in row " + std::to_string(where.row) + ": " + what, file_.path(), where.page,
                           table);
    };
    if (field.size() < kLongValueHeaderSize)
        fail("field of " + std::to_string(field.size()) + " bytes is shorter than its 12-byte header");
    const uint32_t head = loadU32(field.data());
    const uint32_t length = head & kLongValueLengthMask;
    const RowId first = RowId::fromPointer(loadU32(field.data() + 4));

    if (head & kLongValueInline) {
        if (length > field.size() - kLongValueHeaderSize)
            fail("inline length " + std::to_string(length) + " exceeds the field");
        if (bytes)
            bytes->assign(field.begin() + kLongValueHeaderSize, field.begin() + kLongValueHeaderSize + length);
        return;
    }
    if (head & kLongValueSingle) {
        if (rows)
            rows->push_back(first);
        // The row id is recorded before this shortcut, so rowsOf lists the single row even for an
        // empty value, without reading it.
        if (!bytes && length == 0)
            return;
        const auto data = slot(first, table);
        if (length > data.size())
            throw CorruptError("long value of " + std::to_string(length) + " bytes exceeds its " +
                                   std::to_string(data.size()) + "-byte LVAL row " + std::to_string(first.row),
                               file_.path(), first.page, table);
        if (bytes)
            bytes->assign(data.begin(), data.begin() + length);
        return;
    }

    // A chain. A value cannot be longer than the file, and a chain that comes
    // back to a slot it passed loops: both are damage, found before memory
    // is spent on them.
    if (length > static_cast<uint64_t>(file_.pageCount()) * file_.pageSize())
        fail("length " + std::to_string(length) + " exceeds the file");
    std::unordered_set<uint32_t> visited;
    if (bytes) {
        bytes->clear();
        // The reservation is capped at the file size, so a damaged length cannot request more
        // memory than the file holds.
        bytes->reserve(std::min<uint64_t>(length, static_cast<uint64_t>(file_.pageCount()) * file_.pageSize()));
    }
    uint64_t collected = 0;
    RowId at = first;
    while (collected < length) {
        // Slots are compared in packed pointer form; reaching page 0 before length bytes are
        // collected means the chain ended early.
        if (at.page == 0 || !visited.insert(at.toPointer()).second)
            fail("LVAL chain ends or loops after " + std::to_string(collected) + " of " + std::to_string(length) +
                 " bytes");
        if (rows)
            rows->push_back(at);
        const auto data = slot(at, table);
        if (data.size() < 4)
            throw CorruptError("LVAL chain row " + std::to_string(at.row) + " is shorter than its next pointer",
                               file_.path(), at.page, table);
        const RowId next = RowId::fromPointer(loadU32(data.data()));
        // Only as many chunk bytes are copied as the value still needs; e.g. length 10 with chunks
        // of 6 and 8 bytes copies 6, then 4.
        const size_t take = static_cast<size_t>(std::min<uint64_t>(data.size() - 4, length - collected));
        if (bytes)
            bytes->insert(bytes->end(), data.begin() + 4, data.begin() + 4 + take);
        // collected grows by the whole chunk, not by take, so in that example it reaches 14 and
        // the loop ends after the second row.
        collected += data.size() - 4;
        at = next;
    }
}

std::vector<uint8_t> LongValueReader::read(std::span<const uint8_t> field, const std::string& table, RowId where)
{
    std::vector<uint8_t> out;
    walk(field, table, where, &out, nullptr);
    return out;
}

std::vector<RowId> LongValueReader::rowsOf(std::span<const uint8_t> field, const std::string& table, RowId where)
{
    std::vector<RowId> rows;
    walk(field, table, where, nullptr, &rows);
    return rows;
}

}  // namespace jet
