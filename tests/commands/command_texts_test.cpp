// The texts of a purge stopped part-way and of a completed one: every state
// a stop can leave a category in, said plainly.
#include "commands/command_texts.h"

#include <gtest/gtest.h>

namespace {

// The category names, in the order the tick arrays and the category indices below use: index 0 is
// "Facturas", 2 the planning category, 4 "Históricos de Clientes", 5 "Gastos Asociados a
// Clientes".
const commands::CategoryNames kNames = {"Facturas", "Trabajos Realizados", "Planning (Sólo Orzan 2000)",
                                       "Almacén", "Históricos de Clientes", "Gastos Asociados a Clientes"};

TEST(CommandTexts, PurgeStoppedPartWay)
{
    // Every stopped purge's text ends with this sentence, which names the archive "07" passed in
    // the call below.
    const std::string kept = "El Histórico 07 guarda todas las bases de datos como estaban antes del borrado.";
    const struct {
        const char* name;
        std::array<bool, 6> ticked;
        // As the cases fill it: the indices of the categories already completed, the index of the
        // category the stop happened in, the tables of that category already emptied, the table it
        // stopped at, and a fifth field left empty in every case.
        purge::PurgeStop stop;
        // Per category in index order: completed ones first in one sentence, then the stopped one,
        // then every ticked category after it as "not reached". Unticked categories are never
        // mentioned. "Se borró"/"la tabla" turn into "Se borraron"/"las tablas" for two names
        // joined with "y".
        std::string expected;  // after the failure's own text and a blank line
    } cases[] = {
        {"first table of the first category",
         {true, false, false, false, false, false},
         {{}, 0, {}, "factu", {}},
         "«Facturas» se detuvo en la tabla factu y quedó como estaba.\n" + kept},
        {"second table, after one completed category, one not reached",
         {true, false, true, false, true, false},
         {{0}, 2, {"CITAS"}, "opedia", {}},
         "Se borró por completo «Facturas».\n"
         "«Planning (Sólo Orzan 2000)» se detuvo en la tabla opedia, que quedó como estaba; la tabla «CITAS» ya se "
         "había borrado.\n"
         "No se llegó a «Históricos de Clientes», que quedó como estaba.\n" + kept},
        {"third table, two completed categories, two not reached",
         {true, true, false, false, true, true},
         {{0, 1}, 4, {"velmocont", "velmogastos"}, "velmotra", {}},
         "Se borraron por completo «Facturas» y «Trabajos Realizados».\n"
         "«Históricos de Clientes» se detuvo en la tabla velmotra, que quedó como estaba; las tablas «velmocont» y "
         "«velmogastos» ya se habían borrado.\n"
         "No se llegó a «Gastos Asociados a Clientes», que quedó como estaba.\n" + kept},
        {"the databases could not be opened",
         {false, true, false, true, false, false},
         {{}, 1, {}, "", {}},
         "«Trabajos Realizados» no llegó a empezar: no se borró nada de ella.\n"
         "No se llegó a «Almacén», que quedó como estaba.\n" + kept},
    };
    // The whole text is the failure's own message, a blank line, then the lines checked by each
    // case.
    for (const auto& c : cases)
        EXPECT_EQ(commands::purgeStoppedMessage("Falló.", c.ticked, c.stop, kNames, "07"), "Falló.\n\n" + c.expected)
            << c.name;
}

// The summary lists only the ticked categories, with short names, in index order.
TEST(CommandTexts, PurgeSummaryListsTheTickedCategoriesOnly)
{
    purge::PurgeReport report;
    // Counts are indexed by category: 1200 for Facturas (0) and 5 for the planning category (2),
    // which are the two ticked below, so the expected lines are "Facturas: 1200" and "Planning:
    // 5".
    report.deleted = {1200, 0, 5, 0, 0, 0};
    EXPECT_EQ(commands::purgeSummary("03", {true, false, true, false, false, false}, report,
                                     commands::kCategoryShortNames),
              "Histórico 03 creado.\nRegistros borrados:\nFacturas: 1200\nPlanning: 5");
    // With nothing ticked only the first line remains, even though the report still holds counts:
    // the ticks decide what is listed, not the numbers.
    EXPECT_EQ(commands::purgeSummary("03", {}, report, commands::kCategoryShortNames), "Histórico 03 creado.");
}

// The log lines and messages the commands' own tests do not reach: the
// ones after a crash, a refused password, a database that cannot be
// measured, a settings file that cannot be written.
TEST(CommandTexts, LogLinesAndPasswordMessages)
{
    // Facturas (0) and Almacén (3) are ticked; the report's 120 and 3 sit at those same indices
    // and appear in the ended log line.
    const std::array<bool, 6> ticked = {true, false, false, true, false, false};
    // Dates are written day-month-year with dashes: {2020, 12, 31} becomes "31-12-2020".
    const purge::Date cutoff{2020, 12, 31};
    purge::PurgeReport report;
    report.deleted = {120, 0, 0, 3, 0, 0};
    // The archive name "05", an empty field, and two file names; the count of names gives "creado
    // con 2 archivos".
    const archive::CreatedArchive created{"05", {}, {"A.MDB", "B.MDB"}};
    using Reason = commands::PasswordError::Reason;
    // This path appears in the NoRandomBytes and CannotWrite messages; the Empty message does not
    // name it.
    const std::filesystem::path ini = "/d/historico.ini";
    const struct {
        std::string got;
        // Cases cover both sides of each optional part: no ticks and no cutoff drop the "borrar
        // hasta" part, and no created archive leaves the failure prefix as the bare command name.
        // A caught exception's what() goes inside "[detalle: ...]".
        std::string expected;
    } cases[] = {
        {commands::databaseRecoveredLogText("Inicio", "CLIENTES.MDB"),
         "Inicio: recuperado tras una interrupción: la base de datos CLIENTES.MDB se dejó como estaba antes del "
         "borrado interrumpido"},
        {commands::wrongPasswordLogText("Borrar Datos"), "Borrar Datos: clave incorrecta"},
        {commands::archiveRestoredLogText({"02", {"06", {}, {}}}),
         "Restaurar Histórico: histórico 02 restaurado; las bases de datos anteriores, en el histórico 06"},
        {commands::purgeStartedLogText(ticked, cutoff),
         "Borrar Datos: comienza; borrar hasta 31-12-2020: Facturas; Almacén"},
        {commands::purgeStartedLogText({}, std::nullopt), "Borrar Datos: comienza"},
        {commands::purgeFailurePrefix(std::nullopt), "Borrar Datos:"},
        {commands::purgeFailurePrefix(created), "Borrar Datos: histórico 05 creado con 2 archivos;"},
        {commands::purgeEndedLogText(created, ticked, cutoff, report),
         "Borrar Datos: histórico 05 creado con 2 archivos; borrado hasta 31-12-2020: Facturas 120; Almacén 3"},
        {commands::purgeEndedLogText(created, {}, std::nullopt, {}), "Borrar Datos: histórico 05 creado con 2 archivos"},
        {commands::compactStartedLogText({"CLIENTES.MDB", "ALMACEN.MDB"}),
         "Compactar: comienza con CLIENTES.MDB; ALMACEN.MDB"},
        {commands::compactNotOfferedLogText("ALMACEN.MDB", std::runtime_error("short read")),
         "Compactar: no se ofrece: no se pudo medir el espacio sin usar de ALMACEN.MDB [detalle: short read]"},
        {commands::passwordFailureMessage({Reason::Empty, ini}), "La clave de borrado no puede estar vacía."},
        {commands::passwordFailureMessage({Reason::NoRandomBytes, ini}),
         "No se pudo guardar la clave de borrado en «/d/historico.ini»: el sistema no dio números aleatorios para "
         "la sal."},
        {commands::passwordFailureMessage({Reason::CannotWrite, ini}),
         "No se pudo guardar la clave de borrado en «/d/historico.ini»: no se puede escribir el archivo."},
    };
    // Each built text is compared whole with its expected wording.
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.expected);
}

}  // namespace

// The log line is the prefix, " fallo: ", the user message, then " [detalle: ...]" holding the
// technical text: a PurgeError's second constructor argument, or a plain exception's what() as it
// stands.
TEST(CommandTexts, FailureLogLineKeepsTheTechnicalDetail)
{
    const purge::PurgeError purgeError({purge::PurgeFault::OpenDatabase, "X"}, "read X: short read at page 3");
    const std::runtime_error other("basic_string::_M_create");
    // A PurgeError built without a detail gets no bracket at all, as the third check shows.
    const purge::PurgeError noDetail({purge::PurgeFault::OpenDatabase, "X"});
    EXPECT_EQ(commands::failureLogText("Borrar Datos:", "No se pudo leer «X».", purgeError),
              "Borrar Datos: fallo: No se pudo leer «X». [detalle: read X: short read at page 3]");
    EXPECT_EQ(commands::failureLogText("Inicio:", "Error inesperado.", other),
              "Inicio: fallo: Error inesperado. [detalle: basic_string::_M_create]");
    EXPECT_EQ(commands::failureLogText("Inicio:", "No se pudo leer «X».", noDetail), "Inicio: fallo: No se pudo leer «X».");
}

// A failed restore says what the live databases are now, and where the
// databases as they were are kept once the new archive exists.
TEST(CommandTexts, RestoreFailureSaysWhatTheDatabasesAre)
{
    using archive::ArchiveError;
    using archive::LiveDatabases;
    // An empty safety name means no new archive holds the old databases. With Unchanged, the text
    // then stops after "ninguna base de datos." with no clause after it.
    const struct {
        const char* safety;
        LiveDatabases live;
        std::string says;
    } cases[] = {
        {"", LiveDatabases::Unchanged, "No se ha cambiado ninguna base de datos."},
        {"04", LiveDatabases::Unchanged, "No se ha cambiado ninguna base de datos: todas siguen como estaban."},
        {"04", LiveDatabases::Restored, "todas las bases de datos ya son las del Histórico 03."},
        {"04", LiveDatabases::Mixed, "ahora unas son las del Histórico 03 y otras las de antes."},
    };
    for (const auto& c : cases) {
        ArchiveError error(archive::ArchiveOperation::RestoreFile, "/app/03/NOTAS.MDB",
                           std::make_error_code(std::errc::permission_denied));
        // The safety archive and the state of the live databases are set on the error after it is
        // built; the message depends on both.
        error.setSafetyArchive(c.safety);
        error.setLiveDatabases(c.live);
        const std::string text = commands::restoreFailureMessage("Falló.", error, "03");
        // rfind with position 0 only matches at the start, so this checks the message begins with
        // the given text and a blank line.
        EXPECT_EQ(text.rfind("Falló.\n\n", 0), 0u) << text;
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
        // "Histórico 04" must appear exactly when a safety archive was set; *c.safety != '\0' is
        // true for a non-empty name.
        EXPECT_EQ(text.find("Histórico 04") != std::string::npos, *c.safety != '\0') << text;
    }
}

// The archive store's failures, worded from their operation, paths and kind.
TEST(CommandTexts, ArchiveFailuresNameTheOperationThePathsAndWhy)
{
    using archive::ArchiveError;
    using archive::ArchiveFault;
    using archive::ArchiveOperation;
    using archive::ArchiveReason;
    // Builds an error from a system error code; the destination defaults to empty, and with it
    // empty the text has no "en «...»" part, as the two CopyFile cases below show.
    const auto system = [](ArchiveOperation operation, const char* path, std::errc code, const char* destination = "") {
        return ArchiveError(operation, path, std::make_error_code(code), destination);
    };
    // Builds an error from a reason found by the archive store rather than from a system code.
    const auto found = [](ArchiveOperation operation, const char* path, ArchiveReason reason,
                          const char* destination = "") { return ArchiveError(operation, path, reason, destination); };
    const struct {
        ArchiveError error;
        // Cases cover system codes, including one with no known wording, which falls back to
        // "error del sistema (código 123456)". A NotEnoughSpace of 1234 MB plus one byte reads
        // "1.235 MB", so a part of a megabyte counts as a whole one, with a point for thousands.
        const char* says;
    } cases[] = {
        {system(ArchiveOperation::ListFolder, "/d", std::errc::no_such_file_or_directory),
         "No se pudo leer el contenido de la carpeta «/d»: no existe"},
        {system(ArchiveOperation::ReadFile, "/d/A.MDB", std::errc::io_error),
         "No se pudo leer los datos de «/d/A.MDB»: error de lectura o escritura en el disco"},
        {system(ArchiveOperation::CreateFolder, "/d/03", std::errc::file_exists),
         "No se pudo crear la carpeta «/d/03»: ya existe"},
        {system(ArchiveOperation::CopyFile, "/d/A.MDB", std::errc::permission_denied, "/d/03"),
         "No se pudo copiar «/d/A.MDB» en «/d/03»: permiso denegado"},
        {system(ArchiveOperation::CopyFile, "/d/A.MDB", std::errc::no_space_on_device),
         "No se pudo copiar «/d/A.MDB»: no queda espacio en el disco"},
        {system(ArchiveOperation::FlushFolder, "/d", std::errc::read_only_file_system),
         "No se pudo guardar en el disco la carpeta «/d»: el disco es de solo lectura"},
        {system(ArchiveOperation::RemoveFile, "/d/03/A.MDB", std::errc::device_or_resource_busy),
         "No se pudo borrar el archivo «/d/03/A.MDB»: está en uso"},
        {system(ArchiveOperation::RemoveFolder, "/d/03", std::errc::directory_not_empty),
         "No se pudo borrar la carpeta «/d/03»: la carpeta no está vacía"},
        {system(ArchiveOperation::LockFolder, "/d/historico.lck", std::errc::no_lock_available),
         "No se pudo reservar la carpeta con el archivo «/d/historico.lck»: el disco no admite bloqueos"},
        {system(ArchiveOperation::Recover, "/d/.historico-restauracion", std::errc::too_many_symbolic_link_levels),
         "No se pudo terminar lo que dejó a medias una operación interrumpida en «/d/.historico-restauracion»: "
         "hay demasiados enlaces simbólicos en la ruta"},
        {ArchiveError(ArchiveOperation::ReadFile, "/d/A.MDB", std::error_code(123456, std::system_category())),
         "No se pudo leer los datos de «/d/A.MDB»: error del sistema (código 123456)"},
        {found(ArchiveOperation::RestoreArchive, "/d/03", {ArchiveFault::NoArchiveFolder, "03"}),
         "No se pudo restaurar el histórico «/d/03»: la entrada «03» no nombra ninguna carpeta de histórico"},
        {found(ArchiveOperation::RestoreFile, "/d/03", {ArchiveFault::DatabaseInUse, "NOTAS.MDB"}, "/d"),
         "No se pudo restaurar «/d/03» en «/d»: otro programa está usando la base de datos «NOTAS.MDB»"},
        {found(ArchiveOperation::Recover, "/d/.historico-restauracion", {ArchiveFault::RecordDamaged}),
         "No se pudo terminar lo que dejó a medias una operación interrumpida en «/d/.historico-restauracion»: "
         "el registro de la restauración interrumpida está dañado"},
        {found(ArchiveOperation::RestoreArchive, "/d/A\tB.MDB", {ArchiveFault::ControlCharacters}),
         "No se pudo restaurar el histórico «/d/A\tB.MDB»: el nombre tiene caracteres de control"},
        {found(ArchiveOperation::RestoreArchive, "/d/05", {ArchiveFault::NotAFolder}),
         "No se pudo restaurar el histórico «/d/05»: no es una carpeta"},
        {found(ArchiveOperation::RestoreArchive, "/d/03", {ArchiveFault::NoDatabases}),
         "No se pudo restaurar el histórico «/d/03»: no contiene ninguna base de datos"},
        {found(ArchiveOperation::RestoreFile, "/d/03/P.MDB", {ArchiveFault::JournalBeside, "P.mdb", "p.MDB-JOURNAL"},
               "/d"),
         "No se pudo restaurar «/d/03/P.MDB» en «/d»: la base de datos «P.mdb» tiene a su lado el diario "
         "«p.MDB-JOURNAL» sin recuperar; no lo borre"},
        {found(ArchiveOperation::RestoreFile, "/d/03/N.MDB", {ArchiveFault::DatabaseReadOnly, "N.MDB"}, "/d"),
         "No se pudo restaurar «/d/03/N.MDB» en «/d»: la base de datos «N.MDB» es de solo lectura o no tiene "
         "permiso para modificarla"},
        {found(ArchiveOperation::RestoreArchive, "/d/03", {ArchiveFault::FolderNotWritable, "/d"}),
         "No se pudo restaurar el histórico «/d/03»: no tiene permiso para escribir en la carpeta «/d»"},
        {found(ArchiveOperation::RestoreArchive, "/d/03",
               {ArchiveFault::NotEnoughSpace, {}, {}, (std::uint64_t{1234} << 20) + 1, 5 << 20}),
         "No se pudo restaurar el histórico «/d/03»: no hay espacio libre suficiente en el disco: hacen falta "
         "1.235 MB y quedan 5 MB"},
        {found(ArchiveOperation::CopyFile, "/d/T.MDB", {ArchiveFault::NotAPlainFile}, "/d/01"),
         "No se pudo copiar «/d/T.MDB» en «/d/01»: no es un archivo normal"},
        {found(ArchiveOperation::RestoreFile, "/d/03/T.MDB", {ArchiveFault::NotAPlainFile, "/e/T.MDB"}, "/d"),
         "No se pudo restaurar «/d/03/T.MDB» en «/d»: «/e/T.MDB» no es un archivo normal"},
        {found(ArchiveOperation::CopyFile, "/d/T.MDB", {ArchiveFault::IncompleteCopy, {}, {}, 10, 20}, "/d/01"),
         "No se pudo copiar «/d/T.MDB» en «/d/01»: la copia quedó incompleta (10 de 20 bytes)"},
    };
    // NotAPlainFile with no name speaks of the path itself; with "/e/T.MDB" it names that other
    // path.
    for (const auto& c : cases) {
        EXPECT_EQ(commands::failureMessage(c.error), c.says);
        // what() must not carry «, the quotation mark of the texts shown to the user; the user's
        // wording comes only from failureMessage.
        EXPECT_EQ(std::string(c.error.what()).find("«"), std::string::npos) << "what() is no user text";
    }
}

// What the start finished after an interruption, as the log says it.
TEST(CommandTexts, FinishedWorkAsTheLogSaysIt)
{
    using Kind = archive::Finished::Kind;
    // Each case gives a kind, a file name, and two archive names. RestoreUndone uses only the
    // first archive, RestoreFinished both, and the three removal kinds only the file name.
    const struct {
        archive::Finished finished;
        const char* says;
    } cases[] = {
        {{Kind::RestoreUndone, {}, "03", "04"},
         "se terminó de deshacer la restauración del Histórico 03: las bases de datos están como estaban"},
        {{Kind::RestoreFinished, {}, "03", "04"},
         "se terminó de restaurar el Histórico 03; las bases de datos de antes están en el Histórico 04"},
        {{Kind::RecordRemoved, ".historico-restauracion.parcial", {}, {}},
         "se borró el registro a medio escribir de una restauración «.historico-restauracion.parcial»"},
        {{Kind::CopyRemoved, ".NOTAS.MDB.parcial", {}, {}}, "se borró la copia a medio hacer «.NOTAS.MDB.parcial»"},
        {{Kind::ArchiveRemoved, ".07.parcial", {}, {}}, "se borró el histórico a medio hacer «.07.parcial»"},
    };
    // Each text is compared whole with its expected wording.
    for (const auto& c : cases)
        EXPECT_EQ(commands::finishedText(c.finished), c.says);
}

// The purge's failures, worded from their kind, database, table and names.
TEST(CommandTexts, PurgeFailuresNameTheDatabaseTheTableAndWhy)
{
    using purge::EngineFault;
    using purge::PurgeFault;
    // Failures found before any change share this opening. From Damaged on, each message stands
    // alone and says what to do next.
    const std::string start = "No se puede empezar el borrado: ";
    const struct {
        // As the cases fill it: kind, database path, table, a further name (a folder, lock file,
        // field or journal, by kind), and an engine fault.
        purge::PurgeFailure failure;
        // Without an engine fault, Unreadable and OpenDatabase end after the database name. With
        // one, a reason is added after a colon.
        std::string says;
    } cases[] = {
        {{PurgeFault::Missing, "/d/NOTAS.MDB"}, start + "la base de datos «/d/NOTAS.MDB» no existe."},
        {{PurgeFault::NotADatabaseFile, "/d/NOTAS.MDB"}, start + "«/d/NOTAS.MDB» no es un archivo de base de datos."},
        {{PurgeFault::AwaitingRecovery, "/d/C.MDB"},
         start + "la base de datos «/d/C.MDB» quedó a medio cambiar y aún no se ha recuperado."},
        {{PurgeFault::Unreadable, "/d/C.MDB", {}, {}, EngineFault::NotAccess},
         start + "no se pudo leer la base de datos «/d/C.MDB»: el archivo está dañado o incompleto, o no es una "
                 "base de datos de Access."},
        {{PurgeFault::Unreadable, "/d/C.MDB"}, start + "no se pudo leer la base de datos «/d/C.MDB»."},
        {{PurgeFault::ReadOnly, "/d/N.MDB"},
         start + "la base de datos «/d/N.MDB» es de solo lectura o no tiene permiso para modificarla."},
        {{PurgeFault::FolderNotWritable, "/d/N.MDB", {}, "/d"},
         start + "no tiene permiso para escribir en la carpeta «/d», donde se guarda la copia de seguridad de "
                 "cada cambio."},
        {{PurgeFault::Damaged, "/d/C.MDB"},
         "La base de datos «/d/C.MDB» está dañada: hay páginas que no se pueden leer correctamente. No se ha hecho "
         "ningún histórico ni se ha borrado nada. Repárela con Access (Compactar y reparar) y vuelva a intentarlo."},
        {{PurgeFault::InUse, "ALMACEN.MDB"},
         "La base de datos «ALMACEN.MDB» está en uso por otro programa. Cierre los programas que la estén usando y "
         "vuelva a intentarlo."},
        {{PurgeFault::InUseByAccess, "NOTAS.MDB", {}, "NOTAS.ldb"},
         "La base de datos «NOTAS.MDB» está en uso: existe su archivo de bloqueo «NOTAS.ldb». Cierre los programas "
         "que la estén usando (Access o el programa de gestión) y vuelva a intentarlo. Si ningún programa la usa, "
         "el archivo de bloqueo quedó de un programa que terminó mal y puede borrarse."},
        {{PurgeFault::CannotRead, "NOTAS.MDB"},
         "No se puede leer la base de datos «NOTAS.MDB». Compruebe que tiene permiso para leer el archivo."},
        {{PurgeFault::Unexpected, "/d/C.MDB", "factu"},
         "No se pudo borrar la tabla «factu» de la base de datos «/d/C.MDB»: el programa encontró un error "
         "inesperado."},
        {{PurgeFault::OpenDatabase, "/d/C.MDB", {}, {}, EngineFault::InUse},
         "No se pudo abrir la base de datos «/d/C.MDB»: la base de datos está en uso por otro programa."},
        {{PurgeFault::OpenDatabase, "/d/C.MDB"}, "No se pudo abrir la base de datos «/d/C.MDB»."},
        {{PurgeFault::OpenTable, "/d/C.MDB", "sinfactu", {}, EngineFault::NotFound},
         "No se pudo abrir la tabla «sinfactu» de la base de datos «/d/C.MDB»: no existe en la base de datos."},
        {{PurgeFault::SelectRecords, "/d/C.MDB", "factu", {}, EngineFault::Query},
         "No se pudieron seleccionar los registros de la tabla «factu» de la base de datos «/d/C.MDB»: la consulta "
         "no es válida."},
        {{PurgeFault::ReadRecords, "/d/C.MDB", "factu", {}, EngineFault::Damaged},
         "No se pudo leer los registros de la tabla «factu» de la base de datos «/d/C.MDB»: la base de datos está "
         "dañada."},
        {{PurgeFault::DeleteRecord, "/d/C.MDB", "factu", {}, EngineFault::Relationship},
         "No se pudo borrar un registro de la tabla «factu» de la base de datos «/d/C.MDB»: una relación entre "
         "tablas impide borrar el registro."},
        {{PurgeFault::ReadField, "/d/C.MDB", "factu", "nfactu", EngineFault::Unsupported},
         "No se pudo leer el campo «nfactu» de la tabla «factu» de la base de datos «/d/C.MDB»: la base de datos "
         "usa algo que este programa no sabe modificar."},
        {{PurgeFault::SaveTable, "/d/C.MDB", "factu", {}, EngineFault::NoSpace},
         "No se pudo guardar los cambios en la tabla «factu» de la base de datos «/d/C.MDB»: no queda espacio "
         "libre en el disco."},
        {{PurgeFault::SaveDatabase, "/d/C.MDB", {}, {}, EngineFault::FileMissing},
         "No se pudieron guardar los cambios en la base de datos «/d/C.MDB»: el archivo no existe."},
        {{PurgeFault::SaveDatabase, "/d/C.MDB", {}, {}, EngineFault::NoPermission},
         "No se pudieron guardar los cambios en la base de datos «/d/C.MDB»: no hay permiso para modificar el "
         "archivo o su carpeta, o el disco es de solo lectura."},
        {{PurgeFault::SaveDatabase, "/d/C.MDB", {}, {}, EngineFault::DiskError},
         "No se pudieron guardar los cambios en la base de datos «/d/C.MDB»: el disco no pudo leer o escribir el "
         "archivo."},
        {{PurgeFault::SaveDatabase, "/d/C.MDB", {}, {}, EngineFault::DiskOther},
         "No se pudieron guardar los cambios en la base de datos «/d/C.MDB»: falló la lectura o la escritura del "
         "archivo en el disco."},
        {{PurgeFault::SaveDatabase, "/d/C.MDB", {}, {}, EngineFault::Refused},
         "No se pudieron guardar los cambios en la base de datos «/d/C.MDB»: el motor de bases de datos lo "
         "rechazó."},
        {{PurgeFault::DatabaseNotOpen, "/d/C.MDB"}, "La base de datos «/d/C.MDB» no está abierta."},
        {{PurgeFault::TableNotOpen, "/d/C.MDB", "factu"},
         "La tabla «factu» de la base de datos «/d/C.MDB» no está abierta."},
        {{PurgeFault::ReadFolder, {}, {}, "/d"},
         "No se pudo leer la carpeta «/d» para comprobar si alguna base de datos quedó a medio cambiar."},
    };
    // Each failure is worded through purgeFailureMessage and compared whole.
    for (const auto& c : cases)
        EXPECT_EQ(commands::purgeFailureMessage(c.failure), c.says);

    // A journal that cannot be applied: why, then not to delete it.
    const std::string recovery = "No se pudo recuperar la base de datos «/d/C.MDB», que quedó a medio cambiar por "
                                 "un borrado interrumpido: ";
    // The closing sentence names the journal from the failure's fourth field, "C.MDB-journal".
    const std::string keep = ". No borre el archivo «C.MDB-journal»: guarda lo necesario para dejar la base de "
                             "datos como estaba.";
    // Each engine fault supplies only the reason between the fixed opening and the closing
    // sentence.
    const std::pair<EngineFault, std::string> reasons[] = {
        {EngineFault::RecoveryInUse, "otro programa la está usando. Cierre los programas que la usen y vuelva a "
                                     "intentarlo"},
        {EngineFault::JournalMismatch, "el archivo de recuperación «C.MDB-journal» no corresponde a esta base de "
                                       "datos, o la base de datos se modificó después de que el cambio se "
                                       "interrumpiera"},
        {EngineFault::JournalUnreadable, "no se pudo leer el archivo de recuperación «C.MDB-journal»"},
        {EngineFault::DatabaseReadOnly, "la base de datos es de solo lectura o no tiene permiso para modificarla"},
        {EngineFault::JournalNotRenamed, "no se pudo dar al archivo de recuperación el nombre de la base de datos"},
        {EngineFault::NoSpace, "no queda espacio libre en el disco"},
    };
    for (const auto& [engine, why] : reasons) {
        // Only the engine fault changes from one check to the next; the kind, database and journal
        // stay the same.
        const purge::PurgeFailure failure{PurgeFault::Recovery, "/d/C.MDB", {}, "C.MDB-journal", engine};
        // The recovery failure is wrapped in a PurgeError and worded through failureMessage, the
        // same entry point the archive errors use.
        EXPECT_EQ(commands::failureMessage(purge::PurgeError(failure)), recovery + why + keep);
    }
}

// The compaction's texts give sizes in MB as a person reads them: one
// decimal below 100 MB (never "0,0" for a file), whole with thousands
// points above.
TEST(CommandTexts, CompactionSizes)
{
    // One megabyte here is 1,048,576 bytes.
    constexpr uint64_t kMB = 1u << 20;
    // Worked numbers: 12 MB plus a third reads "12,3" and 8 MB reads "8,0", with one decimal below
    // 100. 3000 and 2000 bytes both read "0,1", never "0,0". 1234.5 MB reads "1.235" as a whole
    // number with a thousands point. 99.96 MB rounds up to 100 and is then shown whole.
    EXPECT_EQ(commands::compactSummary("05", {{"CLIENTES.MDB", 12 * kMB + kMB / 3, 8 * kMB},
                                             {"planning.mdb", 3000, 2000},
                                             {"ALMACEN.MDB", 1234 * kMB + kMB / 2, 99 * kMB + kMB * 96 / 100}}),
              "Histórico 05 creado.\nCompactado:\nCLIENTES.MDB\nde 12,3 a 8,0 MB\nplanning.mdb\nde 0,1 a 0,1 MB\n"
              "ALMACEN.MDB\nde 1.235 a 100 MB");
    // 3.5 MB reads "3,5". Three database names are joined with commas and a final "y", and the
    // question names the archive "05".
    EXPECT_EQ(commands::compactQuestion(kMB * 7 / 2, {"CLIENTES.MDB", "PLANNING.MDB", "ALMACEN.MDB"}, "05"),
              "Tras el borrado quedan unos 3,5 MB sin usar en CLIENTES.MDB, PLANNING.MDB y ALMACEN.MDB. Al "
              "compactar, ese espacio vuelve al disco.\n\nEl Histórico 05 guarda los datos tal como estaban antes "
              "del borrado.\n\n¿Desea compactar ahora?");
}
