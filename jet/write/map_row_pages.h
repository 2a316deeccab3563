// MapRowPages: usage-map rows packed one after another on holder pages
// (data pages owned by no table, owner 0), as Jet keeps them. A page is
// written through the PageWriter once the next row does not fit, or at
// close(); place() gives each row's pointer, which a definition then names.
// close() must be called once the last row is placed.
#pragma once

#include <cstdint>
#include <span>

#include "jet/format/format.h"
#include "jet/format/row_id.h"
#include "jet/write/data_page_builder.h"
#include "jet/write/page_writer.h"

namespace jet {

class MapRowPages {
public:
    MapRowPages(const Format& format, PageWriter& pages) : pages_(pages), page_(format, 0) {}

    RowId place(std::span<const uint8_t> row)
    {
        if (number_ != 0 && !page_.fits(uint32_t(row.size())))
            close();
        if (number_ == 0) {
            page_.reset(0);
            number_ = pages_.allocate();
        }
        return RowId{number_, uint8_t(page_.add(row))};
    }

    void close()
    {
        if (number_ != 0)
            pages_.put(number_, page_.bytes());
        number_ = 0;
    }

private:
    PageWriter& pages_;
    DataPageBuilder page_;
    uint32_t number_ = 0;
};

}  // namespace jet
