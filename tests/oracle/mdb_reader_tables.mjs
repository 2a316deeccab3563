// Test oracle: reads a .mdb file with the npm package mdb-reader and prints
// every user table as JSON lines: {"table": name, "columns": [...]} followed
// by one {"row": [...]} line per row, values typed as mdb-reader gives them
// (dates as ISO strings, binary as lowercase hex, null as null).
// Usage: node tests/oracle/mdb_reader_tables.mjs FILE [TABLE...]
// mdb-reader comes from node_modules beside this script (npm ci here).
import { readFileSync } from "fs";
import MDBReader from "mdb-reader";

const [file, ...only] = process.argv.slice(2);
const reader = new MDBReader(readFileSync(file));
const names = only.length > 0 ? only : reader.getTableNames();

function plain(v) {
    if (v === null || v === undefined) return null;
    if (v instanceof Date) return v.toISOString();
    if (Buffer.isBuffer(v)) return v.toString("hex");
    if (typeof v === "bigint") return v.toString();
    return v;
}

for (const name of names) {
    const table = reader.getTable(name);
    const columns = table.getColumns().map((c) => ({ name: c.name, type: c.type }));
    process.stdout.write(JSON.stringify({ table: name, rowCount: table.rowCount, columns }) + "\n");
    for (const row of table.getData()) {
        process.stdout.write(JSON.stringify({ row: columns.map((c) => plain(row[c.name])) }) + "\n");
    }
}
