#include "purge/purge.h"
#include "purge/database_access.h"

namespace purge {

DataSourceFactory jetDataSourceFactory()
{
    return [] () -> std::unique_ptr<DataSource> {
        throw PurgeError("El motor de bases de datos aún no está disponible.");
    };
}

}  // namespace purge
