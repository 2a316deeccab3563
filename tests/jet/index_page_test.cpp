#include <gtest/gtest.h>

#include <vector>

#include "jet/format/error.h"
#include "jet/format/format.h"
#include "jet/index/index_page.h"

namespace {

using jet::IndexEntry;
using jet::IndexPage;
using jet::IndexPageCodec;
using jet::IndexPageType;

IndexEntry entry(std::vector<uint8_t> key, uint32_t page, uint8_t row, uint32_t child = 0)
{
    return IndexEntry{std::move(key), jet::RowId{page, row}, child};
}

const std::vector<uint8_t> kAlfki = {0x7f, 0x4a, 0x5e, 0x53, 0x5c, 0x59, 0x01, 0x00};

// Northwind (Jet 4) page 762 as Access wrote it: the first entry whole, the
// next ones without the prefix they share with it, the mask marking where
// each entry ends, free space = entry area - bytes used.
TEST(IndexPageCodec, WritesPrefixCompressedEntriesAsAccessDoes)
{
    const jet::Format& f = jet::kJet4Format;
    IndexPageCodec codec(f, "test.mdb");
    IndexPage page;
    page.type = IndexPageType::Leaf;
    page.owner = 0x1234;
    page.prev = 7;
    page.next = 9;
    page.entries = {entry(kAlfki, 0x2e9, 0x02), entry(kAlfki, 0x2ea, 0x17), entry({0x7f, 0x4c, 0x01, 0x00}, 0x300, 1)};

    const std::vector<uint8_t> bytes = codec.encode(page);
    const uint8_t* area = bytes.data() + f.indexPage.firstEntryOffset;
    const std::vector<uint8_t> expected = {0x7f, 0x4a, 0x5e, 0x53, 0x5c, 0x59, 0x01, 0x00, 0x00, 0x02, 0xe9, 0x02,
                                           0x4a, 0x5e, 0x53, 0x5c, 0x59, 0x01, 0x00, 0x00, 0x02, 0xea, 0x17,
                                           0x4c, 0x01, 0x00, 0x00, 0x03, 0x00, 0x01};
    EXPECT_EQ(std::vector<uint8_t>(area, area + expected.size()), expected);
    EXPECT_EQ(bytes[f.indexPage.prefixLengthOffset], 1);
    EXPECT_EQ(bytes[f.indexPage.bitmaskOffset + 1], 0x10);  // entry ends at 12
    EXPECT_EQ(bytes[f.indexPage.bitmaskOffset + 2], 0x80);  // and at 23
    EXPECT_EQ(bytes[f.indexPage.bitmaskOffset + 3], 0x40);  // and at 30
    EXPECT_EQ(bytes[2] | bytes[3] << 8, int(f.indexEntryAreaSize() - expected.size()));
    EXPECT_EQ(bytes[f.indexPage.nodeMarkerOffset], 0);

    const IndexPage back = codec.decode(bytes, 5);
    EXPECT_EQ(back.entries, page.entries);
    EXPECT_EQ(back.owner, page.owner);
    EXPECT_EQ(back.prev, 7u);
    EXPECT_EQ(back.next, 9u);
}

// Node entries carry the child page after the row pointer; the tail child
// has no entry. Jet 3 keeps the prefix length in one byte.
TEST(IndexPageCodec, RoundTripsNodePagesOfBothVersions)
{
    for (const jet::Format* f : {&jet::kJet3Format, &jet::kJet4Format}) {
        IndexPageCodec codec(*f, "test.mdb");
        IndexPage page;
        page.type = IndexPageType::Node;
        page.tail = 77;
        page.entries = {entry({0x7f, 0x80, 0x00, 0x00, 0x01}, 20, 3, 50), entry({0x7f, 0x80, 0x00, 0x01, 0x00}, 21, 0, 51)};
        const std::vector<uint8_t> bytes = codec.encode(page);
        EXPECT_EQ(bytes[0], 0x03);
        EXPECT_EQ(bytes[f->indexPage.nodeMarkerOffset], 1) << f->name;
        EXPECT_EQ(bytes[f->indexPage.prefixLengthOffset], 3) << f->name;
        const IndexPage back = codec.decode(bytes, 3);
        EXPECT_EQ(back.entries, page.entries) << f->name;
        EXPECT_EQ(back.tail, 77u) << f->name;
        EXPECT_EQ(codec.usedBytes(back), 5 + 8 + 2 + 8u) << f->name;
    }
}

// Text keys can share more than 255 bytes; Jet 3 has one byte to say so.
TEST(IndexPageCodec, CapsTheJet3PrefixLengthAtOneByte)
{
    IndexPageCodec codec(jet::kJet3Format, "test.mdb");
    IndexPage page;
    std::vector<uint8_t> stem(300, 0x60);
    for (uint8_t last : {0x61, 0x62, 0x63}) {
        std::vector<uint8_t> key = stem;
        key.push_back(last);
        page.entries.push_back(entry(key, 10, last));
    }
    const std::vector<uint8_t> bytes = codec.encode(page);
    EXPECT_EQ(bytes[jet::kJet3Format.indexPage.prefixLengthOffset], 255);
    EXPECT_EQ(codec.decode(bytes, 4).entries, page.entries);
}

// Found by fuzzing: a damaged node page whose shared prefix reaches into the
// child pointers decodes; it must also fit again once re-encoded.
TEST(IndexPageCodec, ReencodesAPrefixThatReachesIntoChildPointers)
{
    const jet::Format& f = jet::kJet4Format;
    IndexPageCodec codec(f, "test.mdb");
    std::vector<uint8_t> page(f.pageSize, 0);
    page[0] = 0x03;
    page[1] = 0x01;
    page[f.indexPage.prefixLengthOffset] = 19;
    uint8_t* area = page.data() + f.indexPage.firstEntryOffset;
    uint8_t* mask = page.data() + f.indexPage.bitmaskOffset;
    size_t at = 0;
    for (size_t i = 0; i < 20; ++i)
        area[at++] = uint8_t(0x70 + i);  // the first entry: 12 key bytes, row and child pointers
    mask[at / 8] |= uint8_t(1 << (at % 8));
    for (size_t i = 0; i < 1000; ++i) {  // each later entry stores one byte of its own
        area[at++] = uint8_t(i);
        mask[at / 8] |= uint8_t(1 << (at % 8));
    }
    const IndexPage decoded = codec.decode(page, 9);
    ASSERT_EQ(decoded.entries.size(), 1001u);
    EXPECT_TRUE(codec.fits(decoded));
    EXPECT_EQ(codec.decode(codec.encode(decoded), 9).entries, decoded.entries);
}

// Entries with equal keys share more than their keys: the prefix reaches
// into the row pointers, and a later entry stores only the last one or two
// bytes of its pointer. The located entries give the same rows and whole
// entries as a full decode.
TEST(IndexPageCodec, LocatesRowPointersThatBeginInTheSharedPrefix)
{
    const std::vector<uint8_t> key = {0x7f, 0x80, 0x00, 0x00, 0x2a};
    const std::vector<std::vector<IndexEntry>> cases = {
        {entry(key, 0x2e9, 1), entry(key, 0x2e9, 5), entry(key, 0x2e9, 9)},      // one byte of their own
        {entry(key, 0x2e9, 1), entry(key, 0x2ea, 7), entry(key, 0x2eb, 200)},    // two bytes
        {entry(key, 0x2e9, 1), entry({0x7f, 0x81}, 0x10, 2)},                    // no shared pointer byte
    };
    for (const jet::Format* f : {&jet::kJet3Format, &jet::kJet4Format}) {
        IndexPageCodec codec(*f, "test.mdb");
        for (const std::vector<IndexEntry>& entries : cases) {
            IndexPage page;
            page.entries = entries;
            const std::vector<uint8_t> bytes = codec.encode(page);
            jet::EntryLayout layout;
            codec.locate(bytes, 4, layout);
            ASSERT_EQ(layout.size(), entries.size()) << f->name;
            for (size_t i = 0; i < entries.size(); ++i) {
                EXPECT_EQ(layout.row(i), entries[i].row) << f->name << " entry " << i;
                EXPECT_EQ(layout.entry(i), entries[i]) << f->name << " entry " << i;
            }
        }
    }
}

TEST(IndexPageCodec, RefusesEntriesThatDoNotFit)
{
    IndexPageCodec codec(jet::kJet3Format, "test.mdb");
    IndexPage page;
    for (uint32_t i = 0; i < 200; ++i)
        page.entries.push_back(entry({0x7f, uint8_t(i), 1, 2, 3, 4}, 1000 + i, 0));
    EXPECT_FALSE(codec.fits(page));
    EXPECT_THROW(codec.encode(page), jet::UnsupportedError);
}

struct Damage {
    const char* what;
    void (*apply)(std::vector<uint8_t>&, const jet::Format&);
};

// A damaged page is a CorruptError naming the file and page, never a read
// outside the page.
TEST(IndexPageCodec, RejectsDamagedPages)
{
    const Damage damages[] = {
        {"not an index page", [](std::vector<uint8_t>& p, const jet::Format&) { p[0] = 0x01; }},
        {"prefix longer than the first entry",
         [](std::vector<uint8_t>& p, const jet::Format& f) { p[f.indexPage.prefixLengthOffset] = 200; }},
        {"mask bit past the entry area",
         [](std::vector<uint8_t>& p, const jet::Format& f) {
             p[f.indexPage.bitmaskOffset + f.indexPage.bitmaskSize - 1] = 0x80;
         }},
        {"entry shorter than its row pointer",
         [](std::vector<uint8_t>& p, const jet::Format& f) {
             p[f.indexPage.bitmaskOffset] |= 0x04;  // an entry ending at offset 2
         }},
    };
    for (const jet::Format* f : {&jet::kJet3Format, &jet::kJet4Format}) {
        IndexPageCodec codec(*f, "damaged.mdb");
        IndexPage page;
        page.entries = {entry({0x7f, 0x10}, 10, 1), entry({0x7f, 0x20}, 10, 2)};
        for (const Damage& d : damages) {
            std::vector<uint8_t> bytes = codec.encode(page);
            d.apply(bytes, *f);
            try {
                codec.decode(bytes, 42);
                ADD_FAILURE() << d.what << ": no error (" << f->name << ")";
            } catch (const jet::CorruptError& e) {
                EXPECT_EQ(e.file(), "damaged.mdb");
                EXPECT_EQ(e.page(), 42u) << d.what;
            }
        }
    }
}

}  // namespace
