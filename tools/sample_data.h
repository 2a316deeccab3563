// The sample application folder: the product's four databases filled with
// realistic, made-up business data, for the run script, the tools and the
// benchmarks.
//
// writeClientes / writeNotas / writePlanning / writeAlmacen each write one
// database through jet::DatabaseWriter, creating the file. Everything comes
// from a seeded random sequence (splitmix64): the same options give the same
// bytes.
// Dates run from 2015-01-01 to 2024-12-31; in every table the first rows of
// each month (one to three, as the table's size allows) fall exactly on its
// first day at 00:00:00, the value a cutoff date compares equal to.
// Every purged table carries its date column; factu.nfactu (unique) and
// linfactu.nfactu are Text; some invoices have no lines, some invoice
// numbers hold a single quote; almacen.clicod is 0, another client code or
// NULL. Memo columns hold NULL, short (inline), medium (one LVAL row) and
// long (multi-page) texts. Text uses Spanish letters (á, é, ñ, ü, º, ²).
// Failures are the writer's exceptions, naming the file: jet::IoError when
// the file exists already or cannot be written.
#pragma once

#include <cstdint>
#include <filesystem>

namespace sample {

struct Options {
    uint32_t invoices = 5000;
    uint64_t seed = 1;
};

// CLIENTES.MDB: CITAS, factu, linfactu, factupago, trabajos, velmocont,
// velmogastos, velmotra, factupen. About 1 KB per invoice.
void writeClientes(const std::filesystem::path& file, const Options& o);
// NOTAS.MDB: notas (never purged).
void writeNotas(const std::filesystem::path& file, const Options& o);
// PLANNING.MDB: OPEDIA (the operators' day plan).
void writePlanning(const std::filesystem::path& file, const Options& o);
// ALMACEN.MDB: almacen (stock movements; clicod 0 = the shop's own, NULL = not recorded).
void writeAlmacen(const std::filesystem::path& file, const Options& o);
// The four databases of the application folder, by file name.
void writeDatabases(const std::filesystem::path& folder, const Options& o);

}  // namespace sample
