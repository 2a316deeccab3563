// A purge killed in the middle of a step, for tests of what the next command
// finds: a child process purges every category of a folder and is stopped on
// the spot (as by SIGKILL) once CLIENTES.MDB itself is being written inside a unit,
// at its second page write or at its flush, whichever comes first. The
// database is then half-changed with its journal beside it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "jet/storage/journal.h"
#include "os/faults.h"
#include "purge/purge.h"
#include "tests/support/platform.h"

namespace testsupport {

class KillWhileWriting : public os::FileFaults {
public:
    explicit KillWhileWriting(std::filesystem::path database) : database_(std::move(database)) {}
    int before(os::FileOp op, const std::string& path) override
    {
        if (path != database_.string() || (op != os::FileOp::Write && op != os::FileOp::Sync))
            return 0;
        if (!jet::RollbackJournal::holdsAUnit(jet::RollbackJournal::pathFor(database_)))
            return 0;
        if (op == os::FileOp::Sync || ++writes_ == 2)
            return stopHere();
        return 0;
    }

private:
    std::filesystem::path database_;
    int writes_ = 0;
};

// Purges every category of `folder` up to `cutoff` in a child process killed
// while it writes CLIENTES.MDB; fails the test unless the kill came and left
// a unit in the journal.
inline void killPurgeWritingClientes(const std::filesystem::path& folder, const purge::Date& cutoff)
{
    const ChildEnd end = waitForChild(startChild(folder, [&] {
        KillWhileWriting kill(folder / "CLIENTES.MDB");
        os::setFileFaults(&kill);
        try {
            purge::Purger(folder).purge({true, true, true, true, true, true}, cutoff);
        } catch (...) {
        }
        return 0;
    }));
    ASSERT_TRUE(end.killed) << "the purge never wrote CLIENTES.MDB";
    ASSERT_TRUE(jet::RollbackJournal::holdsAUnit(jet::RollbackJournal::pathFor(folder / "CLIENTES.MDB")));
}

}  // namespace testsupport
