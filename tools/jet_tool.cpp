// jet-tool: look inside a Jet (.mdb) database from the command line.
//
//   jet-tool tables FILE           user tables, one a line
//   jet-tool schema FILE TABLE     columns and indexes
//   jet-tool export FILE TABLE     the rows as CSV (RFC 4180)
//   jet-tool count FILE STATEMENT  how many rows a selection statement selects
//   jet-tool delete FILE STATEMENT deletes them (with what their relationships
//                                  cascade to) and prints how many it selected
//   jet-tool check FILE            tables, indexes and page maps: "ok" or the problems
//   jet-tool compact FILE          rewrites the database on its lowest pages, in
//                                  place; prints its size before and after
//
// Exit status 0 on success, 1 when the engine reports an error (printed on
// standard error as the engine words it), 2 on a usage mistake.
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "jet/check.h"
#include "jet/compact/compact.h"
#include "jet/database.h"
#include "jet/export.h"
#include "jet/format/error.h"
#include "jet/query/session.h"
#include "os/system.h"

namespace {

struct Command {
    const char* name;
    const char* usage;
    int argumentCount;
    std::function<int(const std::vector<std::string>&)> run;
};

int listTables(const std::vector<std::string>& args)
{
    auto db = jet::Database::open(os::pathFromUtf8(args[0]));
    for (const std::string& name : db->tableNames())
        std::cout << name << '\n';
    return 0;
}

int showSchema(const std::vector<std::string>& args)
{
    auto db = jet::Database::open(os::pathFromUtf8(args[0]));
    std::cout << jet::describeTable(*db, db->table(args[1]).def());
    return 0;
}

int exportTable(const std::vector<std::string>& args)
{
    auto db = jet::Database::open(os::pathFromUtf8(args[0]));
    jet::exportCsv(db->table(args[1]), stdout);
    return 0;
}

int countRows(const std::vector<std::string>& args)
{
    auto db = jet::Database::open(os::pathFromUtf8(args[0]));
    std::cout << jet::Session(*db).countRows(args[1]) << '\n';
    return 0;
}

int deleteRows(const std::vector<std::string>& args)
{
    auto db = jet::Database::open(os::pathFromUtf8(args[0]), jet::OpenMode::ReadWrite);
    const size_t deleted = jet::Session(*db).deleteRows(args[1]);
    db->flush();
    std::cout << deleted << '\n';
    return 0;
}

// Exit 0 and "ok" when the database is consistent (warnings, printed as
// "warning: ..." lines, allowed), else 1 and one line per problem.
int checkDatabase(const std::vector<std::string>& args)
{
    auto db = jet::Database::open(os::pathFromUtf8(args[0]));
    const jet::CheckReport report = jet::checkDatabase(*db);
    for (const std::string& line : report.problems)
        std::cout << line << '\n';
    for (const std::string& line : report.warnings)
        std::cout << "warning: " << line << '\n';
    if (report.consistent())
        std::cout << "ok\n";
    return report.consistent() ? 0 : 1;
}

int compactDatabase(const std::vector<std::string>& args)
{
    const jet::CompactResult result = jet::compact(os::pathFromUtf8(args[0]));
    std::cout << "before: " << result.bytesBefore << " bytes\n"
              << "after: " << result.bytesAfter << " bytes\n";
    if (result.definitionsMoved > 0)
        std::cout << "table definitions moved: " << result.definitionsMoved << '\n';
    if (!result.notMoved.empty())
        std::cout << "table definitions left in place: " << result.notMoved << '\n';
    return 0;
}

const std::vector<Command>& commands()
{
    static const std::vector<Command> list = {
        {"tables", "tables FILE", 1, listTables},
        {"schema", "schema FILE TABLE", 2, showSchema},
        {"export", "export FILE TABLE", 2, exportTable},
        {"count", "count FILE \"STATEMENT\"", 2, countRows},
        {"delete", "delete FILE \"STATEMENT\"", 2, deleteRows},
        {"check", "check FILE", 1, checkDatabase},
        {"compact", "compact FILE", 1, compactDatabase},
    };
    return list;
}

int usage()
{
    std::cerr << "usage:\n";
    for (const Command& c : commands())
        std::cerr << "  jet-tool " << c.usage << '\n';
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    // The CSV must be the same bytes on every system.
    os::binaryStandardOutput();
    const std::vector<std::string> arguments = os::commandLineArguments(argc, argv);
    if (arguments.size() < 2)
        return usage();
    for (const Command& c : commands()) {
        if (arguments[1] != c.name)
            continue;
        std::vector<std::string> args(arguments.begin() + 2, arguments.end());
        if (static_cast<int>(args.size()) != c.argumentCount)
            return usage();
        try {
            return c.run(args);
        } catch (const jet::Error& e) {
            std::fflush(stdout);
            std::cerr << "jet-tool: " << e.what() << '\n';
            return 1;
        }
    }
    return usage();
}
