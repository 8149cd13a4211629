// A stored run and a CSV data log longer than the plots' point limit (set low here) open whole in
// the shell's real plots (offscreen): each line holds at most the limit, and its first and last
// points are the run's first and last execution, with the values they recorded; the exports write
// every execution of the run and every row of the log, read again from the day file and the log.

#include "core/appsettings.h"
#include "core/jobmetatypes.h"
#include "csvlogfixture.h"
#include "gpu/ui/line.h"
#include "gpu/ui/linestripwindow.h"
#include "gpu/ui/unifiedlineplot.h"
#include "historydbfixture.h"
#include "logging/jobdata.h"
#include "logging/jobhistorymodel.h"
#include "logging/sessiondatabase.h"
#include "logging/ui/csvanalysiswindow.h"
#include "logging/ui/jobhistorywindow.h"
#include "settingsfolder.h"
#include "shell/ui/storedrunplots.h"
#include "storedrunservices.h"

#include <QFile>
#include <QFuture>
#include <QListView>
#include <QMdiSubWindow>
#include <QtTest>

#include <memory>

namespace {

constexpr int Limit = 1000;

// Exports the whole run of plots to path on its worker and reads back the file's lines.
void exportWhole(StoredRunPlots *plots, const QString &path, QList<QByteArray> *lines)
{
    QFuture<bool> written = plots->exportWholeRun(path);
    QTRY_VERIFY_WITH_TIMEOUT(written.isFinished(), 60000);
    QVERIFY(written.result());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    *lines = file.readAll().trimmed().split('\n');
}

} // namespace

class TstStoredRunWhole : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void storedRunOpensWhole();
    void csvLogOpensWhole();

private:
    std::unique_ptr<SettingsFolder> m_folder;
};

void TstStoredRunWhole::initTestCase()
{
    registerJobMetaTypes();
    JobData::registerMetaType();
}

void TstStoredRunWhole::init()
{
    m_folder = std::make_unique<SettingsFolder>();
    SessionDatabase::setFolder(m_folder->path());
    AppSettings::instance().setValue(SettingsKeys::PlotWindowLineStripMaxPoints, Limit);
    AppSettings::instance().setValue(SettingsKeys::PlotWindowUnifiedMaxPoints, Limit);
}

void TstStoredRunWhole::cleanup()
{
    SessionDatabase::setFolder(QString());
    m_folder.reset();
}

void TstStoredRunWhole::storedRunOpensWhole()
{
    const int executions = 12 * Limit;
    {
        historytest::DayFile day(m_folder->filePath(QStringLiteral("2025_01_02.db")));
        day.addJob(7, QStringLiteral("D_MOTOR"), QStringLiteral("STATUS_MOTORDREHZAHL"), 1000,
            qint64(executions) * 1000);
        day.addDefinition(7, 0, QStringLiteral("N"), QString());
        day.addDefinition(7, 1, QStringLiteral("HALF"), QString());
        day.addExecutions(7, executions); // ts 1000 n, values n and n / 2
    }
    StoredRunServices services;
    JobHistoryWindow window(&services);
    QTRY_COMPARE(window.jobModel()->rowCount(), 1);
    emit window.jobList()->pressed(window.jobModel()->index(0, 0));
    QTRY_VERIFY_WITH_TIMEOUT(!services.area.subWindowList().isEmpty(), 60000);
    auto *plots = services.area.subWindowList().first()->widget()->findChild<StoredRunPlots *>();
    QVERIFY(plots);

    const Line *strip = plots->lineStrip()->line(0);
    QVERIFY(strip->pointCount() <= std::size_t(Limit));
    QVERIFY(strip->pointCount() >= std::size_t(Limit) / 4);
    QCOMPARE(strip->points().front().y, 1.0f);
    QCOMPARE(strip->points().back().y, float(executions));
    // The times span the whole run: from the first execution to the last, in seconds.
    const double span = double(strip->points().back().x - strip->points().front().x);
    QVERIFY2(qAbs(span - (executions - 1)) < 0.01, qPrintable(QString::number(span)));

    const Line *unified = plots->unifiedPlot()->lines().value(QStringLiteral("N")).line.data();
    QVERIFY(unified);
    QVERIFY(unified->pointCount() <= std::size_t(Limit));
    QCOMPARE(unified->points().front().y, 1.0f);
    QCOMPARE(unified->points().back().y, float(executions));

    // The export carries every execution, read again from the day file, whatever the plots kept.
    QList<QByteArray> lines;
    exportWhole(plots, m_folder->filePath(QStringLiteral("whole.csv")), &lines);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(lines.size(), executions + 1);
    QCOMPARE(lines.first(), QByteArray("time_s,N,HALF"));
    QVERIFY2(lines.at(1).endsWith(",1,0.5"), lines.at(1).constData());
    QVERIFY2(lines.last().endsWith(QByteArray(",") + QByteArray::number(executions) + ","
                 + QByteArray::number(executions / 2)),
        lines.last().constData());
    // Times in seconds from the run's time origin, one second apart.
    const double first = lines.at(1).split(',').first().toDouble();
    const double last = lines.last().split(',').first().toDouble();
    QVERIFY2(qAbs(last - first - (executions - 1)) < 1e-6, lines.last().constData());
}

void TstStoredRunWhole::csvLogOpensWhole()
{
    const int rows = 5 * Limit;
    const QString path = writeDataLoggerCsv(m_folder->path(), 0, rows);
    QVERIFY(!path.isEmpty());
    StoredRunServices services;
    CsvAnalysisWindow window(&services);
    int loaded = -1;
    connect(&window, &CsvAnalysisWindow::loadFinished, this, [&loaded](int n) { loaded = n; });
    window.loadCsv(path);
    QTRY_VERIFY_WITH_TIMEOUT(loaded >= 0, 60000);
    QCOMPARE(loaded, rows);
    auto *plots = qobject_cast<StoredRunPlots *>(window.plots());
    QVERIFY(plots);
    const Line *rpm = plots->unifiedPlot()->lines().value(QStringLiteral("RPM")).line.data();
    QVERIFY(rpm);
    QVERIFY(rpm->pointCount() <= std::size_t(Limit));
    QCOMPARE(rpm->points().front().y, 0.0f);
    QCOMPARE(rpm->points().back().y, float(10 * (rows - 1)));
    const Line *strip = plots->lineStrip()->line(0);
    QVERIFY(strip->pointCount() <= std::size_t(Limit));
    QCOMPARE(strip->points().front().y, 0.0f);
    QCOMPARE(strip->points().back().y, float(10 * (rows - 1)));

    // The export carries every row, read again from the log, whatever the plots kept.
    QList<QByteArray> lines;
    exportWhole(plots, m_folder->filePath(QStringLiteral("wholelog.csv")), &lines);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(lines.size(), rows + 1);
    QCOMPARE(lines.first(), QByteArray("time_s,STAT_RPM_WERT,TEMP"));
    QVERIFY2(lines.at(1).endsWith(",0,80"), lines.at(1).constData());
    QVERIFY2(lines.last().endsWith(QByteArray(",") + QByteArray::number(10 * (rows - 1)) + ","
                 + QByteArray::number(80.0 + (rows - 1) / 10.0, 'g', 15)),
        lines.last().constData());
    // Times in seconds from the log's time origin, 0.1 s apart.
    const double first = lines.at(1).split(',').first().toDouble();
    const double last = lines.last().split(',').first().toDouble();
    QVERIFY2(qAbs(last - first - 0.1 * (rows - 1)) < 1e-6, lines.last().constData());
}

QTEST_MAIN(TstStoredRunWhole)
#include "tst_storedrunwhole.moc"
