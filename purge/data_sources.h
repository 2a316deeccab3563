// The eleven data sources over the four live databases, and the invoice
// number reader.
//
// Construction runs the opening sequence: it stores the database file of
// Data1..Data11 (CLIENTES.MDB for 1-8, NOTAS.MDB for 9, PLANNING.MDB for 10,
// ALMACEN.MDB for 11), then refreshes them in that order, each on its whole
// initial table. So a missing file or table fails here, before any record is
// deleted. The sources keep their databases open until the object goes away.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "purge/database_access.h"

namespace purge {

using DataSourceFactory = std::function<std::unique_ptr<DataSource>()>;

// The path of a live database: the application folder joined with `name`,
// or, on a file system that tells letter case apart, the one file of that
// folder whose name equals `name` ignoring case (the exact name wins).
std::filesystem::path findDatabaseFile(const std::filesystem::path& appFolder, const std::string& name);

// The four live databases, by the names the product gives them.
inline constexpr std::array<const char*, 4> kDatabaseNames = {"CLIENTES.MDB", "NOTAS.MDB", "PLANNING.MDB",
                                                              "ALMACEN.MDB"};

// The database (one of kDatabaseNames) that Data`number` (1 .. 11) opens;
// out_of_range for any other number.
const char* sourceDatabaseName(int number);

class DataSources {
public:
    DataSources(const std::filesystem::path& appFolder, const DataSourceFactory& factory);
    DataSources(const DataSources&) = delete;
    DataSources& operator=(const DataSources&) = delete;

    // Data1 .. Data11.
    DataSource& Data(int number);

    // The invoice number of Data2's current record.
    const BoundText& Text1() const { return *text1_; }

    // The database file each source opened.
    const std::filesystem::path& databaseFile(int number) const;

private:
    std::array<std::unique_ptr<DataSource>, 11> sources_;
    std::array<std::filesystem::path, 11> files_;
    std::unique_ptr<BoundText> text1_;
};

}  // namespace purge
