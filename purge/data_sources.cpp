/*
 * Maps Data1 to Data11 to their database file and first table, and builds the eleven sources from
 * a factory that the caller supplies. The constructor works in three passes: it creates the
 * sources, resolves their files and sets their tables; then it stores every database name; then it
 * refreshes every source in Data order. Text1 is bound to Data2 only after that. Each accessor
 * takes the one-based Data number and throws out_of_range outside 1 to 11.
 */
#include "purge/data_sources.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "os/file.h"

namespace purge {

namespace fs = std::filesystem;

namespace {

struct SourceSetting {
    const char* database;
    const char* table;
};

// Database and initial table of Data1 .. Data11, in the order they open.
constexpr std::array<SourceSetting, 11> kSources = {{
    {"CLIENTES.MDB", "CITAS"},
    {"CLIENTES.MDB", "factu"},
    {"CLIENTES.MDB", "linfactu"},
    {"CLIENTES.MDB", "factupago"},
    {"CLIENTES.MDB", "trabajos"},
    {"CLIENTES.MDB", "velmocont"},
    {"CLIENTES.MDB", "velmogastos"},
    {"CLIENTES.MDB", "velmotra"},
    {"NOTAS.MDB", "notas"},
    {"PLANNING.MDB", "OPEDIA"},
    {"ALMACEN.MDB", "almacen"},
}};

}  // namespace

const char* sourceDatabaseName(int number)
{
    if (number < 1 || number > static_cast<int>(kSources.size()))
        throw std::out_of_range("no data source Data" + std::to_string(number));
    // The number is one-based: 1 reads index 0 (CLIENTES.MDB) and 11 reads index 10 (ALMACEN.MDB).
    return kSources[number - 1].database;
}

fs::path findDatabaseFile(const fs::path& appFolder, const std::string& name)
{
    // When no file matches ignoring case, the plain joined path is returned, so a missing database
    // fails later at Refresh.
    return os::findIgnoringCase(appFolder, name).value_or(appFolder / name);
}

DataSources::DataSources(const fs::path& appFolder, const DataSourceFactory& factory)
{
    // The factory is called once for each number, so sources that share CLIENTES.MDB are still
    // eleven separate objects.
    for (size_t i = 0; i < sources_.size(); ++i) {
        sources_[i] = factory();
        files_[i] = findDatabaseFile(appFolder, kSources[i].database);
        sources_[i]->setRecordSource(kSources[i].table);
    }
    // Every name is stored before the first source opens anything.
    for (size_t i = 0; i < sources_.size(); ++i)
        sources_[i]->setDatabaseName(files_[i].string());
    for (auto& source : sources_)
        source->Refresh();
    // sources_[1] is Data2 (table factu). BoundText keeps a pointer to it, and text1_ is declared
    // after sources_, so it is destroyed first.
    text1_ = std::make_unique<BoundText>(*sources_[1], "nfactu");
}

DataSource& DataSources::Data(int number)
{
    if (number < 1 || number > static_cast<int>(sources_.size()))
        throw std::out_of_range("no data source Data" + std::to_string(number));
    return *sources_[number - 1];
}

const fs::path& DataSources::databaseFile(int number) const
{
    if (number < 1 || number > static_cast<int>(files_.size()))
        throw std::out_of_range("no data source Data" + std::to_string(number));
    return files_[number - 1];
}

}  // namespace purge
