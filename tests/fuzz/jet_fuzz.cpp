// libFuzzer target: a damaged database file must end in a jet::Error, never
// in a crash, a hang, an out-of-bounds access or undefined behaviour.
//
// An input of 4 KiB or more is a whole database file. The target opens it, reads every
// user table's rows, walks every index's B-tree, stages the removal of some
// of its entries (without writing) and runs the index checker (which also
// computes every key). Only jet::Error is an accepted outcome;
// anything else propagates and libFuzzer reports it.
//
// A shorter input is one index page (read as Jet 3 and as Jet 4) and a text:
// a page that decodes must encode again and decode to the same entries, and
// a text must give a key or an UnsupportedError. These run thousands of
// times faster than whole files, so the page codec and the collation get
// most of the mutations.
//
// Built only with -DHISTORICO_FUZZ=ON under clang; run by scripts/fuzz.sh.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "jet/check.h"
#include "jet/database.h"
#include "jet/format/error.h"
#include "jet/format/format.h"
#include "jet/index/collation.h"
#include "jet/index/index.h"
#include "jet/index/index_editor.h"
#include "jet/index/index_page.h"
#include "jet/table/table_scan.h"

namespace {

// The input lives in an anonymous in-memory file reopened through /proc,
// so PageFile reads it as it reads any database.
class MemoryFile {
public:
    MemoryFile() : fd_(memfd_create("jet-fuzz", 0)), path_("/proc/self/fd/" + std::to_string(fd_)) {}
    ~MemoryFile() { close(fd_); }

    const std::string& fill(const uint8_t* data, size_t size)
    {
        if (ftruncate(fd_, 0) != 0 || pwrite(fd_, data, size, 0) != ssize_t(size))
            std::abort();
        return path_;
    }

private:
    int fd_;
    std::string path_;
};

void exercise(const std::string& path)
{
    auto db = jet::Database::open(path);
    for (const std::string& name : db->tableNames()) {
        try {
            const auto table = db->tableDef(name);
            jet::TableScan scan(db->pageFile(), *table);
            while (scan.next())
                (void)scan.values();
            for (const jet::RealIndexDef& index : table->realIndexes) {
                try {
                    const jet::IndexTree tree(db->pageFile(), *table, index);
                    const auto entries = tree.entries();
                    if (!entries.empty()) {
                        (void)tree.find(entries.back().key, entries.back().row);
                        (void)tree.lookup(entries.front().key);
                    }
                    // Stage (never commit: the file is read-only) the
                    // removal of some entries, over a damaged tree too.
                    jet::IndexEditor editor(db->pageFile(), *table, index);
                    std::vector<jet::RowId> rows;
                    for (size_t i = 0; i < entries.size(); i += 3)
                        rows.push_back(entries[i].row);
                    editor.stageRows(rows);
                    if (!entries.empty())
                        editor.stageEntry(entries.back().key, entries.back().row);
                    editor.discard();
                } catch (const jet::Error&) {
                }
            }
        } catch (const jet::Error&) {
        }
    }
    (void)jet::checkDatabase(*db);
}

void exercisePageAndText(const uint8_t* data, size_t size)
{
    for (const jet::Format* format : {&jet::kJet3Format, &jet::kJet4Format}) {
        std::vector<uint8_t> page(format->pageSize, 0);
        std::copy(data, data + std::min<size_t>(size, page.size()), page.begin());
        const jet::IndexPageCodec codec(*format, "fuzz");
        jet::IndexPage decoded;
        try {
            decoded = codec.decode(page, 1);
        } catch (const jet::CorruptError&) {
            continue;
        }
        // What was read from a page fits on a page again, and reads back the same.
        const jet::IndexPage again = codec.decode(codec.encode(decoded), 1);
        if (again.entries != decoded.entries || again.prev != decoded.prev || again.next != decoded.next ||
            (decoded.isLeaf() ? 0 : decoded.tail) != again.tail)
            std::abort();
    }
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto collation : {jet::TextCollation::General97, jet::TextCollation::GeneralLegacy}) {
        for (const bool ascending : {true, false}) {
            std::vector<uint8_t> key;
            try {
                jet::appendTextKey(text, collation, ascending, key);
            } catch (const jet::UnsupportedError&) {
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4096) {
        exercisePageAndText(data, size);
        return 0;
    }
    static MemoryFile file;
    const std::string& path = file.fill(data, size);
    try {
        exercise(path);
    } catch (const jet::Error&) {
    }
    return 0;
}
