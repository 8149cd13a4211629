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
    void closedWhileReading();

private:
    std::unique_ptr<TestFolder> m_folder;
};

void TstCsvAnalysisLoading::everyRowReachesThePlots_data()
{
    QTest::addColumn<int>("timeformat");
    QTest::addColumn<qint64>("firstOffset");

    // A log of elapsed times counts from its own start, 100 ms before the first row; one of
    // absolute times starts at its first row.
    QTest::newRow("0: elapsed ms") << 0 << qint64(100);
    QTest::newRow("1: elapsed clock") << 1 << qint64(100);
    QTest::newRow("2: time of day") << 2 << qint64(0);
    QTest::newRow("3: epoch ms") << 3 << qint64(0);
}

void TstCsvAnalysisLoading::everyRowReachesThePlots()
{
    QFETCH(int, timeformat);
    QFETCH(qint64, firstOffset);
    const int rows = 1200; // three chunks of the loader
    const QString path = writeDataLoggerCsv(m_folder->path(), timeformat, rows);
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
    for (int n = 1; n < rows; ++n) {
        // Format 3 writes the moment each line was written, the others the jobs' own times.
        if (timeformat == 3)
            QVERIFY2(plots->times.at(n) >= plots->times.at(n - 1), qPrintable(QString::number(n)));
        else
            QCOMPARE(plots->times.at(n) - plots->times.at(n - 1), qint64(100));
    }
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
