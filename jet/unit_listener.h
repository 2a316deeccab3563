// jet::UnitListener: what a layer above the Database holds in memory for the
// open unit of work (changes it writes only when the unit ends), told of the
// unit's end. At most one is attached to a database at a time
// (Database::attach); the database calls it from flush(), commitWork(),
// rollbackWork() and its destructor.
#pragma once

namespace jet {

class UnitListener {
public:
    // Writes every change held for the unit: before the outermost commit
    // (its errors undo the unit) and at flush().
    virtual void writeHeld() = 0;
    // The unit's changes are kept: it committed, or it was rolled back
    // without a journal, which undoes nothing.
    virtual void unitKept() = 0;
    // The unit is being undone: nothing it held is to be written, and what
    // was read during it may be stale. Called before the file is restored.
    virtual void unitUndone() = 0;
    // The database is closing (after its last flush): the listener is
    // detached and must not reach the database again.
    virtual void databaseClosed() = 0;

protected:
    ~UnitListener() = default;
};

}  // namespace jet
