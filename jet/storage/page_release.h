// Giving pages back to the database's free space.
//
// releasePages() marks each page free in the global usage map (page 1,
// row 0; a set bit means free) and overwrites the page with zeros, all
// through the PageFile write path. Call it only after nothing refers to the
// pages any more. A page the global map cannot describe (outside an inline
// map's range, or in a range of a reference map that has no bitmap page)
// stays marked as used: it is lost to reuse until Access compacts the file,
// but never handed out twice. CorruptError (file, page) when the global map
// row is missing or malformed.
#pragma once

#include <cstdint>
#include <span>

namespace jet {

class PageFile;

void releasePages(PageFile& file, std::span<const uint32_t> pages);

}  // namespace jet
