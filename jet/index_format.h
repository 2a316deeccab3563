// Per-version layout numbers of index pages (see jet/index_page.h for the
// table they come from). Moves into jet/format.h beside the other
// per-version layouts.
#pragma once

#include <cstdint>

namespace jet {

struct IndexPageFormat {
    uint32_t pageSize;
    uint32_t freeSpaceOffset;      // 2 bytes
    uint32_t ownerOffset;          // 4 bytes
    uint32_t prevOffset;           // 4 bytes
    uint32_t nextOffset;           // 4 bytes
    uint32_t tailOffset;           // 4 bytes
    uint32_t prefixLengthOffset;
    uint32_t prefixLengthSize;     // 1 (Jet3) or 2 (Jet4)
    uint32_t nodeMarkerOffset;     // 1 byte
    uint32_t maskOffset;
    uint32_t maskSize;
    uint32_t firstEntryOffset;

    static const IndexPageFormat& jet3();
    static const IndexPageFormat& jet4();
};

inline const IndexPageFormat& IndexPageFormat::jet3()
{
    static const IndexPageFormat f{2048, 2, 4, 8, 12, 16, 20, 1, 21, 22, 226, 248};
    return f;
}

inline const IndexPageFormat& IndexPageFormat::jet4()
{
    static const IndexPageFormat f{4096, 2, 4, 12, 16, 20, 24, 2, 26, 27, 453, 480};
    return f;
}

}  // namespace jet
