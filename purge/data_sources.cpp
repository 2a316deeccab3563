#include "purge/data_sources.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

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

bool equalIgnoringCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

}  // namespace

fs::path findDatabaseFile(const fs::path& appFolder, const std::string& name)
{
    const fs::path exact = appFolder / name;
    std::error_code ec;
    if (fs::exists(exact, ec))
        return exact;
    fs::path found;
    for (fs::directory_iterator it(appFolder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string candidate = it->path().filename().string();
        if (equalIgnoringCase(candidate, name) && (found.empty() || candidate < found.filename().string()))
            found = it->path();
    }
    return found.empty() ? exact : found;
}

DataSources::DataSources(const fs::path& appFolder, const DataSourceFactory& factory)
{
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
