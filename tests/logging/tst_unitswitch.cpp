// A device that switches its unit while a log runs (a PLX gauge set from °C to °F, a wideband
// from AFR to lambda, a channel that comes in volts): every number of the data log and of the
// stored run's export stands under the unit its column names, restated where the unit system can,
// and left out, marked and said where it cannot. Read back by Python's csv module (a real child
// process); the units come from the header and, for our reader, from the side file.

#include "core/jobqueue.h"
#include "core/jobresultring.h"
#include "core/unitsystem.h"
#include "logging/databaseworker.h"
#include "logging/csvlogexport.h"
#include "logging/datalogger.h"
#include "logging/playback.h"
#include "logging/sessiondatabase.h"
#include "logging/storedrunexport.h"
#include "pythoncsv.h"
#include "sessiondbfixture.h"
#include "waitbound.h"

#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <thread>

namespace {

// One run of the column's result: the number, its unit, and the fuel ratio its device states
// (0: none).
struct Run
{
    double value;
    const char *unit;
    double stoichRatio = 0.0;
};

CJobResult reading(const char *name, const Run &run)
{
    CJobResult r;
    r.name = name;
    r.format = CJobResult::FormatReal;
    r.realValue = run.value;
    r.text = QString::number(run.value, 'g', 17);
    r.unit = run.unit;
    r.stoichRatio = run.stoichRatio;
    return r;
}

CJobResultPair column(const char *name, const char *unit)
{
    CJobResult r;
    r.name = name;
    r.unit = unit;
    r.format = CJobResult::FormatReal;
    return CJobResultPair(CJob("PLX", "SENSORS"), r);
}

// "<number> [unit]" of each data row's only column as Python reads the file (notes, the lines
// starting with "#", left out), with the header's unit; an empty cell reads "".
QStringList readByPython(const QString &path, char separator, bool utf8, QString *error)
{
    const QJsonArray rows = morvatest::readCsvByPython(path, error, separator, utf8);
    if (!error->isEmpty())
        return {};
    if (rows.isEmpty()) {
        *error = QStringLiteral("python3 read no rows");
        return {};
    }
    static const QRegularExpression withUnit(QStringLiteral("\\[(.*)\\]$"));
    const QString header = rows.at(0).toArray().at(1).toString();
    const QString unit = withUnit.match(header).captured(1);
    QStringList cells;
    for (qsizetype i = 1; i < rows.size(); ++i) {
        const QJsonArray row = rows.at(i).toArray();
        if (row.at(0).toString().startsWith(QLatin1Char('#')))
            continue;
        const QString cell = row.at(1).toString();
        cells << (cell.isEmpty() ? QString() : cell + QStringLiteral(" [") + unit + u']');
    }
    return cells;
}

// Compares cells ("<number> [unit]" or "") with the expected ones, numbers to 1e-6 relative.
void compareCells(const QString &sink, const QStringList &got, const QStringList &expected)
{
    QVERIFY2(got.size() == expected.size(),
        qPrintable(QStringLiteral("%1: %2").arg(sink, got.join(QStringLiteral(" | ")))));
    for (qsizetype i = 0; i < got.size(); ++i) {
        const QString &want = expected.at(i);
        const qsizetype split = want.indexOf(QLatin1Char(' '));
        const qsizetype gotSplit = got.at(i).indexOf(QLatin1Char(' '));
        const bool same = want.isEmpty() ? got.at(i).isEmpty()
                                         : got.at(i).mid(gotSplit) == want.mid(split)
                && std::abs(got.at(i).left(gotSplit).toDouble() - want.left(split).toDouble())
                    <= 1e-6 * std::max(1.0, std::abs(want.left(split).toDouble()));
        QVERIFY2(same,
            qPrintable(QStringLiteral("%1, row %2: wrote \"%3\", expected \"%4\"")
                           .arg(sink)
                           .arg(i + 1)
                           .arg(got.at(i), want)));
    }
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A logger on the test's thread writing into folder: time in ms, the given separator and layout,
// numbers in the choice's units.
void setUpLog(DataLogger &logger, const QString &folder, char separator, bool compatible,
    const UnitSystem::Choice &choice)
{
    logger.setTimeFormat(0);
    logger.setLogFolder(folder);
    logger.setSeparator(QLatin1Char(separator));
    logger.setCompatibleLayout(compatible);
    logger.setUnitChoice(choice);
}

// The writer loop of the session database on a thread of its own, as the program's pool runs it.
class WriterLoop
{
public:
    explicit WriterLoop(DatabaseWorker *worker)
        : m_worker(worker)
        , m_thread([worker] { worker->process(); })
    {
    }
    ~WriterLoop() { finish(); }
    // The main window's shutdown order: last drain, stop flag, wait for the loop.
    void finish()
    {
        if (!m_thread.joinable())
            return;
        m_worker->flushRingBuffer();
        m_worker->setStopped(true);
        m_thread.join();
    }

private:
    DatabaseWorker *m_worker;
    std::thread m_thread;
};

} // namespace

Q_DECLARE_METATYPE(QList<Run>)

class TstUnitSwitch : public QObject
{
    Q_OBJECT

private slots:
    void logWritesEveryCellUnderItsColumnsUnit_data();
    void logWritesEveryCellUnderItsColumnsUnit();
    void storedRunExportWritesEveryCellUnderItsUnit();
    void storedRunDefinesChannelsThatComeLater();
    void unitTextIsTheUnitItsValueIsWrittenIn_data();
    void unitTextIsTheUnitItsValueIsWrittenIn();
    void logExportUsesTheLogsSeparator_data();
    void logExportUsesTheLogsSeparator();

private:
    // Publishes runs of PLX/SENSORS (each a list of results) through the ring into a day file of
    // its own in dir, and waits until all are stored.
    void storeRuns(const QTemporaryDir &dir, const QList<QList<CJobResult>> &runs);
};

void TstUnitSwitch::storeRuns(const QTemporaryDir &dir, const QList<QList<CJobResult>> &runs)
{
    SessionDatabase::setFolder(dir.path());
    CJob queued("PLX", "SENSORS");
    DatabaseWorker worker;
    WriterLoop loop(&worker);
    QVERIFY(JobQueue::instance()->addJob(queued));
    const auto leave = qScopeGuard([&queued] { JobQueue::instance()->removeJob(queued); });
    dbtest::Reader reader(SessionDatabase::dayFilePath());
    QTRY_COMPARE_WITH_TIMEOUT(
        reader.scalar(QStringLiteral("SELECT COUNT(*) FROM jobs WHERE endTime = 0")), qint64(1),
        20000);
    for (int i = 0; i < runs.size(); ++i) {
        JobPtr job(new CJob("PLX", "SENSORS"));
        job->lastExecTime = 1000 + 100 * i;
        for (const CJobResult &result : runs.at(i))
            job->addResult(result);
        JobResultRing::instance().publish(job, 0);
    }
    QTRY_COMPARE_WITH_TIMEOUT(reader.scalar(QStringLiteral("SELECT COUNT(*) FROM job_executions")),
        qint64(runs.size()), 20000);
    loop.finish();
}

void TstUnitSwitch::logWritesEveryCellUnderItsColumnsUnit_data()
{
    QTest::addColumn<QByteArray>("columnUnit");
    QTest::addColumn<int>("mixture"); // UnitSystem::Mixture; the system stays as measured
    QTest::addColumn<bool>("compatible");
    QTest::addColumn<QList<Run>>("runs");
    // Each run's cell as "<number> [unit]", or "" for a value left out.
    QTest::addColumn<QStringList>("cells");
    QTest::addColumn<int>("notes"); // lines of the log that mark a change

    const int asMeasured = int(UnitSystem::Mixture::AsMeasured);
    const int lambda = int(UnitSystem::Mixture::Lambda);
    // The PLX fault: the gauge set to °F while the log runs; 1563.532 °F is 850.851111 °C.
    for (const bool compatible : {false, true})
        QTest::newRow(compatible ? "EGT to °F, compatible (Latin-1)" : "EGT to °F, standard")
            << QByteArray("°C") << asMeasured << compatible
            << QList<Run>{{850.0, "°C"}, {1563.532, "°F"}, {860.0, "°C"}}
            << QStringList{"850 [°C]", "850.851111 [°C]", "860 [°C]"} << 0;
    // The wideband fault: in my units (lambda) a device switching from AFR to lambda wrote
    // lambda 1.0 as 0.068027.
    QTest::newRow("AFR to lambda, in my units")
        << QByteArray("AFR") << lambda << false
        << QList<Run>{{14.7, "AFR"}, {1.0, "lambda"}, {0.9, "lambda"}}
        << QStringList{"1 [lambda]", "1 [lambda]", "0.9 [lambda]"} << 0;
    // As measured, lambda is restated by the ratio its device states (methanol, 6.4).
    QTest::newRow("lambda of a methanol device under AFR")
        << QByteArray("AFR") << asMeasured << false
        << QList<Run>{{14.7, "AFR"}, {1.05, "lambda", 6.4}}
        << QStringList{"14.7 [AFR]", "6.72 [AFR]"} << 0;
    // No unit system restates volts as lambda: the cell stays empty and the log says so, twice:
    // where the values leave and where they come back.
    QTest::newRow("lambda to volts and back")
        << QByteArray("lambda") << asMeasured << false
        << QList<Run>{{1.0, "lambda"}, {0.45, "V"}, {0.46, "V"}, {0.95, "lambda"}}
        << QStringList{"1 [lambda]", "", "", "0.95 [lambda]"} << 2;
}

void TstUnitSwitch::logWritesEveryCellUnderItsColumnsUnit()
{
    QFETCH(QByteArray, columnUnit);
    QFETCH(int, mixture);
    QFETCH(bool, compatible);
    QFETCH(QList<Run>, runs);
    QFETCH(QStringList, cells);
    QFETCH(int, notes);

    QTemporaryDir dir;
    DataLogger logger;
    UnitSystem::Choice choice;
    choice.mixture = UnitSystem::Mixture(mixture);
    setUpLog(logger, dir.path(), ',', compatible, choice);
    logger.setColUnits(true);
    logger.setFillAllColumns(false);
    logger.addToFilter(column("EGT_0", columnUnit.constData()));
    QSignalSpy said(&logger, &DataLogger::logUnitChanged);
    logger.start();
    for (int i = 0; i < runs.size(); ++i) {
        CJob job("PLX", "SENSORS");
        job.lastExecTime = logger.startTime() + 100 * i;
        job.addResult(reading("EGT_0", runs.at(i)));
        logger.handleData(job);
    }
    const QString path = logger.fileName();
    logger.stop();

    QString error;
    const QStringList read = readByPython(path, ',', !compatible, &error);
    if (error == QLatin1String("no python3"))
        QSKIP("no python3 on this machine");
    QVERIFY2(error.isEmpty(), qPrintable(error));
    compareCells(QStringLiteral("Python's csv"), read, cells);

    // The marks are lines of the log of their own, which our reader passes over.
    const QByteArray bytes = readAll(path);
    QCOMPARE(int(bytes.count("\r\n# ")), notes);
    QCOMPARE(int(said.count()), notes > 0 ? 1 : 0);
    PlayBack playback;
    QVERIFY(playback.load(path));
    // Its lines are the rows and the notes; the parser takes the rows alone.
    QCOMPARE(int(playback.rowCount()), int(runs.size()) + notes);
    // Either layout names the column's unit in its side file: our reader takes it from there.
    const CJob shape = playback.jobParser().rowShape();
    QCOMPARE(shape.results.size(), size_t(1));
    const QString logged = cells.at(0).section(u'[', 1).chopped(1);
    QCOMPARE(QString::fromStdString(shape.results[0].unit), logged);
    QVERIFY(readAll(path + QStringLiteral(".info")).contains("<unit>"));
}

// The stored run: the session database writes each value under the unit its result's definition
// names, and the export writes the header with that unit.
void TstUnitSwitch::storedRunExportWritesEveryCellUnderItsUnit()
{
    QTemporaryDir dir;
    const auto unsetFolder = qScopeGuard([] { SessionDatabase::setFolder(QString()); });
    QList<QList<CJobResult>> runs;
    for (const Run &run : QList<Run>{{850.0, "°C"}, {1563.532, "°F"}, {0.45, "V"}, {860.0, "°C"}})
        runs << QList<CJobResult>{reading("EGT_0", run)};
    storeRuns(dir, runs);
    if (QTest::currentTestFailed())
        return;
    const QString exported = dir.filePath(QStringLiteral("stored.csv"));
    QString error;
    QVERIFY2(
        StoredRunExport::write(SessionDatabase::dayFilePath(), 1, 1000, exported, nullptr, &error),
        qPrintable(error));
    const QStringList read = readByPython(exported, ',', true, &error);
    if (error == QLatin1String("no python3"))
        QSKIP("no python3 on this machine");
    QVERIFY2(error.isEmpty(), qPrintable(error));
    compareCells(
        QStringLiteral("stored run export"), read, {"850 [°C]", "850.851111 [°C]", "", "860 [°C]"});
}

// A source whose results grow while its row is open (a CAN channel first received later): the row
// defines the new ones, and the export has them under their names and units.
void TstUnitSwitch::storedRunDefinesChannelsThatComeLater()
{
    QTemporaryDir dir;
    const auto unsetFolder = qScopeGuard([] { SessionDatabase::setFolder(QString()); });
    storeRuns(dir,
        {{reading("wspd1", {100.0, "km/h"})},
            {reading("wspd1", {101.0, "km/h"}), reading("RPM", {2000.0, "1/min"})}});
    if (QTest::currentTestFailed())
        return;
    const QString exported = dir.filePath(QStringLiteral("stored.csv"));
    QString error;
    QVERIFY2(
        StoredRunExport::write(SessionDatabase::dayFilePath(), 1, 1000, exported, nullptr, &error),
        qPrintable(error));
    const QJsonArray rows = morvatest::readCsvByPython(exported, &error);
    if (error == QLatin1String("no python3"))
        QSKIP("no python3 on this machine");
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows.at(0).toArray(),
        QJsonArray({QStringLiteral("time_s"), QStringLiteral("wspd1 [km/h]"),
            QStringLiteral("RPM [1/min]")}));
    QCOMPARE(
        rows.at(1).toArray(), QJsonArray({QStringLiteral("0"), QStringLiteral("100"), QString()}));
    QCOMPARE(rows.at(2).toArray(),
        QJsonArray({QStringLiteral("0.1"), QStringLiteral("101"), QStringLiteral("2000")}));
}

// The ECU's text of a value's unit ("STAT_OEL_EINH") logged beside the value: in a log in the
// user's units it names the unit the value is written in, never the measured one beside a
// converted number.
void TstUnitSwitch::unitTextIsTheUnitItsValueIsWrittenIn_data()
{
    QTest::addColumn<int>("system");
    QTest::addColumn<QString>("row"); // the data row after its time column
    QTest::newRow("as measured") << int(UnitSystem::System::AsMeasured) << ",90,°C";
    QTest::newRow("imperial") << int(UnitSystem::System::Imperial) << ",194,°F";
}

void TstUnitSwitch::unitTextIsTheUnitItsValueIsWrittenIn()
{
    QFETCH(int, system);
    QFETCH(QString, row);
    QTemporaryDir dir;
    DataLogger logger;
    UnitSystem::Choice choice;
    choice.system = UnitSystem::System(system);
    setUpLog(logger, dir.path(), ',', false, choice);
    CJobResult valueColumn;
    valueColumn.name = "STAT_OEL_WERT";
    valueColumn.unit = "°C";
    valueColumn.format = CJobResult::FormatReal;
    CJobResult unitColumn;
    unitColumn.name = "STAT_OEL_EINH";
    unitColumn.format = CJobResult::FormatText;
    logger.addToFilter(CJobResultPair(CJob("DME", "STATUS_MESSWERTE"), valueColumn));
    logger.addToFilter(CJobResultPair(CJob("DME", "STATUS_MESSWERTE"), unitColumn));
    logger.start();
    CJob job("DME", "STATUS_MESSWERTE");
    job.lastExecTime = logger.startTime();
    job.addResult(reading("STAT_OEL_WERT", {90.0, "°C"}));
    CJobResult text;
    text.name = "STAT_OEL_EINH";
    text.format = CJobResult::FormatText;
    text.text = QStringLiteral("°C");
    job.addResult(text);
    logger.handleData(job);
    const QString path = logger.fileName();
    logger.stop();
    const QList<QByteArray> lines = readAll(path).split('\n');
    QVERIFY(lines.size() >= 2);
    QCOMPARE(QString::fromUtf8(lines.at(1)).trimmed().section(u',', 1).prepend(u','), row);
}

// The export of a log (its number columns, with their units) is written with the log's own
// separator, so that a reader set for the log reads its export too.
void TstUnitSwitch::logExportUsesTheLogsSeparator_data()
{
    QTest::addColumn<char>("separator");
    QTest::newRow(";") << ';';
    QTest::newRow(",") << ',';
    QTest::newRow("tab") << '\t';
}

void TstUnitSwitch::logExportUsesTheLogsSeparator()
{
    QFETCH(char, separator);
    QTemporaryDir dir;
    DataLogger logger;
    setUpLog(logger, dir.path(), separator, false, UnitSystem::Choice());
    logger.addToFilter(column("EGT_0", "°C"));
    logger.start();
    CJob job("PLX", "SENSORS");
    job.lastExecTime = logger.startTime() + 1500;
    job.addResult(reading("EGT_0", {850.5, "°C"}));
    logger.handleData(job);
    const QString log = logger.fileName();
    logger.stop();
    const QString exported = dir.filePath(QStringLiteral("export.csv"));
    QString error;
    QVERIFY2(CsvLogExport::write(log, 0, exported, nullptr, &error), qPrintable(error));
    const QJsonArray rows = morvatest::readCsvByPython(exported, &error, separator);
    if (error == QLatin1String("no python3"))
        QSKIP("no python3 on this machine");
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.at(0).toArray().size(), 2);
    QCOMPARE(rows.at(0).toArray().at(0).toString(), QStringLiteral("time_s"));
    QVERIFY(rows.at(0).toArray().at(1).toString().endsWith(QStringLiteral("EGT_0 [°C]")));
    QCOMPARE(rows.at(1).toArray().size(), 2);
    QCOMPARE(rows.at(1).toArray().at(1).toString(), QStringLiteral("850.5"));
}

QTEST_MAIN(TstUnitSwitch)
#include "tst_unitswitch.moc"
