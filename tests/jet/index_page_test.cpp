#include <gtest/gtest.h>

#include <vector>

#include "jet/error.h"
#include "jet/format.h"
#include "jet/index_page.h"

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
