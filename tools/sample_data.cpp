/*
 * Writes the four sample Jet databases of the application folder from a seed and an invoice count,
 * using nothing but a splitmix64 generator, so the same options give the same rows. Each writer
 * creates its database, declares its tables, then fills them: DateSpread hands out ascending dates
 * row by row, Rows keeps one reusable vector of values per table, and datedRows drives a fill
 * callback per row before closing the table. CLIENTES.MDB is the exception for its first three
 * tables, whose invoice, line and payment rows are written interleaved and closed together. Every
 * writer ends with finish() once all its tables are closed.
 */
#include "tools/sample_data.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "jet/format/datetime.h"
#include "jet/format/value.h"
#include "jet/write/db_writer.h"

namespace sample {

namespace {

// Creation date of every sample database (a fixed day: the files must not
// depend on the clock).
constexpr double kCreationDate = 45292.0;  // 2024-01-01

// splitmix64: small, fast and the same everywhere.
class Random {
public:
    // The seed becomes the state as it is; a zero seed still gives a varied stream because next()
    // adds the increment before mixing.
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t next()
    {
        // Each call advances the state by the same increment and then mixes it, so a value depends
        // only on the seed and on how many draws came before; skipping or adding one draw anywhere
        // shifts every later value.
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, n).
    uint32_t below(uint32_t n) { return n == 0 ? 0 : uint32_t((next() >> 32) * n >> 32); }
    // Inclusive on both ends, and hi must not be below lo: between(1, 6) calls below(6), which
    // scales the top 32 bits of a draw to 0..5, and adds 1. Each call takes exactly one draw.
    int between(int lo, int hi) { return lo + int(below(uint32_t(hi - lo + 1))); }
    // True with probability per / 1000.
    bool perMille(uint32_t per) { return below(1000) < per; }
    // N comes from the array type, so only real arrays can be passed; a pointer would not compile.
    template <typename T, size_t N>
    const T& pick(const T (&items)[N])
    {
        return items[below(N)];
    }

private:
    // The whole generator state; the writers pass one Random by reference so their helpers all
    // consume a single stream in order.
    uint64_t state_;
};


using jet::ColumnType;
using jet::NewColumn;
using jet::NewIndex;
using jet::Value;

// Names carry accented letters, ñ, ü and an apostrophe, so the text columns hold non-ASCII
// characters and quotes.
const char* const kFirstNames[] = {
    "José", "María", "Antonio", "Carmen", "Manuel", "Josefa", "Francisco", "Isabel", "Juan", "Dolores",
    "Javier", "Lucía", "Ángel", "Pilar", "Jesús", "Begoña", "Iñaki", "Nuria", "Raúl", "Sofía", "Óscar", "Inés"};
const char* const kSurnames[] = {
    "García", "Fernández", "González", "Rodríguez", "López", "Martínez", "Sánchez", "Pérez", "Gómez",
    "Martín", "Jiménez", "Ruiz", "Hernández", "Díaz", "Moreno", "Muñoz", "Álvarez", "Romero", "Núñez",
    "Peña", "Castaño", "Ibáñez", "Güell", "O'Donnell", "Aguirre", "Etxeberria", "Vázquez", "Cañas"};
// Combined with a surname and an optional legal form by customerName.
const char* const kCompanies[] = {"Talleres", "Construcciones", "Reformas", "Instalaciones", "Hermanos",
                                         "Comunidad de Propietarios", "Hostal", "Bar", "Panadería", "Clínica"};
const char* const kCompanyForms[] = {"S.L.", "S.A.", "C.B.", "S.L.U.", ""};
// Used for invoice lines, appointment subjects, work descriptions and expense and pending
// concepts.
const char* const kConcepts[] = {"Revisión de caldera", "Mano de obra", "Desplazamiento",
                                        "Sustitución de termostato", "Limpieza de quemador",
                                        "Válvula de seguridad", "Bomba de circulación", "Purgado de radiadores",
                                        "Mantenimiento anual", "Reparación de fuga", "Cambio de filtro",
                                        "Material diverso", "Instalación de grifería", "Análisis de combustión",
                                        "Vaso de expansión 8 l", "Tubería multicapa 20 mm", "Codo 90º latón",
                                        "Cable 2,5 mm²", "Junta tórica", "Programador semanal"};
const char* const kPayments[] = {"Contado", "Transferencia", "Recibo domiciliado", "Tarjeta",
                                        "Pagaré 30 días", "Cheque"};
const char* const kBanks[] = {"Banco Santander", "BBVA", "CaixaBank", "Bankinter", "Unicaja",
                                     "Ibercaja", "Kutxabank", "Abanca", "Caja Rural"};
const char* const kContractTypes[] = {"Mantenimiento", "Garantía", "Servicio técnico", "Alquiler",
                                             "Revisión anual"};
// Whole-sentence notes, and the pieces that longer notes are built from.
const char* const kSentences[] = {
    "Cliente solicita revisión antes del invierno.", "Se deja presupuesto para cambio de caldera.",
    "Llamar antes de ir: el portero automático no funciona.", "Pendiente de pieza del proveedor.",
    "Pago aplazado según lo acordado con gerencia.", "Factura rectificada por error en el IVA.",
    "La llave está en la portería; preguntar por Begoña.", "Aviso urgente: fuga en el cuarto de calderas.",
    "Se cambia el termostato y se comprueba la presión del circuito.",
    "El cliente pide copia de la factura por correo electrónico.",
    "Revisar de nuevo en primavera; la bomba hace ruido.", "Material servido desde el almacén central."};
const char* const kAppointments[] = {"Revisión", "Avería", "Presupuesto", "Instalación", "Entrega",
                                            "Visita comercial", "Cobro", "Puesta en marcha"};
// Stock movement descriptions, drawn separately from the article code of the same row.
const char* const kArticles[] = {"Tornillería M6", "Manguito 3/4\"", "Termostato digital", "Junta tórica",
                                        "Cable 2,5 mm²", "Válvula de esfera 1/2\"", "Radiador aluminio 600",
                                        "Caldera de condensación 24 kW", "Purgador automático",
                                        "Sonda exterior", "Tubo cobre 15 mm", "Teflón"};

// Generated dates cover 2015 through 2024; kMonths (120) sets how many rows DateSpread gives each
// month's first day.
constexpr int kFirstYear = 2015;
constexpr int kYears = 10;
constexpr int kMonths = kYears * 12;

// Shifts the day count of jet::daysFromCivil by 25569 into the day number that DateTime values
// store; civilFromDays is always called with the same 25569 subtracted to come back.
int64_t jetDay(int year, int month, int day) { return jet::daysFromCivil(year, month, day) + 25569; }
const int64_t kFirstDay = jetDay(kFirstYear, 1, 1);
// Ten years with the leap years 2016, 2020 and 2024: 3653 days.
const int64_t kDaysSpanned = jetDay(kFirstYear + kYears, 1, 1) - kFirstDay;

// Dates for the n rows of a table, ascending with the row number: spread
// over the years, the first rows of each month on its first day at 00:00,
// the times of one day (for tables that keep one) rising through working
// hours as appointments are booked.
class DateSpread {
public:
    // rows_ is kept at least 1 because date() divides by it. firstOfMonth_ is rows / 120 / 3 held
    // to 1..3: 5000 rows give 13, capped to 3; 200 rows give 0, raised to 1.
    DateSpread(uint32_t rows, bool withTime)
        : rows_(std::max<uint32_t>(rows, 1)),
          withTime_(withTime),
          firstOfMonth_(std::min<uint32_t>(3, std::max<uint32_t>(1, rows / kMonths / 3)))
    {
    }

    // Must be called with i rising from 0, because the month and day it remembers decide which
    // rows land on day 1 and how times advance.
    double date(uint32_t i, Random& random)
    {
        // 64-bit product: 2,000,000 rows times 3653 days is over 7 billion, past 32 bits. With
        // 5000 rows row 2500 falls 1826 days after 1 January 2015.
        const int64_t day = kFirstDay + int64_t(uint64_t(i) * uint64_t(kDaysSpanned) / rows_);
        int y = 0, m = 0, d = 0;
        jet::civilFromDays(day - 25569, y, m, d);
        // One key per calendar month, so a change of month is seen whatever the year.
        const int month = y * 12 + m;
        if (month != month_) {
            month_ = month;
            taken_ = 0;
        }
        // The first rows reaching a new month are moved back to its day 1 at 00:00; dates stay
        // ascending because the month before ended earlier. Such rows leave day_ and quarter_
        // untouched.
        if (taken_ < firstOfMonth_) {
            ++taken_;
            return double(jetDay(y, m, 1));
        }
        // Untimed tables get the computed day at midnight and use no random draw here.
        if (!withTime_)
            return double(day);
        // Times count quarters of an hour from midnight: 32 is 08:00 and 79 is 19:45.
        constexpr int kFirstQuarter = 8 * 4;       // 08:00
        constexpr int kLastQuarter = 19 * 4 + 3;   // 19:45
        // The first timed row of a day starts between 08:00 and 08:45.
        if (day != day_) {
            day_ = day;
            quarter_ = kFirstQuarter + random.between(0, 3);
        } else {
            // Later rows of the same day move 0 to 2 quarters on, never past 19:45, so times
            // within a day never fall.
            quarter_ = std::min(kLastQuarter, quarter_ + random.between(0, 2));
        }
        // Quarter 34 gives 510 minutes, 08:30, added as 510/1440 of a day.
        return double(day) + quarter_ * 15.0 / 1440.0;
    }

private:
    uint32_t rows_;
    bool withTime_;
    uint32_t firstOfMonth_;
    // month_ and day_ start at -1, a value no real date gives, so the first call always starts a
    // month and a day.
    int month_ = -1;
    uint32_t taken_ = 0;
    int64_t day_ = -1;
    int quarter_ = 0;
};

// maxChars is filled for every type, 50 unless a length is given.
NewColumn column(std::string name, ColumnType type, uint16_t chars = 50)
{
    NewColumn c;
    c.name = std::move(name);
    c.type = type;
    c.maxChars = chars;
    return c;
}
// A Long flagged as AutoNumber; rows leave it NULL and the writer gives the number.
NewColumn autoNumber(std::string name)
{
    NewColumn c = column(std::move(name), ColumnType::Long);
    c.autoNumber = true;
    return c;
}
// Always named PrimaryKey and on one column.
NewIndex primaryKey(const std::string& column)
{
    NewIndex ix;
    ix.name = "PrimaryKey";
    ix.columns = {{column, true}};
    ix.primaryKey = true;
    return ix;
}
// Named after its column; unique only where asked, as for the invoice number.
NewIndex index(const std::string& column, bool unique = false)
{
    NewIndex ix;
    ix.name = column;
    ix.columns = {{column, true}};
    ix.unique = unique;
    return ix;
}

Value text(std::string s) { return Value::text(std::move(s)); }
Value memo(std::string s) { return Value::text(std::move(s), ColumnType::Memo); }
// Takes cents and multiplies by 100, so 1234 cents (12,34) is passed to Value::currency as 123400.
Value money(int64_t cents) { return Value::currency(cents * 100); }
Value whole(int32_t v) { return Value::longInt(v); }
// Narrows to 16 bits; callers pass operator codes, durations and line numbers well inside that
// range.
Value small(int v) { return Value::integer(int16_t(v)); }
Value nullOf(ColumnType t) { return Value::null(t); }

// A first name and two surnames: three draws.
std::string personName(Random& r)
{
    return std::string(r.pick(kFirstNames)) + " " + r.pick(kSurnames) + " " + r.pick(kSurnames);
}
// 30% are companies such as "Talleres García S.L."; the rest read "Surname Surname, First name".
std::string customerName(Random& r)
{
    if (r.perMille(300)) {
        std::string s = std::string(r.pick(kCompanies)) + " " + r.pick(kSurnames);
        const char* form = r.pick(kCompanyForms);
        // A form that is an empty string adds no trailing space.
        return *form ? s + " " + form : s;
    }
    return std::string(r.pick(kSurnames)) + " " + r.pick(kSurnames) + ", " + r.pick(kFirstNames);
}
// Derived from the client number alone, with no random draw, so it is fixed per client. Client 1
// gives 10007919, which leaves 21 modulo 23 and takes the letter at index 21: "10007919K". 200,000
// clients times 7919 still fits 32 bits.
std::string nif(uint32_t client)
{
    static constexpr char kLetters[] = "TRWAGMYFPDXBNJZSQVHLCKE";
    const uint32_t number = 10000000u + (client * 7919u) % 89999999u;
    std::string s = std::to_string(number);
    return s + kLetters[number % 23];
}
// A random time from 08:00 to 19:45 in quarters, as "HH:MM": quarter 37 gives "09:15".
std::string hour(Random& r)
{
    const int quarter = r.between(8 * 4, 19 * 4 + 3);
    std::string s = std::to_string(quarter / 4);
    if (s.size() < 2)
        s = "0" + s;
    const int minute = (quarter % 4) * 15;
    return s + ":" + (minute == 0 ? "00" : std::to_string(minute));
}
// Zero-pads to width and leaves longer numbers whole: padded(7, 6) is "000007", padded(1234567, 6)
// stays seven digits.
std::string padded(uint32_t v, size_t width)
{
    std::string s = std::to_string(v);
    return s.size() >= width ? s : std::string(width - s.size(), '0') + s;
}

// A note of NULL (most), short (inline), medium (one LVAL row) or long
// (a chain over several LVAL pages: over 1024 characters a text is stored
// uncompressed, two bytes a character) text.
Value note(Random& r, uint32_t filledPerMille)
{
    // Filled with probability filledPerMille/1000; of filled notes, 78% are one sentence, 17% aim
    // at 200 to 999 characters and 5% at 4200 to 5999.
    if (!r.perMille(filledPerMille))
        return nullOf(ColumnType::Memo);
    const uint32_t kind = r.below(1000);
    size_t length = 0;
    if (kind < 780)
        return memo(r.pick(kSentences));
    if (kind < 950)
        length = 200 + r.below(800);
    else
        length = 4200 + r.below(1800);
    std::string s;
    // Whole sentences are appended until the target is reached, so the text can overrun it by up
    // to one sentence and a space.
    while (s.size() < length) {
        s += r.pick(kSentences);
        s += ' ';
    }
    return memo(std::move(s));
}

// One table's rows: set the values, insert(); the values are kept for the
// next row to overwrite.
class Rows {
public:
    // One value per declared column. Values are not cleared between rows, so a row must set every
    // column or it repeats the previous row's value. The TableWriter must outlive this object.
    explicit Rows(jet::TableWriter& table) : table_(table), values_(table.definition().columns.size()) {}
    Value& operator[](size_t i) { return values_[i]; }
    void insert() { table_.insert(values_); }

private:
    jet::TableWriter& table_;
    std::vector<Value> values_;
};

// The rows of a table dated in order by a DateSpread: `fill(row, date)` sets
// every column but the first, the AutoNumber, which takes the next number;
// the table is closed after the last.
template <typename Fill>
void datedRows(jet::TableWriter& table, uint32_t n, bool withTime, Random& r, Fill fill)
{
    // row[0] is set to NULL before each fill so the AutoNumber column gets its next number.
    Rows row(table);
    DateSpread dates(n, withTime);
    for (uint32_t i = 0; i < n; ++i) {
        row[0] = nullOf(ColumnType::Long);
        fill(row, dates.date(i, r));
        row.insert();
    }
    // Closing here makes a datedRows call the last writing to its table.
    table.close();
}

// One client per ten invoices, but never fewer than 200: 5000 invoices give 500 clients.
uint32_t clientCount(const Options& o) { return std::max<uint32_t>(200, o.invoices / 10); }

// Article codes ART00001 .. ART04000.
constexpr uint32_t kArticleCount = 4000;
// Built on first use and kept, shared by CLIENTES.MDB and ALMACEN.MDB.
const std::vector<std::string>& articleCodes()
{
    static const std::vector<std::string> codes = [] {
        std::vector<std::string> v;
        for (uint32_t i = 1; i <= kArticleCount; ++i)
            v.push_back("ART" + padded(i, 5));
        return v;
    }();
    return codes;
}

// A list of texts as ready values: a row's cell takes a copy, which reuses
// the cell's room for the text of the row before.
struct Texts {
    template <size_t N>
    explicit Texts(const char* const (&items)[N])
    {
        for (const char* item : items)
            values.push_back(text(item));
    }
    // For the article codes, which are built at run time rather than as a fixed array.
    explicit Texts(const std::vector<std::string>& items)
    {
        for (const std::string& item : items)
            values.push_back(text(item));
    }
    // Drawn as Random::pick draws.
    const Value& pick(Random& r) const { return values[r.below(uint32_t(values.size()))]; }
    const Value& operator[](size_t i) const { return values[i]; }
    std::vector<Value> values;
};

// Each client's name and tax number, drawn once so that a client keeps them.
struct Clients {
    // Slot 0 holds an empty value so names[c] and taxIds[c] line up with client numbers 1..count.
    // All names are drawn before any invoice, so the client count shifts every later draw.
    Clients(uint32_t count, Random& r)
    {
        names.push_back({});
        taxIds.push_back({});
        for (uint32_t c = 1; c <= count; ++c) {
            names.push_back(text(customerName(r)));
            taxIds.push_back(text(nif(c)));
        }
    }
    std::vector<Value> names;
    std::vector<Value> taxIds;
};

}  // namespace

// CLIENTES.MDB: CITAS, factu, linfactu, factupago, trabajos, velmocont,
// velmogastos, velmotra, factupen. About 1 KB per invoice.
void writeClientes(const std::filesystem::path& file, const Options& o)
{
    using T = ColumnType;
    auto db = jet::DatabaseWriter::create(file, {kCreationDate, false});
    const uint32_t clients = clientCount(o);
    // These positions must follow the order of the addTable calls below.
    enum : size_t { kFactu, kLinfactu, kFactupago, kCitas, kTrabajos, kVelmocont, kVelmogastos, kVelmotra, kFactupen };
    // Every table is declared before any row is written.
    const std::vector<jet::TableWriter*> tables = {
        &db->addTable({"factu",
                       {autoNumber("idfactu"), column("nfactu", T::Text, 20), column("serie", T::Text, 2),
                        column("fecha", T::DateTime), column("clicod", T::Long), column("nombre", T::Text, 60),
                        column("nif", T::Text, 12), column("base", T::Currency), column("iva", T::Double),
                        column("cuotaiva", T::Currency), column("importe", T::Currency),
                        column("formapago", T::Text, 30), column("pagada", T::Boolean),
                        column("observaciones", T::Memo)},
                       {primaryKey("idfactu"), index("nfactu", true), index("fecha"), index("clicod"),
                        index("nombre")},
                       o.invoices}),
        &db->addTable({"linfactu",
                       {autoNumber("idlinea"), column("nfactu", T::Text, 20), column("linea", T::Integer),
                        column("codart", T::Text, 15), column("concepto", T::Text, 80),
                        column("cantidad", T::Double), column("precio", T::Currency), column("dto", T::Double),
                        column("importe", T::Currency)},
                       {primaryKey("idlinea"), index("nfactu")},
                       o.invoices / 2 * 7}),
        &db->addTable({"factupago",
                       {autoNumber("idpago"), column("nfactu", T::Text, 20), column("fecha", T::DateTime),
                        column("importe", T::Currency), column("formapago", T::Text, 30),
                        column("banco", T::Text, 40)},
                       {primaryKey("idpago"), index("nfactu"), index("fecha")},
                       o.invoices / 10 * 10}),
        &db->addTable({"CITAS",
                       {autoNumber("CITNUM"), column("CLICOD", T::Long), column("TRAFEC", T::DateTime),
                        column("TRAHOR", T::Text, 5), column("OPECOD", T::Integer), column("ASUNTO", T::Text, 100),
                        column("OBSERV", T::Memo), column("REALIZADA", T::Boolean)},
                       {primaryKey("CITNUM"), index("TRAFEC"), index("CLICOD")},
                       o.invoices / 2}),
        &db->addTable({"trabajos",
                       {autoNumber("TRANUM"), column("CLICOD", T::Long), column("FECHA", T::DateTime),
                        column("OPECOD", T::Integer), column("DESCRIPCION", T::Text, 120),
                        column("HORAS", T::Double), column("IMPORTE", T::Currency), column("FACTURADO", T::Boolean),
                        column("NOTAS", T::Memo)},
                       {primaryKey("TRANUM"), index("FECHA"), index("CLICOD")},
                       o.invoices / 2}),
        &db->addTable({"velmocont",
                       {autoNumber("idcont"), column("clicod", T::Long), column("fechaini", T::DateTime),
                        column("fechafin", T::DateTime), column("tipo", T::Text, 30), column("cuota", T::Currency),
                        column("activo", T::Boolean), column("observaciones", T::Memo)},
                       {primaryKey("idcont"), index("fechaini"), index("clicod")},
                       o.invoices / 10}),
        &db->addTable({"velmogastos",
                       {autoNumber("idgasto"), column("clicod", T::Long), column("fecha", T::DateTime),
                        column("concepto", T::Text, 80), column("importe", T::Currency)},
                       {primaryKey("idgasto"), index("fecha"), index("clicod")},
                       o.invoices / 4}),
        &db->addTable({"velmotra",
                       {autoNumber("idtra"), column("clicod", T::Long), column("fechacon", T::DateTime),
                        column("asunto", T::Text, 80), column("resultado", T::Text, 80),
                        column("operario", T::Integer)},
                       {primaryKey("idtra"), index("fechacon"), index("clicod")},
                       o.invoices / 4}),
        &db->addTable({"factupen",
                       {autoNumber("idpen"), column("clicod", T::Long), column("fechafac", T::DateTime),
                        column("concepto", T::Text, 80), column("importe", T::Currency)},
                       {primaryKey("idpen"), index("fechafac"), index("clicod")},
                       o.invoices / 10}),
    };
    {
        // Each database adds its own constant (1 to 4) to the scaled seed, so the four files draw
        // separate streams and none depends on the order in which they are written.
        Random r(o.seed * 1000003u + 1);
        const Clients customers(clients, r);
        // Built once; each row's cell takes a copy of one of these values.
        const Texts articles(articleCodes()), concepts(kConcepts), payments(kPayments), banks(kBanks),
            contractTypes(kContractTypes), sentences(kSentences);
        const Value labour = text("Mano de obra"), seriesA = text("A"), seriesR = text("R");
        // A random client number from 1 to clients, as a Long value.
        auto client = [&] { return whole(int32_t(1 + r.below(clients))); };

        // Three tables open at once: each invoice's lines come first, then the invoice, then its
        // payments.
        Rows inv(*tables[kFactu]), line(*tables[kLinfactu]), pay(*tables[kFactupago]);
        DateSpread invoiceDates(o.invoices, false);
        for (uint32_t i = 0; i < o.invoices; ++i) {
            const double date = invoiceDates.date(i, r);
            int y = 0, m = 0, d = 0;
            // The year of the date goes into the number; the day decides whether payment is on the
            // spot.
            jet::civilFromDays(int64_t(date) - 25569, y, m, d);
            // A few invoice numbers carry a quote, as typed by hand.
            const bool quoted = i % 997 == 13;
            // Invoice 1 dated in 2015 is "A2015/000001"; the quoted row i = 13 is "R'…/000014" in
            // series R.
            const Value number = text((quoted ? "R'" : "A") + std::to_string(y) + "/" + padded(i + 1, 6));
            const uint32_t customer = 1 + r.below(clients);
            // About 4% of ordinary invoices get no lines and a zero base; quoted ones always get 1
            // to 6. The per-mille draw is skipped for quoted rows.
            const int lines = (!quoted && r.perMille(40)) ? 0 : r.between(1, 6);
            int64_t base = 0;
            for (int l = 1; l <= lines; ++l) {
                // 30% are labour lines: half-hours from 0.5 to 8 at 35,00 to 54,99 an hour; others
                // are 1 to 10 units at 2,50 to 352,49.
                const bool hours = r.perMille(300);
                const double quantity = hours ? r.between(1, 16) * 0.5 : r.between(1, 10);
                const int64_t price = hours ? 3500 + r.below(2000) : 250 + r.below(35000);
                const int discount = r.perMille(200) ? (r.perMille(500) ? 5 : 10) : 0;
                // Rounded to whole cents: 3 units at 1000 cents with 10% off give 2700.
                const int64_t amount = std::llround(quantity * double(price) * (100 - discount) / 100.0);
                base += amount;
                line[0] = nullOf(T::Long);
                line[1] = number;
                line[2] = small(l);
                line[3] = articles[r.below(kArticleCount)];
                line[4] = hours ? labour : concepts.pick(r);
                line[5] = Value::dbl(quantity);
                line[6] = money(price);
                line[7] = Value::dbl(discount);
                line[8] = money(amount);
                line.insert();
            }
            // 8% of invoices at 10% VAT, the rest at 21%; a 2700 base at 21% gives a tax of 567.
            const double rate = r.perMille(80) ? 10.0 : 21.0;
            const int64_t tax = std::llround(double(base) * rate / 100.0);
            const bool paid = r.perMille(900);
            inv[0] = nullOf(T::Long);
            inv[1] = number;
            inv[2] = quoted ? seriesR : seriesA;
            inv[3] = Value::dateTime(date);
            inv[4] = whole(int32_t(customer));
            inv[5] = customers.names[customer];
            inv[6] = customers.taxIds[customer];
            inv[7] = money(base);
            inv[8] = Value::dbl(rate);
            inv[9] = money(tax);
            inv[10] = money(base + tax);
            inv[11] = payments.pick(r);
            inv[12] = Value::boolean(paid);
            inv[13] = note(r, 100);
            inv.insert();
            // 10% of paid invoices are paid in two parts; the second part takes the odd cent, so
            // 1001 splits into 500 and 501.
            if (paid) {
                const int parts = r.perMille(100) ? 2 : 1;
                for (int p = 0; p < parts; ++p) {
                    pay[0] = nullOf(T::Long);
                    pay[1] = number;
                    // Invoices of the first of a month are paid on the spot.
                    const bool onTheSpot = date == std::floor(date) && d == 1;
                    // Otherwise paid 0 to 60 days after the invoice, with 30 more days for a
                    // second part.
                    pay[2] = Value::dateTime(date + (onTheSpot ? 0 : r.between(0, 60) + p * 30));
                    pay[3] = money(parts == 1 ? base + tax : (base + tax) / 2 + p * ((base + tax) % 2));
                    pay[4] = payments.pick(r);
                    // 70% of payments name a bank; the rest leave it NULL.
                    pay[5] = r.perMille(700) ? banks.pick(r) : nullOf(T::Text);
                    pay.insert();
                }
            }
        }
        // Closed only after the loop, since all three were written together.
        for (size_t t : {kFactu, kLinfactu, kFactupago})
            tables[t]->close();

        datedRows(*tables[kCitas], o.invoices / 2, true, r, [&](Rows& row, double date) {
            row[1] = client();
            row[2] = Value::dateTime(date);
            // Rounded to whole minutes to absorb floating error in the day fraction: 0.354166… of
            // a day is 510 minutes, "08:30".
            const int minutes = int(std::llround((date - std::floor(date)) * 1440.0));
            row[3] = text(padded(uint32_t(minutes / 60), 2) + ":" + padded(uint32_t(minutes % 60), 2));
            row[4] = small(r.between(1, 12));
            row[5] = text(std::string(r.pick(kAppointments)) + " " + r.pick(kConcepts));
            row[6] = note(r, 100);
            row[7] = Value::boolean(r.perMille(850));
        });
        datedRows(*tables[kTrabajos], o.invoices / 2, true, r, [&](Rows& row, double date) {
            const double hours = r.between(1, 16) * 0.5;
            row[1] = client();
            row[2] = Value::dateTime(date);
            row[3] = small(r.between(1, 12));
            row[4] = text(std::string(r.pick(kConcepts)) + " en " + r.pick(kCompanies) + " " + r.pick(kSurnames));
            row[5] = Value::dbl(hours);
            // Charged at 42,00 an hour: 2.5 hours give 10500 cents.
            row[6] = money(std::llround(hours * 4200));
            row[7] = Value::boolean(r.perMille(800));
            row[8] = note(r, 200);
        });
        // At least one contract even when fewer than ten invoices are asked for.
        const uint32_t contracts = std::max<uint32_t>(1, o.invoices / 10);
        datedRows(*tables[kVelmocont], contracts, false, r, [&](Rows& row, double start) {
            row[1] = client();
            row[2] = Value::dateTime(start);
            // 30% of contracts have no end date; the rest end 1 to 3 years of 365 days after the
            // start.
            row[3] = r.perMille(300) ? nullOf(T::DateTime) : Value::dateTime(start + 365.0 * r.between(1, 3));
            row[4] = contractTypes.pick(r);
            row[5] = money(1500 + r.below(30000));
            row[6] = Value::boolean(r.perMille(600));
            row[7] = note(r, 150);
        });
        // The same count for velmogastos and velmotra.
        const uint32_t quarter = std::max<uint32_t>(1, o.invoices / 4);
        datedRows(*tables[kVelmogastos], quarter, false, r, [&](Rows& row, double date) {
            row[1] = client();
            row[2] = Value::dateTime(date);
            row[3] = concepts.pick(r);
            row[4] = money(100 + r.below(50000));
        });
        datedRows(*tables[kVelmotra], quarter, true, r, [&](Rows& row, double date) {
            row[1] = client();
            row[2] = Value::dateTime(date);
            row[3] = text(std::string(r.pick(kAppointments)) + ": " + r.pick(kConcepts));
            row[4] = r.perMille(200) ? nullOf(T::Text) : sentences.pick(r);
            row[5] = small(r.between(1, 12));
        });
        const uint32_t pending = std::max<uint32_t>(1, o.invoices / 10);
        datedRows(*tables[kFactupen], pending, false, r, [&](Rows& row, double date) {
            row[1] = client();
            row[2] = Value::dateTime(date);
            row[3] = concepts.pick(r);
            row[4] = money(500 + r.below(90000));
        });
    }
    // All nine tables are closed by now.
    db->finish();
}

// NOTAS.MDB: notas (never purged).
void writeNotas(const std::filesystem::path& file, const Options& o)
{
    using T = ColumnType;
    auto db = jet::DatabaseWriter::create(file, {kCreationDate, false});
    jet::TableWriter& notas =
        db->addTable({"notas",
                      {autoNumber("idnota"), column("dia", T::DateTime), column("hora", T::Text, 5),
                       column("clicod", T::Long), column("texto", T::Memo), column("prioridad", T::Byte),
                       column("hecha", T::Boolean)},
                      {primaryKey("idnota"), index("dia")}});
    {
        Random r(o.seed * 1000003u + 2);
        // At least 100 notes, else a quarter of the invoice count.
        const uint32_t n = std::max<uint32_t>(100, o.invoices / 4);
        datedRows(notas, n, false, r, [&](Rows& row, double date) {
            row[1] = Value::dateTime(date);
            row[2] = r.perMille(300) ? nullOf(T::Text) : text(hour(r));
            // 40% of notes name no client; the others use the same client range as CLIENTES.MDB.
            row[3] = r.perMille(400) ? nullOf(T::Long) : whole(int32_t(1 + r.below(clientCount(o))));
            Value t = note(r, 1000);
            row[4] = t.isNull() ? memo(personName(r) + " llamó.") : std::move(t);
            row[5] = Value::byte(uint8_t(r.between(1, 3)));
            row[6] = Value::boolean(r.perMille(500));
        });
    }
    db->finish();
}

// PLANNING.MDB: OPEDIA (the operators' day plan).
void writePlanning(const std::filesystem::path& file, const Options& o)
{
    using T = ColumnType;
    auto db = jet::DatabaseWriter::create(file, {kCreationDate, false});
    jet::TableWriter& opedia =
        db->addTable({"OPEDIA",
                      {autoNumber("OPDNUM"), column("OPDFEC", T::DateTime), column("OPECOD", T::Integer),
                       column("CLICOD", T::Long), column("OPDHOR", T::Text, 5), column("OPDDUR", T::Integer),
                       column("OPDTXT", T::Text, 120), column("OPDEST", T::Byte)},
                      {primaryKey("OPDNUM"), index("OPDFEC"), index("OPECOD")}});
    {
        Random r(o.seed * 1000003u + 3);
        // At least 100 plan rows, timed through the working day.
        const uint32_t n = std::max<uint32_t>(100, o.invoices / 2);
        datedRows(opedia, n, true, r, [&](Rows& row, double date) {
            const int minutes = int(std::llround((date - std::floor(date)) * 1440.0));
            row[1] = Value::dateTime(date);
            row[2] = small(r.between(1, 12));
            row[3] = whole(int32_t(1 + r.below(clientCount(o))));
            row[4] = text(padded(uint32_t(minutes / 60), 2) + ":" + padded(uint32_t(minutes % 60), 2));
            // Durations from 30 to 240 minutes in half hours.
            row[5] = small(30 * r.between(1, 8));
            // A freshly drawn name, not tied to the CLICOD of the row.
            row[6] = text(std::string(r.pick(kAppointments)) + " - " + customerName(r));
            row[7] = Value::byte(uint8_t(r.below(4)));
        });
    }
    db->finish();
}

// ALMACEN.MDB: almacen (stock movements; clicod 0 = the shop's own, NULL = not recorded).
void writeAlmacen(const std::filesystem::path& file, const Options& o)
{
    using T = ColumnType;
    auto db = jet::DatabaseWriter::create(file, {kCreationDate, false});
    jet::TableWriter& almacen =
        db->addTable({"almacen",
                      {autoNumber("idmov"), column("fecha", T::DateTime), column("clicod", T::Long),
                       column("codart", T::Text, 15), column("descripcion", T::Text, 80), column("tipo", T::Text, 1),
                       column("cantidad", T::Double), column("precio", T::Currency), column("coste", T::Currency)},
                      {primaryKey("idmov"), index("fecha"), index("clicod"), index("codart")}});
    {
        Random r(o.seed * 1000003u + 4);
        const uint32_t n = std::max<uint32_t>(100, o.invoices / 2);
        const Texts codes(articleCodes()), articles(kArticles);
        const Value in = text("E"), out = text("S");
        datedRows(almacen, n, false, r, [&](Rows& row, double date) {
            // 35% of movements are the shop's own (clicod 0), 10% record no client and 55% name
            // one.
            const uint32_t kind = r.below(1000);
            const int64_t price = 50 + r.below(40000);
            const double quantity = r.between(1, 50);
            row[1] = Value::dateTime(date);
            row[2] = kind < 350   ? whole(0)
                     : kind < 450 ? nullOf(T::Long)
                                  : whole(int32_t(1 + r.below(clientCount(o))));
            row[3] = codes[r.below(kArticleCount)];
            row[4] = articles.pick(r);
            // "E" for 40% of movements, "S" for the rest.
            row[5] = r.perMille(400) ? in : out;
            row[6] = Value::dbl(quantity);
            row[7] = money(price);
            // Cost is 60% of price times quantity: 1000 cents times 3 give 1800.
            row[8] = money(std::llround(double(price) * quantity * 0.6));
        });
    }
    db->finish();
}

// The four databases of the application folder, by file name.
void writeDatabases(const std::filesystem::path& folder, const Options& o)
{
    // Each writer seeds its own generator, so this order does not change the contents; the archive
    // copies in main take these same four names.
    writeClientes(folder / "CLIENTES.MDB", o);
    writeNotas(folder / "NOTAS.MDB", o);
    writePlanning(folder / "PLANNING.MDB", o);
    writeAlmacen(folder / "ALMACEN.MDB", o);
}

}  // namespace sample
