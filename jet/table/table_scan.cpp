/*
 * RowReader reads rows by RowId. loadHeaderPage puts the header slot's page in page_ and reuses it
 * while the page number and the file's generation stay the same, follow chases overflow pointers
 * through scratch_, and the codec decodes the bytes. TableScan asks its owned map for each next
 * page and steps through that page's slots in the reader's own buffer, reading the page again
 * whenever a row read or a write has replaced it. It decodes a row only when values() is first
 * called after next().
 */
#include "jet/table/table_scan.h"

#include "jet/storage/data_page.h"
#include "jet/storage/page_file.h"
#include "jet/table/table_page.h"

namespace jet {

namespace {

// A chain of overflow pointers longer than this is a loop.
constexpr int kMaxOverflowHops = 16;

}  // namespace

RowReader::RowReader(const PageFile& file, const TableDef& def)
    : file_(file),
      def_(def),
      codec_(file.format(), def, TextCodec(file.format(), file.header().codePage), file.path()),
      longValues_(file),
      page_(file.pageSize()),
      scratch_(file.pageSize())
{
}

void RowReader::loadHeaderPage(uint32_t page)
{
    if (loadedPage_ == page && loadedGeneration_ == file_.generation())
        return;
    // The cache is cleared before the read, so a page that fails the check below is never taken as
    // loaded by a later call.
    loadedPage_ = 0;
    loadedGeneration_ = file_.generation();
    if (page == 0 || page >= file_.pageCount())
        throw CorruptError("row on page " + std::to_string(page) + " outside the file", file_.path(), page, def_.name);
    file_.peek(page, page_);
    tableDataPage(file_.format(), page_, file_.path(), def_, page);  // throws unless a page of ours
    loadedPage_ = page;
}

std::span<const uint8_t> RowReader::follow(RowId id, std::span<const uint8_t> page, RowId& data)
{
    DataPage header(file_.format(), page, file_.path(), id.page);
    // A slot without the overflow flag holds its own data, so data is set to the header slot
    // itself.
    if (!header.isOverflow(id.row)) {
        data = id;
        return header.row(id.row);
    }
    RowId at = header.overflowTarget(id.row);
    // Every hop reads into scratch_, so a span taken from a target page is valid only until the
    // next follow; 16 hops without reaching data count as a loop.
    for (int hop = 0; hop < kMaxOverflowHops; ++hop) {
        if (at.page == 0 || at.page >= file_.pageCount())
            throw CorruptError("overflow row " + std::to_string(id.row) + " points at page " +
                                   std::to_string(at.page) + " outside the file",
                               file_.path(), id.page, def_.name);
        file_.peek(at.page, scratch_);
        DataPage target(file_.format(), scratch_, file_.path(), at.page);
        if (target.type() != static_cast<uint8_t>(PageType::Data) || target.owner() != def_.tdefPage)
            throw CorruptError("overflow row " + std::to_string(id.row) + " points at page " +
                                   std::to_string(at.page) + ", which is not a data page of the table",
                               file_.path(), id.page, def_.name);
        const uint16_t raw = target.rawOffset(at.row);
        // A target that is itself a live overflow pointer is followed again; anything else is
        // taken as the row's data.
        if ((raw & kRowOverflow) && (raw & kRowDeleted) == 0) {
            at = target.overflowTarget(at.row);
            continue;
        }
        data = at;
        return target.row(at.row);
    }
    throw CorruptError("overflow row " + std::to_string(id.row) + ": pointer chain loops", file_.path(), id.page,
                       def_.name);
}

std::optional<std::span<const uint8_t>> RowReader::rowBytes(RowId id)
{
    loadHeaderPage(id.page);
    DataPage page(file_.format(), page_, file_.path(), id.page);
    // A slot past the page's row count, or a deleted slot, gives nullopt rather than an error.
    if (id.row >= page.rowCount() || page.isDeleted(id.row))
        return std::nullopt;
    RowId data;
    return follow(id, page_, data);
}

std::optional<RowLocation> RowReader::locate(RowId id)
{
    loadHeaderPage(id.page);
    DataPage page(file_.format(), page_, file_.path(), id.page);
    if (id.row >= page.rowCount() || page.isDeleted(id.row))
        return std::nullopt;
    // Both halves start as the header slot; follow then sets data to the slot that holds the
    // bytes.
    RowLocation where{id, id};
    follow(id, page_, where.data);
    return where;
}

std::optional<std::vector<Value>> RowReader::read(RowId id)
{
    const auto bytes = rowBytes(id);
    if (!bytes)
        return std::nullopt;
    std::vector<Value> values;
    codec_.decode(*bytes, id, longValues_, values);
    return values;
}

TableScan::TableScan(const PageFile& file, const TableDef& def, std::vector<bool> wanted)
    : file_(file), def_(def), reader_(file, def), owned_(UsageMap::read(file, def.ownedMap)), wanted_(std::move(wanted))
{
    // An empty list is allowed; any other needs one flag per column, so a 5-column table needs
    // exactly 5.
    if (!wanted_.empty() && wanted_.size() != def.columns.size())
        throw std::logic_error("TableScan: wanted columns do not match the table");
}

TableScan::TableScan(const PageFile& file, std::shared_ptr<const TableDef> def, std::vector<bool> wanted)
    : TableScan(file, *def, std::move(wanted))
{
    // def_ was bound to *def in the delegated constructor; moving the pointer into keep_ keeps
    // that object alive as long as the scan.
    keep_ = std::move(def);
}

void TableScan::loadPage(uint32_t page)
{
    reader_.loadHeaderPage(page);
    slotCount_ = DataPage(file_.format(), reader_.page_, file_.path(), page).rowCount();
}

bool TableScan::next()
{
    while (!done_) {
        if (slot_ >= slotCount_) {
            const uint32_t nextPage = owned_.nextFrom(page_ + 1);
            // If page_ + 1 wrapped to 0, the scan also ends, so the map is never asked again from
            // page 0.
            if (nextPage == 0 || page_ + 1 == 0) {
                done_ = true;
                return false;
            }
            page_ = nextPage;
            slot_ = 0;
            loadPage(page_);
            continue;
        }
        // slot_ moves on before the checks, so a deleted slot is never looked at twice.
        const auto slot = static_cast<uint16_t>(slot_++);
        // The page buffer may have been replaced by RowReader::read() calls
        // made between two next() calls; reload it if so.
        if (reader_.loadedPage_ != page_ || reader_.loadedGeneration_ != file_.generation()) {
            // Written since the scan read it (a row deleted under the scan): read it again.
            loadPage(page_);
            // The page read again may have fewer slots than before; the loop then goes on to the
            // next page.
            if (slot >= slotCount_)
                continue;
        }
        DataPage page(file_.format(), reader_.page_, file_.path(), page_);
        if (page.isDeleted(slot))
            continue;
        RowId data;
        const RowId id{page_, static_cast<uint8_t>(slot)};
        // The RowId yielded is the header slot even when the bytes came from an overflow target.
        bytes_ = reader_.follow(id, reader_.page_, data);
        current_ = id;
        decoded_ = false;
        return true;
    }
    return false;
}

const std::vector<Value>& TableScan::values()
{
    if (!decoded_) {
        // An empty wanted_ is passed as null rather than as an empty list.
        reader_.codec_.decode(bytes_, current_, reader_.longValues_, values_, wanted_.empty() ? nullptr : &wanted_);
        decoded_ = true;
    }
    return values_;
}

}  // namespace jet
