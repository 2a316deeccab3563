#include "jet/compact/compact.h"

#include <algorithm>
#include <map>
#include <utility>
#include <memory>
#include <vector>

#include "jet/format/bytes.h"
#include "jet/format/error.h"
#include "jet/format/format.h"
#include "jet/storage/data_page.h"
#include "jet/storage/page_file.h"
#include "jet/storage/usage_map.h"

namespace jet {

namespace {

// The bytes of a data page in use that hold nothing live: its free space,
// and each deleted row with its two-byte slot. A slot whose bounds are
// damaged counts nothing: the estimate never stops on it.
uint64_t dataPageSlack(const DataPage& page)
{
    uint64_t slack = page.freeSpace();
    for (uint16_t slot = 0; slot < page.rowCount(); ++slot) {
        try {
            if (page.isDeleted(slot))
                slack += page.row(slot).size() + 2;
        } catch (const CorruptError&) {
        }
    }
    return slack;
}

}  // namespace

SpaceEstimate estimateReclaimable(const std::filesystem::path& database)
{
    const std::unique_ptr<PageFile> file = PageFile::open(database, OpenMode::ReadOnly);
    const Format& format = file->format();
    const uint32_t pageSize = format.pageSize;
    const UsageMap freePages = UsageMap::global(*file);

    // The pages in use of each kind of page, per owner (a table's data, the
    // long values, a table's indexes), with the bytes they hold nothing in.
    struct Group {
        uint64_t pages = 0;
        uint64_t slack = 0;
        uint64_t chains = 0;  // index leaves that start an index
    };
    std::map<std::pair<uint8_t, uint32_t>, Group> groups;
    uint64_t wholePages = 0;
    std::vector<uint8_t> bytes(pageSize);
    for (uint32_t number = 2; number < file->pageCount(); ++number) {
        if (freePages.contains(number)) {
            ++wholePages;
            continue;
        }
        file->peek(number, bytes);
        const uint8_t type = bytes[format.dataPage.typeOffset];
        uint64_t slack = 0;
        switch (static_cast<PageType>(type)) {
        case PageType::Data:
            slack = dataPageSlack(DataPage(format, bytes, file->path(), number));
            break;
        case PageType::IndexLeaf:
            // A rebuilt leaf is not packed to the last byte either (whole
            // entries, its prefix compression): only a leaf left empty counts.
            if (loadU16(bytes.data() + format.indexPage.freeSpaceOffset) >= format.indexEntryAreaSize())
                slack = format.indexEntryAreaSize();
            break;
        default:
            // Index nodes are rebuilt at the node fill, not full: counted as kept.
            continue;
        }
        Group& group = groups[{type, loadU32(bytes.data() + format.dataPage.ownerOffset)}];
        ++group.pages;
        group.slack += slack;
        if (type == static_cast<uint8_t>(PageType::IndexLeaf)
            && loadU32(bytes.data() + format.indexPage.prevPageOffset) == 0)
            ++group.chains;
    }
    // Packed, a group takes as many full pages as its live bytes need, the
    // last one partly filled, and at least one page (the leaves of a table's
    // indexes share its owner: one for each index): the rest is reclaimable.
    uint64_t pages = wholePages;
    for (const auto& [key, group] : groups) {
        const uint64_t usable = key.first == static_cast<uint8_t>(PageType::Data)
                                    ? pageSize - format.dataPage.rowTableOffset
                                    : format.indexEntryAreaSize();
        const uint64_t capacity = group.pages * usable;
        const uint64_t live = capacity > group.slack ? capacity - group.slack : 0;
        pages += group.pages - std::min(group.pages, std::max({uint64_t{1}, group.chains, (live + usable - 1) / usable}));
    }
    SpaceEstimate estimate;
    estimate.fileBytes = uint64_t{file->pageCount()} * pageSize;
    const uint64_t most = file->pageCount() > 2 ? file->pageCount() - 2u : 0u;
    estimate.reclaimableBytes = std::min<uint64_t>(pages, most) * pageSize;
    return estimate;
}

}  // namespace jet
