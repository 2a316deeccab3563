/*
 * Places Memo and OLE values on LVAL pages. A value no longer than the shared page's longest row
 * becomes one row on a page it shares with other small values. A longer value becomes a chain: its
 * tail joins the shared page, and each other row fills a page of its own. addToShared and
 * closeShared keep at most one shared page open at a time, and write it only when a row no longer
 * fits or at finish(). pages_ gathers every page used.
 */
#include "jet/write/long_value_writer.h"

#include <algorithm>
#include <cstring>

#include "jet/format/bytes.h"

namespace jet {

namespace {

constexpr uint32_t kChainPointerSize = 4;

}  // namespace

LongValueWriter::LongValueWriter(const Format& format, PageWriter& pages)
    : format_(format), writer_(pages), shared_(format, kLvalOwner), whole_(format, kLvalOwner)
{
}

void LongValueWriter::appendInline(std::span<const uint8_t> data, std::vector<uint8_t>& out)
{
    const size_t at = out.size();
    // The 12-byte header is zeroed first, so an inline field's pointer and last word stay 0.
    out.resize(at + kLongValueHeaderSize, 0);
    storeU32(out.data() + at, uint32_t(data.size()) | kLongValueInline);
    out.insert(out.end(), data.begin(), data.end());
}

RowId LongValueWriter::addToShared(std::span<const uint8_t> head, std::span<const uint8_t> body)
{
    const auto length = uint32_t(head.size() + body.size());
    // A page that cannot take the row is written out before a new one is taken, so each shared
    // page is put once, when it is closed.
    if (sharedPage_ != 0 && !shared_.fits(length))
        closeShared();
    if (sharedPage_ == 0) {
        shared_.reset(kLvalOwner);
        sharedPage_ = writer_.allocate();
        pages_.push_back(sharedPage_);
    }
    uint16_t slot = 0;
    uint8_t* at = shared_.reserve(length, slot);
    if (!head.empty())
        std::memcpy(at, head.data(), head.size());
    if (!body.empty())
        std::memcpy(at + head.size(), body.data(), body.size());
    return RowId{sharedPage_, uint8_t(slot)};
}

void LongValueWriter::closeShared()
{
    if (sharedPage_ == 0)
        return;
    writer_.put(sharedPage_, shared_.bytes());
    sharedPage_ = 0;
}

LongValueWriter::Field LongValueWriter::store(std::span<const uint8_t> data)
{
    Field field{};
    const auto length = uint32_t(data.size());
    if (length > kLongValueLengthMask)
        throw std::length_error("long value longer than 1 GiB");
    const uint32_t maxRow = shared_.maxRowLength();
    if (length <= maxRow) {
        const RowId where = addToShared({}, data);
        storeU32(field.data(), length | kLongValueSingle);
        storeU32(field.data() + 4, where.toPointer());
        return field;
    }

    // A chain. The rows are written last to first so that each one knows
    // the pointer of the row after it: the tail end may share a page with
    // other values, every other row fills a page of its own.
    const uint32_t chunk = maxRow - kChainPointerSize;
    // (length - 1) / chunk gives a tail of 1 to chunk bytes, never an empty one. With chunk 100,
    // length 250 gives 2 full rows and a 50-byte tail; length 200 gives 1 full row and a 100-byte
    // tail.
    const uint32_t fullRows = (length - 1) / chunk;
    uint8_t pointer[kChainPointerSize] = {0, 0, 0, 0};
    // The tail row goes first, with a zero pointer that ends the chain; its RowId becomes the
    // pointer stored in the row before it.
    RowId next = addToShared(pointer, data.subspan(size_t(fullRows) * chunk));
    std::vector<uint8_t> row(kChainPointerSize + chunk);
    // Counts i from fullRows - 1 down to 0, so each row is built after the one it points to.
    for (uint32_t i = fullRows; i-- > 0;) {
        storeU32(row.data(), next.toPointer());
        std::memcpy(row.data() + kChainPointerSize, data.data() + size_t(i) * chunk, chunk);
        whole_.reset(kLvalOwner);
        const uint16_t slot = whole_.add(row);
        const uint32_t page = writer_.allocate();
        writer_.put(page, whole_.bytes());
        pages_.push_back(page);
        next = RowId{page, uint8_t(slot)};
    }
    // A chain carries no kind bit: the plain length marks it.
    storeU32(field.data(), length);
    storeU32(field.data() + 4, next.toPointer());
    return field;
}

void LongValueWriter::finish()
{
    closeShared();
    std::sort(pages_.begin(), pages_.end());
}

}  // namespace jet
