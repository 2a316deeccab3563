/*
 * Gives an engine error a plain Spanish reason, using the same type tests, in the same order, and
 * the same errno cases that engineFault() uses to pick its EngineFault.
 */
#include "purge/messages.h"

#include <cerrno>

#include "jet/format/error.h"

namespace purge {

namespace {

std::string ioReason(const jet::IoError& e)
{
    // ENOSPC and EDQUOT (where it exists) share one message, so a full quota reads as no free disk
    // space; any errno not listed gets the general read-or-write text.
    switch (e.systemError()) {
    case ENOSPC:
#ifdef EDQUOT  // not on Windows
    case EDQUOT:
#endif
        return "no queda espacio libre en el disco";
    case ENOENT:
        return "el archivo no existe";
    case EACCES:
    case EPERM:
    case EROFS:
        return "no hay permiso para modificar el archivo o su carpeta, o el disco es de solo lectura";
    case EIO:
        return "el disco no pudo leer o escribir el archivo";
    default:
        return "falló la lectura o la escritura del archivo en el disco";
    }
}

}  // namespace

std::string spanishReason(const jet::Error& e)
{
    // The tests run top to bottom and the first match returns, so an error of several of these
    // types gets the earliest reason; an error of none of them gets the general refusal.
    if (dynamic_cast<const jet::InUseError*>(&e))
        return "la base de datos está en uso por otro programa";
    if (const auto* io = dynamic_cast<const jet::IoError*>(&e))
        return ioReason(*io);
    if (dynamic_cast<const jet::NotFoundError*>(&e))
        return "no existe en la base de datos";
    if (dynamic_cast<const jet::FormatError*>(&e))
        return "el archivo está dañado o incompleto, o no es una base de datos de Access";
    if (dynamic_cast<const jet::CorruptError*>(&e))
        return "la base de datos está dañada";
    if (dynamic_cast<const jet::ConstraintError*>(&e))
        return "una relación entre tablas impide borrar el registro";
    if (dynamic_cast<const jet::SqlError*>(&e))
        return "la consulta no es válida";
    if (dynamic_cast<const jet::UnsupportedError*>(&e))
        return "la base de datos usa algo que este programa no sabe modificar";
    return "el motor de bases de datos lo rechazó";
}

}  // namespace purge
