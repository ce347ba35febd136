// The shipped parameter workbook: unscrambling and loading Rotary.bin into the
// sheets (goal: under 100 ms), and the cost of the lookups (goal: under 1 us).

#include "datacenter.h"
#include "excelcenter.h"

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <benchmark/benchmark.h>

namespace {

QString bundleDatabase(const char *file) {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/database/") + QString::fromLatin1(file);
}

// The key is read once and kept in the static. If the open or the query fails it stays empty, is
// returned so, and the next call tries again.
QString shippedKey() {
    static QString key;
    if (key.isEmpty()) {
        // The connection has its own name, so the application's default connection is left alone.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench"));
        db.setDatabaseName(bundleDatabase("data.db"));
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(QStringLiteral("SELECT workbookKey FROM appRunRecord")) && q.next())
                key = q.value(0).toString();
        }
    }
    return key;
}

void BM_LoadShippedWorkbook(benchmark::State &state) {
    const QString key = shippedKey();
    int rows = 0;
    for (auto _ : state) {
        // Each pass fills a new object, and handing it to DataCenter is part of the measured time.
        WorkbookSheets sheets;
        ExcelCenter().loadScrambledWorkbook(bundleDatabase("Rotary.bin"), key, sheets);
        DataCenter::instance()->setWorkbookSheets(sheets);
        rows = sheets.value(QStringLiteral("参数表")).size();
    }
    // The count is that of the last pass; 0 reveals a load that yielded no parameter rows.
    state.counters["parameters"] = rows;
}
BENCHMARK(BM_LoadShippedWorkbook)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

// Called before each lookup loop, so loading stays out of the timing and a lookup benchmark also
// works when a filter selects it alone.
void loadOnce() {
    static bool loaded = false;
    if (loaded)
        return;
    WorkbookSheets sheets;
    ExcelCenter().loadScrambledWorkbook(bundleDatabase("Rotary.bin"), shippedKey(), sheets);
    DataCenter::instance()->setWorkbookSheets(sheets);
    loaded = true;
}

void BM_CmdToFunc(benchmark::State &state) {
    loadOnce();
    const QString words[] = {QStringLiteral("outbrakemode"), QStringLiteral("IQ"),
                             QStringLiteral("PTASK16DWELL"), QStringLiteral("NOSUCHWORD")};
    int i = 0;
    // The mask cycles through the four words (i = 5 gives index 1) and relies on the array having
    // exactly four entries.
    for (auto _ : state)
        benchmark::DoNotOptimize(DataCenter::instance()->cmdToFunc(words[i++ & 3]));
}
BENCHMARK(BM_CmdToFunc);

void BM_FuncToUnit(benchmark::State &state) {
    loadOnce();
    const QString codes[] = {QStringLiteral("P19.12"), QStringLiteral("P00.00"), QStringLiteral("P14.2F"),
                             QStringLiteral("P99.99")};
    int i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(DataCenter::instance()->funcToUnit(codes[i++ & 3]));
}
BENCHMARK(BM_FuncToUnit);

void BM_ParamTip(benchmark::State &state) {
    loadOnce();
    const QString word = QStringLiteral("KVBW");
    for (auto _ : state)
        benchmark::DoNotOptimize(DataCenter::instance()->paramTip(word));
}
BENCHMARK(BM_ParamTip);

}  // namespace

int main(int argc, char **argv) {
    // Must exist before the benchmarks run, as applicationDirPath() needs it to find the database
    // folder.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
