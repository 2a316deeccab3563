/*
 * Writes a table's live rows as CSV and renders its definition as text. exportCsv writes the
 * header into an Output buffer, then splits each scanned row into cells and has CellWriter format
 * them, flushing the buffer once it holds at least 64 KiB and again at the end. CellWriter formats
 * the common fixed-width types straight from the bytes and otherwise builds the Value and goes
 * through appendCsvField, so both paths write the same text. describeTable only reads the
 * definition and the catalog.
 */
#include "jet/export.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <sstream>

#include "jet/database.h"
#include "jet/format/bytes.h"
#include "jet/format/datetime.h"
#include "jet/format/error.h"

namespace jet {

namespace {

void appendQuoted(std::string& line, const std::string& text)
{
    line += '"';
    size_t from = 0;
    // Each quote is copied along with the text before it and then written once more, so a"b
    // becomes "a""b".
    for (size_t quote = text.find('"'); quote != std::string::npos; quote = text.find('"', quote + 1)) {
        line.append(text, from, quote + 1 - from);
        line += '"';
        from = quote + 1;
    }
    line.append(text, from, std::string::npos);
    line += '"';
}

class Output {
public:
    // Room for two chunks, since a flush happens only after a whole row has been appended past the
    // first chunk.
    Output(std::FILE* out, const std::string& file) : out_(out), file_(file) { buffer_.reserve(kChunk * 2); }
    std::string& buffer() { return buffer_; }
    void maybeFlush()
    {
        if (buffer_.size() >= kChunk)
            flush();
    }
    void flush()
    {
        // A short fwrite is reported with errno's text and the file path; the buffer is cleared
        // only after a full write.
        if (!buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), out_) != buffer_.size())
            throw IoError(std::string("cannot write the export: ") + std::strerror(errno), file_);
        buffer_.clear();
    }

private:
    static constexpr size_t kChunk = 1 << 16;
    std::FILE* out_;
    const std::string& file_;
    std::string buffer_;
};

}  // namespace

void appendCsvField(std::string& line, const Value& value)
{
    // NULL appends nothing, leaving an empty unquoted field between the commas.
    if (value.isNull())
        return;
    switch (value.type()) {
    case ColumnType::Text:
    case ColumnType::Memo: appendQuoted(line, value.asText()); return;
    case ColumnType::Byte:
    case ColumnType::Integer:
    case ColumnType::Long: {
        // 24 bytes hold any 64-bit integer: at most 19 digits and a sign.
        char buffer[24];
        const auto end = std::to_chars(buffer, buffer + sizeof buffer, value.asInt()).ptr;
        line.append(buffer, end);
        return;
    }
    default: line += value.toString();
    }
}

namespace {

void appendNumber(std::string& line, int64_t v)
{
    char buffer[24];
    line.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, v).ptr);
}

void appendTwoDigits(std::string& line, int v)
{
    line += static_cast<char>('0' + v / 10);
    line += static_cast<char>('0' + v % 10);
}

// Formats one cell straight from the row's bytes: the same text
// appendCsvField writes for the cell's Value, without building the Value
// for the common types.
class CellWriter {
public:
    CellWriter(const TableDef& def, const RowCodec& codec) : def_(def), codec_(codec) {}

    void append(std::string& line, size_t column, const RowCell& cell, RowId where, LongValueReader& longValues)
    {
        const ColumnDef& c = def_.columns[column];
        if (cell.kind == RowCell::Kind::Null)
            return;
        if (cell.kind == RowCell::Kind::Boolean) {
            // A Yes/No value arrives as a flag in the cell, not as bytes, and is written as 1 or
            // 0.
            line += cell.boolean ? '1' : '0';
            return;
        }
        const auto bytes = cell.bytes;
        switch (c.type) {
        case ColumnType::Text:
            text_.clear();
            codec_.text().decodeAppend(bytes, text_);
            appendQuoted(line, text_);
            return;
        case ColumnType::Byte:
            // Each fixed-width case reads only when the cell has enough bytes; a shorter cell
            // breaks out to the general path at the end.
            if (bytes.size() >= 1)
                return appendNumber(line, bytes[0]);
            break;
        case ColumnType::Integer:
            if (bytes.size() >= 2)
                return appendNumber(line, static_cast<int16_t>(loadU16(bytes.data())));
            break;
        case ColumnType::Long:
            if (bytes.size() >= 4)
                return appendNumber(line, static_cast<int32_t>(loadU32(bytes.data())));
            break;
        case ColumnType::DateTime:
            if (bytes.size() >= 8) {
                const uint64_t bits = loadU64(bytes.data());
                double days;
                // memcpy reinterprets the 64 bits as the double day count without breaking
                // aliasing rules.
                std::memcpy(&days, &bits, sizeof days);
                const CivilDateTime t = fromJetDate(days);
                // Only four-digit years take this path, so a plain appendNumber matches the
                // zero-padded year of the general formatting; other years fall through to it.
                if (t.year >= 1000 && t.year <= 9999) {
                    appendNumber(line, t.year);
                    line += '-';
                    appendTwoDigits(line, t.month);
                    line += '-';
                    appendTwoDigits(line, t.day);
                    line += ' ';
                    appendTwoDigits(line, t.hour);
                    line += ':';
                    appendTwoDigits(line, t.minute);
                    line += ':';
                    appendTwoDigits(line, t.second);
                    return;
                }
            }
            break;
        default: break;
        }
        // Reached for every other type and for short cells: builds the full Value, passing the
        // long-value reader along, and formats it as appendCsvField does.
        appendCsvField(line, codec_.value(column, cell, where, longValues));
    }

private:
    const TableDef& def_;
    const RowCodec& codec_;
    std::string text_;  // reused for every text cell
};

}  // namespace

void exportCsv(const Table& table, std::FILE* out)
{
    Output output(out, table.pageFile().path());
    std::string& line = output.buffer();
    const TableDef& def = table.def();
    for (size_t i = 0; i < def.columns.size(); ++i) {
        if (i > 0)
            line += ',';
        appendQuoted(line, def.columns[i].name);
    }
    line += "\r\n";
    TableScan scan = table.scan();
    // The writer shares the scan's codec, which also splits each row into cells.
    CellWriter writer(def, scan.codec());
    std::vector<RowCell> cells;
    while (scan.next()) {
        // The writer indexes def.columns by each cell's position, so the cells must come in column
        // order; the vector is refilled for each row.
        scan.codec().cells(scan.rowBytes(), scan.rowId(), cells);
        for (size_t i = 0; i < cells.size(); ++i) {
            if (i > 0)
                line += ',';
            writer.append(line, i, cells[i], scan.rowId(), scan.longValues());
        }
        line += "\r\n";
        output.maybeFlush();
    }
    output.flush();
    // fflush pushes out stdio's own buffer, so a write error is reported here rather than lost.
    if (std::fflush(out) != 0)
        throw IoError(std::string("cannot write the export: ") + std::strerror(errno), table.pageFile().path());
}

std::string describeTable(Database& database, const TableDef& def)
{
    std::ostringstream s;
    s << "Table " << def.name << " (" << database.format().name << ", definition on page " << def.tdefPage;
    if (def.tdefPages.size() > 1)
        s << " +" << def.tdefPages.size() - 1 << " more";
    s << ", " << def.rowCount << " rows)\n";
    s << "Columns:\n";
    for (const ColumnDef& c : def.columns) {
        s << "  " << c.name << ": " << columnTypeName(c.type);
        if (c.type == ColumnType::Text)
            s << " (" << (database.format().unicodeText ? c.length / 2 : c.length) << ")";
        if (c.type == ColumnType::Numeric)
            s << " (" << int(c.precision) << ", " << int(c.scale) << ")";
        s << (c.isFixed() ? ", fixed" : ", variable");
        if (c.isAutoNumber())
            s << ", autonumber";
        s << ", column number " << c.number << "\n";
    }
    s << "Indexes:\n";
    for (const LogicalIndexDef& l : def.logicalIndexes) {
        const RealIndexDef* r = def.realIndex(l.realIndex);
        s << "  " << l.name << " (";
        // When the real index is missing, r is null: the column list stays empty and the index
        // flags are left out.
        for (size_t k = 0; r && k < r->columns.size(); ++k) {
            const ColumnDef* c = def.columnByNumber(r->columns[k].columnNumber);
            // A column number with no matching column is shown as #number.
            s << (k ? ", " : "") << (c ? c->name : "#" + std::to_string(r->columns[k].columnNumber))
              << (r->columns[k].ascending ? "" : " DESC");
        }
        s << ")";
        if (l.isPrimaryKey())
            s << " primary key";
        if (r && r->isUnique())
            s << " unique";
        if (r && r->isRequired())
            s << " required";
        if (r && r->ignoresNulls())
            s << " ignore-nulls";
        if (l.isForeignKey()) {
            std::string other = "page " + std::to_string(l.otherTablePage);
            // Every table entry is checked, and the last one whose definition page matches names
            // the other table; with no match it stays "page N".
            for (const CatalogEntry& e : database.catalog().entries())
                if (e.isTable() && e.tdefPage() == l.otherTablePage)
                    other = e.name;
            // relationSide 1 is printed as the referenced side, and any other value as the child
            // side.
            s << " relationship with " << other << (l.relationSide == 1 ? " (referenced side)" : " (child side)");
            if (l.cascadeDeletes)
                s << " cascade-delete";
            if (l.cascadeUpdates)
                s << " cascade-update";
            if (l.cascadeNulls)
                s << " cascade-null";
        }
        if (r)
            s << " [real index " << r->number << ", root page " << r->rootPage << "]";
        s << "\n";
    }
    return s.str();
}

}  // namespace jet
