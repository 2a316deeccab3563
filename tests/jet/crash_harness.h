// Interrupting work on database files and judging what it leaves.
//
// A Scenario lays out a folder of files, names the work to run on them (in
// a child process, so that it can be killed) and the checks a reopened
// folder must pass. Its work marks the end of each unit of work with
// `done()`; an uninterrupted reference run takes a snapshot of the folder
// (or of the part of it the scenario observes) at the start and at each
// mark. A folder left by a killed run, once every database directly in it
// has been opened (which rolls back an interrupted unit), must be
// byte-identical to one of those snapshots: every unit all or nothing,
// nothing else touched, no journal left behind.
//
// Units that change nothing leave no state of their own.
//
// Two ways to interrupt:
//   killAtRandomMoments: killed from this process after a random delay
//     within the length of a full run;
//   killAtEachFileStep: the child stops itself on the spot just before its
//     k-th write, flush, truncation, creation or removal, for k = 1, 2, ...
//     until a run gets to the end: every step of the write path in turn.
//
// The purge of an application folder and the archive made before it:
// tests/purge/killed_purge_test.cpp.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "jet/database.h"
#include "jet/storage/journal.h"
#include "os/faults.h"
#include "tests/support/platform.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/stop_at_step.h"
#include "tests/support/testdata.h"

namespace crashtest {

namespace fs = std::filesystem;

// Every regular file of a folder (recursively), by relative path, with its bytes.
using Snapshot = std::map<std::string, std::string>;

using testsupport::readFile;

inline Snapshot snapshot(const fs::path& dir)
{
    Snapshot s;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.is_regular_file())
            s[fs::relative(entry.path(), dir).string()] = readFile(entry.path());
    return s;
}

// The regular files directly in `dir`, not those of its subfolders.
inline Snapshot topLevelSnapshot(const fs::path& dir)
{
    Snapshot s;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.is_regular_file())
            s[entry.path().filename().string()] = readFile(entry.path());
    return s;
}

// Copies a real test file into `dir`, writable.
inline fs::path copyTestFile(const fs::path& from, const fs::path& dir, const std::string& as = {})
{
    const fs::path to = dir / (as.empty() ? from.filename().string() : as);
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
    return to;
}

using testsupport::ScratchDir;

struct Scenario {
    std::string name;
    std::function<void(const fs::path& dir)> prepare;
    // The work; `done` marks the end of each unit (a no-op in a child).
    std::function<void(const fs::path& dir, const std::function<void()>& done)> work;
    // Checks on the reopened folder beyond the snapshot (may be empty);
    // `state` is the index of the reference state it matched (0: before
    // any unit).
    std::function<void(const fs::path& dir, size_t state)> check;
    // What of the folder is compared with the reference states (empty:
    // every file of it, subfolders included).
    std::function<Snapshot(const fs::path& dir)> observe;
};

// What the interrupted runs left: how many matched each snapshot.
struct Tally {
    std::vector<int> atState;  // [0] = before any unit, [i] = after unit i
    int runs = 0;
    std::string describe() const
    {
        std::string s = std::to_string(runs) + " runs; left at state:";
        for (size_t i = 0; i < atState.size(); ++i)
            s += " " + std::to_string(i) + "=" + std::to_string(atState[i]);
        return s;
    }
};

class Harness {
public:
    explicit Harness(Scenario scenario) : scenario_(std::move(scenario)) {}

    // The reference run, in this process. Fails the test if the work throws.
    void recordStates()
    {
        ScratchDir tmp;
        scenario_.prepare(tmp.path());
        states_.push_back(observeCommitted(tmp.path()));
        scenario_.work(tmp.path(), [&] {
            Snapshot now = observeCommitted(tmp.path());
            if (now != states_.back())  // a unit that found nothing to delete
                states_.push_back(std::move(now));
        });
        ASSERT_GE(states_.size(), 2u) << scenario_.name << ": the work changed nothing";
    }

    const std::vector<Snapshot>& states() const { return states_; }

    // Runs the work to its end `times` times in a child; the shortest run
    // (the others were slowed by something else on the machine).
    std::chrono::nanoseconds timeFullRun(int times = 5)
    {
        std::chrono::nanoseconds shortest = std::chrono::hours(1);
        for (int i = 0; i < times; ++i) {
            ScratchDir tmp;
            scenario_.prepare(tmp.path());
            const auto start = std::chrono::steady_clock::now();
            const testsupport::ChildEnd end = testsupport::waitForChild(startChild(tmp.path(), nullptr));
            shortest = std::min<std::chrono::nanoseconds>(shortest, std::chrono::steady_clock::now() - start);
            EXPECT_TRUE(!end.killed && end.code == 0) << scenario_.name << ": the full run failed";
        }
        return shortest;
    }

    Tally killAtRandomMoments(int points, std::chrono::nanoseconds span, uint32_t seed)
    {
        std::mt19937 random(seed);
        std::uniform_int_distribution<int64_t> delay(0, span.count());
        Tally tally;
        tally.atState.assign(states_.size(), 0);
        for (int i = 0; i < points && !::testing::Test::HasFailure(); ++i) {
            ScratchDir tmp;
            scenario_.prepare(tmp.path());
            const auto wait = std::chrono::nanoseconds(delay(random));
            const long child = startChild(tmp.path(), nullptr);
            std::this_thread::sleep_for(wait);
            testsupport::killChild(child);
            testsupport::waitForChild(child);
            judge(tmp.path(), "killed after " + std::to_string(wait.count() / 1000) + " us", tally);
        }
        return tally;
    }

    Tally killAtEachFileStep(int limit = 10000)
    {
        Tally tally;
        tally.atState.assign(states_.size(), 0);
        for (int step = 1; step <= limit && !::testing::Test::HasFailure(); ++step) {
            ScratchDir tmp;
            scenario_.prepare(tmp.path());
            StopAtStep stop(step);
            const testsupport::ChildEnd end = testsupport::waitForChild(startChild(tmp.path(), &stop));
            if (!end.killed) {
                EXPECT_EQ(end.code, 0) << scenario_.name << ": the work failed";
                judge(tmp.path(), "ran to the end", tally);
                EXPECT_EQ(observe(tmp.path()), states_.back()) << scenario_.name << ": a full run ends elsewhere";
                return tally;
            }
            judge(tmp.path(), "stopped before file step " + std::to_string(step), tally);
        }
        ADD_FAILURE() << scenario_.name << ": still not finished after " << limit << " file steps";
        return tally;
    }

private:
    using StopAtStep = testsupport::StopAtStep;


    long startChild(const fs::path& dir, os::FileFaults* faults)
    {
        return testsupport::startChild(dir, [&, dir, faults] {
            os::setFileFaults(faults);
            try {
                scenario_.work(dir, [] {});
            } catch (const std::exception& e) {
                std::fprintf(stderr, "%s: work failed: %s\n", scenario_.name.c_str(), e.what());
                return 1;
            }
            return 0;
        });
    }

    void judge(const fs::path& dir, const std::string& how, Tally& tally)
    {
        ++tally.runs;
        try {
            for (const auto& entry : fs::directory_iterator(dir)) {
                const std::string ext = entry.path().extension().string();
                if (ext == ".mdb" || ext == ".MDB")
                    jet::Database::open(entry.path());  // rolls back an interrupted unit
            }
        } catch (const std::exception& e) {
            ADD_FAILURE() << scenario_.name << ", " << how << ": reopening failed: " << e.what();
            return;
        }
        const Snapshot now = observe(dir);
        for (size_t i = 0; i < states_.size(); ++i) {
            if (now == states_[i]) {
                ++tally.atState[i];
                if (scenario_.check) {
                    SCOPED_TRACE(scenario_.name + ", " + how);
                    scenario_.check(dir, i);
                }
                return;
            }
        }
        std::string files;
        for (const auto& [name, bytes] : now)
            files += " " + name + "(" + std::to_string(bytes.size()) + ")";
        ADD_FAILURE() << scenario_.name << ", " << how << ": the folder matches no state of the reference run;"
                      << " it holds" << files;
    }

    Snapshot observe(const fs::path& dir) const
    {
        return scenario_.observe ? scenario_.observe(dir) : snapshot(dir);
    }

    // What the reference run leaves between units, as a reopen would find it:
    // the journals its open databases keep, cleared, are not there (a reopen
    // removes them); a journal still holding a unit stays, and no state of a
    // killed run can then match it.
    Snapshot observeCommitted(const fs::path& dir) const
    {
        Snapshot s = observe(dir);
        std::erase_if(s, [&](const auto& file) {
            return file.first.ends_with("-journal") && !jet::RollbackJournal::holdsAUnit(dir / file.first);
        });
        return s;
    }

    Scenario scenario_;
    std::vector<Snapshot> states_;
};

// The reference run, then a kill before each file step in turn, then kills
// at `points` random moments (seeded) within the length of a full run; the
// tallies are printed and recorded as test properties.
inline void killEverywhere(Harness& harness, uint32_t seed, int points = 60)
{
    harness.recordStates();
    if (::testing::Test::HasFatalFailure())
        return;
    const Tally steps = harness.killAtEachFileStep();
    ::testing::Test::RecordProperty("each_file_step", steps.describe());
    std::printf("  kill at each file step: %s\n", steps.describe().c_str());
    if (const std::string why = testsupport::whyNoOutsideKills(); !why.empty()) {
        std::printf("  no kills at random moments: %s\n", why.c_str());
        return;
    }
    const auto span = harness.timeFullRun();
    const Tally random = harness.killAtRandomMoments(points, span, seed);
    ::testing::Test::RecordProperty("random_moments", random.describe());
    std::printf("  kill at random moments within %lld us: %s\n", static_cast<long long>(span.count() / 1000),
                random.describe().c_str());
    EXPECT_EQ(random.runs, points);
}

}  // namespace crashtest
