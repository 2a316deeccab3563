#include "archive/archive_error.h"

#include <cerrno>
#include <cstring>

#include "os/system.h"

namespace archive {
namespace {

std::string quoted(const std::filesystem::path& path) { return "«" + path.string() + "»"; }

std::string messageFor(ArchiveOperation operation, const std::filesystem::path& path,
                       const std::filesystem::path& destination, const std::string& reason)
{
    std::string what;
    switch (operation) {
    case ArchiveOperation::ListFolder: what = "leer el contenido de la carpeta " + quoted(path); break;
    case ArchiveOperation::ReadFile: what = "leer los datos de " + quoted(path); break;
    case ArchiveOperation::CreateFolder: what = "crear la carpeta " + quoted(path); break;
    case ArchiveOperation::CopyFile:
        what = "copiar " + quoted(path);
        if (!destination.empty())
            what += " en " + quoted(destination);
        break;
    case ArchiveOperation::FlushFolder: what = "guardar en el disco la carpeta " + quoted(path); break;
    case ArchiveOperation::RemoveFile: what = "borrar el archivo " + quoted(path); break;
    case ArchiveOperation::RemoveFolder: what = "borrar la carpeta " + quoted(path); break;
    case ArchiveOperation::RestoreArchive: what = "restaurar el histórico " + quoted(path); break;
    case ArchiveOperation::RestoreFile:
        what = "restaurar " + quoted(path);
        if (!destination.empty())
            what += " en " + quoted(destination);
        break;
    case ArchiveOperation::LockFolder: what = "reservar la carpeta con el archivo " + quoted(path); break;
    case ArchiveOperation::Recover:
        what = "terminar lo que dejó a medias una operación interrumpida en " + quoted(path);
        break;
    }
    return "No se pudo " + what + ": " + reason;
}

}  // namespace

std::string spanishReason(std::error_code code)
{
    // The system's own code (a Win32 error on Windows) as its errno value.
    const std::error_condition condition = code.default_error_condition();
    if (condition.category() == std::generic_category()) {
        switch (condition.value()) {
        case ENOENT: return "no existe";
        case EACCES:
        case EPERM: return "permiso denegado";
        case ENOSPC: return "no queda espacio en el disco";
#ifdef EDQUOT  // not on Windows
        case EDQUOT: return "se ha superado la cuota de disco";
#endif
        case EEXIST: return "ya existe";
        case EIO: return "error de lectura o escritura en el disco";
        case EROFS: return "el disco es de solo lectura";
        case ENOTEMPTY: return "la carpeta no está vacía";
        case EISDIR: return "es una carpeta";
        case ENOTDIR: return "una parte de la ruta no es una carpeta";
        case EFBIG: return "el archivo es demasiado grande";
        case EBUSY: return "está en uso";
        case ENAMETOOLONG: return "el nombre es demasiado largo";
        case ELOOP: return "hay demasiados enlaces simbólicos en la ruta";
        case EMFILE:
        case ENFILE: return "hay demasiados archivos abiertos";
        case ETXTBSY: return "otro programa lo está usando";
        case EXDEV: return "está en otro disco";
        case EMLINK: return "hay demasiados enlaces al archivo";
        case EOPNOTSUPP: return "el disco no admite esta operación";
#ifdef ESTALE  // not on Windows
        case ESTALE: return "la carpeta de red ya no está disponible";
#endif
        case ENOTCONN:
#ifdef EHOSTDOWN  // not on Windows
        case EHOSTDOWN:
#endif
        case EHOSTUNREACH:
        case ETIMEDOUT: return "no se puede llegar a la carpeta de red";
        case ENOLCK: return "el disco no admite bloqueos";
        case EAGAIN: return "el recurso no está disponible ahora";
        case EINTR: return "la operación se interrumpió";
        case ENXIO:
        case ENODEV: return "el dispositivo no está disponible";
        default: break;
        }
    }
    return "error del sistema (código " + std::to_string(code.value()) + ")";
}

std::string technicalText(std::error_code code)
{
    const char* name = nullptr;
    const std::error_condition condition = code.default_error_condition();
    if (condition.category() == std::generic_category())
        name = os::errnoName(condition.value());
    std::string text = name ? std::string(name) + " (" + std::to_string(code.value()) + ")"
                            : code.category().name() + std::string(" ") + std::to_string(code.value());
    return text + " " + code.message();
}

ArchiveError::ArchiveError(ArchiveOperation operation, std::filesystem::path path, std::error_code code,
                           std::filesystem::path destination, std::string call)
    : ArchiveError(operation, std::move(path), spanishReason(code), std::move(destination),
                   (call.empty() ? std::string() : call + ": ") + technicalText(code))
{
    code_ = code;
}

ArchiveError::ArchiveError(ArchiveOperation operation, std::filesystem::path path, std::string reason,
                           std::filesystem::path destination, std::string detail)
    : std::runtime_error(messageFor(operation, path, destination, reason)),
      operation_(operation),
      path_(std::move(path)),
      destination_(std::move(destination)),
      reason_(std::move(reason)),
      detail_(std::move(detail))
{
}

}  // namespace archive
