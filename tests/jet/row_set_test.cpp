#include <gtest/gtest.h>

#include <set>

#include "jet/format/row_set.h"

namespace {

// The set against std::set on rows spread over pages that share a block of
// the directory, pages in blocks far apart, and page numbers no row pointer
// can hold; copies and erased rows included.
TEST(RowSet, AgreesWithAnOrderedSetWhereverThePagesLie)
{
    const uint32_t pages[] = {0, 1, 1023, 1024, 5000, (1u << 24) - 1, 1u << 24, 0xFFFFFFFFu};
    const uint8_t rows[] = {0, 63, 64, 200, 255};
    jet::RowSet set;
    std::set<jet::RowId> model;
    for (uint32_t page : pages)
        for (uint8_t row : rows) {
            const jet::RowId id{page, row};
            EXPECT_TRUE(set.insert(id));
            EXPECT_FALSE(set.insert(id));
            model.insert(id);
        }
    const jet::RowSet copy = set;
    for (uint32_t page : pages)
        set.erase(jet::RowId{page, 64});
    set.erase(jet::RowId{77, 1});  // a page it never held
    for (uint32_t page : pages)
        model.erase(jet::RowId{page, 64});

    EXPECT_EQ(set.size(), model.size());
    EXPECT_EQ(copy.size(), model.size() + std::size(pages));
    for (uint32_t page : pages)
        for (uint8_t row : {uint8_t(0), uint8_t(1), uint8_t(63), uint8_t(64), uint8_t(65), uint8_t(255)}) {
            const jet::RowId id{page, row};
            EXPECT_EQ(set.contains(id), model.count(id) == 1) << page << ":" << int(row);
            EXPECT_EQ(copy.contains(id), model.count(id) == 1 || (row == 64)) << page << ":" << int(row);
        }
    EXPECT_FALSE(set.contains(jet::RowId{2048, 0}));
    EXPECT_FALSE(set.contains(jet::RowId{123456, 0}));
}

}  // namespace
