#include "jet/export.h"

#include <cerrno>
#include <cstring>
#include <sstream>

#include "jet/database.h"
#include "jet/error.h"

namespace jet {

namespace {

void appendQuoted(std::string& line, const std::string& text)
{
    line += '"';
    for (char c : text) {
        if (c == '"')
            line += '"';
        line += c;
    }
    line += '"';
}

class Output {
public:
    Output(std::FILE* out, const std::string& file) : out_(out), file_(file) { buffer_.reserve(kChunk * 2); }
    std::string& buffer() { return buffer_; }
    void maybeFlush()
    {
        if (buffer_.size() >= kChunk)
            flush();
    }
    void flush()
    {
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
    if (value.isNull())
        return;
    if (value.type() == ColumnType::Text || value.type() == ColumnType::Memo)
        appendQuoted(line, value.asText());
    else
        line += value.toString();
}

void exportCsv(const Table& table, std::FILE* out)
{
    Output output(out, table.database().path());
    std::string& line = output.buffer();
    const TableDef& def = table.def();
    for (size_t i = 0; i < def.columns.size(); ++i) {
        if (i > 0)
            line += ',';
        appendQuoted(line, def.columns[i].name);
    }
    line += "\r\n";
    TableScan scan = table.scan();
    while (scan.next()) {
        const std::vector<Value>& values = scan.values();
        for (size_t i = 0; i < values.size(); ++i) {
            if (i > 0)
                line += ',';
            appendCsvField(line, values[i]);
        }
        line += "\r\n";
        output.maybeFlush();
    }
    output.flush();
    if (std::fflush(out) != 0)
        throw IoError(std::string("cannot write the export: ") + std::strerror(errno), table.database().path());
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
        for (size_t k = 0; r && k < r->columns.size(); ++k) {
            const ColumnDef* c = def.columnByNumber(r->columns[k].columnNumber);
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
            for (const CatalogEntry& e : database.catalog().entries())
                if (e.isTable() && e.tdefPage() == l.otherTablePage)
                    other = e.name;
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
