/*
 * Sorts an engine error into one EngineFault by testing its dynamic type in a fixed order; an I/O
 * error is sorted further by its system errno.
 */
#include "purge/engine_fault.h"

#include <cerrno>

#include "jet/format/error.h"

namespace purge {

namespace {

EngineFault ioFault(const jet::IoError& e)
{
    // Where the platform defines EDQUOT, a full quota counts as a full disk; any errno not listed
    // falls to DiskOther.
    switch (e.systemError()) {
    case ENOSPC:
#ifdef EDQUOT  // not on Windows
    case EDQUOT:
#endif
        return EngineFault::NoSpace;
    case ENOENT:
        return EngineFault::FileMissing;
    case EACCES:
    case EPERM:
    case EROFS:
        return EngineFault::NoPermission;
    case EIO:
        return EngineFault::DiskError;
    default:
        return EngineFault::DiskOther;
    }
}

}  // namespace

EngineFault engineFault(const jet::Error& e)
{
    // The first matching type wins, so reordering these tests can change the result for an error
    // that matches more than one; an error matching none is Refused.
    if (dynamic_cast<const jet::InUseError*>(&e))
        return EngineFault::InUse;
    if (const auto* io = dynamic_cast<const jet::IoError*>(&e))
        return ioFault(*io);
    if (dynamic_cast<const jet::NotFoundError*>(&e))
        return EngineFault::NotFound;
    if (dynamic_cast<const jet::FormatError*>(&e))
        return EngineFault::NotAccess;
    if (dynamic_cast<const jet::CorruptError*>(&e))
        return EngineFault::Damaged;
    if (dynamic_cast<const jet::ConstraintError*>(&e))
        return EngineFault::Relationship;
    if (dynamic_cast<const jet::SqlError*>(&e))
        return EngineFault::Query;
    if (dynamic_cast<const jet::UnsupportedError*>(&e))
        return EngineFault::Unsupported;
    return EngineFault::Refused;
}

}  // namespace purge
