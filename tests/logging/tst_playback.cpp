// Playback over recorded CSV logs: the cursor's moves and bounds, the header fallback for logs
// without side file (unique names, the separators ";", "," and tab, markers), and the round trip
// of logs written by the data logger in every time form, separator, decimal character and with
// markers.

#include "core/appsettings.h"
#include "jobresults.h"
#include "core/cjobresultpair.h"
#include "logging/datalogger.h"
#include "core/jobmetatypes.h"
#include "logging/playback.h"
#include "testfolder.h"

#include <QDateTime>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

using morvatest::resultNames;

const QByteArray ThreeRows = "time,A,B\r\n100,1,2\r\n200,3,4\r\n300,5,6\r\n";
const QByteArray ThreeRowsInfo
    = "<?xml version=\"1.0\" "
      "encoding=\"UTF-8\"?>\n<CSVFile><info><CSVSeparator><![CDATA[,]]></CSVSeparator><columns>"
      "<column><number>1</number><ecu>E</ecu><jobname>J</jobname><virtualname></"
      "virtualname><resultname>A</resultname></column>"
      "<column><number>2</number><ecu>E</ecu><jobname>J</jobname><virtualname></"
      "virtualname><resultname>B</resultname></column>"
      "</columns></info></CSVFile>\n";

CJobResult result(const char *name, const QString &text)
{
    CJobResult r;
    r.name = name;
    r.text = text;
    r.format = CJobResult::FormatReal;
    return r;
}

// The local time of day of an instant in milliseconds, as the clock form of the log shows it.
qint64 localMsOfDay(qint64 epochMs)
{
    return QDateTime::fromMSecsSinceEpoch(epochMs).time().msecsSinceStartOfDay();
}

} // namespace

class TstPlayBack : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void cursorMoves();
    void previousAtStart();
    void goToAndSeekBounds();
    void otherOpsAndUnloaded();
    void missingLogKeepsState();
    void zeroBytes();
    void headerOnly();
    void uniqueNames_data();
    void uniqueNames();
    void uniqueNamesAsTheScansLeaveThem();
    void manyRepeatedNames();
    void absurdHeaderRefused();
    void cancelledLoad();
    void headerFallback_data();
    void headerFallback();
    void headerFallbackNamesJobsAndUnits();
    void sideFileWinsOverHeader();
    void markersWithSideFile();
    void roundTrip_data();
    void roundTrip();

private:
    QString write(const QString &name, const QByteArray &bytes);
    std::unique_ptr<TestFolder> m_folder;
    int m_files = 0;
};

void TstPlayBack::initTestCase()
{
    registerJobMetaTypes();
    m_folder = std::make_unique<TestFolder>();
    AppSettings::setFilePathForTesting(m_folder->filePath(QStringLiteral("morva.ini")));
}

void TstPlayBack::cleanupTestCase()
{
    AppSettings::setFilePathForTesting(QString());
    m_folder.reset();
}

QString TstPlayBack::write(const QString &name, const QByteArray &bytes)
{
    return m_folder->write(name, bytes) ? m_folder->filePath(name) : QString();
}

void TstPlayBack::cursorMoves()
{
    const QString path = write(QStringLiteral("three.csv"), ThreeRows);
    QVERIFY(!write(QStringLiteral("three.csv.info"), ThreeRowsInfo).isEmpty());
    PlayBack playback;
    QVERIFY(playback.load(path));
    QCOMPARE(playback.rowCount(), 3u);
    QVERIFY(!playback.atEnd());

    QList<CJob> jobs = playback.seek(0);
    QCOMPARE(jobs.size(), 1);
    QCOMPARE(jobs.at(0).jobName, std::string("J"));
    QCOMPARE(jobs.at(0).lastExecTime, qint64(100));
    QCOMPARE(jobs.at(0).resultAt(1).realValue, 2.0);

    const qint64 times[] = {200, 300};
    for (qint64 t : times) {
        playback.execOp(PlayBack::Next, 0);
        jobs = playback.current();
        QCOMPARE(jobs.size(), 1);
        QCOMPARE(jobs.at(0).lastExecTime, t);
    }
    playback.execOp(PlayBack::Next, 0);
    QCOMPARE(playback.position(), 3u);
    QVERIFY(playback.atEnd());
    QVERIFY(playback.current().isEmpty());
    playback.execOp(PlayBack::Next, 0);
    QCOMPARE(playback.position(), 3u);

    // Back again: rows read out of order come from their own offsets.
    jobs = playback.seek(1);
    QCOMPARE(jobs.at(0).resultAt(0).realValue, 3.0);
    QCOMPARE(playback.position(), 1u);
}

void TstPlayBack::previousAtStart()
{
    PlayBack playback;
    QVERIFY(playback.load(write(QStringLiteral("prev.csv"), ThreeRows)));
    playback.execOp(PlayBack::Previous, 0);
    QCOMPARE(playback.position(), 0u);
    playback.execOp(PlayBack::Next, 0);
    playback.execOp(PlayBack::Previous, 0);
    QCOMPARE(playback.position(), 0u);
}

void TstPlayBack::goToAndSeekBounds()
{
    PlayBack playback;
    QVERIFY(playback.load(write(QStringLiteral("goto.csv"), ThreeRows)));
    playback.execOp(PlayBack::GoTo, 2);
    QCOMPARE(playback.position(), 2u);
    playback.execOp(PlayBack::GoTo, 4);
    QCOMPARE(playback.position(), 2u);
    QVERIFY(playback.seek(4).isEmpty());
    QVERIFY(playback.seek(-1).isEmpty());
    QCOMPARE(playback.position(), 2u);
    // The end position is a position, with nothing to read.
    QVERIFY(playback.seek(3).isEmpty());
    QCOMPARE(playback.position(), 3u);
    QVERIFY(playback.atEnd());
}

void TstPlayBack::otherOpsAndUnloaded()
{
    PlayBack unloaded;
    QVERIFY(unloaded.current().isEmpty());
    QVERIFY(unloaded.seek(0).isEmpty());
    unloaded.execOp(PlayBack::GoTo, 0);
    unloaded.execOp(PlayBack::Next, 0);
    QCOMPARE(unloaded.position(), 0u);
    QCOMPARE(unloaded.rowCount(), 0u);
    QVERIFY(unloaded.atEnd());

    PlayBack playback;
    QVERIFY(playback.load(write(QStringLiteral("ops.csv"), ThreeRows)));
    playback.execOp(PlayBack::GoTo, 1);
    playback.execOp(PlayBack::Op(0), 2);
    playback.execOp(PlayBack::Op(1), 2);
    playback.execOp(PlayBack::Op(9), 2);
    QCOMPARE(playback.position(), 1u);
    // The operation travels through the meta-object system too.
    QVERIFY(QMetaObject::invokeMethod(
        &playback, "execOp", Q_ARG(PlayBack::Op, PlayBack::Next), Q_ARG(uint, 0u)));
    QCOMPARE(playback.position(), 2u);
}

void TstPlayBack::missingLogKeepsState()
{
    PlayBack playback;
    QVERIFY(playback.load(write(QStringLiteral("keep.csv"), ThreeRows)));
    playback.execOp(PlayBack::GoTo, 2);
    QVERIFY(!playback.load(m_folder->filePath(QStringLiteral("gone.csv"))));
    QCOMPARE(playback.position(), 2u);
    QVERIFY(!playback.current().isEmpty());
}

void TstPlayBack::zeroBytes()
{
    PlayBack playback;
    QVERIFY(playback.load(write(QStringLiteral("zero.csv"), QByteArray())));
    QCOMPARE(playback.rowCount(), 0u);
    QVERIFY(playback.current().isEmpty());
    QVERIFY(playback.atEnd());
    QVERIFY(playback.jobParser().columns().isEmpty());
}

void TstPlayBack::headerOnly()
{
    PlayBack playback;
    QVERIFY(playback.load(write(QStringLiteral("header.csv"), "time;A;B\r\n")));
    QCOMPARE(playback.rowCount(), 0u);
    QVERIFY(playback.atEnd());
    QVERIFY(playback.current().isEmpty());
    QCOMPARE(playback.jobParser().columns().size(), 2);
}

void TstPlayBack::uniqueNames_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("unique");
    QTest::newRow("rpm") << QStringList{"time", "RPM", "RPM", "SPEED"}
                         << QStringList{"time", "RPM_", "RPM", "SPEED"};
    QTest::newRow("three") << QStringList{"time", "A", "A", "A"}
                           << QStringList{"time", "A__", "A_", "A"};
    QTest::newRow("clash with made name")
        << QStringList{"time", "A", "A_", "A"} << QStringList{"time", "A__", "A_", "A"};
    QTest::newRow("first repeated") << QStringList{"A", "A", "A"} << QStringList{"A_", "A__", "A"};
    QTest::newRow("none") << QStringList{"time", "A", "B"} << QStringList{"time", "A", "B"};
}

void TstPlayBack::uniqueNames()
{
    QFETCH(QStringList, names);
    QFETCH(QStringList, unique);
    QCOMPARE(PlayBack::uniqueNames(names), unique);
}

// The repeated scans the names are defined by, for small headers.
static QStringList scannedNames(QStringList names)
{
    int start = 0;
    for (;;) {
        bool changed = false;
        for (int i = start; i < names.size(); ++i) {
            if (names.count(names.at(i)) > 1) {
                names[i] += QLatin1Char('_');
                changed = true;
                break;
            }
        }
        if (!changed)
            return names;
        start = 1;
    }
}

void TstPlayBack::uniqueNamesAsTheScansLeaveThem()
{
    // Fixed seed: a failing header shows itself and repeats on every run.
    QRandomGenerator random(20261214);
    const QStringList parts{"A", "A_", "A__", "B", "B_", "", "_", "__", "AB", "A_B", "time"};
    for (int round = 0; round < 20000; ++round) {
        QStringList names;
        const int count = int(random.bounded(10));
        for (int i = 0; i < count; ++i)
            names << parts.at(int(random.bounded(int(parts.size()))));
        QCOMPARE(PlayBack::uniqueNames(names), scannedNames(names));
    }
}

// 3000 copies of one name took the repeated scans hours; the names are what the scans give.
void TstPlayBack::manyRepeatedNames()
{
    QStringList header{QStringLiteral("time")};
    for (int i = 0; i < 3000; ++i)
        header << QStringLiteral("RPM");
    const QStringList unique = PlayBack::uniqueNames(header);
    QCOMPARE(unique.size(), header.size());
    QCOMPARE(unique.at(0), QStringLiteral("time"));
    for (int i = 1; i <= 3000; ++i)
        QCOMPARE(unique.at(i), QStringLiteral("RPM") + QString(3000 - i, QLatin1Char('_')));
}

// A header that would need tens of millions of underscores is refused, with a warning.
void TstPlayBack::absurdHeaderRefused()
{
    QByteArray header = "time";
    for (int i = 0; i < 8000; ++i)
        header += ";A";
    const QString path = write(
        QStringLiteral("absurd.csv"), header + "\r\n1" + QByteArray(";2").repeated(8000) + "\r\n");
    PlayBack playback;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^FILE NOT FOUND:")));
    QVERIFY(!playback.load(path));
    QVERIFY(playback.current().isEmpty());
}

void TstPlayBack::cancelledLoad()
{
    const QString path = write(QStringLiteral("cancelled.csv"), ThreeRows);
    QVERIFY(!write(QStringLiteral("cancelled.csv.info"), ThreeRowsInfo).isEmpty());
    PlayBack playback;
    QVERIFY(!playback.load(path, [] { return true; }));
    QCOMPARE(playback.rowCount(), 0u);
    QVERIFY(playback.current().isEmpty());
    QVERIFY(playback.load(path, [] { return false; }));
    QCOMPARE(playback.rowCount(), 3u);
}

void TstPlayBack::headerFallback_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QList<double>>("values");
    QTest::addColumn<qint64>("time");

    QTest::newRow("semicolon, repeated names")
        << QByteArray("time;RPM;RPM;SPEED\r\n10;800;900;50\r\n")
        << QStringList{"RPM_", "RPM", "SPEED"} << QList<double>{800, 900, 50} << qint64(10);
    QTest::newRow("three equal") << QByteArray("time;A;A;A\r\n1;1;2;3\r\n")
                                 << QStringList{"A__", "A_", "A"} << QList<double>{1, 2, 3}
                                 << qint64(1);
    QTest::newRow("comma, default log")
        << QByteArray("time,A [rpm],B\r\n00:00:01.500,12.5,3\r\n") << QStringList{"A", "B"}
        << QList<double>{12.5, 3} << qint64(1500);
    QTest::newRow("tab, decimal comma")
        << QByteArray("time\tA\tB\r\n00:00:01,500\t12,5\t3\r\n") << QStringList{"A", "B"}
        << QList<double>{12.5, 3} << qint64(1500);
    QTest::newRow("markers") << QByteArray("time,A,B,MARKER\r\n5,1,2,Marker.0\r\n")
                             << QStringList{"A", "B"} << QList<double>{1, 2} << qint64(5);
    QTest::newRow("Latin-1 names, as the data logger writes them")
        << QByteArray("time,\xD6ltemp [\xB0"
                      "C],B\r\n5,90,2\r\n")
        << QStringList{QStringLiteral("\u00D6ltemp"), "B"} << QList<double>{90, 2} << qint64(5);
    QTest::newRow("no time title, comma in name")
        << QByteArray("t;A,x;B\n5;1;2") << QStringList{"A,x", "B"} << QList<double>{1, 2}
        << qint64(5);
}

void TstPlayBack::headerFallback()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, names);
    QFETCH(QList<double>, values);
    QFETCH(qint64, time);
    const QString path = write(QStringLiteral("fallback%1.csv").arg(++m_files), bytes);
    PlayBack playback;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^FILE NOT FOUND:")));
    QVERIFY(playback.load(path));
    QCOMPARE(playback.rowCount(), 1u);
    const QList<CJob> jobs = playback.current();
    QCOMPARE(jobs.size(), 1);
    QCOMPARE(jobs.at(0).ecuName, std::string("DUMMYECU"));
    QCOMPARE(jobs.at(0).jobName, std::string("DUMMYJOB"));
    QCOMPARE(jobs.at(0).lastExecTime, time);
    QCOMPARE(resultNames(jobs.at(0)), names);
    for (int i = 0; i < values.size(); ++i)
        QCOMPARE(jobs.at(0).resultAt(i).realValue, values.at(i));
}

// A log of the standard layout read without its side file: the header names each column's job
// and unit.
void TstPlayBack::headerFallbackNamesJobsAndUnits()
{
    const QString path = write(QStringLiteral("standard%1.csv").arg(++m_files),
        QByteArray("time,STATUS_A.RPM [1/min],STATUS_A.JOB_STATUS,STATUS_B.JOB_STATUS,"
                   "STATUS_B.T [\xC2\xB0"
                   "C]\r\n5,800,OKAY,OKAY,90\r\n"));
    PlayBack playback;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^FILE NOT FOUND:")));
    QVERIFY(playback.load(path));
    const QList<CJob> jobs = playback.current();
    QCOMPARE(jobs.size(), 2);
    QCOMPARE(jobs.at(0).jobName, std::string("STATUS_A"));
    QCOMPARE(jobs.at(1).jobName, std::string("STATUS_B"));
    QCOMPARE(resultNames(jobs.at(0)), (QStringList{"RPM", "JOB_STATUS"}));
    QCOMPARE(resultNames(jobs.at(1)), (QStringList{"JOB_STATUS", "T"}));
    QCOMPARE(jobs.at(0).resultAt(0).unit, std::string("1/min"));
    QCOMPARE(jobs.at(0).resultAt(0).realValue, 800.0);
    QCOMPARE(QString::fromStdString(jobs.at(1).resultAt(1).unit), QStringLiteral("\u00B0C"));
}

void TstPlayBack::sideFileWinsOverHeader()
{
    // The header names X and Y are not read when a side file exists.
    const QString path = write(QStringLiteral("side.csv"), "time,X,Y\r\n100,1,2\r\n");
    QVERIFY(!write(QStringLiteral("side.csv.info"), ThreeRowsInfo).isEmpty());
    PlayBack playback;
    QVERIFY(playback.load(path));
    QCOMPARE(resultNames(playback.current().value(0)), (QStringList{"A", "B"}));
}

void TstPlayBack::markersWithSideFile()
{
    const QString path = write(QStringLiteral("marked.csv"),
        "time,A,B,MARKER\r\n100,1,2,Marker.0\r\n200,3,4,Marker.1\r\n");
    QVERIFY(!write(QStringLiteral("marked.csv.info"), ThreeRowsInfo).isEmpty());
    PlayBack playback;
    QVERIFY(playback.load(path));
    QVERIFY(playback.jobParser().hasMarkerColumn());
    QCOMPARE(playback.seek(1).value(0).resultAt(1).realValue, 4.0);

    // A result that is merely called MARKER, in a log without markers, stays a column.
    const QByteArray info
        = QByteArray(ThreeRowsInfo)
              .replace("<resultname>B</resultname>", "<resultname>MARKER</resultname>");
    const QString plain = write(QStringLiteral("plain.csv"), "time,A,MARKER\r\n100,1,2\r\n");
    QVERIFY(!write(QStringLiteral("plain.csv.info"), info).isEmpty());
    PlayBack other;
    QVERIFY(other.load(plain));
    QVERIFY(!other.jobParser().hasMarkerColumn());
    QCOMPARE(other.current().value(0).resultAt(1).realValue, 2.0);
}

void TstPlayBack::roundTrip_data()
{
    QTest::addColumn<int>("timeformat");
    QTest::addColumn<QChar>("separator");
    QTest::addColumn<QChar>("decimal");
    QTest::addColumn<bool>("markers");
    const QList<QPair<QChar, const char *>> separators = {
        {QLatin1Char(';'), "semicolon"}, {QLatin1Char(','), "comma"}, {QLatin1Char('\t'), "tab"}};
    for (int timeformat = 0; timeformat <= 3; ++timeformat) {
        for (const auto &sep : separators) {
            for (const QChar decimal : {QLatin1Char('.'), QLatin1Char(',')}) {
                for (const bool markers : {false, true}) {
                    QTest::addRow("time%d %s decimal%c%s", timeformat, sep.second,
                        decimal.toLatin1(), markers ? " markers" : "")
                        << timeformat << sep.first << decimal << markers;
                }
            }
        }
    }
}

void TstPlayBack::roundTrip()
{
    QFETCH(int, timeformat);
    QFETCH(QChar, separator);
    QFETCH(QChar, decimal);
    QFETCH(bool, markers);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    DataLogger logger;
    logger.setLayout(1);
    logger.setSeparator(separator);
    logger.setDecimalChar(decimal);
    logger.setTimeFormat(timeformat);
    logger.setFillAllColumns(true);
    logger.setMarkersEnabled(markers);
    logger.setColUnits(false);
    logger.setLogFolder(dir.path());
    logger.setFilePrefix(QStringLiteral("rt_"));
    CJob status("D_MOTOR", "STATUS");
    CJob virt("D_GETRIEBE", "STATUS");
    virt.virtualName = "GEAR";
    logger.addToFilter(CJobResultPair(status, result("A", QString())));
    logger.addToFilter(CJobResultPair(status, result("B", QString())));
    logger.addToFilter(CJobResultPair(virt, result("C", QString())));
    QSignalSpy started(&logger, &DataLogger::logFileStarted);
    logger.start();
    QCOMPARE(started.count(), 1);
    const QString file = logger.fileName();
    const qint64 start = logger.startTime();

    // Values the writer keeps exactly; a text cell reads back as 0.
    const QList<QStringList> runs = {
        {"12.5", "3", "-0.001"}, {"1234567.25", "1e-07", "OK"}, {"0", "-42", "3.14159265358979"}};
    const qint64 offsets[] = {1500, 3723004, 90000001};
    for (int i = 0; i < runs.size(); ++i) {
        CJob a = status;
        a.lastExecTime = start + offsets[i];
        a.addResult(result("A", runs[i][0]));
        a.addResult(result("B", runs[i][1]));
        CJob c = virt;
        c.lastExecTime = start + offsets[i];
        c.addResult(result("C", runs[i][2]));
        if (i == 2)
            logger.onMarkerEvent();
        logger.handleData(c);
        logger.handleData(a);
    }
    logger.stop();
    QVERIFY(QFile::exists(file + QStringLiteral(".info")));

    const auto expectedTime = [&](int i) {
        switch (timeformat) {
        case 0:
            return offsets[i];
        case 1:
            return offsets[i]; // seconds since the start, a day and more counting on
        case 2:
            return localMsOfDay(start + offsets[i]);
        default:
            return start + offsets[i]; // the job's time on the system clock
        }
    };

    for (const bool withSideFile : {true, false}) {
        if (!withSideFile)
            QVERIFY(QFile::remove(file + QStringLiteral(".info")));
        PlayBack playback;
        if (!withSideFile)
            QTest::ignoreMessage(
                QtWarningMsg, QRegularExpression(QStringLiteral("^FILE NOT FOUND:")));
        QVERIFY(playback.load(file));
        // Line 1 comes from the first run of C alone, then one line per run of A and B.
        QCOMPARE(playback.rowCount(), uint(2 * runs.size()));
        QCOMPARE(playback.jobParser().hasMarkerColumn(), markers);
        for (int i = 0; i < runs.size(); ++i) {
            const QList<CJob> jobs = playback.seek(2 * i + 1);
            QCOMPARE(jobs.size(), withSideFile ? 2 : 1);
            QList<CJobResult> values;
            for (const CJob &job : jobs)
                for (const CJobResult &r : job.results)
                    values << r;
            QCOMPARE(values.size(), 3);
            if (withSideFile) {
                QCOMPARE(jobs.at(0).ecuName, std::string("D_MOTOR"));
                QCOMPARE(jobs.at(0).jobName, std::string("STATUS"));
                QCOMPARE(jobs.at(1).ecuName, std::string("D_GETRIEBE"));
                QCOMPARE(jobs.at(1).virtualName, std::string("GEAR"));
            } else {
                QCOMPARE(jobs.at(0).jobName, std::string("DUMMYJOB"));
            }
            QCOMPARE(QString::fromStdString(values.at(0).name), QStringLiteral("A"));
            QCOMPARE(QString::fromStdString(values.at(2).name), QStringLiteral("C"));
            for (int v = 0; v < 3; ++v) {
                bool number = false;
                const double written = runs[i][v].toDouble(&number);
                QCOMPARE(values.at(v).realValue, number ? written : 0.0);
            }
            QCOMPARE(jobs.at(0).lastExecTime, expectedTime(i));
        }
        QVERIFY(playback.seek(int(playback.rowCount())).isEmpty());
    }
}

QTEST_MAIN(TstPlayBack)
#include "tst_playback.moc"
