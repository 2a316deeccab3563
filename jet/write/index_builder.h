// IndexBuilder: the B-tree of one real index, built in bulk from the
// entries of every row of a table.
//
// add() keeps each entry {key bytes, row} in memory (keys in one arena).
// build() sorts them into index order (key bytes unsigned, then row
// pointer): nothing to do for entries that came in order, a merge of the
// few that did not for nearly ordered ones, else a radix sort over the key
// bytes that vary (a stable one, so that entries added in row order keep it
// among equal keys) or, for entries not added in row order, a comparison
// sort; checks a unique index for repeated keys (entries whose key has a
// NULL column are exempt, as in Access), and writes the tree bottom-up:
//   - leaves filled in order as far as IndexPageCodec allows, with the shared
//     prefix compression it applies, linked prev/next across the whole index;
//   - node levels until one page remains: each node holds, for every child
//     but its last, a copy of the child subtree's last entry plus the child
//     page; the last child goes in the tail field (a lone child would be an
//     entry, but a level never leaves one alone); node pages are filled to
//     kNodeFill of the page, so that an entry replaced by a longer one
//     after a deletion still fits, and are linked among the children of one
//     parent;
//   - an index without entries is one empty leaf.
// Pages are encoded by IndexPageCodec and written through the PageWriter;
// the root is the last page built. Entries are released after build().
#pragma once

#include <cstdint>
#include <future>
#include <span>
#include <string>
#include <vector>

#include "jet/format/format.h"
#include "jet/format/row_id.h"
#include "jet/index/index_page.h"
#include "jet/storage/bulk_allocator.h"
#include "jet/write/page_writer.h"

namespace jet {

class IndexBuilder {
public:
    // Share of a node page's entry area filled by build().
    static constexpr double kNodeFill = 0.75;

    // `file`, `table` and `index` name the index in errors.
    IndexBuilder(const Format& format, std::string file, std::string table, std::string index, bool unique);

    // Room for `entries` entries, so that a bulk load does not regrow.
    void reserve(size_t entries) { entries_.reserve(entries); }

    // One entry. `exemptFromUnique`: the key has a NULL column.
    void add(std::span<const uint8_t> key, RowId row, bool exemptFromUnique = false);
    size_t size() const { return entries_.size(); }

    struct Tree {
        uint32_t root = 0;
        std::vector<uint32_t> pages;  // every page of the tree, ascending
        uint32_t entries = 0;
        uint32_t distinctKeys = 0;
    };

    // Starts sorting and checking the entries and packing them into leaf
    // pages on another thread, so that the caller can go on with other
    // work; build() waits for it and only numbers, links and writes the
    // pages. No add() may follow.
    void prepareInBackground();

    // Sorts and checks the entries (unless prepareInBackground() did) and
    // writes the tree (pages owned by TDEF page `owner`). ConstraintError
    // when a unique index would hold a key twice.
    Tree build(PageWriter& writer, uint32_t owner);

private:
    // The first kHeadBytes key bytes are kept in the entry as big-endian
    // numbers (8 bytes in `high`, 4 in `low`; zero-padded: as zero is the
    // lowest byte, comparing the padded heads and then the lengths is
    // comparing the bytes), the rest in arena_. That holds the keys of
    // numbers and dates whole in 24 bytes an entry.
    static constexpr size_t kHeadBytes = 12;
    struct Entry {
        uint64_t high;
        uint32_t low;
        uint32_t rowPointer;  // page << 8 | row: orders as (page, row)
        uint32_t tailOffset;  // in arena_, for keys longer than kHeadBytes
        uint16_t keyLength;
        uint8_t exempt;
    };
    static_assert(sizeof(Entry) == 24);
    static bool sameHead(const Entry& a, const Entry& b) { return a.high == b.high && a.low == b.low; }
    void keyOf(const Entry& e, std::vector<uint8_t>& out) const;
    void sortEntries();
    size_t straysNeeded(size_t limit) const;
    void mergeStrays();
    void radixSort();
    void prepare();  // sorts, counts distinct keys, checks uniqueness, packs the leaves
    void packLeaves();
    bool less(const Entry& a, const Entry& b) const;
    int compareKeys(const Entry& a, const Entry& b) const;

    const Format& format_;
    std::string file_;
    std::string table_;
    std::string index_;
    bool unique_;
    BulkVector<uint8_t> arena_;
    BulkVector<Entry> entries_;
    uint32_t distinctKeys_ = 0;
    bool rowOrdered_ = true;  // entries were added in ascending row pointer order
    bool prepared_ = false;
    size_t entryCount_ = 0;
    // Packed leaves, one page each, not yet linked: in chunks of
    // kLeafChunkPages pages, so that no chunk is ever copied to grow.
    static constexpr size_t kLeafChunkPages = 512;
    std::vector<BulkVector<uint8_t>> leafChunks_;
    uint8_t* leafImage(size_t leaf)
    {
        return leafChunks_[leaf / kLeafChunkPages].data() + (leaf % kLeafChunkPages) * format_.pageSize;
    }
    std::vector<IndexEntry> leafLast_;   // the last entry of each leaf
    std::future<void> preparing_;
};

}  // namespace jet
