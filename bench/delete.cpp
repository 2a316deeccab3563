// bench-delete: whole-row deletion on big files, against references measured
// in the same run.
//
//   bench-delete [--rows N] [--parents P] [--dir DIR] [--check] [--keep]
//
// 1. Half of a table: a table of N rows (default 1,000,000) with three
//    indexes (Long primary key, Date/Time, Text) is written with the writer;
//    `jet-tool delete`'s work, deleting the rows dated up to a cutoff that
//    selects every other row (so every data and index page changes) and
//    flushing to disk, is timed against `cp` of the whole file followed by
//    `sync`. Goal: at most 3x.
// 2. Invoices and their lines: P invoices (default 100,000) with 5 lines
//    each. The purge's loop (each invoice's lines found by an equality
//    statement and deleted through a recordset, then the invoice) is timed
//    against deleting the same rows with two plain statements (lines, then
//    invoices). Goal: at most 1.5x. Each side runs twice, alternating
//    (loop, statements, loop, statements), and the faster run of each is
//    kept: the first deletion of a process pays one-time costs (the
//    journal's batch buffers, fresh memory) that would otherwise all fall on
//    whichever side ran first.
// --check runs the index checker on the results (not timed). Files are
// made in DIR (default: the system's temporary folder) and removed after;
// --keep leaves the half table's original (movimientos.mdb) there, for
// profiling `jet-tool delete` on it.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "jet/check.h"
#include "jet/database.h"
#include "jet/format/datetime.h"
#include "jet/query/recordset.h"
#include "jet/query/session.h"
#include "jet/write/db_writer.h"

namespace fs = std::filesystem;

namespace {

// Processor time of this process and of its finished children, in seconds.
double cpuSeconds()
{
    double total = 0;
    for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        struct rusage u {};
        getrusage(who, &u);
        total += double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    }
    return total;
}

// Wall time of `work`; `cpu` gets its processor time. Both are printed: on a
// machine shared with other jobs the processor time is the steadier figure.
double seconds(const std::function<void()>& work, double* cpu = nullptr)
{
    const double cpuStart = cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    work();
    if (cpu)
        *cpu = cpuSeconds() - cpuStart;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string quote(const fs::path& p) { return "'" + p.string() + "'"; }

// `cp` of the file followed by `sync`: the reference a deletion is measured against.
double copyAndSync(const fs::path& from, const fs::path& to, double* cpu)
{
    fs::remove(to);
    const double t = seconds([&] {
        if (std::system(("cp " + quote(from) + " " + quote(to) + " && sync").c_str()) != 0) {
            std::fprintf(stderr, "cp failed\n");
            std::exit(1);
        }
    }, cpu);
    fs::remove(to);
    return t;
}

void copyFile(const fs::path& from, const fs::path& to)
{
    fs::remove(to);
    fs::copy_file(from, to);
    if (std::system(("sync " + quote(to)).c_str()) != 0)
        std::exit(1);
}

void check(const fs::path& file, bool wanted)
{
    if (!wanted)
        return;
    auto db = jet::Database::open(file);
    const auto problems = jet::checkDatabase(*db).problems;
    std::printf("  check %s: %s\n", file.filename().c_str(), problems.empty() ? "ok" : problems.front().c_str());
    if (!problems.empty())
        std::exit(1);
}

const double kBaseDay = jet::toJetDate({2000, 1, 1, 0, 0, 0});

void makeHalfTable(const fs::path& file, uint32_t rows)
{
    auto writer = jet::DatabaseWriter::create(file);
    jet::NewTable table;
    table.name = "movimientos";
    table.expectedRows = rows;
    table.columns = {{"id", jet::ColumnType::Long, 255, true},
                     {"fecha", jet::ColumnType::DateTime},
                     {"cliente", jet::ColumnType::Text, 20},
                     {"importe", jet::ColumnType::Currency},
                     {"concepto", jet::ColumnType::Text, 40}};
    table.indexes = {{"PrimaryKey", {{"id"}}, true},
                     {"fecha", {{"fecha"}}},
                     {"cliente", {{"cliente"}}}};
    jet::TableWriter& t = writer->addTable(table);
    std::vector<jet::Value> row(5);
    char client[32];
    for (uint32_t i = 0; i < rows; ++i) {
        // Even rows in 2000-2001 (deleted), odd ones in 2003-2004 (kept).
        const double day = kBaseDay + (i % 2 ? 1100 : 0) + (i * 7919u) % 700;
        std::snprintf(client, sizeof client, "CLIENTE %05u", (i * 104729u) % 20000);
        row[0] = jet::Value::null(jet::ColumnType::Long);
        row[1] = jet::Value::dateTime(day);
        row[2] = jet::Value::text(client);
        row[3] = jet::Value::currency(int64_t(i % 10000) * 125);
        row[4] = jet::Value::text("movimiento de prueba");
        t.insert(row);
    }
    writer->finish();
}

void makeInvoices(const fs::path& file, uint32_t invoices)
{
    auto writer = jet::DatabaseWriter::create(file);
    jet::NewTable factu;
    factu.name = "factu";
    factu.expectedRows = invoices;
    factu.columns = {{"nfactu", jet::ColumnType::Long}, {"fecha", jet::ColumnType::DateTime},
                     {"cliente", jet::ColumnType::Text, 20}, {"total", jet::ColumnType::Currency}};
    factu.indexes = {{"PrimaryKey", {{"nfactu"}}, true}, {"fecha", {{"fecha"}}}};
    jet::NewTable lines;
    lines.name = "linfactu";
    lines.expectedRows = invoices * 5;
    lines.columns = {{"id", jet::ColumnType::Long, 255, true}, {"nfactu", jet::ColumnType::Long},
                     {"linea", jet::ColumnType::Integer}, {"articulo", jet::ColumnType::Text, 30},
                     {"importe", jet::ColumnType::Currency}};
    lines.indexes = {{"PrimaryKey", {{"id"}}, true}, {"nfactu", {{"nfactu"}}}};
    jet::TableWriter& f = writer->addTable(factu);
    jet::TableWriter& l = writer->addTable(lines);
    std::vector<jet::Value> invoice(4), line(5);
    for (uint32_t i = 0; i < invoices; ++i) {
        const int32_t number = int32_t(i + 1);
        invoice = {jet::Value::longInt(number), jet::Value::dateTime(kBaseDay + i % 1000),
                   jet::Value::text("CLIENTE " + std::to_string(i % 5000)), jet::Value::currency(5 * 12500)};
        f.insert(invoice);
    }
    // Lines in the order a shop writes them over time: interleaved invoices.
    for (uint32_t k = 0; k < 5; ++k)
        for (uint32_t i = 0; i < invoices; ++i) {
            line = {jet::Value::null(jet::ColumnType::Long), jet::Value::longInt(int32_t(i + 1)),
                    jet::Value::integer(int16_t(k + 1)), jet::Value::text("ARTICULO " + std::to_string(i % 700)),
                    jet::Value::currency(12500)};
            l.insert(line);
        }
    writer->finish();
}

size_t deleteAllLoop(jet::Session& session, const std::string& statement,
                     const std::function<void(jet::Recordset&)>& beforeEachDelete = {})
{
    auto rs = session.openRecordset(statement);
    if (rs->eof() && rs->bof())
        return 0;
    size_t n = 0;
    rs->moveFirst();
    while (!rs->eof()) {
        if (beforeEachDelete)
            beforeEachDelete(*rs);
        rs->deleteCurrent();
        ++n;
        if (!rs->eof())
            rs->moveNext();
    }
    return n;
}

}  // namespace

int main(int argc, char** argv)
{
    uint32_t rows = 1000000;
    uint32_t parents = 100000;
    fs::path dir = fs::temp_directory_path();
    bool checkResults = false;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rows" && i + 1 < argc)
            rows = uint32_t(std::strtoul(argv[++i], nullptr, 10));
        else if (a == "--parents" && i + 1 < argc)
            parents = uint32_t(std::strtoul(argv[++i], nullptr, 10));
        else if (a == "--dir" && i + 1 < argc)
            dir = argv[++i];
        else if (a == "--check")
            checkResults = true;
        else if (a == "--keep")
            keep = true;
        else {
            std::fprintf(stderr, "usage: bench-delete [--rows N] [--parents P] [--dir DIR] [--check] [--keep]\n");
            return 2;
        }
    }
    dir /= "bench-delete-" + std::to_string(::getpid());
    fs::create_directories(dir);

    try {
        // 1. Half of a big table.
        const fs::path big = dir / "movimientos.mdb";
        const fs::path work = dir / "work.mdb";
        const double made = seconds([&] { makeHalfTable(big, rows); });
        std::printf("half of a table: %u rows, 3 indexes, %.1f MB (written in %.2f s)\n", rows,
                    double(fs::file_size(big)) / 1e6, made);
        double referenceCpu = 0, deletionCpu = 0;
        const double reference = copyAndSync(big, dir / "copy.mdb", &referenceCpu);
        copyFile(big, work);
        size_t deleted = 0;
        const double deletion = seconds([&] {
            auto db = jet::Database::open(work, jet::OpenMode::ReadWrite);
            deleted = jet::Session(*db).deleteRows("Select * from movimientos where fecha <= #12/31/2001#");
            db->flush();
        }, &deletionCpu);
        std::printf("  cp + sync          %8.3f s wall  %8.3f s cpu\n", reference, referenceCpu);
        std::printf("  delete %zu rows %8.3f s wall  %8.3f s cpu  (%.0f rows/s)\n", deleted, deletion, deletionCpu,
                    deleted / deletion);
        std::printf("  ratio delete / (cp + sync) = %.2f  (goal <= 3)\n", deletion / reference);
        check(work, checkResults);
        if (keep) {
            std::printf("kept %s\n", big.c_str());
            fs::remove(work);
            return 0;
        }
        fs::remove(big);
        fs::remove(work);

        // 2. Invoices with their lines.
        const fs::path invoices = dir / "facturas.mdb";
        makeInvoices(invoices, parents);
        std::printf("invoices: %u, with 5 lines each, %.1f MB\n", parents, double(fs::file_size(invoices)) / 1e6);
        const std::string selectInvoices = "Select * from factu where fecha <= #12/31/2029#";
        size_t loopInvoices = 0, loopLines = 0, plainInvoices = 0, plainLines = 0;
        double loop = 1e30, plain = 1e30, loopCpu = 0, plainCpu = 0;
        for (int round = 0; round < 2; ++round) {
            copyFile(invoices, work);
            loopInvoices = loopLines = 0;
            double cpu = 0;
            const double wall = seconds([&] {
                auto db = jet::Database::open(work, jet::OpenMode::ReadWrite);
                jet::Session session(*db);
                loopInvoices = deleteAllLoop(session, selectInvoices, [&](jet::Recordset& invoice) {
                    const std::string number = invoice.field("nfactu").toString();
                    loopLines += deleteAllLoop(session, "Select * from linfactu where nfactu = '" + number + "'");
                });
                db->flush();
            }, &cpu);
            if (wall < loop) {
                loop = wall;
                loopCpu = cpu;
            }
            check(work, checkResults && round == 0);
            copyFile(invoices, work);
            const double plainWall = seconds([&] {
                auto db = jet::Database::open(work, jet::OpenMode::ReadWrite);
                jet::Session session(*db);
                plainLines = session.deleteRows("Select * from linfactu");
                plainInvoices = session.deleteRows(selectInvoices);
                db->flush();
            }, &cpu);
            if (plainWall < plain) {
                plain = plainWall;
                plainCpu = cpu;
            }
            check(work, checkResults && round == 0);
        }
        std::printf("  per-invoice loop   %8.3f s wall  %8.3f s cpu  (%zu invoices, %zu lines)\n", loop, loopCpu,
                    loopInvoices, loopLines);
        std::printf("  two statements     %8.3f s wall  %8.3f s cpu  (%zu invoices, %zu lines)\n", plain, plainCpu,
                    plainInvoices, plainLines);
        std::printf("  ratio loop / statements = %.2f  (cpu %.2f; goal <= 1.5)\n", loop / plain, loopCpu / plainCpu);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench-delete: %s\n", e.what());
        fs::remove_all(dir);
        return 1;
    }
    fs::remove_all(dir);
    return 0;
}
