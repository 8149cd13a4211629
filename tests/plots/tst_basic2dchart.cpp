// The 2D chart window fed for real: jobs published on the process-wide result ring reach the
// window through its receiver on the shared worker thread, fill the result choices and, once X, Y
// and Z are chosen, the five tables. Fixed and growing limits, samples made of several jobs, Apply
// keeping collected samples, dropped samples counted, and the choices kept in the settings file.

#include "core/appsettings.h"
#include "core/datareceiver.h"
#include "core/jobmetatypes.h"
#include "core/jobresultring.h"
#include "plots/ui/basic2dchart.h"
#include "plots/ui/basic2dcharttableview.h"
#include "settingsfolder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <memory>
#include <utility>
#include <vector>

namespace {

JobPtr job(const char *name, const std::vector<std::pair<const char *, double>> &results)
{
    JobPtr j(new CJob("DME", name));
    for (const auto &[resultName, value] : results) {
        CJobResult r;
        r.name = resultName;
        r.format = CJobResult::FormatReal;
        r.realValue = value;
        r.text = QString::number(value);
        j->addResult(r);
    }
    return j;
}

// A job of three results with units: P (pressure), T (temperature) and V (speed).
JobPtr unitJob(const char *pressure, const char *temperature, const char *speed)
{
    JobPtr j = job("J", {{"P", 1}, {"T", 2}, {"V", 3}});
    const char *const units[] = {pressure, temperature, speed};
    for (std::size_t i = 0; i < j->results.size(); ++i)
        j->results[i].unit = units[i];
    return j;
}

void publish(const JobPtr &j)
{
    JobResultRing::instance().publish(j, 0);
}

const char *const TableNames[] = {"tableView", "tableAvg", "tableMin", "tableMax", "tableCount"};

} // namespace

class TstBasic2DChart : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<SettingsFolder> m_folder;
    std::unique_ptr<Basic2DChart> m_chart;

    template <typename T> T *child(const char *name) const
    {
        T *w = m_chart->findChild<T *>(QLatin1String(name));
        if (!w)
            qFatal("no child %s", name);
        return w;
    }

    QString cell(const char *table, int row, int col) const
    {
        return child<Basic2DChartTableView>(table)->tableModel()->index(row, col).data().toString();
    }

    // A new chart whose receiver drains; the choices of the first job are then (X, Y, Z).
    void openChart()
    {
        m_chart = std::make_unique<Basic2DChart>();
        m_chart->show();
        QTRY_VERIFY(m_chart->receiver()->isDraining());
    }

    void choose(const QString &x, const QString &y, const QString &z)
    {
        child<QComboBox>("cmbXResult")->setCurrentText(x);
        child<QComboBox>("cmbYResult")->setCurrentText(y);
        child<QComboBox>("cmbCell")->setCurrentText(z);
    }

    void fixedLimits(
        const QString &xMin, const QString &xMax, const QString &yMin, const QString &yMax)
    {
        child<QCheckBox>("chkAutoScale")->setChecked(false);
        child<QLineEdit>("txtXMin")->setText(xMin);
        child<QLineEdit>("txtXMax")->setText(xMax);
        child<QLineEdit>("txtYMin")->setText(yMin);
        child<QLineEdit>("txtYMax")->setText(yMax);
    }

    void apply() { child<QPushButton>("pushButton")->click(); }
    void txt(const char *name, const QString &text) { child<QLineEdit>(name)->setText(text); }

    // Publishes a job that offers J.A, J.B and J.C and waits until the choices hold them.
    void offerResults()
    {
        publish(job("J", {{"A", 0}, {"B", 0}, {"C", 0}}));
        QTRY_COMPARE(child<QComboBox>("cmbCell")->count(), 3);
    }

private slots:
    void initTestCase() { registerJobMetaTypes(); }

    void init() { m_folder = std::make_unique<SettingsFolder>(); }

    void cleanup()
    {
        m_chart.reset();
        m_folder.reset();
    }

    void startsWithATenByTenGridNotReady()
    {
        openChart();
        QCOMPARE(m_chart->chartVariables().rows, 10);
        QCOMPARE(m_chart->chartVariables().cols, 10);
        QCOMPARE(m_chart->chartVariables().xMax, 0.0);
        QVERIFY(!m_chart->isReady());
        QVERIFY(!child<QLineEdit>("txtXMin")->isEnabled());
        QVERIFY(!child<QWidget>("widgetDebug")->isVisibleTo(m_chart.get()));
        QCOMPARE(
            child<QTabWidget>("tabWidget")->tabText(child<QTabWidget>("tabWidget")->currentIndex()),
            QStringLiteral("Average"));
    }

    // Every button the chart shows does something: the "3D Chart" buttons, which could do
    // nothing, are not among them.
    void showsNoDeadButtons()
    {
        openChart();
        for (QPushButton *button : m_chart->findChildren<QPushButton *>()) {
            if (button->text() == QLatin1String("3D Chart"))
                QVERIFY2(!button->isVisibleTo(m_chart.get()), qPrintable(button->objectName()));
        }
        QCOMPARE(child<QPushButton>("btn3DLast")->isVisibleTo(m_chart.get()), false);
    }

    void firstJobFillsTheChoicesAndMakesTheChartReady()
    {
        openChart();
        offerResults();
        QCOMPARE(child<QComboBox>("cmbXResult")->itemText(2), QStringLiteral("J.C"));
        // Three different results, not the first on every axis.
        QCOMPARE(child<QComboBox>("cmbXResult")->currentText(), QStringLiteral("J.A"));
        QCOMPARE(child<QComboBox>("cmbYResult")->currentText(), QStringLiteral("J.B"));
        QCOMPARE(child<QComboBox>("cmbCell")->currentText(), QStringLiteral("J.C"));
        QVERIFY(m_chart->isReady());
        // What the user picks stays when another job offers more.
        choose("J.C", "J.C", "J.A");
        publish(job("K", {{"RPM", 800}}));
        QTRY_COMPARE(child<QComboBox>("cmbCell")->count(), 4);
        QCOMPARE(child<QComboBox>("cmbXResult")->currentText(), QStringLiteral("J.C"));
        QCOMPARE(child<QComboBox>("cmbYResult")->currentText(), QStringLiteral("J.C"));
        QCOMPARE(child<QComboBox>("cmbCell")->currentText(), QStringLiteral("J.A"));
    }

    // The pickers offer the numeric results of every job that runs, a job with fewer results than
    // the first included; text results are left out.
    void pickersOfferEveryJobsNumericResults()
    {
        openChart();
        offerResults();
        JobPtr second = job("K", {{"RPM", 800}});
        CJobResult text;
        text.name = "VIN";
        text.format = CJobResult::FormatText;
        text.text = QStringLiteral("WBA00000000000000");
        second->addResult(text);
        publish(second);
        QTRY_COMPARE(child<QComboBox>("cmbCell")->count(), 4);
        for (const char *name : {"cmbXResult", "cmbYResult", "cmbCell"}) {
            QComboBox *combo = child<QComboBox>(name);
            QVERIFY(combo->findText(QStringLiteral("K.RPM")) >= 0);
            QCOMPARE(combo->findText(QStringLiteral("K.VIN")), -1);
            QVERIFY(combo->findText(QStringLiteral("J.A")) >= 0);
        }
    }

    void sampleReachesAllFiveTablesThroughTheRing()
    {
        openChart();
        offerResults();
        fixedLimits("0", "10000", "0", "100");
        choose("J.A", "J.B", "J.C");
        apply();
        publish(job("J", {{"A", 1500}, {"B", 42}, {"C", 7}}));
        QTRY_COMPARE(cell("tableCount", 4, 1), QStringLiteral("1"));
        for (const char *table : {"tableView", "tableAvg", "tableMin", "tableMax"})
            QCOMPARE(cell(table, 4, 1), QStringLiteral("7"));
        publish(job("J", {{"A", 1600}, {"B", 43}, {"C", 2}}));
        QTRY_COMPARE(cell("tableCount", 4, 1), QStringLiteral("2"));
        QCOMPARE(cell("tableView", 4, 1), QStringLiteral("2"));
        QCOMPARE(cell("tableAvg", 4, 1), QStringLiteral("4.50"));
        QCOMPARE(cell("tableMin", 4, 1), QStringLiteral("2"));
        QCOMPARE(cell("tableMax", 4, 1), QStringLiteral("7"));
    }

    void autoScaleGrowsTheLimitsBeforeTheSampleLands()
    {
        openChart();
        offerResults();
        choose("J.A", "J.B", "J.C");
        apply();
        publish(job("J", {{"A", 2500}, {"B", 55}, {"C", 3}}));
        QTRY_COMPARE(cell("tableView", 10, 10), QStringLiteral("3"));
        QCOMPARE(m_chart->chartVariables().xMax, 2500.0);
        QCOMPARE(m_chart->chartVariables().yMax, 55.0);
        QCOMPARE(m_chart->chartVariables().xMin, 0.0);
        QCOMPARE(m_chart->droppedSamples(), qint64(0));
    }

    void applyWithAutoScaleKeepsTheCollectedSamples()
    {
        openChart();
        offerResults();
        choose("J.A", "J.B", "J.C");
        apply();
        publish(job("J", {{"A", 2500}, {"B", 55}, {"C", 3}}));
        publish(job("J", {{"A", 2500}, {"B", 55}, {"C", 5}}));
        QTRY_COMPARE(cell("tableCount", 10, 10), QStringLiteral("2"));
        child<QLineEdit>("txtCols")->setText(QStringLiteral("5"));
        apply();
        QCOMPARE(m_chart->chartVariables().xMax, 2500.0);
        QCOMPARE(cell("tableCount", 10, 5), QStringLiteral("2"));
        QCOMPARE(cell("tableAvg", 10, 5), QStringLiteral("4"));
    }

    void sampleMadeOfSeveralJobs()
    {
        openChart();
        publish(job("XY", {{"X", 0}, {"Y", 0}}));
        QTRY_COMPARE(child<QComboBox>("cmbCell")->count(), 2);
        // A job with fewer results than the last one offers its results after an Apply.
        apply();
        publish(job("Z", {{"V", 0}}));
        QTRY_COMPARE(child<QComboBox>("cmbCell")->count(), 3);
        fixedLimits("0", "100", "0", "100");
        choose("XY.X", "XY.Y", "Z.V");
        apply();
        publish(job("XY", {{"X", 55}, {"Y", 35}}));
        publish(job("Z", {{"V", 9}}));
        QTRY_COMPARE(cell("tableView", 3, 5), QStringLiteral("9"));
    }

    void oneResultAsBothAxes()
    {
        openChart();
        offerResults();
        fixedLimits("0", "100", "0", "100");
        choose("J.A", "J.A", "J.C");
        apply();
        publish(job("J", {{"A", 35}, {"B", 0}, {"C", 6}}));
        QTRY_COMPARE(cell("tableView", 3, 3), QStringLiteral("6"));
    }

    void samplesBelowFixedLimitsAreCounted()
    {
        openChart();
        offerResults();
        fixedLimits("1000", "11000", "0", "100");
        choose("J.A", "J.B", "J.C");
        apply();
        publish(job("J", {{"A", 999}, {"B", 50}, {"C", 1}}));
        QTRY_COMPARE(m_chart->droppedSamples(), qint64(1));
        QCOMPARE(child<QLabel>("lblDropped")->text(), QStringLiteral("Dropped samples: 1"));
        for (const char *table : TableNames)
            QVERIFY(cell(table, 5, 0).isEmpty());
    }

    void samplesAboveFixedLimitsAreCounted()
    {
        openChart();
        offerResults();
        fixedLimits("0", "10000", "0", "100");
        choose("J.A", "J.B", "J.C");
        apply();
        // One step past the upper limit still has the last column; beyond that no table shows it.
        publish(job("J", {{"A", 10999}, {"B", 50}, {"C", 1}}));
        publish(job("J", {{"A", 11000}, {"B", 50}, {"C", 2}}));
        publish(job("J", {{"A", 5000}, {"B", 111}, {"C", 3}}));
        QTRY_COMPARE(m_chart->droppedSamples(), qint64(2));
        QCOMPARE(child<QLabel>("lblDropped")->text(), QStringLiteral("Dropped samples: 2"));
        QCOMPARE(cell("tableView", 5, 10), QStringLiteral("1"));
        for (const char *table : TableNames)
            QCOMPARE(child<Basic2DChartTableView>(table)->store().cellCount(), 1);
    }

    void risingSamplesRegridOncePerQueuedBatch()
    {
        openChart();
        offerResults();
        txt("txtRows", "50");
        txt("txtCols", "50");
        choose("J.A", "J.B", "J.C");
        apply();
        QCOMPARE(m_chart->chartVariables().cols, 50);
        // The first job after Apply offers its results again, which applies the grid once more.
        m_chart->onJobFinished(job("J", {{"A", 10.0}, {"B", 1.0}, {"C", 1}}), 0);
        QTRY_VERIFY(!m_chart->isRegridPending());
        // Every sample widens both limits; the jobs handed over together make one regrid.
        const qint64 before = m_chart->regridCount();
        for (int i = 2; i <= 200; ++i)
            m_chart->onJobFinished(job("J", {{"A", 10.0 * i}, {"B", 1.0 * i}, {"C", 1}}), 0);
        QCOMPARE(m_chart->regridCount(), before);
        QVERIFY(m_chart->isRegridPending());
        QTRY_VERIFY(!m_chart->isRegridPending());
        QCOMPARE(m_chart->regridCount(), before + 1);
        QCOMPARE(m_chart->chartVariables().xMax, 2000.0);
        // Every sample is in, in the grid of the final limits: the newest in the last cell.
        qint64 counted = 0;
        for (const TableValueStore::Cell *c :
            child<Basic2DChartTableView>("tableCount")->store().cellsByLastSample())
            counted += c->count;
        QCOMPARE(counted, qint64(200));
        QCOMPARE(cell("tableView", 50, 50), QStringLiteral("1"));
        QCOMPARE(m_chart->droppedSamples(), qint64(0));
    }

    void debugSampleTakesTheSamePath()
    {
        openChart();
        child<QCheckBox>("chkDebug")->click();
        QVERIFY(child<QWidget>("widgetDebug")->isVisible());
        child<QLineEdit>("txtXVal")->setText(QStringLiteral("2500"));
        child<QLineEdit>("txtYVal")->setText(QStringLiteral("55"));
        child<QLineEdit>("txtCellValue")->setText(QStringLiteral("1.25"));
        child<QPushButton>("btnSetVal")->click();
        QCOMPARE(cell("tableView", 10, 10), QStringLiteral("1.25"));
    }

    void choicesAreStoredAndSelectedAgain()
    {
        openChart();
        offerResults();
        choose("J.C", "J.B", "J.A");
        m_chart.reset();
        QCOMPARE(AppSettings::instance().value(SettingsKeys::Chart2DLastXResult).toString(),
            QStringLiteral("J.C"));
        QCOMPARE(AppSettings::instance().value(SettingsKeys::Chart2DLastZResult).toString(),
            QStringLiteral("J.A"));
        openChart();
        offerResults();
        QCOMPARE(child<QComboBox>("cmbXResult")->currentText(), QStringLiteral("J.C"));
        QCOMPARE(child<QComboBox>("cmbYResult")->currentText(), QStringLiteral("J.B"));
        QCOMPARE(child<QComboBox>("cmbCell")->currentText(), QStringLiteral("J.A"));
    }

    // The settings keep a result's name, not its label: a choice made while the results came in
    // one unit system is selected again when they arrive labelled with another.
    void choicesKeptAcrossUnitLabels()
    {
        openChart();
        publish(unitJob("hPa", "°C", "km/h"));
        QTRY_COMPARE(child<QComboBox>("cmbCell")->count(), 3);
        QComboBox *combos[3] = {child<QComboBox>("cmbXResult"), child<QComboBox>("cmbYResult"),
            child<QComboBox>("cmbCell")};
        const QString picks[3]
            = {QStringLiteral("J.V"), QStringLiteral("J.T"), QStringLiteral("J.P")};
        for (int i = 0; i < 3; ++i)
            combos[i]->setCurrentIndex(combos[i]->findData(picks[i]));
        QCOMPARE(combos[0]->currentText(), QStringLiteral("J.V [km/h]"));
        m_chart.reset();
        QCOMPARE(AppSettings::instance().value(SettingsKeys::Chart2DLastXResult).toString(),
            QStringLiteral("J.V"));
        openChart();
        publish(unitJob("psi", "°F", "mph"));
        QTRY_COMPARE(child<QComboBox>("cmbCell")->count(), 3);
        QCOMPARE(child<QComboBox>("cmbXResult")->currentText(), QStringLiteral("J.V [mph]"));
        QCOMPARE(child<QComboBox>("cmbYResult")->currentText(), QStringLiteral("J.T [°F]"));
        QCOMPARE(child<QComboBox>("cmbCell")->currentText(), QStringLiteral("J.P [psi]"));
    }

    void closingWithoutAZChoiceKeepsTheStoredNames()
    {
        AppSettings::instance().setValue(SettingsKeys::Chart2DLastZResult, QStringLiteral("K.Z"));
        openChart();
        m_chart.reset();
        QCOMPARE(AppSettings::instance().value(SettingsKeys::Chart2DLastZResult).toString(),
            QStringLiteral("K.Z"));
    }
};

QTEST_MAIN(TstBasic2DChart)
#include "tst_basic2dchart.moc"
