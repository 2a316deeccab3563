// StandInSource: the bookkeeping every test stand-in for a purge data source
// shares. It keeps the database name and record source it is given, does
// nothing on Flush and the unit-of-work calls, and hands out the recordset
// its subclass's Refresh() made. A subclass decides only what Refresh()
// selects.
#pragma once

#include <memory>
#include <string>

#include "purge/database_access.h"

namespace testsupport {

template <class RecordsetType>
class StandInSource : public purge::DataSource {
public:
    void setDatabaseName(const std::string& path) override { database_ = path; }
    const std::string& DatabaseName() const override { return database_; }
    void setRecordSource(const std::string& source) override { source_ = source; }
    const std::string& RecordSource() const override { return source_; }
    void Flush() override {}
    void BeginWork() override {}
    void CommitWork() override {}
    void RollbackWork() override {}
    purge::Recordset& recordset() override { return *recordset_; }

protected:
    std::string database_, source_;
    std::unique_ptr<RecordsetType> recordset_;
};

}  // namespace testsupport
