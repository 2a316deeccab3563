/*
 * Writes a new Jet 4 database file from scratch. The constructor takes pages 0 and 1 and defines
 * Jet's four system tables. addTable() adds user tables, each served by a TableWriter whose
 * insert() encodes rows straight onto data pages, stores long values and feeds one index builder
 * per real index. finish() must come last and runs a fixed order: catalog rows, closing tables,
 * building indexes, usage maps (whose row ids and index roots the definitions record),
 * definitions, the global map once every page is allocated, then the header. A writer destroyed
 * without finish() removes its file.
 */
#include "jet/write/db_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <set>

#include "jet/format/bytes.h"
#include "jet/format/error.h"
#include "jet/format/header.h"
#include "jet/format/text_codec.h"
#include "jet/table/row_codec.h"
#include "jet/write/map_row_pages.h"
#include "jet/write/tdef_writer.h"
#include "jet/write/usage_map_writer.h"

namespace jet {

namespace {

// Values kept inline in a row when they are at most this long (and the row
// still fits its page); longer ones go to LVAL pages.
constexpr size_t kMaxInlineLongValue = 64;

constexpr uint8_t kUserTableType = 0x4E;
constexpr uint8_t kSystemTableType = 0x53;
constexpr uint8_t kIndexFlagsAlwaysSet = 0x80;  // Access 2000 and later set it on every real index
constexpr uint8_t kJetColumnFlag = 0x10;        // on every column of Jet's own tables
constexpr uint8_t kJetBinaryFlag = 0x20;        // also on their owner / SID columns
// Column length given to every Binary column, and the longest value insert() accepts for one.
constexpr uint16_t kBinaryLength = 510;

// Catalog constants: the fixed objects every database holds.
constexpr int32_t kTablesContainer = 0x0F000001;
// A table's own object id is its TDEF page number, as addCatalogRows uses it, and these container
// ids are set apart from those.
constexpr int32_t kDatabasesContainer = 0x0F000002;
constexpr int32_t kRelationshipsContainer = 0x0F000003;
constexpr int32_t kContainersParent = 0x0F000000;
constexpr int32_t kMSysDb = 0x10000000;
constexpr int16_t kTypeTable = 1;
constexpr int16_t kTypeDatabase = 2;
constexpr int16_t kTypeContainer = 3;
constexpr uint32_t kSystemObjectFlags = 0x80000000u;

// The security ids Jet's own empty database (made by ADOX) uses: the owner
// of its containers and tables, the owner of MSysDb, and the groups its
// permission rows name.
const std::vector<uint8_t> kOwnerSid = {0x65, 0x89};
const std::vector<uint8_t> kSid648B = {0x64, 0x8B};
const std::vector<uint8_t> kSid658B = {0x65, 0x8B};
const std::vector<uint8_t> kSid658E = {0x65, 0x8E};

// Header page of a new Jet 4 file, as Jet writes an empty database.
//   OFFSET  SIZE  FIELD
//   0x00    4     00 01 00 00
//   0x04    16    "Standard Jet DB\0"
//   0x14    1     version 1 (Jet 4)
//   0x18    128   region masked with the header RC4 stream:
//     0x18  24      system table pages as Jet lists them (kHeaderTablePages)
//     0x3C  2       code page 1252
//     0x3E  4       database key 0: pages stored plain
//     0x42  40      password: none, stored as the creation day's low 4 bytes repeated
//     0x6A  2       0x261C (as Jet writes it)
//     0x6E  2       sort order 1033 (General)
//     0x72  8       creation date
//   0x98    8     54 06 00 00 "4.0\0"
//   0xE00   512   per-user commit bytes: 01 01, then 00 01 for every other slot
constexpr uint8_t kHeaderTablePages[24] = {0x00, 0x01, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,
                                           0x03, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00};
constexpr uint32_t kHeaderTablePagesOffset = 0x18;
constexpr uint32_t kPasswordOffset = 0x42;
constexpr uint32_t kPasswordSize = 40;
constexpr uint32_t kHeaderUnknownOffset = 0x6A;
constexpr uint16_t kHeaderUnknownValue = 0x261C;
constexpr uint32_t kHeaderTrailerOffset = 0x98;
constexpr uint8_t kHeaderTrailer[8] = {0x54, 0x06, 0x00, 0x00, '4', '.', '0', 0x00};
constexpr uint32_t kCommitBytesOffset = 0xE00;
constexpr uint32_t kCommitBytesSize = 0x200;
constexpr uint16_t kCodePage = 1252;
constexpr uint16_t kGeneralSortOrder = 1033;

// The global map's inline row may grow to this many bitmap bytes (two rows
// of it fit page 1); a file with more pages gets a reference map.
constexpr uint32_t kMaxGlobalInlineBitmap = 1996;

// Text stores two bytes per character, so maxChars 50 gives length 100. Memo and Ole keep their
// data outside the fixed layout and get 0.
uint16_t columnLength(const NewColumn& c)
{
    switch (c.type) {
    case ColumnType::Boolean: return 1;
    case ColumnType::Text: return uint16_t(2 * c.maxChars);
    case ColumnType::Binary: return kBinaryLength;
    case ColumnType::Memo:
    case ColumnType::Ole: return 0;
    default: return uint16_t(fixedSize(c.type));
    }
}

// Boolean counts as fixed here, but define() gives it no fixed offset and no room in the fixed
// area.
bool isFixedType(ColumnType t)
{
    switch (t) {
    case ColumnType::Text:
    case ColumnType::Binary:
    case ColumnType::Memo:
    case ColumnType::Ole: return false;
    default: return true;
    }
}

// Builds a column of Jet's own tables with text compression off. Binary columns also get
// kJetBinaryFlag.
NewColumn jetColumn(std::string name, ColumnType type)
{
    NewColumn c;
    c.name = std::move(name);
    c.type = type;
    c.compressText = false;
    c.extraFlags = kJetColumnFlag | (type == ColumnType::Binary ? kJetBinaryFlag : 0);
    return c;
}

// Every key column is ascending.
NewIndex jetIndex(std::string name, std::vector<std::string> columns)
{
    NewIndex ix;
    ix.name = std::move(name);
    for (auto& c : columns)
        ix.columns.push_back({std::move(c), true});
    return ix;
}

// The four tables of Jet's own, as an empty database made by Jet has them.
std::vector<NewTable> systemTables()
{
    using T = ColumnType;
    // addCatalogRows fills row positions 0 to 7 by number, so these first eight columns must keep
    // their order.
    NewTable objects{"MSysObjects",
                     {jetColumn("Id", T::Long), jetColumn("ParentId", T::Long), jetColumn("Name", T::Text),
                      jetColumn("Type", T::Integer), jetColumn("DateCreate", T::DateTime),
                      jetColumn("DateUpdate", T::DateTime), jetColumn("Owner", T::Binary),
                      jetColumn("Flags", T::Long), jetColumn("Database", T::Memo), jetColumn("Connect", T::Memo),
                      jetColumn("ForeignName", T::Text), jetColumn("RmtInfoShort", T::Binary),
                      jetColumn("RmtInfoLong", T::Ole), jetColumn("Lv", T::Ole), jetColumn("LvProp", T::Ole),
                      jetColumn("LvModule", T::Ole), jetColumn("LvExtra", T::Ole)},
                     {}};
    // RmtInfoShort is Binary, which jetColumn would mark with kJetBinaryFlag, so its flags are
    // reset to the plain column flag.
    objects.columns[11].extraFlags = kJetColumnFlag;  // RmtInfoShort: no owner flag
    NewIndex parentName = jetIndex("ParentIdName", {"ParentId", "Name"});
    parentName.unique = true;
    NewIndex id = jetIndex("Id", {"Id"});
    id.primaryKey = true;
    id.keyMayBeNull = true;
    objects.indexes = {parentName, id};

    NewTable aces{"MSysACEs",
                  {jetColumn("ObjectId", T::Long), jetColumn("SID", T::Binary), jetColumn("ACM", T::Long),
                   jetColumn("FInheritable", T::Boolean)},
                  {}};
    NewIndex objectId = jetIndex("ObjectId", {"ObjectId"});
    objectId.required = true;
    aces.indexes = {objectId};

    NewTable queries{"MSysQueries",
                     {jetColumn("ObjectId", T::Long), jetColumn("Attribute", T::Byte), jetColumn("Order", T::Binary),
                      jetColumn("Name1", T::Text), jetColumn("Name2", T::Text), jetColumn("Expression", T::Memo),
                      jetColumn("Flag", T::Integer), jetColumn("LvExtra", T::Long)},
                     {}};
    // The Binary Order column likewise keeps only kJetColumnFlag.
    queries.columns[2].extraFlags = kJetColumnFlag;
    NewIndex objectAttribute = jetIndex("ObjectIdAttribute", {"ObjectId", "Attribute", "Order"});
    objectAttribute.primaryKey = true;
    objectAttribute.keyMayBeNull = true;
    queries.indexes = {objectAttribute};

    NewTable relationships{"MSysRelationships",
                           {jetColumn("szRelationship", T::Text), jetColumn("grbit", T::Long),
                            jetColumn("ccolumn", T::Long), jetColumn("icolumn", T::Long),
                            jetColumn("szObject", T::Text), jetColumn("szColumn", T::Text),
                            jetColumn("szReferencedObject", T::Text), jetColumn("szReferencedColumn", T::Text)},
                           {}};
    // One single-column index per name, each skipping rows whose key is all NULL.
    for (const char* name : {"szRelationship", "szObject", "szReferencedObject"}) {
        NewIndex ix = jetIndex(name, {name});
        ix.ignoreNulls = true;
        relationships.indexes.push_back(ix);
    }
    return {objects, aces, queries, relationships};
}

}  // namespace

// ---------------------------------------------------------------- TableWriter

TableWriter::TableWriter(const Format& format, PageWriter& pages, std::string file, TableDef def,
                         std::vector<uint8_t> autoNumber, std::vector<uint8_t> compress, uint32_t expectedRows)
    : format_(format),
      pages_(pages),
      file_(std::move(file)),
      def_(std::move(def)),
      encoder_(format, def_, file_),
      autoNumber_(std::move(autoNumber)),
      compress_(std::move(compress)),
      page_(format, def_.tdefPage)
{
    // Per-column scratch buffers are sized once here and reused by every insert() to avoid
    // reallocating per row.
    const size_t n = def_.columns.size();
    autoValues_.resize(n);
    cells_.resize(n);
    variableBytes_.resize(n);
    variable_.resize(n);
    // Maps a column position to its entry in longColumns_, or -1 for columns that are not long
    // values.
    longColumnOf_.assign(n, -1);
    for (size_t i = 0; i < n; ++i) {
        if (def_.columns[i].isLongValue()) {
            longColumnOf_[i] = int(longColumns_.size());
            longColumns_.push_back(LongColumn{i, std::make_unique<LongValueWriter>(format, pages), {}});
        }
    }
    for (const RealIndexDef& real : def_.realIndexes) {
        IndexState state;
        for (const IndexColumn& c : real.columns) {
            // define() built every index column from a column it found by name, so this lookup
            // resolves.
            const auto pos = def_.columnIndexByNumber(c.columnNumber);
            state.columns.push_back(KeyColumn{def_.columns[*pos].type, c.ascending});
            state.positions.push_back(*pos);
        }
        state.ignoresNulls = real.ignoresNulls();
        // Caching the last key only pays for indexes with a Text column. Other indexes encode
        // their key on every row.
        for (const KeyColumn& k : state.columns)
            state.cacheKeys = state.cacheKeys || k.type == ColumnType::Text;
        state.keyValues.resize(state.columns.size());
        state.required = real.isRequired();
        std::string name;
        // define() gives each real index the same number as its logical index, so this finds the
        // one name.
        for (const LogicalIndexDef& l : def_.logicalIndexes)
            if (l.realIndex == real.number)
                name = l.name;
        state.builder = std::make_unique<IndexBuilder>(format, file_, def_.name, name, real.isUnique());
        state.builder->reserve(expectedRows);
        indexes_.push_back(std::move(state));
    }
}

// Raises a ConstraintError that names the column and the table.
void TableWriter::reject(size_t column, const std::string& what) const
{
    throw ConstraintError("column " + def_.columns[column].name + ": " + what, file_, std::nullopt, def_.name);
}

RowId TableWriter::insert(std::span<const Value> values)
{
    if (closed_)
        throw std::logic_error("TableWriter::insert: table " + def_.name + " is closed");
    const size_t n = def_.columns.size();
    if (values.size() != n)
        throw ConstraintError("a row needs " + std::to_string(n) + " values, not " + std::to_string(values.size()),
                              file_, std::nullopt, def_.name);

    const uint32_t maxRow = page_.maxRowLength();
    uint32_t variableBytes = 0;
    for (size_t i = 0; i < n; ++i) {
        const Value& v = values[i];
        const ColumnDef& c = def_.columns[i];
        // Cells point into the caller's values for the duration of the call. Only a generated
        // AutoNumber is swapped for a value held in autoValues_.
        cells_[i] = &v;
        if (autoNumber_[i]) {
            // A NULL AutoNumber takes the next counter value: with the counter at 41 the row gets
            // 42. An explicit integer larger than the counter raises it, so after 100 the next
            // NULL gets 101.
            if (v.isNull()) {
                if (def_.autonumber == uint32_t(INT32_MAX))
                    reject(i, "AutoNumber exhausted");
                autoValues_[i] = Value::longInt(int32_t(++def_.autonumber));
                cells_[i] = &autoValues_[i];
            } else if (v.type() == ColumnType::Long || v.type() == ColumnType::Integer ||
                       v.type() == ColumnType::Byte) {
                if (v.asInt() > int64_t(def_.autonumber))
                    def_.autonumber = uint32_t(v.asInt());
            }
        }
        // Only non-NULL variable-length values need their bytes prepared. Fixed values are encoded
        // by the encoder from the cells.
        if (v.isNull() || c.isFixed())
            continue;
        std::vector<uint8_t>& bytes = variableBytes_[i];
        bytes.clear();
        if (c.type == ColumnType::Text || c.type == ColumnType::Memo) {
            if (v.type() != ColumnType::Text && v.type() != ColumnType::Memo)
                reject(i, "a " + columnTypeName(c.type) + " column takes text, not " + columnTypeName(v.type()));
            // The length check counts characters, not stored bytes, so compression does not change
            // what fits. For maxChars 50, length is 100 and 51 characters give 102, which is
            // rejected.
            const size_t units = appendJet4Text(v.asText(), compress_[i] != 0, bytes);
            if (c.type == ColumnType::Text && units * 2 > c.length)
                reject(i, "text of " + std::to_string(units) + " characters is longer than its " +
                              std::to_string(c.length / 2) + " allowed");
        } else {
            if (v.type() != ColumnType::Binary && v.type() != ColumnType::Ole)
                reject(i, "a " + columnTypeName(c.type) + " column takes bytes, not " + columnTypeName(v.type()));
            const auto& raw = v.asBytes();
            if (c.type == ColumnType::Binary && raw.size() > c.length)
                reject(i, "binary value of " + std::to_string(raw.size()) + " bytes is longer than its " +
                              std::to_string(c.length) + " allowed");
            bytes.assign(raw.begin(), raw.end());
        }
        // A long value adds only its field header to the row at first. Its bytes are added below
        // only if it stays inline.
        if (c.isLongValue()) {
            variableBytes += kLongValueHeaderSize;
        } else {
            variableBytes += uint32_t(bytes.size());
            variable_[i] = bytes;
        }
    }

    // Long values: inline while short and the row still fits its page,
    // else on the column's LVAL pages.
    uint32_t length = encoder_.rowLength(variableBytes);
    for (LongColumn& lc : longColumns_) {
        const size_t i = lc.position;
        if (cells_[i]->isNull())
            continue;
        const std::vector<uint8_t>& data = variableBytes_[i];
        lc.field.clear();
        // With a 64-byte limit, a 40-byte memo in a 300-byte row stays inline and the row grows to
        // 340. A 70-byte one goes to the LVAL pages, and the row holds the field that store()
        // returns.
        if (data.size() <= kMaxInlineLongValue && length + data.size() <= maxRow) {
            LongValueWriter::appendInline(data, lc.field);
            length += uint32_t(data.size());
        } else {
            const auto field = lc.writer->store(data);
            lc.field.assign(field.begin(), field.end());
        }
        variable_[i] = lc.field;
    }
    // Checked after the inline choices, since inline long values have grown the row.
    if (length > maxRow)
        throw ConstraintError("a row of " + std::to_string(length) + " bytes does not fit a page (at most " +
                                  std::to_string(maxRow) + ")",
                              file_, std::nullopt, def_.name);
    // The row is encoded straight into its place on the page; a value the
    // encoder refuses takes the room back.
    if (pageNumber_ != 0 && !page_.fits(length))
        closePage();
    if (pageNumber_ == 0) {
        page_.reset(def_.tdefPage);
        pageNumber_ = pages_.allocate();
        dataPages_.push_back(pageNumber_);
    }
    uint16_t slot = 0;
    // The slot fits in one byte because a page holds at most 255 rows.
    uint8_t* room = page_.reserve(length, slot);
    try {
        encoder_.encode(cells_, variable_, std::span<uint8_t>(room, length));
    } catch (...) {
        // Undoes the reservation so the page is as it was before this row, then passes the
        // encoder's error on.
        page_.cancelLast(length);
        throw;
    }
    const RowId where{pageNumber_, uint8_t(slot)};

    for (IndexState& ix : indexes_) {
        // When caching, a row whose key values equal the previous row's reuses the already encoded
        // key, null flags included.
        bool same = ix.haveKey;
        for (size_t k = 0; same && k < ix.columns.size(); ++k)
            same = *cells_[ix.positions[k]] == ix.keyValues[k];
        if (ix.cacheKeys) {
            // Comparing and keeping the values costs more than it saves
            // where keys seldom repeat: such an index stops caching.
            constexpr uint32_t kProbeRows = 1024;
            // Every 1024 rows the hit count is checked. Fewer than 256 repeats, for example 200,
            // turn caching off for good. Clearing haveKey keeps same false from then on.
            ix.cacheHits += same ? 1 : 0;
            if (++ix.cacheTries == kProbeRows) {
                if (ix.cacheHits < kProbeRows / 4) {
                    ix.cacheKeys = false;
                    ix.haveKey = false;
                }
                ix.cacheTries = 0;
                ix.cacheHits = 0;
            }
        }
        if (!same) {
            ix.key.clear();
            ix.anyNull = false;
            ix.allNull = true;
            for (size_t k = 0; k < ix.columns.size(); ++k) {
                const Value& v = *cells_[ix.positions[k]];
                // A Boolean column is never counted as NULL for the index.
                const bool isNull = v.isNull() && ix.columns[k].type != ColumnType::Boolean;
                ix.anyNull = ix.anyNull || isNull;
                ix.allNull = ix.allNull && isNull;
                appendKeyColumn(ix.columns[k], v, TextCollation::GeneralLegacy, ix.key);
            }
            if (ix.cacheKeys) {
                for (size_t k = 0; k < ix.columns.size(); ++k)
                    ix.keyValues[k] = *cells_[ix.positions[k]];
                ix.haveKey = true;
            }
        }
        // Only when some key column is NULL does it look for the culprit, so the error names the
        // first NULL column of the key.
        if (ix.anyNull && ix.required) {
            for (size_t k = 0; k < ix.columns.size(); ++k)
                if (cells_[ix.positions[k]]->isNull())
                    reject(ix.positions[k], "NULL in a required index key");
        }
        // An index that ignores nulls gets no entry for a row whose key columns are all NULL.
        if (ix.allNull && ix.ignoresNulls)
            continue;
        ix.builder->add(ix.key, where, ix.anyNull);
    }
    // Counted only after every index has taken the row.
    ++def_.rowCount;
    return where;
}

// Writes the open page's image to its allocated number. The next insert() resets the builder and
// allocates a new page.
void TableWriter::closePage()
{
    if (pageNumber_ == 0)
        return;
    pages_.put(pageNumber_, page_.bytes());
    pageNumber_ = 0;
}

// A second call does nothing. After it insert() refuses rows, long-value pages are finished and
// every index builder starts its preparation before buildIndexes() asks for the tree.
void TableWriter::close()
{
    if (closed_)
        return;
    closePage();
    for (LongColumn& lc : longColumns_)
        lc.writer->finish();
    for (IndexState& ix : indexes_)
        ix.builder->prepareInBackground();
    closed_ = true;
}

// Each builder is dropped after building, so a repeat call skips it. The tree stays for
// writeUsageMaps, which reads its pages, root and counts.
void TableWriter::buildIndexes()
{
    for (IndexState& ix : indexes_) {
        if (!ix.builder)
            continue;
        ix.tree = ix.builder->build(pages_, def_.tdefPage);
        ix.builder.reset();
    }
}

// ------------------------------------------------------------- DatabaseWriter

DatabaseWriter::DatabaseWriter(std::unique_ptr<PageFile> file, Options options)
    : format_(kJet4Format), options_(options), file_(std::move(file)), path_(file_->path())
{
    pages_ = std::make_unique<PageWriter>(*file_);
    // Page 0 the header, page 1 the global usage map, pages 2..5 the
    // definitions of Jet's four tables.
    for (int i = 0; i < 2; ++i)
        pages_->allocate();
    // Defined in the order MSysObjects, MSysACEs, MSysQueries, MSysRelationships, so their TDEF
    // pages follow that order, and addCatalogRows gives object ids 2 to 5 permissions by these
    // page numbers.
    const auto system = systemTables();
    for (const NewTable& t : system)
        define(t, pages_->allocate(), true);
}

std::unique_ptr<DatabaseWriter> DatabaseWriter::create(const std::filesystem::path& path, Options options)
{
    auto file = PageFile::create(path, kJet4Format);
    try {
        // A constructor failure leaves no half-written file behind.
        return std::unique_ptr<DatabaseWriter>(new DatabaseWriter(std::move(file), options));
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        throw;
    }
}

// An unfinished database is thrown away. The page writer goes before the file it writes to,
// syncing is turned off since the file is removed next, and a failed removal is ignored.
DatabaseWriter::~DatabaseWriter()
{
    if (finished_)
        return;
    pages_.reset();
    file_->setSyncOnClose(false);
    file_.reset();
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

// Matches names with namesEqual, the same test define() uses to refuse duplicates.
TableWriter& DatabaseWriter::table(std::string_view name)
{
    for (auto& t : tables_)
        if (namesEqual(t->name(), name))
            return *t;
    throw NotFoundError("no table " + std::string(name), path_.string());
}

TableWriter& DatabaseWriter::addTable(const NewTable& table)
{
    if (finished_)
        throw std::logic_error("DatabaseWriter::addTable after finish");
    return define(table, pages_->allocate(), false);
}

// Checks the requested table and turns it into a TableDef: column numbers, flags, fixed offsets
// and variable indexes, plus one real and one logical index per requested index. It then creates
// the table's TableWriter.
TableWriter& DatabaseWriter::define(const NewTable& wanted, uint32_t tdefPage, bool system)
{
    const std::string file = path_.string();
    auto unsupported = [&](const std::string& what) { throw UnsupportedError(what, file, std::nullopt, wanted.name); };
    if (wanted.name.empty() || wanted.name.size() > 64)
        unsupported("a table name needs 1 to 64 characters");
    for (const auto& t : tables_)
        if (namesEqual(t->name(), wanted.name))
            throw ConstraintError("a table named " + t->name() + " already exists", file, std::nullopt, wanted.name);
    if (wanted.columns.empty() || wanted.columns.size() > 255)
        unsupported("a table needs 1 to 255 columns");

    TableDef def;
    def.name = wanted.name;
    def.tdefPage = tdefPage;
    def.tdefPages = {tdefPage};
    def.tableType = system ? kSystemTableType : kUserTableType;
    def.maxColumns = uint16_t(wanted.columns.size());
    std::vector<uint8_t> autoNumber;
    std::vector<uint8_t> compress;
    uint16_t fixedOffset = 0;
    uint16_t varIndex = 0;
    for (size_t i = 0; i < wanted.columns.size(); ++i) {
        const NewColumn& nc = wanted.columns[i];
        if (nc.name.empty() || nc.name.size() > 64)
            unsupported("a column name needs 1 to 64 characters");
        for (size_t j = 0; j < i; ++j)
            if (namesEqual(wanted.columns[j].name, nc.name))
                unsupported("two columns named " + nc.name);
        if (!columnTypeFacts(nc.type))
            unsupported("column " + nc.name + ": unknown type");
        if (nc.type == ColumnType::Text && (nc.maxChars < 1 || nc.maxChars > 255))
            unsupported("column " + nc.name + ": a Text column holds 1 to 255 characters");
        if (nc.autoNumber && nc.type != ColumnType::Long)
            unsupported("column " + nc.name + ": only a Long column can be an AutoNumber");
        ColumnDef c;
        c.name = nc.name;
        c.type = nc.type;
        c.number = uint16_t(i);
        c.position = i;
        c.length = columnLength(nc);
        c.sortOrder = kGeneralSortOrder;
        const bool fixed = isFixedType(nc.type);
        // Every column is marked nullable. Fixed and AutoNumber flags come from the request, and
        // extraFlags adds the system-table flags.
        c.flags = uint8_t(kColumnNullable | (fixed ? kColumnFixed : 0) | (nc.autoNumber ? kColumnAutoLong : 0) |
                          nc.extraFlags);
        c.autoNumber = nc.autoNumber;
        const bool textual = nc.type == ColumnType::Text || nc.type == ColumnType::Memo;
        c.extraFlags = textual && nc.compressText ? kColumnExtraCompressedUnicode : 0;
        // Variable columns take consecutive indexes 0, 1, 2 and so on. A fixed column records the
        // current count without advancing it.
        c.varIndex = varIndex;
        if (!fixed) {
            ++varIndex;
        } else if (nc.type != ColumnType::Boolean) {
            // Fixed non-Boolean columns are laid out one after another: a Long, a Boolean and then
            // a DateTime get offsets 0, none and fixedSize(Long).
            c.fixedOffset = fixedOffset;
            fixedOffset = uint16_t(fixedOffset + fixedSize(nc.type));
        }
        def.columns.push_back(c);
        autoNumber.push_back(nc.autoNumber);
        compress.push_back(textual && nc.compressText);
    }
    def.varColumnCount = varIndex;

    if (wanted.indexes.size() > 32)
        unsupported("a table holds at most 32 indexes");
    for (size_t k = 0; k < wanted.indexes.size(); ++k) {
        const NewIndex& ni = wanted.indexes[k];
        for (size_t j = 0; j < k; ++j)
            if (namesEqual(wanted.indexes[j].name, ni.name))
                unsupported("two indexes named " + ni.name);
        if (ni.columns.empty() || ni.columns.size() > 10)
            unsupported("index " + ni.name + ": an index has 1 to 10 columns");
        RealIndexDef real;
        real.number = uint32_t(k);
        for (const NewIndexColumn& ic : ni.columns) {
            const ColumnDef* col = def.findColumn(ic.name);
            if (!col)
                throw NotFoundError("index " + ni.name + ": no column " + ic.name, file, std::nullopt, wanted.name);
            // Memo is refused even where the key codec could encode it.
            if (!isKeyEncodable(col->type) || col->type == ColumnType::Memo)
                unsupported("index " + ni.name + ": column " + col->name + " of type " +
                            columnTypeName(col->type) + " cannot be indexed");
            real.columns.push_back(IndexColumn{col->number, ic.ascending});
        }
        // A primary key is always unique, and it is required unless keyMayBeNull is set, as the
        // system tables' primary keys set it.
        const bool unique = ni.unique || ni.primaryKey;
        const bool required = ni.required || (ni.primaryKey && !ni.keyMayBeNull);
        real.flags = uint8_t(kIndexFlagsAlwaysSet | (unique ? kIndexUnique : 0) |
                             (ni.ignoreNulls ? kIndexIgnoreNulls : 0) | (required ? kIndexRequired : 0));
        def.realIndexes.push_back(real);
        LogicalIndexDef logical;
        logical.name = ni.name;
        logical.number = uint32_t(k);
        // Each real index has exactly one logical index with the same number. Only the logical
        // list is reordered below.
        logical.realIndex = uint32_t(k);
        logical.kind = ni.primaryKey ? LogicalIndexKind::PrimaryKey : LogicalIndexKind::Normal;
        def.logicalIndexes.push_back(logical);
    }
    // Jet keeps the logical index definitions in the order of their names.
    std::stable_sort(def.logicalIndexes.begin(), def.logicalIndexes.end(),
                     [](const LogicalIndexDef& a, const LogicalIndexDef& b) {
                         // The sort is stable, so names that fold equal keep their requested
                         // order.
                         return foldName(a.name) < foldName(b.name);
                     });

    tables_.push_back(std::unique_ptr<TableWriter>(
        new TableWriter(format_, *pages_, file, std::move(def), std::move(autoNumber), std::move(compress),
                        wanted.expectedRows)));
    return *tables_.back();
}

// Adds the catalog rows: the three containers, MSysDb and one MSysObjects row per table (Jet's own
// tables included, each with its TDEF page as id), then the permission rows in MSysACEs. It runs
// from finish() before any table is closed.
void DatabaseWriter::addCatalogRows()
{
    const Value date = Value::dateTime(options_.creationDate);
    TableWriter& objects = table("MSysObjects");
    auto object = [&](int32_t id, int32_t parent, const std::string& name, int16_t type,
                      const std::vector<uint8_t>& owner, uint32_t flags) {
        // Columns past the eighth stay NULL of their own type.
        std::vector<Value> row(objects.definition().columns.size());
        for (size_t i = 0; i < row.size(); ++i)
            row[i] = Value::null(objects.definition().columns[i].type);
        row[0] = Value::longInt(id);
        row[1] = Value::longInt(parent);
        row[2] = Value::text(name);
        row[3] = Value::integer(type);
        row[4] = date;
        row[5] = date;
        row[6] = Value::binary(owner);
        row[7] = Value::longInt(int32_t(flags));
        objects.insert(row);
    };
    object(kTablesContainer, kContainersParent, "Tables", kTypeContainer, kOwnerSid, kSystemObjectFlags);
    object(kDatabasesContainer, kContainersParent, "Databases", kTypeContainer, kOwnerSid, kSystemObjectFlags);
    object(kRelationshipsContainer, kContainersParent, "Relationships", kTypeContainer, kOwnerSid,
           kSystemObjectFlags);
    object(kMSysDb, kDatabasesContainer, "MSysDb", kTypeDatabase, kSid648B, kSystemObjectFlags);
    for (const auto& t : tables_) {
        const bool system = t->definition().tableType == kSystemTableType;
        object(int32_t(t->definition().tdefPage), kTablesContainer, t->name(), kTypeTable, kOwnerSid,
               system ? kSystemObjectFlags : 0);
    }

    // Permissions: Jet's own rows for its objects, then for each user table
    // the inheritable rows of the Tables container.
    TableWriter& aces = table("MSysACEs");
    auto ace = [&](int32_t object, const std::vector<uint8_t>& sid, int32_t acm, bool inheritable) {
        const Value row[] = {Value::longInt(object), Value::binary(sid), Value::longInt(acm),
                             Value::boolean(inheritable)};
        aces.insert(row);
    };
    // The SIDs, access masks and inheritable flags are taken as they are, row for row.
    ace(2, kSid648B, 393216, false);
    ace(3, kSid648B, 393216, false);
    ace(4, kSid648B, 393216, false);
    ace(5, kSid648B, 917504, false);
    ace(kTablesContainer, kSid658E, 983294, true);
    ace(kTablesContainer, kSid648B, 393217, false);
    ace(kRelationshipsContainer, kSid658E, 983294, true);
    ace(kRelationshipsContainer, kSid648B, 393217, false);
    ace(kDatabasesContainer, kSid648B, 393216, false);
    ace(kMSysDb, kSid648B, 393230, false);
    ace(kMSysDb, kSid658B, 14, false);
    ace(4, kSid658B, 20, false);
    ace(5, kSid658B, 20, false);
    ace(2, kSid658B, 20, false);
    ace(kTablesContainer, kSid658B, 1048319, true);
    ace(kRelationshipsContainer, kSid658B, 1048575, true);
    // Each user table gets two non-inheritable rows keyed by its TDEF page.
    for (const auto& t : tables_) {
        if (t->definition().tableType == kSystemTableType)
            continue;
        const auto id = int32_t(t->definition().tdefPage);
        ace(id, kSid658E, 983294, false);
        ace(id, kSid658B, 1048319, false);
    }
}

// Places every usage map the definitions refer to: each table's owned and free data-page maps, one
// per real index, and one pair per long-value column. The row ids and index statistics are stored
// back into the TableDef for writeDefinitions.
void DatabaseWriter::writeUsageMaps()
{
    const UsageMapWriter maps(format_);
    MapRowPages holder(format_, *pages_);
    auto place = [&](std::span<const uint32_t> pages) -> RowId {
        // A small page set is stored inline. Otherwise a reference row is built, and the bitmap
        // pages it needs are allocated and written on the spot.
        if (maps.fitsInline(pages))
            return holder.place(maps.inlineRow(pages));
        const auto row = maps.referenceRow(
            pages, [&](uint32_t) { return pages_->allocate(); },
            [&](uint32_t number, std::span<const uint8_t> bytes) { pages_->put(number, bytes); });
        return holder.place(row);
    };
    for (auto& t : tables_) {
        TableDef& def = t->def_;
        def.ownedMap = place(t->dataPages_);
        // Nothing is free in a new file, so every free map is empty.
        def.freeMap = place({});
        for (size_t k = 0; k < def.realIndexes.size(); ++k) {
            RealIndexDef& real = def.realIndexes[k];
            // indexes_ was filled in realIndexes order by the TableWriter constructor, so entry k
            // belongs to real index k.
            const IndexBuilder::Tree& tree = t->indexes_[k].tree;
            real.usageMap = place(tree.pages);
            real.rootPage = tree.root;
            real.rowCountStat = tree.entries;
            real.uniqueCountStat = tree.distinctKeys;
        }
        def.columnMaps.clear();
        for (const auto& lc : t->longColumns_) {
            ColumnUsageMaps m;
            m.columnNumber = def.columns[lc.position].number;
            m.ownedMap = place(lc.writer->pages());
            m.freeMap = place({});
            def.columnMaps.push_back(m);
        }
    }
    // Writes out the holder's last map-row page.
    holder.close();
}

void DatabaseWriter::writeDefinitions()
{
    const TableDefinitionWriter writer(format_);
    for (auto& t : tables_) {
        TableDef& def = t->def_;
        // Encoded only now, after the usage maps have filled in row ids and roots. Extra TDEF
        // pages are allocated when the encoding needs more than one page.
        const auto bytes = writer.encode(def);
        def.tdefPages = {def.tdefPage};
        for (uint32_t i = 1; i < writer.pagesFor(bytes.size()); ++i)
            def.tdefPages.push_back(pages_->allocate());
        const auto images = writer.paginate(bytes, def.tdefPages);
        for (size_t i = 0; i < images.size(); ++i)
            pages_->put(def.tdefPages[i], images[i]);
    }
}

// Builds page 1: the global usage map row and a second all-zero row of the same length. It runs
// after every other allocation so that the page count it covers is final.
void DatabaseWriter::writeGlobalMap()
{
    // Bit set = page free. Every page of the new file is in use; the bits
    // past its end are set, as Jet leaves them.
    const UsageMapWriter maps(format_);
    std::vector<uint8_t> first;
    uint32_t total = pages_->pageCount();
    // The bitmap never shrinks below the inline size. For example, 40 pages need 5 bytes, so
    // kInlineBitmapBytes is used and every bit from 40 up to its end is set.
    const uint32_t bitmapBytes = std::max(UsageMapWriter::kInlineBitmapBytes, (total + 7) / 8);
    if (bitmapBytes <= kMaxGlobalInlineBitmap) {
        std::vector<uint32_t> beyond;
        for (uint32_t p = total; p < bitmapBytes * 8; ++p)
            beyond.push_back(p);
        first = maps.inlineRowFromZero(beyond, bitmapBytes);
    } else {
        // A reference map over the largest file Jet 4 allows: one bitmap
        // page for every slot, so that no range is left without a page.
        std::vector<uint32_t> numbers;
        for (uint32_t k = 0; k < UsageMapWriter::referenceSlots(); ++k)
            numbers.push_back(pages_->allocate());
        // The bitmap pages just allocated are in use too, so the count is taken again.
        total = pages_->pageCount();
        first.assign(UsageMapWriter::kRowLength, 0);
        first[0] = kUsageMapReference;
        const uint32_t per = maps.pagesPerBitmapPage();
        for (uint32_t k = 0; k < numbers.size(); ++k) {
            // After the leading type byte, each slot holds the 4-byte number of its bitmap page.
            // Each page covers per pages starting at k * per, and bits at or past the file's end
            // are set.
            storeU32(first.data() + 1 + 4 * k, numbers[k]);
            std::vector<uint8_t> page = maps.bitmapPage(k, {});
            for (uint32_t bit = 0; bit < per; ++bit)
                if (k * per + bit >= total)
                    page[kUsageMapBitmapHeader + bit / 8] |= uint8_t(1u << (bit % 8));
            pages_->put(numbers[k], page);
        }
    }
    // Page 1 carries 1 in the owner field.
    DataPageBuilder page(format_, 1);
    page.add(first);
    const std::vector<uint8_t> second(first.size(), 0);
    page.add(second);
    pages_->put(1, page.bytes());
}

void DatabaseWriter::writeHeader()
{
    std::vector<uint8_t> page(format_.pageSize, 0);
    const Format::HeaderPage& h = format_.header;
    // Fields are filled first and masked together by toggleMask. The trailer and commit bytes are
    // written after the mask, so they stay unmasked.
    storeU32(page.data() + h.magicOffset, 0x00000100);
    std::memcpy(page.data() + h.engineNameOffset, "Standard Jet DB", h.engineNameSize);
    page[h.versionOffset] = uint8_t(JetVersion::Jet4);
    std::memcpy(page.data() + kHeaderTablePagesOffset, kHeaderTablePages, sizeof kHeaderTablePages);
    storeU16(page.data() + h.codePageOffset, kCodePage);
    storeU32(page.data() + h.dbKeyOffset, 0);
    // No password: the field holds the creation day's low bytes, the mask
    // Jet puts over the password.
    const auto day = uint32_t(int32_t(std::trunc(options_.creationDate)));
    for (uint32_t i = 0; i < kPasswordSize; i += 4)
        storeU32(page.data() + kPasswordOffset + i, day);
    storeU16(page.data() + kHeaderUnknownOffset, kHeaderUnknownValue);
    storeU16(page.data() + h.sortOrderOffset, kGeneralSortOrder);
    uint64_t dateBits = 0;
    // The raw bits of the creation date, stored low word first.
    std::memcpy(&dateBits, &options_.creationDate, 8);
    storeU32(page.data() + h.creationDateOffset, uint32_t(dateBits));
    storeU32(page.data() + h.creationDateOffset + 4, uint32_t(dateBits >> 32));
    Header::toggleMask(format_, page);
    std::memcpy(page.data() + kHeaderTrailerOffset, kHeaderTrailer, sizeof kHeaderTrailer);
    page[kCommitBytesOffset] = 0x01;
    // Sets every odd offset, giving 01 01 00 01 00 01 across the 512 bytes.
    for (uint32_t i = 1; i < kCommitBytesSize; i += 2)
        page[kCommitBytesOffset + i] = 0x01;
    pages_->put(0, page);
}

// Can run only once. Catalog rows go in while tables are still open, and each later step needs the
// pages or results of the one before.
void DatabaseWriter::finish()
{
    if (finished_)
        throw std::logic_error("DatabaseWriter::finish called twice");
    addCatalogRows();
    for (auto& t : tables_)
        t->close();
    for (auto& t : tables_)
        t->buildIndexes();
    writeUsageMaps();
    writeDefinitions();
    writeGlobalMap();
    writeHeader();
    pages_->flush();
    // Without durability the file is neither synced now nor on close. Either way setting finished_
    // keeps the destructor from removing the file.
    if (options_.durable)
        file_->sync();
    else
        file_->setSyncOnClose(false);
    pages_.reset();
    file_.reset();
    finished_ = true;
}

}  // namespace jet
