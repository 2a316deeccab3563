// Test oracle: prints tables of .mdb files as mdb-reader (npm) reads them.
//
//   node mdb_reader_dump.mjs FILE TABLE [--columns A,B] [--drop-date-le COLUMN YYYY-MM-DD]
//   node mdb_reader_dump.mjs --batch < requests
//
// For one table: a line "rows N", N being the table's stored row count, then
// one line per row in mdb-reader's order, a JSON array of the values in
// column order, or of the named columns only (dates as ISO texts in UTC,
// binary as hex), then a line "end". --drop-date-le leaves out the rows
// whose COLUMN is a date on or before that day: what a deletion by
// "COLUMN <= #m-d-y#" must leave, worked out without our engine.
// --batch reads one request a line, the same arguments separated by tabs,
// and answers each in turn (one process for many files: node starts slowly).
// mdb-reader comes from node_modules beside this script (npm ci here).
import { readFileSync } from "fs";
import MDBReader from "mdb-reader";

function dump([file, tableName, ...options]) {
    let dropColumn = null;
    let dropLimit = null;
    let wanted = null;
    for (let i = 0; i < options.length; ++i) {
        if (options[i] === "--drop-date-le") {
            dropColumn = options[++i];
            const [y, m, d] = options[++i].split("-").map(Number);
            dropLimit = Date.UTC(y, m - 1, d);
        } else if (options[i] === "--columns") {
            wanted = options[++i].split(",");
        } else if (options[i] !== "") {
            throw new Error(`unknown option ${options[i]}`);
        }
    }
    const reader = new MDBReader(readFileSync(file));
    const table = reader.getTable(tableName);
    const columns = wanted ?? table.getColumnNames();
    const lines = [`rows ${table.rowCount}`];
    for (const row of table.getData()) {
        if (dropColumn !== null) {
            const v = row[dropColumn];
            if (v instanceof Date && v.getTime() <= dropLimit) continue;
        }
        lines.push(JSON.stringify(columns.map((c) => {
            const v = row[c];
            if (v instanceof Date) return v.toISOString();
            if (Buffer.isBuffer(v)) return v.toString("hex");
            if (typeof v === "bigint") return v.toString();
            return v;
        })));
    }
    lines.push("end");
    return lines.join("\n") + "\n";
}

const args = process.argv.slice(2);
if (args[0] === "--batch") {
    const requests = readFileSync(0, "utf8").split("\n").filter((l) => l !== "");
    for (const request of requests) {
        let out;
        try {
            out = dump(request.split("\t"));
        } catch (e) {
            out = `error ${String(e.message).replace(/\n/g, " ")}\n`;
        }
        process.stdout.write(out);
    }
} else {
    process.stdout.write(dump(args));
}
