// The texts of a purge stopped part-way and of a completed one: every state
// a stop can leave a category in, said plainly.
#include "commands/command_texts.h"

#include <gtest/gtest.h>

namespace {

const commands::CategoryNames kNames = {"Facturas", "Trabajos Realizados", "Planning (Sólo Orzan 2000)",
                                       "Almacén", "Históricos de Clientes", "Gastos Asociados a Clientes"};

TEST(CommandTexts, PurgeStoppedPartWay)
{
    const std::string kept = "El Histórico 07 guarda todas las bases de datos como estaban antes del borrado.";
    const struct {
        const char* name;
        std::array<bool, 6> ticked;
        purge::PurgeStop stop;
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
    for (const auto& c : cases)
        EXPECT_EQ(commands::purgeStoppedMessage("Falló.", c.ticked, c.stop, kNames, "07"), "Falló.\n\n" + c.expected)
            << c.name;
}

TEST(CommandTexts, PurgeSummaryListsTheTickedCategoriesOnly)
{
    purge::PurgeReport report;
    report.deleted = {1200, 0, 5, 0, 0, 0};
    EXPECT_EQ(commands::purgeSummary("03", {true, false, true, false, false, false}, report,
                                     commands::kCategoryShortNames),
              "Histórico 03 creado.\nRegistros borrados:\nFacturas: 1200\nPlanning: 5");
    EXPECT_EQ(commands::purgeSummary("03", {}, report, commands::kCategoryShortNames), "Histórico 03 creado.");
}

}  // namespace

TEST(CommandTexts, FailureLogLineKeepsTheTechnicalDetail)
{
    const purge::PurgeError purgeError("No se pudo leer «X».", "read X: short read at page 3");
    const std::runtime_error other("basic_string::_M_create");
    const purge::PurgeError noDetail("No se pudo leer «X».");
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
        ArchiveError error(archive::ArchiveOperation::RestoreFile, "/app/03/NOTAS.MDB", std::string("permiso denegado"));
        error.setSafetyArchive(c.safety);
        error.setLiveDatabases(c.live);
        const std::string text = commands::restoreFailureMessage("Falló.", error, "03");
        EXPECT_EQ(text.rfind("Falló.\n\n", 0), 0u) << text;
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
        EXPECT_EQ(text.find("Histórico 04") != std::string::npos, *c.safety != '\0') << text;
    }
}

// The compaction's texts give sizes in MB as a person reads them: one
// decimal below 100 MB (never "0,0" for a file), whole with thousands
// points above.
TEST(CommandTexts, CompactionSizes)
{
    constexpr uint64_t kMB = 1u << 20;
    EXPECT_EQ(commands::compactSummary("05", {{"CLIENTES.MDB", 12 * kMB + kMB / 3, 8 * kMB},
                                             {"planning.mdb", 3000, 2000},
                                             {"ALMACEN.MDB", 1234 * kMB + kMB / 2, 99 * kMB + kMB * 96 / 100}}),
              "Histórico 05 creado.\nCompactado:\nCLIENTES.MDB\nde 12,3 a 8,0 MB\nplanning.mdb\nde 0,1 a 0,1 MB\n"
              "ALMACEN.MDB\nde 1.235 a 100 MB");
    EXPECT_EQ(commands::compactQuestion(kMB * 7 / 2, {"CLIENTES.MDB", "PLANNING.MDB", "ALMACEN.MDB"}, "05"),
              "Tras el borrado quedan unos 3,5 MB sin usar en CLIENTES.MDB, PLANNING.MDB y ALMACEN.MDB. Al "
              "compactar, ese espacio vuelve al disco.\n\nEl Histórico 05 guarda los datos tal como estaban antes "
              "del borrado.\n\n¿Desea compactar ahora?");
}
