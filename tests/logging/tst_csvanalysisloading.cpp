// The log viewer's loading over logs of our data logger, with recording plots in a test area: every
// row reaches the plots once and in order, the time origin per time format, a log without rows shown
// as an error, and a window closed while chunks are still on their way (run under AddressSanitizer;
// tests/shell checks the same logs against the shell's real plots).

#include "core/jobmetatypes.h"
#include "csvlogfixture.h"
#include "logging/ui/csvanalysiswindow.h"
#include "recordingplots.h"
#include "testfolder.h"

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
    void headerOnlyLogShowsError();
    void quotedCellsLoadEveryRow_data();
    void quotedCellsLoadEveryRow();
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
    const int rows = 1200; // three chunks of the loader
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
