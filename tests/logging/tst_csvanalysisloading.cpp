// The log viewer's loading over logs of our data logger, with recording plots in a test area: every
// row reaches the plots once and in order, the time origin per time format, a log of many columns
// in chunks of fewer rows, a log without rows shown as an error, and a window closed while chunks are still on their way (run under AddressSanitizer;
// tests/shell checks the same logs against the shell's real plots).

#include "core/jobmetatypes.h"
#include "csvlogfixture.h"
#include "logging/csvjobexecutionsloader.h"
#include "logging/csvlogformat.h"
#include "logging/chunkscheduler.h"
#include "logging/ui/csvanalysiswindow.h"
#include "recordingplots.h"
#include "testfolder.h"
#include "waitbound.h"

#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

class TstCsvAnalysisLoading : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { registerJobMetaTypes(); }
    void init() { m_folder = std::make_unique<TestFolder>(); }
    void cleanup() { m_folder.reset(); }

    void everyRowReachesThePlots_data();
    void everyRowReachesThePlots();
    void manyColumnsComeInFewerRows_data();
    void manyColumnsComeInFewerRows();
    void headerOnlyLogShowsError();
    void quotedCellsLoadEveryRow_data();
    void quotedCellsLoadEveryRow();
    void encodingSaidInTheWindow_data();
    void encodingSaidInTheWindow();
    void closedWhileReading();

private:
    std::unique_ptr<TestFolder> m_folder;
};

void TstCsvAnalysisLoading::everyRowReachesThePlots_data()
{
    QTest::addColumn<int>("timeformat");
    QTest::addColumn<qint64>("firstOffset");
    QTest::addColumn<QDateTime>("firstJob"); // invalid: 100 ms after the logger's start

    // A log of elapsed times counts from its own start, 100 ms before the first row; one of
    // absolute times starts at its first row. A log of clock times that runs past midnight goes
    // on counting.
    QTest::newRow("0: elapsed ms") << 0 << qint64(100) << QDateTime();
    QTest::newRow("1: elapsed seconds") << 1 << qint64(100) << QDateTime();
    QTest::newRow("2: time of day") << 2 << qint64(0) << QDateTime();
    QTest::newRow("2: time of day past midnight")
        << 2 << qint64(0) << QDateTime(QDate(2026, 3, 1), QTime(23, 59, 30));
    QTest::newRow("3: epoch ms") << 3 << qint64(0) << QDateTime();
}

void TstCsvAnalysisLoading::everyRowReachesThePlots()
{
    QFETCH(int, timeformat);
    QFETCH(qint64, firstOffset);
    QFETCH(QDateTime, firstJob);
    const int rows = 9000; // three chunks of the loader (of 4000 rows for two columns)
    const QString path = writeDataLoggerCsv(m_folder->path(), timeformat, rows,
        firstJob.isValid() ? firstJob.toMSecsSinceEpoch() : 0);
    QVERIFY(!path.isEmpty());

    RecordingServices services;
    CsvAnalysisWindow window(&services);
    window.loadCsv(path);
    QTRY_VERIFY(window.plots());
    auto *plots = dynamic_cast<RecordingPlots *>(window.plots());
    QVERIFY(plots);
    QTRY_COMPARE(plots->times.size(), rows);
    QVERIFY(plots->batches > 1);
    QTRY_VERIFY(window.statusLabel()->isHidden());
    QCOMPARE(services.origins.size(), 1);
    QCOMPARE(plots->times.first() - services.origins.first(), firstOffset);
    // Every format writes the jobs' own times.
    for (int n = 1; n < rows; ++n)
        QCOMPARE(plots->times.at(n) - plots->times.at(n - 1), qint64(100));
}

namespace {

// A log as our data logger writes it, with its side file: columns columns of numbers in 5 jobs,
// rows rows 10 ms apart, row r holding r + c in column c.
QString writeWideCsv(const QString &folder, int columns, int rows)
{
    QList<CJobResultPair> pairs;
    for (int c = 0; c < columns; ++c) {
        CJobResult result;
        result.name = QStringLiteral("STAT_WERT_%1").arg(c).toStdString();
        result.format = CJobResult::FormatReal;
        pairs.append(CJobResultPair(
            CJob("D_MOTOR", QStringLiteral("STATUS_BLOCK_%1").arg(c % 5).toStdString()), result));
    }
    const QString path = folder + QStringLiteral("/wide%1.csv").arg(columns);
    QFile log(path);
    QFile info(path + QStringLiteral(".info"));
    if (!log.open(QIODevice::WriteOnly) || !info.open(QIODevice::WriteOnly))
        return QString();
    info.write(CsvLogFormat::sideFile(1767225600000, 0, QLatin1Char(';'), pairs));
    QByteArray out = CsvLogFormat::headerLine(pairs, QLatin1Char(';'), true, false);
    for (int r = 0; r < rows; ++r) {
        out += QByteArray::number(qint64(r) * 10);
        for (int c = 0; c < columns; ++c)
            out += ';' + QByteArray::number(r + c);
        out += "\r\n";
    }
    return log.write(out) == out.size() ? path : QString();
}

} // namespace

void TstCsvAnalysisLoading::manyColumnsComeInFewerRows_data()
{
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("rows");
    QTest::newRow("2 columns") << 2 << 3000;
    QTest::newRow("40 columns") << 40 << 3000;
    QTest::newRow("144 columns") << 144 << 6000;
}

// Taking a chunk costs the plots in proportion to its numbers (rows × columns): a log of many
// columns comes in chunks of fewer rows, which the plots take in pieces of whole rows, the first a
// probe of a few; no piece brings more numbers than the loader's largest chunk, however cheap the
// plots find them and however wide the log is.
void TstCsvAnalysisLoading::manyColumnsComeInFewerRows()
{
    QFETCH(int, columns);
    QFETCH(int, rows);
    const QString path = writeWideCsv(m_folder->path(), columns, rows);
    QVERIFY(!path.isEmpty());

    RecordingServices services;
    CsvAnalysisWindow window(&services);
    QSignalSpy finished(&window, &CsvAnalysisWindow::loadFinished);
    window.loadCsv(path);
    QVERIFY(finished.wait(morvatest::waitBound(60000)));
    QCOMPARE(finished.first().first().toInt(), rows);
    auto *plots = dynamic_cast<RecordingPlots *>(window.plots());
    QVERIFY(plots);
    QCOMPARE(plots->times.size(), rows);
    QCOMPARE(plots->cells.size(), plots->batches);
    // The first piece: the probe's rows of the loader's first chunk (its first size in numbers,
    // as rows of this log).
    const int firstRows = std::min(rows,
        CsvJobExecutionsLoader::rowsForCells(CsvJobExecutionsLoader::DefaultChunkCells, columns));
    QCOMPARE(
        plots->cells.first(), std::min<qint64>(firstRows, ChunkScheduler::ProbeUnits) * columns);
    qint64 largest = 0;
    for (const qint64 cells : std::as_const(plots->cells)) {
        QCOMPARE(cells % columns, 0); // whole rows
        largest = std::max(largest, cells);
    }
    QVERIFY2(
        largest <= CsvJobExecutionsLoader::MaxChunkCells, qPrintable(QString::number(largest)));
}

void TstCsvAnalysisLoading::headerOnlyLogShowsError()
{
    m_folder->write(QStringLiteral("empty.csv"), "time;A\r\n");
    const QString path = m_folder->filePath(QStringLiteral("empty.csv"));
    RecordingServices services;
    CsvAnalysisWindow window(&services);
    window.show();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("CSV has no data rows")));
    QTest::ignoreMessage(
        QtWarningMsg, QRegularExpression(QStringLiteral("CsvAnalysisWindow error:")));
    window.loadCsv(path);
    QTRY_VERIFY(window.findChild<QMessageBox *>());
    auto *box = window.findChild<QMessageBox *>();
    QCOMPARE(box->windowTitle(), QStringLiteral("CSV Load Error"));
    QCOMPARE(box->text(), QStringLiteral("CSV has no data rows: %1").arg(path));
    QCOMPARE(
        window.statusLabel()->text(), QStringLiteral("Error: CSV has no data rows: %1").arg(path));
    QVERIFY(window.statusLabel()->styleSheet().contains(QLatin1String("#ff6666")));
    QVERIFY(window.statusLabel()->isVisible());
    QVERIFY(!window.dockHost());
    QVERIFY(services.origins.isEmpty());
    box->close();
}

void TstCsvAnalysisLoading::quotedCellsLoadEveryRow_data()
{
    QTest::addColumn<QByteArray>("log");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("said");

    const QByteArray four = "time;RPM;STATUS\r\n0;800;OK\r\n10;810;\"Fehler; Code 12\"\r\n20;820;OK\r\n"
                            "30;830;\"Zeile 1\r\nZeile 2\"\r\n";
    QTest::newRow("four rows, all read") << four << 4 << QString();
    // The row after a quoted line break begins on line 7, not on line 6.
    QTest::newRow("a row cut short")
        << four + "40;840\r\n50;850;OK\r\n" << 5
        << QStringLiteral("1 row of the log could not be read and is not shown (line 7: 2 cells "
                          "where 3 are expected).");
    QTest::newRow("a quote never closed, a cell too many")
        << four + "40;840;\"open\r\n50;850;OK\r\n60;860;x;y\r\n" << 5
        << QStringLiteral("2 rows of the log could not be read and are not shown (the first at "
                          "line 7: a quote that is never closed).");
}

// The viewer plots every row of a log with quoted cells, and says in its window which rows it
// could not read and where they are.
void TstCsvAnalysisLoading::quotedCellsLoadEveryRow()
{
    QFETCH(QByteArray, log);
    QFETCH(int, rows);
    QFETCH(QString, said);
    m_folder->write(QStringLiteral("quoted.csv"), log);
    RecordingServices services;
    CsvAnalysisWindow window(&services);
    window.show();
    if (!said.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("skipped .* malformed")));
    QSignalSpy finished(&window, &CsvAnalysisWindow::loadFinished);
    window.loadCsv(m_folder->filePath(QStringLiteral("quoted.csv")));
    QTRY_COMPARE(finished.count(), 1);
    auto *plots = dynamic_cast<RecordingPlots *>(window.plots());
    QVERIFY(plots);
    QCOMPARE(plots->times.size(), rows);
    QCOMPARE(finished.first().first().toInt(), rows);
    QCOMPARE(window.skippedRowsLabel()->isVisible(), !said.isEmpty());
    if (!said.isEmpty())
        QCOMPARE(window.skippedRowsLabel()->text(), said);
}

void TstCsvAnalysisLoading::encodingSaidInTheWindow_data()
{
    QTest::addColumn<QByteArray>("log");
    QTest::addColumn<QString>("said"); // a part of it; empty: the window says nothing
    QTest::newRow("UTF-8")
        << QByteArray("time;RPM;STATUS\r\n0;800;\xC3\xA4\r\n10;810;OK\r\n") << QString();
    QTest::newRow("Latin-1") << QByteArray("time;RPM;STATUS\r\n0;800;\xE4\r\n10;810;OK\r\n")
                             << QString();
    // Read as Latin-1 throughout: the user is told that the UTF-8 text shows as two characters.
    QTest::newRow("UTF-8 and Latin-1 mixed")
        << QByteArray("time;RPM;STATUS\r\n0;800;\xC3\xA4\r\n10;810;\xE4\r\n")
        << QStringLiteral("read as Latin-1 throughout, as line 3 is not UTF-8");
}

// A log read in one encoding that its bytes do not all fit is said in the window, above the plots.
void TstCsvAnalysisLoading::encodingSaidInTheWindow()
{
    QFETCH(QByteArray, log);
    QFETCH(QString, said);
    m_folder->write(QStringLiteral("encoding.csv"), log);
    RecordingServices services;
    CsvAnalysisWindow window(&services);
    window.show();
    QSignalSpy finished(&window, &CsvAnalysisWindow::loadFinished);
    window.loadCsv(m_folder->filePath(QStringLiteral("encoding.csv")));
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(finished.first().first().toInt(), 2);
    QCOMPARE(window.encodingNoteLabel()->isVisible(), !said.isEmpty());
    if (!said.isEmpty())
        QVERIFY2(window.encodingNoteLabel()->text().contains(said),
            qPrintable(window.encodingNoteLabel()->text()));
}

void TstCsvAnalysisLoading::closedWhileReading()
{
    const QString path = writeDataLoggerCsv(m_folder->path(), 0, 40000);
    QVERIFY(!path.isEmpty());
    RecordingServices services;
    auto window = std::make_unique<CsvAnalysisWindow>(&services);
    window->loadCsv(path);
    QTRY_VERIFY(window->plots());
    QPointer<QMainWindow> host = window->dockHost();
    QPointer<StoredJobPlots> plots = window->plots();
    // Gone with chunks still to come: the one on its way is freed by the loader, and nothing
    // reaches the plots that went with the window.
    window.reset();
    QVERIFY(!host);
    QVERIFY(!plots);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

QTEST_MAIN(TstCsvAnalysisLoading)
#include "tst_csvanalysisloading.moc"
