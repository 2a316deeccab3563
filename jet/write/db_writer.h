// Writing a new Jet 4 database: create the file, define tables, add their
// rows in bulk, finish.
//
// DatabaseWriter::create() starts a new file holding the four tables Jet
// keeps in every database (MSysObjects, MSysACEs, MSysQueries,
// MSysRelationships, on TDEF pages 2..5 as Jet places them). addTable()
// defines a user table: columns of the types Access offers (Long with
// AutoNumber, Integer, Byte, Boolean, Currency, Single, Double, Date/Time,
// Text, Memo, OLE, Binary, Replication ID) and indexes (primary key, unique,
// ignore-nulls, several columns, ascending or descending). TableWriter::
// insert() encodes a row at once and packs it on the table's current data
// page; a page goes to the file when it is full, through one sequential
// stream of pages (PageWriter), so writing costs about one system call per
// megabyte; a background thread writes each batch while rows go on being
// encoded. Memo / OLE values are stored inline when short, else on LVAL
// pages (LongValueWriter). Index entries wait in memory; when a table is
// closed (TableWriter::close(), or at finish()) each real index is sorted
// on a thread of its own while the caller goes on with other tables, and
// finish() builds the B-trees (IndexBuilder). Text keys follow Access's
// "General" sort order. A repeated key in a unique index is found then.
//
// finish() then writes, in this order: the catalog rows (one MSysObjects
// row per table, MSysACEs rows copied from the Tables container), the
// system tables' pages, every index tree, the usage maps of every table,
// index and long-value column, the table definitions, the global usage map
// on page 1 and last the header page. Until finish() returns, page 0 is
// blank and the file is no database; a DatabaseWriter destroyed before
// finishing removes its file. finish() also makes the file durable (fsync)
// unless Options::durable says not to. Nothing in the file depends on the
// clock: the creation date and every DateCreate/DateUpdate is
// Options::creationDate, so the same calls write the same bytes.
//
// Errors: IoError (the file), ConstraintError naming the table and column
// for a value that does not suit its column (type, range, text length, NULL
// in a primary key) or a key repeated in a unique index, NotFoundError for
// an index column the table lacks, UnsupportedError for a definition Jet
// cannot hold or a text key outside the collation table. The caller uses
// one thread; the writer's own threads are joined before it returns from
// finish() or is destroyed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "jet/format/row_id.h"
#include "jet/format/value.h"
#include "jet/index/collation.h"
#include "jet/index/key_codec.h"
#include "jet/storage/page_file.h"
#include "jet/table/table_def.h"
#include "jet/write/data_page_builder.h"
#include "jet/write/index_builder.h"
#include "jet/write/long_value_writer.h"
#include "jet/write/page_writer.h"
#include "jet/write/row_encoder.h"

namespace jet {

struct NewColumn {
    std::string name;
    ColumnType type = ColumnType::Long;
    uint16_t maxChars = 255;   // Text: 1..255 characters
    bool autoNumber = false;   // Long: NULL inserts take the next number (1, 2, ...)
    bool compressText = true;  // Text / Memo: one-byte characters stored compressed
    uint8_t extraFlags = 0;    // descriptor flag bits added (Jet's own tables carry 0x10)
};

struct NewIndexColumn {
    std::string name;
    bool ascending = true;
};

struct NewIndex {
    std::string name;
    std::vector<NewIndexColumn> columns;  // 1..10
    bool primaryKey = false;    // implies unique and, unless `keyMayBeNull`, required
    bool unique = false;
    bool required = false;      // no key column may be NULL
    bool ignoreNulls = false;   // rows whose key columns are all NULL get no entry
    bool keyMayBeNull = false;  // a primary key without the required flag (as in MSysObjects)
};

struct NewTable {
    std::string name;
    std::vector<NewColumn> columns;
    std::vector<NewIndex> indexes;
    uint32_t expectedRows = 0;  // a hint for bulk loads: memory for this many index entries is set aside
};

class TableWriter {
public:
    const TableDef& definition() const { return def_; }
    const std::string& name() const { return def_.name; }
    uint32_t rowCount() const { return def_.rowCount; }

    // Adds a row: one value per column, in definition order. An AutoNumber
    // column given NULL gets the next number (a given number moves the
    // counter past it). Returns where the row went.
    RowId insert(std::span<const Value> values);

    // Ends the table's rows: writes its last pages and starts sorting its
    // index entries on other threads while the caller goes on (with other
    // tables); the trees are written by DatabaseWriter::finish(). Further
    // inserts are a logic error.
    void close();
    bool closed() const { return closed_; }

private:
    friend class DatabaseWriter;
    TableWriter(const Format& format, PageWriter& pages, std::string file, TableDef def,
                std::vector<uint8_t> autoNumber, std::vector<uint8_t> compress, uint32_t expectedRows);

    struct IndexState {
        std::vector<KeyColumn> columns;
        std::vector<size_t> positions;  // in def_.columns
        bool ignoresNulls = false;
        bool required = false;
        std::unique_ptr<IndexBuilder> builder;
        IndexBuilder::Tree tree;
        // The last row's key, reused while the key columns keep their values
        // (only for indexes with a text column, whose keys cost most, and
        // only while at least a quarter of the keys repeat).
        bool cacheKeys = false;
        bool haveKey = false;
        uint32_t cacheTries = 0;
        uint32_t cacheHits = 0;
        std::vector<Value> keyValues;
        std::vector<uint8_t> key;
        bool anyNull = false;
        bool allNull = false;
    };
    struct LongColumn {
        size_t position = 0;
        std::unique_ptr<LongValueWriter> writer;
        std::vector<uint8_t> field;  // this row's in-row field
    };

    void closePage();
    void buildIndexes();  // waits for the sorts and writes the trees
    [[noreturn]] void reject(size_t column, const std::string& what) const;

    const Format& format_;
    PageWriter& pages_;
    std::string file_;
    TableDef def_;
    RowEncoder encoder_;
    std::vector<uint8_t> autoNumber_;  // per column, 0 or 1 (bytes: read on every row)
    std::vector<uint8_t> compress_;
    std::vector<IndexState> indexes_;
    std::vector<LongColumn> longColumns_;
    std::vector<int> longColumnOf_;  // per column: index in longColumns_ or -1
    DataPageBuilder page_;
    uint32_t pageNumber_ = 0;  // the data page being filled, 0 = none
    std::vector<uint32_t> dataPages_;
    bool closed_ = false;

    // Scratch reused across rows.
    std::vector<Value> autoValues_;
    std::vector<const Value*> cells_;
    std::vector<std::vector<uint8_t>> variableBytes_;
    std::vector<std::span<const uint8_t>> variable_;
};

class DatabaseWriter {
public:
    struct Options {
        // Creation date of the file and of every catalog object (a Jet day number).
        double creationDate = 36526.0;  // 2000-01-01 00:00
        // finish() flushes the file to the disk (fsync) before it returns.
        // A file whose loss in a crash costs nothing (a generated sample)
        // may leave that to the system.
        bool durable = true;
    };

    // Creates `path` (IoError if it exists or cannot be made).
    static std::unique_ptr<DatabaseWriter> create(const std::filesystem::path& path, Options options);
    static std::unique_ptr<DatabaseWriter> create(const std::filesystem::path& path)
    {
        return create(path, Options{});
    }

    ~DatabaseWriter();
    DatabaseWriter(const DatabaseWriter&) = delete;
    DatabaseWriter& operator=(const DatabaseWriter&) = delete;

    const Format& format() const { return format_; }

    // Defines a user table. ConstraintError for a name already taken,
    // NotFoundError for an index column the table lacks, UnsupportedError
    // for a definition Jet cannot hold (over 255 columns, text over 255
    // characters, AutoNumber on another type than Long, ...).
    TableWriter& addTable(const NewTable& table);

    // The table of that name (user or system), ignoring case; NotFoundError if none.
    TableWriter& table(std::string_view name);

    // Completes the file (see above). The writer can do nothing more after.
    void finish();
    bool finished() const { return finished_; }

private:
    DatabaseWriter(std::unique_ptr<PageFile> file, Options options);
    TableWriter& define(const NewTable& table, uint32_t tdefPage, bool system);
    void addCatalogRows();
    void writeUsageMaps();
    void writeDefinitions();
    void writeGlobalMap();
    void writeHeader();

    const Format& format_;
    Options options_;
    std::unique_ptr<PageFile> file_;
    std::filesystem::path path_;
    std::unique_ptr<PageWriter> pages_;
    std::vector<std::unique_ptr<TableWriter>> tables_;  // the four system tables first
    bool finished_ = false;
};

}  // namespace jet
