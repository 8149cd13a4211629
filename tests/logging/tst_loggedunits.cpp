// Every sink of the logging side under every unit setting, with one known reading of each kind
// (88.9 °C, 1000 hPa, lambda 1.000, AFR 14.7, 60 km/h) published into the result ring: the data
// log the logging window writes (as measured, and in the user's unit system), the window's value
// column, the export of that log and the export of a stored run. Each sink's number and the unit
// it writes beside it must be the reading in one and the same unit: read back by our reader and by
// Python's csv module (a real child process).

#include "core/appsettings.h"
#include "core/globaljobreceiver.h"
#include "core/jobmetatypes.h"
#include "core/jobresultring.h"
#include "core/recordedrows.h"
#include "core/unitsystem.h"
#include "historydbfixture.h"
#include "logging/csvlogexport.h"
#include "logging/datalogger.h"
#include "logging/playback.h"
#include "logging/storedrunexport.h"
#include "logging/ui/loggingresulttableview.h"
#include "logging/ui/loggingwindow.h"
#include "pythoncsv.h"
#include "testfolder.h"
#include "waitbound.h"

#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QtTest>

#include <cmath>
#include <memory>

namespace unitsinks {

const char *const Ecu = "MSD80";
const char *const JobName = "STATUS_MESSWERTE";

// The readings, in the order of the job's results and of every expected list below.
struct Reading
{
    const char *result;
    double value;
    const char *unit;
};
const Reading Readings[] = {
    {"STAT_KUEHLMITTELTEMPERATUR_WERT", 88.9,
        "\xC2\xB0"
        "C"},
    {"STAT_LADEDRUCK_WERT", 1000.0, "hPa"},
    {"STAT_LAMBDA_WERT", 1.0, "lambda"},
    {"STAT_AFR_WERT", 14.7, "AFR"},
    {"STAT_GESCHWINDIGKEIT_WERT", 60.0, "km/h"},
};
constexpr int ReadingCount = int(sizeof Readings / sizeof Readings[0]);

// "<number> <unit>" of each reading as measured.
QStringList asMeasured()
{
    QStringList labels;
    for (const Reading &reading : Readings)
        labels << QStringLiteral("%1 %2").arg(
            QString::number(reading.value), QString::fromUtf8(reading.unit));
    return labels;
}

CJob readingsJob()
{
    CJob job(Ecu, JobName);
    for (const Reading &reading : Readings) {
        CJobResult result;
        result.name = reading.result;
        result.unit = reading.unit;
        result.format = CJobResult::FormatReal;
        result.realValue = reading.value;
        result.text = QString::number(reading.value, 'g', 17);
        job.addResult(result);
    }
    return job;
}

// A number and the unit written beside it, by result name.
struct Labelled
{
    double value = std::nan("");
    QString unit;
};
using Labels = QMap<QString, Labelled>;

// "JOB.RESULT [unit]", "RESULT [unit]" or a name alone: the result name and the unit.
Labelled headerUnit(const QString &field, QString *result)
{
    static const QRegularExpression withUnit(QStringLiteral("^(.*) \\[(.*)\\]$"));
    const QRegularExpressionMatch match = withUnit.match(field);
    const QString name = match.hasMatch() ? match.captured(1) : field;
    *result = name.mid(name.lastIndexOf(QLatin1Char('.')) + 1);
    Labelled labelled;
    labelled.unit = match.hasMatch() ? match.captured(2) : QString();
    return labelled;
}

// The first data row of a CSV file as Python's csv module reads it: each header field's unit with
// the number under it. error says why when it could not be read; "no python3" when there is no
// Python.
Labels readByPython(const QString &path, QString *error)
{
    const QJsonArray rows = morvatest::readCsvByPython(path, error);
    if (!error->isEmpty())
        return {};
    if (rows.size() < 2) {
        *error = QStringLiteral("python3 read %1 rows").arg(rows.size());
        return {};
    }
    const QJsonArray header = rows.at(0).toArray();
    const QJsonArray values = rows.at(1).toArray();
    Labels labels;
    for (qsizetype i = 1; i < header.size() && i < values.size(); ++i) {
        QString result;
        Labelled labelled = headerUnit(header.at(i).toString(), &result);
        bool ok = false;
        labelled.value = values.at(i).toString().toDouble(&ok);
        if (!ok)
            labelled.value = std::nan("");
        labels.insert(result, labelled);
    }
    return labels;
}

// The same file as our log reader reads it: the columns' units (the side file's, else the
// header's) and the first row's numbers.
Labels readByPlayBack(const QString &path, QString *error)
{
    PlayBack playback;
    if (!playback.load(path) || playback.rowCount() < 1) {
        *error = QStringLiteral("our reader cannot read %1").arg(path);
        return {};
    }
    CSVJobParser &parser = playback.jobParser();
    std::vector<bool> numeric;
    const CJob shape = parser.rowShape(&numeric);
    RecordedRows rows;
    rows.reset(shape, numeric, 1);
    if (!parser.parseRowInto(playback.rowBytes(0), rows) || rows.rowCount() != 1) {
        *error = QStringLiteral("our reader takes no row of %1").arg(path);
        return {};
    }
    Labels labels;
    for (std::size_t i = 0; i < shape.results.size(); ++i) {
        const CJobResult &result = shape.results[i];
        Labelled labelled;
        labelled.unit = QString::fromStdString(result.unit);
        if (!rows.columns[i].empty())
            labelled.value = rows.columns[i].front();
        QString name;
        headerUnit(QString::fromStdString(result.name), &name);
        labels.insert(name, labelled);
    }
    return labels;
}

// Each reading's number and unit as the sink wrote them, against the expected "<number> <unit>"
// list; what differs is named with the sink.
void compare(const QString &sink, const Labels &got, const QStringList &expected)
{
    for (int i = 0; i < ReadingCount; ++i) {
        const QString result = QString::fromLatin1(Readings[i].result);
        const QString want = expected.at(i);
        const qsizetype space = want.indexOf(QLatin1Char(' '));
        const double wantValue = want.left(space).toDouble();
        const QString wantUnit = want.mid(space + 1);
        QVERIFY2(got.contains(result),
            qPrintable(QStringLiteral("%1: no column %2 (%3)")
                           .arg(sink, result, QStringList(got.keys()).join(QLatin1Char(',')))));
        const Labelled found = got.value(result);
        const QString gotText
            = QStringLiteral("%1 %2").arg(found.value, 0, 'g', 10).arg(found.unit);
        // Six significant digits, as the value column shows them, tell every unit apart.
        QVERIFY2(found.unit == wantUnit
                && std::abs(found.value - wantValue) <= 1e-5 * std::max(1.0, std::abs(wantValue)),
            qPrintable(QStringLiteral("%1, %2: wrote \"%3\", expected \"%4\"")
                           .arg(sink, result, gotText, want)));
    }
}

// A CSV file by both readers.
void compareFile(const QString &sink, const QString &path, const QStringList &expected)
{
    QString error;
    const Labels ours = readByPlayBack(path, &error);
    QVERIFY2(error.isEmpty(), qPrintable(sink + QStringLiteral(": ") + error));
    compare(sink + QStringLiteral(" (our reader)"), ours, expected);
    if (QTest::currentTestFailed())
        return;
    const Labels python = readByPython(path, &error);
    if (error == QLatin1String("no python3")) {
        qWarning("%s: not read by Python's csv module, there is no python3 on this machine",
            qPrintable(sink));
        return;
    }
    QVERIFY2(error.isEmpty(), qPrintable(sink + QStringLiteral(": ") + error));
    compare(sink + QStringLiteral(" (Python's csv)"), python, expected);
}

// The value column of the window's table: "<number> <unit>" by result name.
Labels valueColumn(const LoggingResultTableView *table)
{
    Labels labels;
    const QStandardItemModel *model = table->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        const QString text = model->item(row, LoggingResultTableView::ValueColumn)->text();
        const qsizetype space = text.indexOf(QLatin1Char(' '));
        Labelled labelled;
        bool ok = false;
        labelled.value = text.left(space).toDouble(&ok);
        if (!ok)
            labelled.value = std::nan("");
        labelled.unit = space < 0 ? QString() : text.mid(space + 1);
        labels.insert(model->item(row, LoggingResultTableView::ResultColumn)->text(), labelled);
    }
    return labels;
}

} // namespace unitsinks

class TstLoggedUnits : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void everySinkWritesTheUnitOfItsNumber_data();
    void everySinkWritesTheUnitOfItsNumber();
    void switchingUnitsMidLogKeepsTheLogsUnits();
    void convertedLogNamesItsUnitsInEitherLayout_data();
    void convertedLogNamesItsUnitsInEitherLayout();
    void heldValueOfAnotherLogsUnitIsNotCarried();
    void valueRuleWatchesTheLogsUnits();
    void ruleTabNamesTheUnitTheRuleCompares_data();
    void ruleTabNamesTheUnitTheRuleCompares();

private:
    // Starts a log in the window, publishes one run of the readings, stops, and returns the log.
    QString logOneRun(LoggingWindow *window);
    void writeLoggingSettings(bool userUnits);

    QTemporaryDir m_home;
    QByteArray m_oldHome;
    std::unique_ptr<TestFolder> m_folder;
    QString m_logDir;
    QPointer<LoggingWindow> m_window;
};

void TstLoggedUnits::initTestCase()
{
    registerJobMetaTypes();
    m_oldHome = qgetenv("HOME");
    qputenv("HOME", m_home.path().toLocal8Bit());
}

void TstLoggedUnits::cleanupTestCase()
{
    qputenv("HOME", m_oldHome);
    AppSettings::setFilePathForTesting(QString());
}

void TstLoggedUnits::init()
{
    m_folder = std::make_unique<TestFolder>();
    AppSettings::setFilePathForTesting(m_folder->filePath(QStringLiteral("morva.ini")));
    m_logDir = m_folder->filePath(QStringLiteral("logs"));
    QVERIFY(QDir().mkpath(m_logDir));
    QVERIFY(QDir().mkpath(m_folder->filePath(QStringLiteral("config"))));
    GlobalJobReceiver::instance()->addJob(unitsinks::readingsJob());
}

void TstLoggedUnits::cleanup()
{
    UnitSystem::setCurrent(UnitSystem::Choice());
    if (m_window) {
        QPointer<DataLogger> logger = m_window->dataLogger();
        delete m_window.data();
        QTRY_VERIFY(logger.isNull());
    }
    for (const CJob &job : GlobalJobReceiver::instance()->getJobs())
        GlobalJobReceiver::instance()->removeJob(job);
    m_folder.reset();
}

void TstLoggedUnits::writeLoggingSettings(bool userUnits)
{
    QSettings ini(m_folder->filePath(QStringLiteral("morva.ini")), QSettings::IniFormat);
    ini.setValue("logging/logfilepath", m_logDir);
    ini.setValue("logging/timeformat", 0);
    ini.setValue("logging/CSVSeparator", 1);
    ini.setValue("logging/compatibleCsv", false);
    ini.setValue("logging/userUnits", userUnits);
    ini.sync();
}

QString TstLoggedUnits::logOneRun(LoggingWindow *window)
{
    auto *exec = window->findChild<QPushButton *>(QStringLiteral("btnExec"));
    auto *lines = window->findChild<QLabel *>(QStringLiteral("labelLinesCount"));
    if (!exec || !lines)
        return QString();
    auto *pill = window->findChild<QLabel *>(QStringLiteral("lblStatusPill"));
    exec->click();
    // The log's clock starts when its file opens: a run before that is not the log's.
    if (!window->isLogging()
        || !QTest::qWaitFor([pill] { return pill->text() == QStringLiteral("Logging"); },
            morvatest::waitBound(10000)))
        return QString();
    const QString file = window->dataLogger()->fileName();
    JobPtr run(new CJob(unitsinks::readingsJob()));
    run->lastExecTime = QDateTime::currentMSecsSinceEpoch();
    JobResultRing::instance().publish(run, 0);
    if (!QTest::qWaitFor([lines] { return lines->text() == QStringLiteral("Lines saved: 1"); },
            morvatest::waitBound(10000)))
        return QString();
    exec->click();
    DataLogger *logger = window->dataLogger();
    if (!QTest::qWaitFor([logger] { return logger->state() != DataLogger::Running; },
            morvatest::waitBound(10000)))
        return QString();
    return file;
}

void TstLoggedUnits::everySinkWritesTheUnitOfItsNumber_data()
{
    using System = UnitSystem::System;
    using Mixture = UnitSystem::Mixture;
    QTest::addColumn<int>("system");
    QTest::addColumn<int>("mixture");
    // The readings in the user's units, each "<number> <unit>", in the readings' order.
    QTest::addColumn<QStringList>("shown");
    const QString degC = QStringLiteral("\u00B0C");
    const QString degF = QStringLiteral("\u00B0F");

    // Metric has nothing to convert in these readings: they are metric already.
    QTest::newRow("metric") << int(System::Metric) << int(Mixture::AsMeasured)
                            << unitsinks::asMeasured();
    QTest::newRow("imperial") << int(System::Imperial) << int(Mixture::AsMeasured)
                              << QStringList{QStringLiteral("192.02 ") + degF,
                                     QStringLiteral("14.503773773 psi"), "1 lambda", "14.7 AFR",
                                     "37.282271534 mph"};
    QTest::newRow("lambda") << int(System::AsMeasured) << int(Mixture::Lambda)
                            << QStringList{QStringLiteral("88.9 ") + degC, "1000 hPa", "1 lambda",
                                   "1 lambda", "60 km/h"};
    QTest::newRow("AFR") << int(System::AsMeasured) << int(Mixture::AirFuelRatio)
                         << QStringList{QStringLiteral("88.9 ") + degC, "1000 hPa", "14.7 AFR",
                                "14.7 AFR", "60 km/h"};
    // The setting the fault was found with.
    QTest::newRow("imperial and lambda")
        << int(System::Imperial) << int(Mixture::Lambda)
        << QStringList{QStringLiteral("192.02 ") + degF, "14.503773773 psi", "1 lambda", "1 lambda",
               "37.282271534 mph"};
}

void TstLoggedUnits::everySinkWritesTheUnitOfItsNumber()
{
    QFETCH(int, system);
    QFETCH(int, mixture);
    QFETCH(QStringList, shown);
    UnitSystem::Choice choice;
    choice.system = UnitSystem::System(system);
    choice.mixture = UnitSystem::Mixture(mixture);
    choice.stoichRatio = 14.7;
    UnitSystem::setCurrent(choice);
    const QStringList measured = unitsinks::asMeasured();

    for (const bool userUnits : {false, true}) {
        const QString choiceName
            = userUnits ? QStringLiteral("in my unit system") : QStringLiteral("as measured");
        // A window that goes keeps its settings: the next one reads what is written after.
        delete m_window.data();
        writeLoggingSettings(userUnits);
        m_window = new LoggingWindow(nullptr);
        QTRY_COMPARE(m_window->columns().size(), unitsinks::ReadingCount);
        const QString log = logOneRun(m_window);
        QVERIFY2(!log.isEmpty(), "the window wrote no log of the run");

        const QStringList logged = userUnits ? shown : measured;
        unitsinks::compareFile(QStringLiteral("data log, ") + choiceName, log, logged);
        if (QTest::currentTestFailed())
            return;

        // The log's export keeps the log's numbers, and so its units.
        const QString exported = m_folder->filePath(QStringLiteral("export-%1.csv").arg(userUnits));
        QString error;
        QVERIFY2(CsvLogExport::write(log, 0, exported, nullptr, &error), qPrintable(error));
        unitsinks::compareFile(QStringLiteral("log export, ") + choiceName, exported, logged);
        if (QTest::currentTestFailed())
            return;

        // The value column shows the user's units whatever the log writes.
        auto *table = m_window->findChild<LoggingResultTableView *>(QStringLiteral("tableView"));
        QVERIFY(table);
        QTRY_VERIFY(!std::isnan(
            unitsinks::valueColumn(table).value(QStringLiteral("STAT_LADEDRUCK_WERT")).value));
        unitsinks::compare(
            QStringLiteral("value column, ") + choiceName, unitsinks::valueColumn(table), shown);
        if (QTest::currentTestFailed())
            return;
    }

    // A stored run keeps its values as measured: its export names the measured units.
    const QString dayPath = m_folder->filePath(QStringLiteral("day.db"));
    {
        historytest::DayFile day(dayPath);
        day.addJob(1, QString::fromLatin1(unitsinks::Ecu), QString::fromLatin1(unitsinks::JobName),
            1000, 2000);
        QStringList values;
        for (int i = 0; i < unitsinks::ReadingCount; ++i) {
            day.addDefinition(1, i, QString::fromLatin1(unitsinks::Readings[i].result),
                QString::fromUtf8(unitsinks::Readings[i].unit));
            values << QString::number(unitsinks::Readings[i].value, 'g', 17);
        }
        day.addExecution(1, 1, 1500, '[' + values.join(QLatin1Char(',')).toUtf8() + ']');
    }
    const QString stored = m_folder->filePath(QStringLiteral("stored.csv"));
    QString error;
    QVERIFY2(StoredRunExport::write(dayPath, 1, 1000, stored, nullptr, &error), qPrintable(error));
    unitsinks::compareFile(QStringLiteral("stored run export"), stored, measured);
}

// The user switches from imperial back to as measured while a log in the user's units runs: the
// log keeps the units it started with, in its header and its numbers; the next log takes the
// new ones.
void TstLoggedUnits::switchingUnitsMidLogKeepsTheLogsUnits()
{
    UnitSystem::Choice imperial;
    imperial.system = UnitSystem::System::Imperial;
    UnitSystem::setCurrent(imperial);
    writeLoggingSettings(true);
    m_window = new LoggingWindow(nullptr);
    QTRY_COMPARE(m_window->columns().size(), unitsinks::ReadingCount);

    auto *exec = m_window->findChild<QPushButton *>(QStringLiteral("btnExec"));
    auto *lines = m_window->findChild<QLabel *>(QStringLiteral("labelLinesCount"));
    QVERIFY(exec && lines);
    exec->click();
    QVERIFY(m_window->isLogging());
    QTRY_COMPARE(m_window->findChild<QLabel *>(QStringLiteral("lblStatusPill"))->text(),
        QStringLiteral("Logging"));
    const QString log = m_window->dataLogger()->fileName();
    const auto publish = [] {
        JobPtr run(new CJob(unitsinks::readingsJob()));
        run->lastExecTime = QDateTime::currentMSecsSinceEpoch();
        JobResultRing::instance().publish(run, 0);
    };
    publish();
    QTRY_COMPARE(lines->text(), QStringLiteral("Lines saved: 1"));
    UnitSystem::setCurrent(UnitSystem::Choice());
    publish();
    QTRY_COMPARE(lines->text(), QStringLiteral("Lines saved: 2"));
    exec->click();
    DataLogger *logger = m_window->dataLogger();
    // The file is closed before the logger leaves Running.
    QTRY_VERIFY(logger->state() != DataLogger::Running);

    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> rows = file.readAll().split('\n');
    QVERIFY(rows.size() >= 3);
    QVERIFY2(rows.at(0).contains("STAT_KUEHLMITTELTEMPERATUR_WERT [\xC2\xB0"
                                 "F]"),
        rows.at(0).constData());
    QVERIFY2(rows.at(1).contains(",192.02,14.503774,"), rows.at(1).constData());
    QVERIFY2(rows.at(2).contains(",192.02,14.503774,"), rows.at(2).constData());

    // The next log is in the units chosen now: as measured.
    const QString next = logOneRun(m_window);
    QVERIFY(!next.isEmpty());
    unitsinks::compareFile(QStringLiteral("the next log"), next, unitsinks::asMeasured());
}

namespace unitsinks {

CJobResultPair column(const char *result, const char *unit, int format = CJobResult::FormatReal)
{
    CJobResult r;
    r.name = result;
    r.unit = unit;
    r.format = format;
    return CJobResultPair(CJob("DME", "STATUS"), r);
}

CJob run(qint64 time, const QList<QPair<const char *, QString>> &values)
{
    CJob job("DME", "STATUS");
    job.lastExecTime = time;
    for (const auto &value : values) {
        CJobResult r;
        r.name = value.first;
        r.text = value.second;
        r.format = value.second.at(0).isDigit() ? CJobResult::FormatReal : CJobResult::FormatText;
        job.addResult(r);
    }
    return job;
}

// A logger on the test's thread writing to folder, in the chosen layout, under Imperial, with the
// column STAT_T in °C.
void setUpImperialLog(DataLogger &logger, const QString &folder, bool compatible)
{
    logger.setTimeFormat(0);
    logger.setLogFolder(folder);
    logger.setCompatibleLayout(compatible);
    UnitSystem::Choice imperial;
    imperial.system = UnitSystem::System::Imperial;
    logger.setUnitChoice(imperial);
    logger.addToFilter(column("STAT_T",
        "\xC2\xB0"
        "C"));
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace unitsinks

void TstLoggedUnits::convertedLogNamesItsUnitsInEitherLayout_data()
{
    QTest::addColumn<bool>("compatible");
    QTest::addColumn<QByteArray>("content");
    // Without "Add unit": a converted number never stands under a title without its unit.
    QTest::newRow("compatible (Latin-1)")
        << true
        << QByteArray("time;STAT_T [\xB0"
                      "F];STAT_N [rpm];JOB_STATUS\r\n0;192.02;800;OKAY\r\n");
    QTest::newRow("standard (UTF-8)") << false
                                      << QByteArray("time;STATUS.STAT_T [\xC2\xB0"
                                                    "F];STATUS.STAT_N [rpm];STATUS.JOB_STATUS\r\n"
                                                    "0;192.02;800;OKAY\r\n");
}

void TstLoggedUnits::convertedLogNamesItsUnitsInEitherLayout()
{
    QFETCH(bool, compatible);
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    DataLogger logger;
    logger.setColUnits(false);
    unitsinks::setUpImperialLog(logger, dir.path(), compatible);
    logger.addToFilter(unitsinks::column("STAT_N", "rpm"));
    logger.addToFilter(unitsinks::column("JOB_STATUS", "", CJobResult::FormatText));
    logger.start();
    logger.handleData(unitsinks::run(logger.startTime(),
        {{"STAT_T", QStringLiteral("88.9")}, {"STAT_N", QStringLiteral("800")},
            {"JOB_STATUS", QStringLiteral("OKAY")}}));
    const QString file = logger.fileName();
    logger.stop();
    QCOMPARE(unitsinks::readAll(file), content);
    // Our reader takes the units from the side file: the same ones.
    QString error;
    const unitsinks::Labels read = unitsinks::readByPlayBack(file, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(read.value(QStringLiteral("STAT_T")).unit, QStringLiteral("\u00B0F"));
    QCOMPARE(read.value(QStringLiteral("STAT_T")).value, 192.02);
}

// A column keeps its last value from run to run, and into the next log: a value held in the
// units of a log that converted must not stand in a log as measured.
void TstLoggedUnits::heldValueOfAnotherLogsUnitIsNotCarried()
{
    QTemporaryDir dir;
    DataLogger logger;
    logger.setFillAllColumns(true);
    unitsinks::setUpImperialLog(logger, dir.path(), false);
    logger.addToFilter(unitsinks::column("STAT_N", "rpm"));
    logger.start();
    logger.handleData(unitsinks::run(logger.startTime(), {{"STAT_T", QStringLiteral("88.9")}}));
    const QString first = logger.fileName();
    logger.stop();
    QVERIFY2(unitsinks::readAll(first).endsWith("\r\n0;192.02;\r\n"),
        unitsinks::readAll(first).constData());

    logger.setUnitChoice(UnitSystem::Choice());
    logger.start();
    logger.handleData(unitsinks::run(logger.startTime(), {{"STAT_N", QStringLiteral("800")}}));
    logger.handleData(unitsinks::run(logger.startTime() + 5, {{"STAT_T", QStringLiteral("90")}}));
    const QString second = logger.fileName();
    logger.stop();
    QVERIFY(second != first);
    QCOMPARE(unitsinks::readAll(second),
        QByteArray("time;STATUS.STAT_T [\xC2\xB0"
                   "C];STATUS.STAT_N [rpm]\r\n0;;800\r\n5;90;800\r\n"));
}

// A value rule compares the number the log writes: its bounds are in the log's units, and the file
// it opens holds the run that opened it, converted.
void TstLoggedUnits::valueRuleWatchesTheLogsUnits()
{
    QTemporaryDir dir;
    DataLogger logger;
    unitsinks::setUpImperialLog(logger, dir.path(), false);
    LogRule rule;
    rule.enabled = true;
    rule.lowerBound = 190; // °F: 87.8 °C
    rule.lowerKind = 1;
    rule.upperBound = 1000;
    rule.jobName = QStringLiteral("STATUS");
    rule.resultName = QStringLiteral("STAT_T");
    logger.setRule(rule);
    QSignalSpy started(&logger, &DataLogger::logFileStarted);
    QSignalSpy stopped(&logger, &DataLogger::logFileStopped);
    logger.start();
    const qint64 t = logger.startTime();
    logger.handleData(unitsinks::run(t + 100, {{"STAT_T", QStringLiteral("87")}}));
    QCOMPARE(stopped.count(), 1); // 188.6 °F
    logger.handleData(unitsinks::run(t + 200, {{"STAT_T", QStringLiteral("88.9")}}));
    QCOMPARE(started.count(), 2);
    QCOMPARE(unitsinks::readAll(logger.fileName()),
        QByteArray("time;STATUS.STAT_T [\xC2\xB0"
                   "F]\r\n0;192.02\r\n"));
    logger.setRule(LogRule());
    logger.stop();
}

void TstLoggedUnits::ruleTabNamesTheUnitTheRuleCompares_data()
{
    QTest::addColumn<bool>("userUnits");
    QTest::addColumn<QString>("entry");
    QTest::newRow("as measured") << false
                                 << QStringLiteral("STAT_KUEHLMITTELTEMPERATUR_WERT [\u00B0C]");
    QTest::newRow("in my unit system")
        << true << QStringLiteral("STAT_KUEHLMITTELTEMPERATUR_WERT [\u00B0F]");
}

// The bounds of a value rule are typed beside the result they watch: its entry names the unit of
// the numbers the rule compares, those of the log.
void TstLoggedUnits::ruleTabNamesTheUnitTheRuleCompares()
{
    QFETCH(bool, userUnits);
    QFETCH(QString, entry);
    UnitSystem::Choice imperial;
    imperial.system = UnitSystem::System::Imperial;
    UnitSystem::setCurrent(imperial);
    writeLoggingSettings(userUnits);
    m_window = new LoggingWindow(nullptr);
    QTRY_COMPARE(m_window->columns().size(), unitsinks::ReadingCount);
    m_window->findChild<QTabWidget *>(QStringLiteral("tabWidget"))->setCurrentIndex(2);
    auto *rules = m_window->findChild<QComboBox *>(QStringLiteral("cmbJobs"));
    QVERIFY(rules);
    QVERIFY2(rules->findText(entry) >= 0, qPrintable(rules->itemText(rules->count() - 1)));
}

QTEST_MAIN(TstLoggedUnits)
#include "tst_loggedunits.moc"
