// The catalog: the objects MSysObjects lists (TDEF always on page 2).
//
// Catalog::read scans MSysObjects (overflow rows included) and keeps, for
// every object, its Id, ParentId, Name, Type and Flags. Tables are objects
// of Type 1 whose Id is the TDEF page; user tables are those whose Flags
// have neither 0x80000000 (Jet system) nor 0x00000002 (Access system).
// Names match ignoring letter case (ASCII and Latin-1).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace jet {

class PageFile;

struct CatalogEntry {
    int32_t id = 0;
    int32_t parentId = 0;
    std::string name;
    int16_t type = 0;
    uint32_t flags = 0;

    static constexpr int16_t kTable = 1;
    static constexpr uint32_t kSystemFlags = 0x80000002u;

    bool isTable() const { return type == kTable; }
    bool isUserTable() const { return isTable() && (flags & kSystemFlags) == 0; }
    uint32_t tdefPage() const { return static_cast<uint32_t>(id) & 0x00FFFFFFu; }
};

class Catalog {
public:
    static constexpr uint32_t kMSysObjectsPage = 2;

    // CorruptError when MSysObjects lacks a needed column or cannot be read.
    static Catalog read(const PageFile& file);

    const std::vector<CatalogEntry>& entries() const { return entries_; }

    // User tables in catalog order.
    std::vector<const CatalogEntry*> userTables() const;

    // The table (Type 1, system or not) of that name, ignoring case; null if none.
    const CatalogEntry* findTable(std::string_view name) const;

private:
    std::vector<CatalogEntry> entries_;
};

}  // namespace jet
