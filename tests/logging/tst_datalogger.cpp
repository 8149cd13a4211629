// The data logger on the test's own thread: CSV bytes, its state machine, the value rule, sync
// jobs, markers, unique file names, the report of a file that cannot be created, a disk that fills
// up under a running log (through the process's file size limit) and the marks of skipped jobs.

#include "logging/datalogger.h"
#include "core/jobmetatypes.h"
#include "filesizelimit.h"
#include "logcapture.h"
#include "pythoncsv.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QStringDecoder>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const char *const Job = "STATUS";

CJobResult result(const char *name, const QString &text, const char *unit = "",
    int format = CJobResult::FormatReal)
{
    CJobResult r;
    r.name = name;
    r.text = text;
    r.unit = unit;
    r.format = format;
    return r;
}

CJob job(qint64 time, const QList<CJobResult> &results, const char *name = Job)
{
    CJob j("D_MOTOR", name);
    j.lastExecTime = time;
    for (const CJobResult &r : results)
        j.addResult(r);
    return j;
}

CJobResultPair pair(const char *result, const char *unit = "", const char *jobName = Job,
    int format = CJobResult::FormatReal)
{
    return CJobResultPair(CJob("D_MOTOR", jobName), ::result(result, QString(), unit, format));
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// A log read back line by line: every line must end with "\r\n" (a cut line fails the test), the
// gap marks are summed, the data lines kept.
struct ReadBack
{
    QByteArray header;
    QList<QByteArray> lines; // after the header, rows and marks in file order
    QList<QByteArray> rows;
    QList<QByteArray> marks;
    qint64 marked = 0; // rows the marks stand for
};

ReadBack readBack(const QString &path)
{
    ReadBack back;
    const QByteArray content = readFile(path);
    if (!content.isEmpty() && !content.endsWith("\r\n"))
        qWarning("the log ends in a cut line");
    QList<QByteArray> lines = content.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (QByteArray line : lines) {
        if (!line.endsWith('\r')) {
            back.rows.append("<cut>" + line);
            continue;
        }
        line.chop(1);
        if (back.header.isEmpty()) {
            back.header = line;
            continue;
        }
        back.lines.append(line);
        if (line.startsWith("# ")) {
            back.marks.append(line);
            back.marked += line.mid(2, line.indexOf(' ', 2) - 2).toLongLong();
        } else {
            back.rows.append(line);
        }
    }
    return back;
}

} // namespace

class TstDataLogger : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { registerJobMetaTypes(); }
    void init();
    void cleanup();

    void goldenLine();
    void unitsInHeader();
    void markers();
    void fullPrecisionNumbers();
    void timeFormats_data();
    void timeFormats();
    void latin1Header();
    void sideFileBesideLog();
    void decimalCommaWithCommaSeparatorRefused();
    void fillAllColumns_data();
    void fillAllColumns();
    void valuesChangingLength();
    void storedValueTakesNextLogsDecimal();
    void binaryColumnUnchanged();
    void syncJobWritesOnlyFirstLine();
    void clearedSyncJobWritesItsLines();
    void jobBeforeStartDropped();
    void immediateStartCountsFromTheFirstLoggedJob();
    void jobNotInFilterDropped();
    void stopWithEmptyQueue();
    void stopWithQueuedJobs();
    void jobAfterStopDrainsToIdle();
    void queuedWhileIdleWaitsForStart();
    void startTwiceNeverOverwrites();
    void existingFileIsKept();
    void ruleSequenceOpensAndClosesFiles();
    void ruleBoundaries_data();
    void ruleBoundaries();
    void ruleOnOtherResultDoesNothing();
    void unopenableFileReported_data();
    void unopenableFileReported();
    void diskFillingUpLosesNoLineSilently();
    void diskFullFromTheStart();
    void skippedJobsAreMarkedInPlace();
    void standardLayoutReadByAnotherReader();
    void rowIntervalHoldsLastValues_data();
    void rowIntervalHoldsLastValues();

private:
    DataLogger *makeLogger();
    QTemporaryDir *m_dir = nullptr;
    DataLogger *m_logger = nullptr;
};

void TstDataLogger::init()
{
    m_dir = new QTemporaryDir();
    QVERIFY(m_dir->isValid());
    m_logger = makeLogger();
}

void TstDataLogger::cleanup()
{
    delete m_logger;
    m_logger = nullptr;
    delete m_dir;
    m_dir = nullptr;
}

DataLogger *TstDataLogger::makeLogger()
{
    auto *logger = new DataLogger();
    logger->setLayout(1);
    logger->setSeparator(',');
    logger->setDecimalChar('.');
    logger->setTimeFormat(0);
    logger->setFillAllColumns(true);
    logger->setLogFolder(m_dir->path());
    logger->setFilePrefix("run_");
    return logger;
}

void TstDataLogger::goldenLine()
{
    m_logger->addToFilter(pair("A"));
    m_logger->addToFilter(pair("B"));
    QSignalSpy started(m_logger, &DataLogger::logFileStarted);
    m_logger->start();
    QCOMPARE(started.count(), 1);
    const QString file = started.at(0).at(0).toString();
    QCOMPARE(file, m_logger->fileName());
    QVERIFY(QFileInfo(file).fileName().startsWith("run_"));
    QCOMPARE(m_logger->state(), DataLogger::Running);
    m_logger->handleData(
        job(m_logger->startTime() + 1500, {result("A", "12.5"), result("B", "3")}));
    QCOMPARE(readFile(file), QByteArray("time,A,B\r\n1500,12.5,3\r\n"));
    QCOMPARE(m_logger->linesWritten(), 1);
}

void TstDataLogger::unitsInHeader()
{
    m_logger->setColUnits(true);
    m_logger->addToFilter(pair("A", "rpm"));
    m_logger->addToFilter(pair("B"));
    m_logger->start();
    m_logger->handleData(
        job(m_logger->startTime() + 1500, {result("A", "12.5"), result("B", "3")}));
    QCOMPARE(readFile(m_logger->fileName()), QByteArray("time,A [rpm],B\r\n1500,12.5,3\r\n"));
}

void TstDataLogger::markers()
{
    m_logger->setMarkersEnabled(true);
    m_logger->addToFilter(pair("A"));
    m_logger->start();
    const qint64 t = m_logger->startTime();
    m_logger->handleData(job(t + 10, {result("A", "1")}));
    m_logger->handleData(job(t + 20, {result("A", "2")}));
    m_logger->onMarkerEvent();
    m_logger->onMarkerEvent();
    m_logger->handleData(job(t + 30, {result("A", "3")}));
    QCOMPARE(readFile(m_logger->fileName()),
        QByteArray("time,A,MARKER\r\n10,1,Marker.0\r\n20,2,Marker.0\r\n30,3,Marker.2\r\n"));
    // The number runs on across files.
    m_logger->start();
    m_logger->handleData(job(m_logger->startTime(), {result("A", "4")}));
    QCOMPARE(readFile(m_logger->fileName()), QByteArray("time,A,MARKER\r\n0,4,Marker.2\r\n"));
}

void TstDataLogger::fullPrecisionNumbers()
{
    m_logger->setSeparator(';');
    m_logger->setDecimalChar(',');
    m_logger->addToFilter(pair("A"));
    m_logger->addToFilter(pair("B"));
    m_logger->addToFilter(pair("C"));
    m_logger->addToFilter(pair("D"));
    m_logger->start();
    m_logger->handleData(job(m_logger->startTime() + 5,
        {result("A", "12.50"), result("B", "1234567"), result("C", "OK"),
            result("D", "0.30000000000000004")}));
    QCOMPARE(readFile(m_logger->fileName()),
        QByteArray("time;A;B;C;D\r\n5;12,5;1234567;OK;0,30000000000000004\r\n"));
}

void TstDataLogger::timeFormats_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<QChar>("decimal");
    QTest::addColumn<QByteArray>("time");
    QTest::newRow("0") << 0 << QChar('.') << QByteArray("3723004");
    QTest::newRow("1") << 1 << QChar('.') << QByteArray("01:02:03.004");
    QTest::newRow("1 decimal comma") << 1 << QChar(',') << QByteArray("01:02:03,004");
    QTest::newRow("other") << 5 << QChar('.') << QByteArray("");
}

void TstDataLogger::timeFormats()
{
    QFETCH(int, format);
    QFETCH(QChar, decimal);
    QFETCH(QByteArray, time);
    m_logger->setSeparator(';');
    m_logger->setDecimalChar(decimal);
    m_logger->setTimeFormat(format);
    m_logger->addToFilter(pair("A"));
    m_logger->start();
    m_logger->handleData(job(m_logger->startTime() + 3723004, {result("A", "7")}));
    QCOMPARE(readFile(m_logger->fileName()), QByteArray("time;A\r\n") + time + ";7\r\n");
}

void TstDataLogger::latin1Header()
{
    CJobResultPair c = pair("T");
    c.resultDisplayName = "Temp \xE2\x82\xAC \xC3\x96l"; // "Temp € Öl" in UTF-8
    m_logger->addToFilter(c);
    m_logger->start();
    m_logger->handleData(job(m_logger->startTime(), {result("T", QString::fromUtf8("\xC3\xA4"))}));
    QCOMPARE(readFile(m_logger->fileName()), QByteArray("time,Temp ? \xD6l\r\n0,\xE4\r\n"));
}

void TstDataLogger::sideFileBesideLog()
{
    m_logger->addToFilter(pair("A"));
    m_logger->start();
    const QByteArray info = readFile(m_logger->fileName() + ".info");
    QVERIFY(info.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CSVFile>"));
    QVERIFY(info.contains(
        QByteArray("<starttime>") + QByteArray::number(m_logger->startTime()) + "</starttime>"));
    QVERIFY(info.contains("<timeformat>0</timeformat>"));
    QVERIFY(info.contains("<CSVSeparator><![CDATA[,]]></CSVSeparator>"));
    QVERIFY(info.contains("<number>1</number>"));
    QVERIFY(info.contains("<ecu>D_MOTOR</ecu>"));
    QVERIFY(info.contains("<jobname>STATUS</jobname>"));
    QVERIFY(info.contains("<virtualname></virtualname>"));
    QVERIFY(info.contains("<resultname>A</resultname>"));
    QVERIFY(info.endsWith("</CSVFile>\n"));
}

void TstDataLogger::decimalCommaWithCommaSeparatorRefused()
{
    m_logger->setDecimalChar(',');
    m_logger->setSeparator(',');
    m_logger->setTimeFormat(1);
    m_logger->addToFilter(pair("A"));
    m_logger->addToFilter(pair("B"));
    m_logger->start();
    m_logger->handleData(
        job(m_logger->startTime() + 1500, {result("A", "12.5"), result("B", "3.25")}));
    QCOMPARE(readFile(m_logger->fileName()), QByteArray("time;A;B\r\n00:00:01,500;12,5;3,25\r\n"));
    QVERIFY(readFile(m_logger->fileName() + ".info").contains("<![CDATA[;]]>"));
}

// Two jobs a column each: a line of one job leaves the other's column empty, or repeats its last
// value (the default).
void TstDataLogger::fillAllColumns_data()
{
    QTest::addColumn<bool>("fill");
    QTest::addColumn<QByteArray>("written");
    QTest::newRow("empty") << false << QByteArray("time,A,B\r\n1,1,\r\n2,,2\r\n3,3,\r\n");
    QTest::newRow("repeated") << true << QByteArray("time,A,B\r\n1,1,\r\n2,1,2\r\n3,3,2\r\n");
}

void TstDataLogger::fillAllColumns()
{
    QFETCH(bool, fill);
    QFETCH(QByteArray, written);
    if (!fill)
        m_logger->setFillAllColumns(false);
    m_logger->addToFilter(pair("A", "", "J1"));
    m_logger->addToFilter(pair("B", "", "J2"));
    m_logger->start();
    const qint64 t = m_logger->startTime();
    m_logger->handleData(job(t + 1, {result("A", "1")}, "J1"));
    m_logger->handleData(job(t + 2, {result("B", "2")}, "J2"));
    m_logger->handleData(job(t + 3, {result("A", "3")}, "J1"));
    QCOMPARE(readFile(m_logger->fileName()), written);
}

// One column's value through short numbers, long texts (some outside Latin-1), a repeat and an
// empty text: every line shows exactly the value of its run, whatever the one before held.
void TstDataLogger::valuesChangingLength()
{
    const QString ident = QStringLiteral("WBA12345678901234 N47D20 ENGINE CONTROL UNIT");
    const QString wide = QString::fromUtf8("Zündung an \u20ac Motor läuft seit 12 s");
    const QList<QString> texts{
        "12.5", ident, ident, "7", wide, "3.000", "", "-0.250", ident.left(30), "1e3"};
    const QList<QByteArray> cells{"12.5", ident.toLatin1(), ident.toLatin1(), "7", wide.toLatin1(),
        "3", "", "-0.25", ident.left(30).toLatin1(), "1000"};
    m_logger->addToFilter(pair("A"));
    m_logger->addToFilter(pair("B"));
    m_logger->start();
    const qint64 t = m_logger->startTime();
    QByteArray expected = "time,A,B\r\n";
    for (int i = 0; i < texts.size(); ++i) {
        // B takes the texts in the opposite order, so a long value follows a short one there too.
        const int j = int(texts.size()) - 1 - i;
        m_logger->handleData(job(t + i, {result("A", texts.at(i)), result("B", texts.at(j))}));
        expected += QByteArray::number(i) + ',' + cells.at(i) + ',' + cells.at(j) + "\r\n";
    }
    QCOMPARE(readFile(m_logger->fileName()), expected);
}

// A value stored in one log and not sent again shows in the next log (fill-all-columns) with
// that log's decimal character.
void TstDataLogger::storedValueTakesNextLogsDecimal()
{
    m_logger->addToFilter(pair("A", "", "J1"));
    m_logger->addToFilter(pair("B", "", "J2"));
    m_logger->start();
    m_logger->handleData(job(m_logger->startTime() + 1, {result("A", "1.5")}, "J1"));
    m_logger->handleData(job(m_logger->startTime() + 2, {result("B", "0.125")}, "J2"));
    QCOMPARE(readFile(m_logger->fileName()), QByteArray("time,A,B\r\n1,1.5,\r\n2,1.5,0.125\r\n"));
    m_logger->stop();
    m_logger->setDecimalChar(',');
    m_logger->setSeparator(';');
    m_logger->start();
    m_logger->handleData(job(m_logger->startTime() + 3, {result("A", "2.75")}, "J1"));
    QCOMPARE(readFile(m_logger->fileName()), QByteArray("time;A;B\r\n3;2,75;0,125\r\n"));
}

void TstDataLogger::binaryColumnUnchanged()
{
    m_logger->setFillAllColumns(false);
    m_logger->addToFilter(pair("RAW", "", Job, CJobResult::FormatBinary));
    m_logger->addToFilter(pair("N"));
    m_logger->start();
    // Upper-case hex that happens to spell a number stays hex.
    m_logger->handleData(job(m_logger->startTime(),
        {result("RAW", "1E05", "", CJobResult::FormatBinary), result("N", "1E05")}));
    QCOMPARE(readFile(m_logger->fileName()), QByteArray("time,RAW,N\r\n0,1E05,1e+05\r\n"));
}

void TstDataLogger::syncJobWritesOnlyFirstLine()
{
    m_logger->addToFilter(pair("A", "", "MAIN"));
    m_logger->addToFilter(pair("S", "", "SYNC"));
    m_logger->addSyncJob("SYNC");
    m_logger->start();
    const qint64 t = m_logger->startTime();
    m_logger->handleData(job(t + 1, {result("S", "9")}, "SYNC"));
    m_logger->handleData(job(t + 2, {result("S", "8")}, "SYNC"));
    m_logger->handleData(job(t + 3, {result("A", "1")}, "MAIN"));
    QCOMPARE(readFile(m_logger->fileName()), QByteArray("time,A,S\r\n1,,9\r\n3,1,8\r\n"));

    m_logger->setFillAllColumns(false);
    m_logger->start();
    const qint64 t2 = m_logger->startTime();
    m_logger->handleData(job(t2 + 1, {result("S", "7")}, "SYNC"));
    m_logger->handleData(job(t2 + 2, {result("S", "6")}, "SYNC"));
    QCOMPARE(readFile(m_logger->fileName()), QByteArray("time,A,S\r\n1,,7\r\n2,,6\r\n"));
}

void TstDataLogger::clearedSyncJobWritesItsLines()
{
    m_logger->addToFilter(pair("S", "", "SYNC"));
    m_logger->addSyncJob("SYNC");
    m_logger->clearSyncJobs();
    m_logger->start();
    const qint64 t = m_logger->startTime();
    m_logger->handleData(job(t + 1, {result("S", "9")}, "SYNC"));
    m_logger->handleData(job(t + 2, {result("S", "8")}, "SYNC"));
    QCOMPARE(readFile(m_logger->fileName()), QByteArray("time,S\r\n1,9\r\n2,8\r\n"));
}

void TstDataLogger::jobBeforeStartDropped()
{
    LogCapture::Options options;
    options.level = log4cplus::DEBUG_LOG_LEVEL;
    options.withLevel = true;
    LogCapture log(QStringLiteral("logging"), options);
    m_logger->addToFilter(pair("A"));
    m_logger->start();
    const qint64 t = m_logger->startTime();
    m_logger->handleData(job(t - 1, {result("A", "1")}));
    QCOMPARE(m_logger->linesWritten(), 0);
    m_logger->handleData(job(t, {result("A", "2")}));
    QCOMPARE(readFile(m_logger->fileName()), QByteArray("time,A\r\n0,2\r\n"));
    // Every log start meets jobs that ran just before it: routine, not a warning.
    QCOMPARE(log.lines().filter(QStringLiteral("job executed before start time")),
        QStringList{QStringLiteral("DEBUG job executed before start time")});
}

void TstDataLogger::immediateStartCountsFromTheFirstLoggedJob()
{
    m_logger->addToFilter(pair("A"));
    m_logger->setImmediateStart(true);
    for (int file = 0; file < 2; ++file) {
        m_logger->start();
        const qint64 t = m_logger->startTime();
        // A job of no column does not set the clock; the first logged one does, even when it
        // ran before the start; later ones count from it.
        m_logger->handleData(job(t - 80, {result("A", "0")}, "OTHER"));
        m_logger->handleData(job(t - 20, {result("A", "1")}));
        m_logger->handleData(job(t + 30, {result("A", "2")}));
        m_logger->handleData(job(t - 21, {result("A", "3")}));
        QCOMPARE(m_logger->startTime(), t - 20);
        QCOMPARE(readFile(m_logger->fileName()), QByteArray("time,A\r\n0,1\r\n50,2\r\n"));
        m_logger->stop(); // the second file starts with a clock of its own
    }
}

void TstDataLogger::jobNotInFilterDropped()
{
    m_logger->addToFilter(pair("A"));
    m_logger->start();
    m_logger->handleData(job(m_logger->startTime(), {result("A", "1")}, "OTHER"));
    QCOMPARE(m_logger->linesWritten(), 0);
    m_logger->clearFilter();
    m_logger->handleData(job(m_logger->startTime(), {result("A", "1")}));
    QCOMPARE(m_logger->linesWritten(), 0);
    QCOMPARE(readFile(m_logger->fileName()), QByteArray());
}

void TstDataLogger::stopWithEmptyQueue()
{
    m_logger->addToFilter(pair("A"));
    QSignalSpy stopped(m_logger, &DataLogger::logFileStopped);
    m_logger->start();
    m_logger->handleData(job(m_logger->startTime(), {result("A", "1")}));
    m_logger->stop();
    QCOMPARE(stopped.count(), 1);
    QCOMPARE(stopped.at(0).at(0).toString(), m_logger->fileName());
    QCOMPARE(m_logger->linesWritten(), 0);
    QCOMPARE(m_logger->state(), DataLogger::Stopping);
    // Closed: a later line goes nowhere.
    m_logger->handleData(job(m_logger->startTime() + 5, {result("A", "2")}));
    QCOMPARE(readFile(m_logger->fileName()), QByteArray("time,A\r\n0,1\r\n"));
    // A second end could only come from a queued processQueue: run whatever is queued.
    QCoreApplication::sendPostedEvents(m_logger);
    QCOMPARE(stopped.count(), 1);
}

void TstDataLogger::stopWithQueuedJobs()
{
    m_logger->addToFilter(pair("A"));
    QSignalSpy stopped(m_logger, &DataLogger::logFileStopped);
    m_logger->start();
    const qint64 t = m_logger->startTime();
    for (int i = 1; i <= 3; ++i)
        m_logger->queueJob(job(t + i, {result("A", QString::number(i))}));
    QSignalSpy closed(m_logger, &DataLogger::logFileClosed);
    m_logger->stop();
    QCOMPARE(stopped.count(), 0);
    QTRY_COMPARE(stopped.count(), 1);
    QCOMPARE(m_logger->state(), DataLogger::Idle);
    QCOMPARE(readFile(m_logger->fileName()), QByteArray("time,A\r\n1,1\r\n2,2\r\n3,3\r\n"));
    // The lines written after the stop count with the file.
    QCOMPARE(closed.count(), 1);
    QCOMPARE(closed.at(0).at(1).toInt(), 3);
}

void TstDataLogger::jobAfterStopDrainsToIdle()
{
    m_logger->addToFilter(pair("A"));
    QSignalSpy stopped(m_logger, &DataLogger::logFileStopped);
    m_logger->start();
    m_logger->stop();
    QCOMPARE(stopped.count(), 1);
    m_logger->queueJob(job(m_logger->startTime() + 1, {result("A", "1")}));
    QTRY_COMPARE(stopped.count(), 2);
    QCOMPARE(m_logger->state(), DataLogger::Idle);
    QCOMPARE(readFile(m_logger->fileName()), QByteArray());
}

void TstDataLogger::queuedWhileIdleWaitsForStart()
{
    m_logger->addToFilter(pair("A"));
    m_logger->queueJob(job(QDateTime::currentMSecsSinceEpoch() + 60000, {result("A", "1")}));
    QCoreApplication::sendPostedEvents(m_logger); // the processQueue the job scheduled
    QCOMPARE(m_logger->linesWritten(), 0);
    m_logger->start();
    QTRY_COMPARE(m_logger->linesWritten(), 1);
}

void TstDataLogger::startTwiceNeverOverwrites()
{
    m_logger->addToFilter(pair("A"));
    QSignalSpy started(m_logger, &DataLogger::logFileStarted);
    m_logger->start();
    m_logger->handleData(job(m_logger->startTime(), {result("A", "1")}));
    const QString first = m_logger->fileName();
    m_logger->start();
    m_logger->handleData(job(m_logger->startTime(), {result("A", "2")}));
    const QString second = m_logger->fileName();
    QCOMPARE(started.count(), 2);
    QVERIFY(first != second);
    QCOMPARE(readFile(first), QByteArray("time,A\r\n0,1\r\n"));
    QCOMPARE(readFile(second), QByteArray("time,A\r\n0,2\r\n"));
    QVERIFY(QFile::exists(second + ".info"));
}

void TstDataLogger::existingFileIsKept()
{
    // Occupy the names of this second and the next two, as another run could have.
    const QDateTime now = QDateTime::currentDateTime();
    for (int s = 0; s < 3; ++s) {
        QFile f(QDir(m_dir->path())
                    .filePath("run_" + now.addSecs(s).toString("yyyy-MM-dd") + "-"
                        + now.addSecs(s).toString("HHmmss") + ".csv"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("precious\r\n");
    }
    m_logger->addToFilter(pair("A"));
    m_logger->start();
    QVERIFY(QFileInfo(m_logger->fileName()).fileName().endsWith("-1.csv"));
    const QStringList csvs = QDir(m_dir->path()).entryList({"*.csv"}, QDir::Files);
    QCOMPARE(csvs.size(), 4);
    for (const QString &name : csvs) {
        if (!name.endsWith("-1.csv"))
            QCOMPARE(readFile(QDir(m_dir->path()).filePath(name)), QByteArray("precious\r\n"));
    }
}

void TstDataLogger::ruleSequenceOpensAndClosesFiles()
{
    m_logger->addToFilter(pair("A"));
    m_logger->addToFilter(pair("V"));
    LogRule rule;
    rule.enabled = true;
    rule.lowerBound = 10;
    rule.lowerKind = 1;
    rule.upperBound = 20;
    rule.upperKind = 0;
    rule.jobName = Job;
    rule.resultName = "V";
    m_logger->setRule(rule);
    QVERIFY(m_logger->isRuleEnabled());
    QSignalSpy started(m_logger, &DataLogger::logFileStarted);
    QSignalSpy stopped(m_logger, &DataLogger::logFileStopped);

    m_logger->start();
    const QString first = m_logger->fileName();
    const qint64 t = m_logger->startTime();
    m_logger->handleData(job(t + 100, {result("A", "1"), result("V", "5")}));
    QCOMPARE(stopped.count(), 1);
    m_logger->handleData(job(t + 200, {result("A", "2"), result("V", "15")}));
    QCOMPARE(started.count(), 2);
    const QString second = m_logger->fileName();
    m_logger->handleData(job(t + 300, {result("A", "3"), result("V", "25")}));
    QCOMPARE(stopped.count(), 2);
    m_logger->handleData(job(t + 400, {result("A", "4"), result("V", "15")}));
    QCOMPARE(started.count(), 3);
    const QString third = m_logger->fileName();

    QCOMPARE(QSet<QString>({first, second, third}).size(), 3);
    QCOMPARE(readFile(first), QByteArray());
    // A rule-opened file starts at the run that opened it.
    QCOMPARE(readFile(second), QByteArray("time,A,V\r\n0,2,15\r\n"));
    QCOMPARE(readFile(third), QByteArray("time,A,V\r\n0,4,15\r\n"));
    QCOMPARE(m_logger->state(), DataLogger::Running);
}

void TstDataLogger::ruleBoundaries_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("open");
    QTest::newRow("20 stays") << "20" << true;
    QTest::newRow("10 closes") << "10" << false;
    QTest::newRow("10.5 stays") << "10.5" << true;
    QTest::newRow("20.01 closes") << "20.01" << false;
    QTest::newRow("text counts as 0") << "OFF" << false;
}

void TstDataLogger::ruleBoundaries()
{
    QFETCH(QString, value);
    QFETCH(bool, open);
    m_logger->addToFilter(pair("V"));
    LogRule rule;
    rule.enabled = true;
    rule.lowerBound = 10;
    rule.lowerKind = 1;
    rule.upperBound = 20;
    rule.jobName = Job;
    rule.resultName = "V";
    m_logger->setRule(rule);
    m_logger->start();
    m_logger->handleData(job(m_logger->startTime(), {result("V", value)}));
    QCOMPARE(m_logger->state() == DataLogger::Running, open);
}

void TstDataLogger::ruleOnOtherResultDoesNothing()
{
    m_logger->addToFilter(pair("A"));
    LogRule rule;
    rule.enabled = true;
    rule.lowerBound = 10;
    rule.lowerKind = 1;
    rule.upperBound = 20;
    rule.jobName = Job;
    rule.resultName = "NOT_A_COLUMN";
    m_logger->setRule(rule);
    QSignalSpy started(m_logger, &DataLogger::logFileStarted);
    QSignalSpy stopped(m_logger, &DataLogger::logFileStopped);
    m_logger->handleData(job(1, {result("A", "15"), result("NOT_A_COLUMN", "15")}));
    QCOMPARE(started.count(), 0);
    m_logger->start();
    m_logger->handleData(
        job(m_logger->startTime(), {result("A", "1"), result("NOT_A_COLUMN", "1")}));
    QCOMPARE(stopped.count(), 0);
    QCOMPARE(m_logger->linesWritten(), 1);
}

void TstDataLogger::unopenableFileReported_data()
{
    QTest::addColumn<QString>("folder");
    QTest::newRow("missing folder") << "no/such/folder";
    QTest::newRow("folder is a file") << "plainfile";
}

void TstDataLogger::unopenableFileReported()
{
    QFETCH(QString, folder);
    QFile plain(QDir(m_dir->path()).filePath("plainfile"));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    m_logger->setLogFolder(QDir(m_dir->path()).filePath(folder));
    m_logger->addToFilter(pair("A"));
    QSignalSpy started(m_logger, &DataLogger::logFileStarted);
    QSignalSpy failed(m_logger, &DataLogger::logFileError);
    m_logger->start();
    QCOMPARE(started.count(), 0);
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.at(0).at(0).toString(), m_logger->fileName());
    QVERIFY(!failed.at(0).at(1).toString().isEmpty());
    QCOMPARE(m_logger->state(), DataLogger::Idle);
    m_logger->handleData(job(m_logger->startTime(), {result("A", "1")}));
    QCOMPARE(m_logger->linesWritten(), 0);
}

void TstDataLogger::diskFillingUpLosesNoLineSilently()
{
    m_logger->addToFilter(pair("A"));
    m_logger->start();
    const QString file = m_logger->fileName();
    QSignalSpy writeErrors(m_logger, &DataLogger::logWriteError);
    QSignalSpy closed(m_logger, &DataLogger::logFileClosed);
    LogCapture log(QStringLiteral("logging"), log4cplus::ERROR_LOG_LEVEL);
    const qint64 t = m_logger->startTime();
    int n = 0;
    // Lines of 8 to 12 bytes into a file that can grow to 300: the limit falls inside a line.
    {
        FileSizeLimit limit(300);
        if (!limit.isActive())
            QSKIP("the file size limit cannot be set here");
        for (; n < 100; ++n)
            m_logger->handleData(::job(t + n, {result("A", QString::number(1000 + n * 7))}));
    }
    QCOMPARE(writeErrors.count(), 1);
    QCOMPARE(writeErrors.at(0).at(0).toString(), file);
    QVERIFY(!writeErrors.at(0).at(1).toString().isEmpty());
    const QStringList said = log.linesStartingWith(QStringLiteral("cannot write log file"));
    QCOMPARE(said.size(), 1);
    QVERIFY2(said.first().contains(writeErrors.at(0).at(1).toString()), qPrintable(said.first()));

    const ReadBack full = readBack(file);
    QCOMPARE(full.header, QByteArray("time,A"));
    QVERIFY(QFileInfo(file).size() <= 300);
    QCOMPARE(qint64(full.rows.size()), qint64(m_logger->linesWritten()));
    QVERIFY(full.rows.size() > 10);
    QCOMPARE(m_logger->linesLost(), qint64(100 - full.rows.size()));

    // Room again: the gap is marked before the next line, and the count holds.
    for (; n < 110; ++n)
        m_logger->handleData(::job(t + n, {result("A", QString::number(1000 + n * 7))}));
    m_logger->stop();
    QCOMPARE(closed.count(), 1);
    const ReadBack back = readBack(file);
    QCOMPARE(back.marks.size(), 1);
    QCOMPARE(qint64(back.rows.size()) + back.marked, qint64(110));
    QCOMPARE(closed.at(0).at(1).toInt(), back.rows.size());
    for (int i = 0; i < back.rows.size(); ++i) {
        const QList<QByteArray> fields = back.rows.at(i).split(',');
        QCOMPARE(fields.size(), 2);
        const int ms = fields.at(0).toInt();
        QCOMPARE(fields.at(1), QByteArray::number(1000 + ms * 7));
    }
    // The mark stands where the rows are missing and spans their times.
    const qsizetype at = back.lines.indexOf(back.marks.first());
    QCOMPARE(at, full.rows.size());
    const int lastBefore = back.lines.at(at - 1).split(',').at(0).toInt();
    const int firstAfter = back.lines.at(at + 1).split(',').at(0).toInt();
    QCOMPARE(firstAfter - lastBefore - 1, int(back.marked));
    QCOMPARE(back.marks.first(),
        "# " + QByteArray::number(back.marked) + " lines not written from "
            + QByteArray::number(lastBefore + 1) + " ms to " + QByteArray::number(firstAfter - 1)
            + " ms");
}

void TstDataLogger::diskFullFromTheStart()
{
    m_logger->addToFilter(pair("A"));
    QSignalSpy writeErrors(m_logger, &DataLogger::logWriteError);
    QSignalSpy closed(m_logger, &DataLogger::logFileClosed);
    {
        FileSizeLimit limit(0);
        if (!limit.isActive())
            QSKIP("the file size limit cannot be set here");
        m_logger->start();
        for (int i = 0; i < 50; ++i)
            m_logger->handleData(job(m_logger->startTime() + i, {result("A", "1")}));
        m_logger->stop();
    }
    // The side file and the log, each said once.
    QCOMPARE(writeErrors.count(), 2);
    QCOMPARE(writeErrors.at(0).at(0).toString(), m_logger->fileName() + ".info");
    QCOMPARE(writeErrors.at(1).at(0).toString(), m_logger->fileName());
    QCOMPARE(closed.count(), 1);
    QCOMPARE(closed.at(0).at(1).toInt(), 0);
    QCOMPARE(m_logger->linesLost(), qint64(50));
    QCOMPARE(readFile(m_logger->fileName()), QByteArray());
    // No cut side file is left beside the log.
    QVERIFY(!QFileInfo::exists(m_logger->fileName() + ".info"));
}

void TstDataLogger::skippedJobsAreMarkedInPlace()
{
    m_logger->addToFilter(pair("A"));
    m_logger->start();
    const qint64 t = m_logger->startTime();
    m_logger->queueJob(job(t + 10, {result("A", "1")}));
    m_logger->queueGap(40, t + 11, t + 50);
    m_logger->queueJob(job(t + 51, {result("A", "2")}));
    // A gap while no file is open was not going into one.
    QTRY_COMPARE(m_logger->linesWritten(), 2);
    QCOMPARE(m_logger->linesLost(), qint64(40));
    m_logger->stop();
    m_logger->markGap(5, t + 60, t + 70);
    QCOMPARE(readFile(m_logger->fileName()),
        QByteArray(
            "time,A\r\n10,1\r\n# 40 jobs skipped by the feed from 11 ms to 50 ms\r\n51,2\r\n"));
}

namespace {

QJsonArray rowOf(const QStringList &fields)
{
    return QJsonArray::fromStringList(fields);
}

} // namespace

// The standard layout as another tool reads it: UTF-8 units, one "<job>.<result>" column each
// (JOB_STATUS of two jobs apart), text results as text, a text with the separator whole, one row
// every 100 ms of the log holding the last values.
void TstDataLogger::standardLayoutReadByAnotherReader()
{
    m_logger->setCompatibleLayout(false);
    m_logger->setRowInterval(100);
    m_logger->addToFilter(pair("STAT_T_WERT",
        "\xC2\xB0"
        "C",
        "STATUS_A"));
    m_logger->addToFilter(pair("JOB_STATUS", "", "STATUS_A", CJobResult::FormatText));
    m_logger->addToFilter(pair("JOB_STATUS", "", "STATUS_B", CJobResult::FormatText));
    m_logger->addToFilter(pair("STAT_EINH", "", "STATUS_B", CJobResult::FormatText));
    m_logger->start();
    const qint64 t0 = m_logger->startTime();
    const auto text = [](const char *name, const QString &value) {
        return result(name, value, "", CJobResult::FormatText);
    };
    m_logger->handleData(
        job(t0, {result("STAT_T_WERT", "90.5"), text("JOB_STATUS", "OKAY")}, "STATUS_A"));
    m_logger->handleData(job(t0 + 30,
        {text("JOB_STATUS", "ERROR_ECU, NO RESPONSE"),
            text("STAT_EINH", QStringLiteral("\u00B0C"))},
        "STATUS_B"));
    m_logger->handleData(
        job(t0 + 250, {result("STAT_T_WERT", "91"), text("JOB_STATUS", "OKAY")}, "STATUS_A"));
    m_logger->handleData(job(t0 + 260, {text("JOB_STATUS", "OKAY")}, "STATUS_B"));
    const QString file = m_logger->fileName();
    m_logger->stop();

    const QJsonArray expected{
        rowOf({"time", QStringLiteral("STATUS_A.STAT_T_WERT [\u00B0C]"), "STATUS_A.JOB_STATUS",
            "STATUS_B.JOB_STATUS", "STATUS_B.STAT_EINH"}),
        rowOf({"0", "90.5", "OKAY", "", ""}),
        rowOf({"100", "90.5", "OKAY", "ERROR_ECU, NO RESPONSE", QStringLiteral("\u00B0C")}),
        rowOf({"200", "90.5", "OKAY", "ERROR_ECU, NO RESPONSE", QStringLiteral("\u00B0C")})};
    QString error;
    const QJsonArray rows = morvatest::readCsvByPython(file, &error);
    if (error == QLatin1String("no python3")) {
        // Without Python the same checks run on the bytes: strict UTF-8 and the quoted field.
        const QByteArray bytes = readFile(file);
        QStringDecoder utf8(QStringDecoder::Utf8);
        const QString decoded = utf8.decode(bytes);
        QVERIFY(!utf8.hasError());
        QVERIFY(decoded.startsWith(QStringLiteral(
            "time,STATUS_A.STAT_T_WERT [\u00B0C],STATUS_A.JOB_STATUS,STATUS_B.JOB_STATUS,"
            "STATUS_B.STAT_EINH\r\n0,90.5,OKAY,,\r\n100,90.5,OKAY,\"ERROR_ECU, NO RESPONSE\",")));
        return;
    }
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(rows, expected);

    // The side file holds the units, for our own reader.
    QVERIFY(readFile(file + ".info")
                .contains("<unit>\xC2\xB0"
                          "C</unit>"));
}

void TstDataLogger::rowIntervalHoldsLastValues_data()
{
    QTest::addColumn<int>("interval");
    QTest::addColumn<QList<int>>("runTimes"); // ms after the start, value = index + 1
    QTest::addColumn<QByteArray>("rows");
    QTest::newRow("as measured") << 0 << QList<int>{5, 7, 40}
                                 << QByteArray("5,1\r\n7,2\r\n40,3\r\n");
    QTest::newRow("fewer rows than runs")
        << 10 << QList<int>{1, 3, 5, 12, 31} << QByteArray("10,3\r\n20,4\r\n30,4\r\n");
    QTest::newRow("a run on the grid counts from its row")
        << 10 << QList<int>{10, 20, 21} << QByteArray("10,1\r\n20,2\r\n");
    QTest::newRow("a silence is filled with held rows")
        << 10 << QList<int>{0, 45} << QByteArray("0,1\r\n10,1\r\n20,1\r\n30,1\r\n40,1\r\n");
}

void TstDataLogger::rowIntervalHoldsLastValues()
{
    QFETCH(int, interval);
    QFETCH(QList<int>, runTimes);
    QFETCH(QByteArray, rows);
    m_logger->setRowInterval(interval);
    m_logger->addToFilter(pair("A"));
    m_logger->start();
    const qint64 t0 = m_logger->startTime();
    for (int i = 0; i < runTimes.size(); ++i)
        m_logger->handleData(job(t0 + runTimes[i], {result("A", QString::number(i + 1))}));
    QCOMPARE(readFile(m_logger->fileName()), QByteArray("time,A\r\n") + rows);
}

QTEST_GUILESS_MAIN(TstDataLogger)
#include "tst_datalogger.moc"
