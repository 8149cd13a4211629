// The scatter and histogram window over a generated CSV log of known distributions
// (scatterlogfixture.h): the columns offered with their units, a scatter coloured by a third
// channel painted in the colour map's colours at the channel's ends, a filter typed into its
// controls counting exactly the rows it keeps, the figure and the bins exported, and the action
// that opens the window from a host of recorded data: the log viewer's, and a stored run's of the
// job history.

#include "core/jobmetatypes.h"
#include "logging/jobdata.h"
#include "logging/jobhistorymodel.h"
#include "logging/scattercsvexport.h"
#include "logging/sessiondatabase.h"
#include "logging/ui/jobhistorywindow.h"
#include "logging/ui/scattercolourmap.h"
#include "logging/ui/scatterplotview.h"
#include "logging/ui/scatterwindow.h"
#include "recordingplots.h"
#include "scatterlogfixture.h"
#include "testfolder.h"
#include "waitbound.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// The expected counts are fractions of this number such as Rows / 5 and 3 * Rows / 10, so it has
// to stay a multiple of 10.
constexpr int Rows = 9000;

} // namespace

// The log is written once. Tests that use m_window create it anew, change its controls or request,
// and wait for resultShown before they look at result(), because reading runs on while the event
// loop turns.
class TstScatterWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void offersTheColumnsWithUnits();
    void colourChannelMapsOntoTheColourScale();
    void filterTypedInCountsItsRows_data();
    void filterTypedInCountsItsRows();
    void exportsFigureAndBins();
    void openerOpensTheWindow();
    void storedRunOpensFromItsAnalysisHost();
    void unreadableRunIsNamed_data();
    void unreadableRunIsNamed();

private:
    // A shown window over the log whose first view has been read.
    bool openWindow();
    // Call it right after the change that starts a new reading. The spy sees signals from its
    // creation on, so this relies on resultShown coming later through the event loop and not from
    // within the change itself.
    bool waitForResult();

    std::unique_ptr<TestFolder> m_folder;
    QString m_csv;
    std::unique_ptr<ScatterWindow> m_window;
};

void TstScatterWindow::initTestCase()
{
    // Types that travel in queued signals or in a QVariant have to be registered before their
    // first use, so this stands ahead of the windows the tests open.
    registerJobMetaTypes();
    JobData::registerMetaType();
    m_folder = std::make_unique<TestFolder>();
    m_csv = scattertest::writeCsv(m_folder->path(), Rows);
    QVERIFY(!m_csv.isEmpty());
}

void TstScatterWindow::cleanup()
{
    // Runs after a failed test too, so the next one starts without an old window.
    // openerOpensTheWindow relies on this when it searches the top-level widgets.
    m_window.reset();
}

bool TstScatterWindow::openWindow()
{
    m_window.reset(ScatterWindow::forCsvLog(m_csv));
    // Connected before the window is shown, so that the first result cannot be missed.
    QSignalSpy shown(m_window.get(), &ScatterWindow::resultShown);
    m_window->resize(900, 640);
    m_window->show();
    return shown.wait(morvatest::waitBound(30000));
}

bool TstScatterWindow::waitForResult()
{
    QSignalSpy shown(m_window.get(), &ScatterWindow::resultShown);
    return shown.wait(morvatest::waitBound(30000));
}

void TstScatterWindow::offersTheColumnsWithUnits()
{
    QVERIFY(openWindow());
    QCOMPARE(m_window->columnNames(),
        QStringList({QStringLiteral("RPM [1/min]"), QStringLiteral("THROTTLE [%]"),
            QStringLiteral("BOOST [hPa]"), QStringLiteral("LAMBDA [-]")}));
    // The colour and the filter may also be none.
    QCOMPARE(m_window->xBox()->count(), 4);
    // The four columns and the entry for none, which comes first and carries -1 as its data.
    QCOMPARE(m_window->colourBox()->count(), 5);
    QCOMPARE(m_window->colourBox()->itemData(0).toInt(), -1);
    // The first view: the first column against the second over their own ranges, every row.
    const auto result = m_window->result();
    QVERIFY(result);
    QCOMPARE(result->xName, QStringLiteral("RPM"));
    QCOMPARE(result->yUnit, QStringLiteral("%"));
    QCOMPARE(result->rowsRead, qint64(Rows));
    // The axes end at the columns' largest values, so this holds only if the upper end belongs to
    // the last bin; the rows with RPM 6900 would be missing otherwise.
    QCOMPARE(result->grid.binned(), quint64(Rows));
}

void TstScatterWindow::colourChannelMapsOntoTheColourScale()
{
    QVERIFY(openWindow());
    const ScatterRequest request = scattertest::rpmAgainstThrottle(
        ScatterRequest::Kind::Scatter, m_window->columnOf(QStringLiteral("LAMBDA")));
    // The fixture's request uses fixed column indices; these two checks make sure that the window
    // numbers its columns the same way.
    QCOMPARE(m_window->columnOf(QStringLiteral("RPM")), request.x);
    QCOMPARE(m_window->columnOf(QStringLiteral("THROTTLE")), request.y);
    m_window->setRequest(request);
    QVERIFY(waitForResult());
    // A request set from code has to show in the controls as well, not just in the plot.
    QCOMPARE(m_window->colourBox()->currentData().toInt(), request.colour);

    const auto result = m_window->result();
    QVERIFY(result);
    // LAMBDA follows RPM: the lowest (0.80) in cell (0, 0), the highest (1.39) in (5, 9), the
    // middle of its range (1.095, half way) nowhere exactly; 1.10 in (3, 0) just above it.
    QCOMPARE(ScatterPlotView::cellColour(*result, 0, 0), ScatterColourMap::colourAt(0.0));
    QCOMPARE(ScatterPlotView::cellColour(*result, 5, 9), ScatterColourMap::colourAt(1.0));
    // The position on the scale is the value's share of the range: 0.30 / 0.59, about 0.508.
    QCOMPARE(ScatterPlotView::cellColour(*result, 3, 0),
        ScatterColourMap::colourAt((1.10 - 0.8) / (1.39 - 0.8)));
    // Guards the comparisons above, which a colour map of one single colour would pass too.
    QVERIFY(ScatterColourMap::colourAt(0.0) != ScatterColourMap::colourAt(1.0));

    // What is painted is those colours, at each cell's middle.
    ScatterPlotView *view = m_window->plotView();
    const QImage painted = view->grab().toImage();
    // The two ends of the scale, a cell just above its middle, and one below it: (2, 7) has LAMBDA
    // 1.07, about 0.458 of the way.
    for (const QPoint cell : {QPoint(0, 0), QPoint(5, 9), QPoint(3, 0), QPoint(2, 7)}) {
        const QPoint middle
            = view->cellRect(view->size(), cell.x(), cell.y()).center().toPoint();
        QCOMPARE(painted.pixelColor(middle),
            ScatterPlotView::cellColour(*result, cell.x(), cell.y()));
    }
}

void TstScatterWindow::filterTypedInCountsItsRows_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<qint64>("kept");

    // THROTTLE takes 5, 15 ... 95, each on a tenth of the rows.
    QTest::newRow("from 80") << QStringLiteral("80") << QString() << qint64(Rows / 5);
    // Keeps 5 and 15: the typed end itself belongs to the filter.
    QTest::newRow("up to 15") << QString() << QStringLiteral("15") << qint64(Rows / 5);
    // "25,0" must be read as 25, not refused or taken for 250; 25, 35 and 45 then remain, 2700
    // rows.
    QTest::newRow("25 to 45, decimal comma") << QStringLiteral("25,0") << QStringLiteral("45")
                                             << qint64(3 * Rows / 10);
    // A filter column is chosen, but without a limit it must not drop a row.
    QTest::newRow("both ends open") << QString() << QString() << qint64(Rows);
}

void TstScatterWindow::filterTypedInCountsItsRows()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(qint64, kept);

    QVERIFY(openWindow());
    m_window->kindBox()->setCurrentIndex(m_window->kindBox()->findData(
        int(ScatterRequest::Kind::Histogram)));
    // The histogram's own result has to be in before the filter is touched; otherwise the wait
    // further down could end with this one.
    QVERIFY(waitForResult());
    QComboBox *filter = m_window->filterBox();
    filter->setCurrentIndex(filter->findData(m_window->columnOf(QStringLiteral("THROTTLE"))));
    m_window->filterFromEdit()->setText(from);
    m_window->filterToEdit()->setText(to);
    // setText does not emit editingFinished, which a user causes by Enter or by leaving the field,
    // so the test emits it once both ends are filled in.
    emit m_window->filterToEdit()->editingFinished();
    QVERIFY(waitForResult());

    const auto result = m_window->result();
    QCOMPARE(result->request.kind, ScatterRequest::Kind::Histogram);
    QCOMPARE(result->rowsKept, kept);
    QCOMPARE(result->grid.binned(), quint64(kept));
    // The histogram's default: 50 bins over RPM's own range.
    QCOMPARE(result->grid.xBins(), 50);
}

void TstScatterWindow::exportsFigureAndBins()
{
    QVERIFY(openWindow());
    m_window->colourBox()->setCurrentIndex(
        m_window->colourBox()->findData(m_window->columnOf(QStringLiteral("BOOST"))));
    QVERIFY(waitForResult());

    const QString png = m_folder->filePath(QStringLiteral("figure.png"));
    QString error;
    QVERIFY2(m_window->savePng(png, &error), qPrintable(error));
    const QImage saved(png);
    QCOMPARE(saved.size(), m_window->plotView()->size());
    // QImage compares the pixel format as well, and a PNG may load in another one than the figure
    // was painted in, so the loaded image is converted first.
    QCOMPARE(saved.convertToFormat(QImage::Format_RGB32),
        m_window->plotView()->figure(m_window->plotView()->size()));

    const QString csv = m_folder->filePath(QStringLiteral("bins.csv"));
    // The file is written while the event loop runs; the signal tells when it is finished, and its
    // second argument whether it succeeded.
    QSignalSpy exported(m_window.get(), &ScatterWindow::exported);
    m_window->saveCsv(csv);
    QVERIFY(exported.wait(morvatest::waitBound(30000)));
    QCOMPARE(exported.first().at(1).toBool(), true);
    QFile file(csv);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // The file must hold the very bytes of the text made from the shown result. The header has
    // from and to columns for both axes and the log's own separator ";".
    QCOMPARE(text, ScatterCsvExport::csvText(*m_window->result()));
    QVERIFY(text.startsWith("RPM from [1/min];RPM to [1/min];THROTTLE from [%];THROTTLE to "
                            "[%];rows;BOOST mean [hPa]\n"));
}

void TstScatterWindow::openerOpensTheWindow()
{
    QMainWindow host;
    QAction *open = ScatterWindow::addOpener(
        &host, nullptr, [this] { return ScatterWindow::forCsvLog(m_csv); });
    QVERIFY(open);
    open->trigger();
    // The window belongs to nobody in this test. QPointer turns null when it is deleted, which the
    // last check waits for.
    QPointer<ScatterWindow> opened;
    // Triggering the action hands back no window, so it is looked up among the application's
    // top-level widgets.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *window = qobject_cast<ScatterWindow *>(widget))
            opened = window;
    }
    QVERIFY(opened);
    QVERIFY(opened->isVisible());
    QSignalSpy shown(opened.data(), &ScatterWindow::resultShown);
    QVERIFY(shown.wait(morvatest::waitBound(30000)));
    opened->close();
    // Closing has to delete the window as well; that may happen on a later turn of the event loop,
    // hence the wait.
    QTRY_VERIFY_WITH_TIMEOUT(!opened, 10000);
}

void TstScatterWindow::storedRunOpensFromItsAnalysisHost()
{
    TestFolder days;
    // The name follows the yyyy_MM_dd.db pattern of the day files.
    scattertest::writeDayFile(days.filePath(QStringLiteral("2025_01_02.db")), Rows);
    // The folder holds for the whole process, so it is taken back at the end, after the inner
    // block has destroyed the history window that reads from it.
    SessionDatabase::setFolder(days.path());
    {
        // Declared before the history window and so destroyed after it. Its area takes the sub
        // windows that the test counts.
        RecordingServices services;
        JobHistoryWindow history(&services);
        QTRY_COMPARE_WITH_TIMEOUT(history.jobModel()->rowCount(), 1, 10000);
        // Stands for the mouse press on the run's entry, which opens the run's analysis host as
        // the first sub window.
        emit history.jobList()->pressed(history.jobModel()->index(0, 0));
        QTRY_COMPARE_WITH_TIMEOUT(services.area.subWindowList().size(), 1, 30000);
        auto *host = qobject_cast<QMainWindow *>(services.area.subWindowList().first()->widget());
        QVERIFY(host);
        // The action is found by its object name, so renaming it there breaks this test.
        auto *open = host->findChild<QAction *>(QStringLiteral("openScatter"));
        QVERIFY(open);
        open->trigger();
        QCOMPARE(services.area.subWindowList().size(), 2);
        auto *scatter = qobject_cast<ScatterWindow *>(services.area.subWindowList().last()->widget());
        QVERIFY(scatter);
        QSignalSpy shown(scatter, &ScatterWindow::resultShown);
        QVERIFY(shown.wait(morvatest::waitBound(30000)));
        QCOMPARE(scatter->columnNames(),
            QStringList({QStringLiteral("RPM [1/min]"), QStringLiteral("THROTTLE [%]"),
                QStringLiteral("BOOST [hPa]"), QStringLiteral("LAMBDA [-]")}));
        QCOMPARE(scatter->result()->rowsRead, qint64(Rows));
        QCOMPARE(scatter->result()->grid.binned(), quint64(Rows));
    }
    SessionDatabase::setFolder(QString());
}

void TstScatterWindow::unreadableRunIsNamed_data()
{
    QTest::addColumn<QByteArray>("content"); // empty: no file at all
    QTest::addColumn<QString>("message");

    QTest::newRow("no such log") << QByteArray() << QStringLiteral("Failed to load CSV: %1");
    QTest::newRow("header only") << QByteArray("time;RPM [1/min]\r\n")
                                 << QStringLiteral("CSV has no data rows: %1");
    QTest::newRow("text only") << QByteArray("time;STATE\r\n0;idle\r\n10;run\r\n")
                               << QStringLiteral("The run has no column of numbers.");
}

void TstScatterWindow::unreadableRunIsNamed()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, message);

    const QString path = m_folder->filePath(QStringLiteral("bad.csv"));
    // The data rows share one path; without this the file of an earlier row could stand in for the
    // missing log.
    QFile::remove(path);
    if (!content.isEmpty())
        QVERIFY(m_folder->write(QStringLiteral("bad.csv"), content));
    // The window is not shown here: reading starts without that, and the failure arrives through
    // the event loop after the spy is connected.
    m_window.reset(ScatterWindow::forCsvLog(path));
    QSignalSpy failed(m_window.get(), &ScatterWindow::failed);
    QVERIFY(failed.wait(morvatest::waitBound(30000)));
    // QString::arg warns when the text has no place for its argument, and one of the messages
    // names no file.
    const QString expected = message.contains(QLatin1String("%1")) ? message.arg(path) : message;
    QCOMPARE(failed.first().first().toString(), expected);
    QCOMPARE(m_window->statusLabel()->text(), expected);
    // After a failure there is no result at all, so callers have to test the pointer before using
    // it.
    QVERIFY(!m_window->result());
}

// The tests need widgets, so this must not become QTEST_GUILESS_MAIN, which creates no
// QApplication.
QTEST_MAIN(TstScatterWindow)
#include "tst_scatterwindow.moc"
