// The database access interface the purge relies on.
//
// A data source names a database file and a record source (a table name or a
// selection statement). Refresh opens the database, shared and writable,
// unless the source already has it open, and replaces the source's recordset
// with the records the record source selects. After Refresh an empty result
// has Eof() and Bof() both true; any other has both false.
//
// Recordset moves and deletes: MoveFirst makes the first record current;
// Delete removes the current record from its table at once and leaves the
// position on the removed record with Eof() still false; MoveNext makes the
// record after the current (or removed) one current, and past the last one
// Eof() becomes true. Field texts are those of the current record.
//
// BeginWork opens a unit of work on the source's database: every change made
// through any source of that database until CommitWork is all or nothing,
// even across a crash. CommitWork writes the unit to disk before it returns;
// RollbackWork drops the source's recordset and undoes
// the unit the source began (if it began one). Flush writes every committed change to disk.
//
// Every operation may fail (missing file, table or field; the engine refuses):
// it then throws purge::PurgeError, which names the operation, the database
// and the table (PurgeError::failure()).
#pragma once

#include <string>

namespace purge {

class Recordset {
public:
    virtual ~Recordset() = default;

    virtual bool Eof() const = 0;
    virtual bool Bof() const = 0;
    virtual void MoveFirst() = 0;
    virtual void MoveNext() = 0;
    virtual void Delete() = 0;

    // The text of a field of the current record, as a bound text box shows
    // it; the empty text for NULL. Field names match ignoring letter case.
    virtual std::string FieldText(const std::string& field) const = 0;
};

class DataSource {
public:
    virtual ~DataSource() = default;

    virtual void setDatabaseName(const std::string& path) = 0;
    virtual const std::string& DatabaseName() const = 0;
    virtual void setRecordSource(const std::string& source) = 0;
    virtual const std::string& RecordSource() const = 0;
    virtual void Refresh() = 0;

    virtual void BeginWork() = 0;
    virtual void CommitWork() = 0;
    virtual void RollbackWork() = 0;

    // Writes every change made through this source's database to disk.
    virtual void Flush() = 0;

    // The recordset of the last Refresh: the same one, at the same position,
    // at every call. Only valid after a Refresh.
    virtual Recordset& recordset() = 0;
};

// A text box bound to a field of a data source: Text() is that field of the
// source's current record.
class BoundText {
public:
    BoundText(DataSource& source, std::string field) : source_(&source), field_(std::move(field)) {}
    std::string Text() const { return source_->recordset().FieldText(field_); }
    const std::string& DataField() const { return field_; }

private:
    DataSource* source_;
    std::string field_;
};

}  // namespace purge
