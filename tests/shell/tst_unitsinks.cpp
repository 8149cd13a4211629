// Every display sink under every unit setting: the number a sink shows or writes and the unit
// beside it come from the same converted result. Each sink is read where the user reads it (the
// table's cells, the plot's value label, the export's text, the pushed JSON, the bars and dials),
// with known values: 88.9 °C, 1000 hPa, λ 1.000, AFR 14.7, 60 km/h. A second table opens each
// holding sink in one unit system and switches it to another while it holds values.

#include "core/cjob.h"
#include "core/datareceiver.h"
#include "core/datareceiverjobhandler.h"
#include "core/jobmetatypes.h"
#include "core/jobresultlistprocessor.h"
#include "core/jobresultring.h"
#include "core/unitsystem.h"
#include "core/utf8.h"
#include "gpu/bargraphmodel.h"
#include "gpu/multigaugemodel.h"
#include "gpu/roundgaugemodel.h"
#include "gpu/stripcsvexport.h"
#include "gpu/stripresults.h"
#include "gpu/ui/gpulinewindow.h"
#include "gpu/ui/line.h"
#include "gpu/unifiedlines.h"
#include "plots/customqwtcurve.h"
#include "plots/plotcsvexport.h"
#include "plots/plotwidgetdata.h"
#include "plots/resulttable.h"
#include "plots/trackerreadout.h"
#include "plots/ui/basic2dchart.h"
#include "plots/ui/basic2dcharttableview.h"
#include "plots/ui/plotwidget.h"
#include "plots/ui/plotwidgetcontainer.h"
#include "remote/wsreplies.h"
#include "scripting/ediabasjson.h"
#include "settingsfolder.h"

#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QPushButton>
#include <QtTest>

#include <qcustomplot.h>

#include <cmath>
#include <functional>

namespace {

// What a sink shows for one result: the number and the unit label beside it.
struct Shown
{
    double value = std::nan("");
    QString unit;
};
using Readings = QMap<QString, Shown>; // by the result's short name ("LADEDRUCK")

CJobResult real(const char *name, double value, const char *unit)
{
    CJobResult r;
    r.name = name;
    r.format = CJobResult::FormatReal;
    r.typeText = CJobResult::typeTextForFormat(CJobResult::FormatReal);
    r.realValue = value;
    r.text = QString::number(value);
    r.unit = unit;
    return r;
}

CJobResult text(const char *name, const char *value)
{
    CJobResult r;
    r.name = name;
    r.format = CJobResult::FormatText;
    r.typeText = CJobResult::typeTextForFormat(CJobResult::FormatText);
    r.text = QString::fromUtf8(value);
    return r;
}

// A job as the runner publishes it: values as measured, each with the unit it was measured in,
// the temperature with the "_EINH" partner an ECU sends beside it.
CJob measuredJob(double temperature = 88.9, double boost = 1000.0)
{
    CJob job("DME", "STATUS_MESSWERTE");
    job.lastExecTime = 1000;
    job.addResult(real("STAT_KUEHLMITTELTEMPERATUR_WERT", temperature, "°C"));
    job.addResult(text("STAT_KUEHLMITTELTEMPERATUR_EINH", "°C"));
    job.addResult(real("STAT_LADEDRUCK_WERT", boost, "hPa"));
    job.addResult(real("STAT_LAMBDA_WERT", 1.0, "lambda"));
    job.addResult(real("STAT_AFR_WERT", 14.7, "AFR"));
    job.addResult(real("STAT_GESCHWINDIGKEIT_WERT", 60.0, "km/h"));
    job.addResult(text("JOB_STATUS", "OKAY"));
    return job;
}

UnitSystem::Choice choiceOf(const QString &setting)
{
    UnitSystem::Choice choice;
    if (setting == QLatin1String("metric"))
        choice.system = UnitSystem::System::Metric;
    else if (setting == QLatin1String("imperial"))
        choice.system = UnitSystem::System::Imperial;
    else if (setting == QLatin1String("lambda"))
        choice.mixture = UnitSystem::Mixture::Lambda;
    else if (setting == QLatin1String("AFR"))
        choice.mixture = UnitSystem::Mixture::AirFuelRatio;
    choice.stoichRatio = 14.7;
    return choice;
}

// What every sink must show under each setting, worked out by hand, not by the converter.
Readings expectedFor(const QString &setting)
{
    Readings r{{"KUEHLMITTELTEMPERATUR", {88.9, "°C"}}, {"LADEDRUCK", {1000.0, "hPa"}},
        {"LAMBDA", {1.0, "lambda"}}, {"AFR", {14.7, "AFR"}}, {"GESCHWINDIGKEIT", {60.0, "km/h"}}};
    if (setting == QLatin1String("imperial")) {
        r["KUEHLMITTELTEMPERATUR"] = {192.02, "°F"};
        r["LADEDRUCK"] = {14.503774, "psi"};
        r["GESCHWINDIGKEIT"] = {37.282272, "mph"};
    } else if (setting == QLatin1String("lambda")) {
        r["AFR"] = {1.0, "lambda"};
    } else if (setting == QLatin1String("AFR")) {
        r["LAMBDA"] = {14.7, "AFR"};
    }
    return r;
}

// "NAME [unit]" as the line windows and exports label a column.
Shown fromLabel(const QString &label, double value, QString *name)
{
    static const QRegularExpression shape(QStringLiteral("^(.*?)(?: \\[(.*)\\])?$"));
    const QRegularExpressionMatch m = shape.match(label);
    *name = m.captured(1);
    return Shown{value, m.captured(2)};
}

// ---- the sinks, each read where the user reads it -----------------------------------------

// The numeric rows of a result table: the value cell and the unit cell beside it.
Readings tableReadings(const ResultTableModel &model)
{
    Readings out;
    for (int row = 0; row < model.rowCount(); ++row) {
        bool number = false;
        const double value = model.data(model.index(row, 2)).toString().toDouble(&number);
        if (number)
            out.insert(StripResults::shortName(model.data(model.index(row, 0)).toString()),
                {value, model.data(model.index(row, 1)).toString()});
    }
    return out;
}

Readings resultTable(const CJob &shown)
{
    // As the job window fills it: a new job, then value-only refreshes of later runs.
    ResultTable table;
    table.resetModel(shown);
    table.setJob(shown);
    table.updateJobResults(shown, false);
    table.updateJobResults(shown, true);
    table.refresh(false);
    return tableReadings(*table.model());
}

void plot(PlotWidgetData &data, const CJob &job)
{
    for (const CJobResult &result : job.results)
        if (ResultTable::isCurveFormat(result.format))
            data.onJobResultUpdated(result, job, 0);
}

// The value label over the curves: "TITLE: 192.02 °F" a line.
Readings labelReadings(QString html)
{
    html.replace(QStringLiteral("<br>"), QStringLiteral("\n"));
    html.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
    static const QRegularExpression line(QStringLiteral("^(.*): (-?[0-9.]+)(?: (.*))?$"));
    Readings out;
    for (const QString &text : html.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch m = line.match(text);
        if (m.hasMatch())
            out.insert(m.captured(1), {m.captured(2).toDouble(), m.captured(3)});
    }
    return out;
}

Readings plotLegend(const CJob &shown)
{
    PlotWidgetData data;
    data.setStartTime(0);
    plot(data, shown);
    return labelReadings(data.valueLabelText());
}

// What a sink reads off each curve of a plot fed with shown, by the name it gives it.
Readings perCurve(
    const CJob &shown, const std::function<void(const CustomQwtCurve &, Readings &)> &read)
{
    PlotWidgetData data;
    data.setStartTime(0);
    plot(data, shown);
    Readings out;
    for (const CustomQwtCurve *curve : data.curves())
        read(*curve, out);
    return out;
}

// The tracker's readout under the mouse, at the newest sample of each curve.
Readings plotReadout(const CJob &shown)
{
    return perCurve(shown, [&shown](const CustomQwtCurve &curve, Readings &out) {
        const TrackerReadout::FirstValue value
            = TrackerReadout::firstVisibleValue({&curve}, double(shown.lastExecTime));
        out.insert(curve.title(), {value.valueText.toDouble(), value.unit});
    });
}

// The plot's CSV export of each curve: "Time;NAME [unit]" over its values.
Readings plotExport(const CJob &shown)
{
    return perCurve(shown, [](const CustomQwtCurve &curve, Readings &out) {
        const QStringList lines = QString::fromUtf8(
            PlotCsvExport::csvText(curve.title(), *curve.data(), QLatin1Char('.'), curve.unit()))
                                      .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QString name;
        const Shown column = fromLabel(lines.first().section(QLatin1Char(';'), 1),
            lines.last().section(QLatin1Char(';'), 1).toDouble(), &name);
        out.insert(name, column);
    });
}

// The rows a line window labels its lines from (its processor merges "_EINH" partners).
QList<CJobResult> rowsOf(const CJob &shown)
{
    CJob copy(shown);
    JobResultListProcessor processor;
    processor.processJob(copy);
    QList<CJobResult> rows;
    for (const CJobResult &row : processor.getResults())
        if (StripResults::isStripFormat(row.format))
            rows.append(row);
    return rows;
}

// Each strip of the line windows titled by title (the strip's label, the export's column
// title), over its sample.
Readings strips(const CJob &shown, QString (*title)(const CJobResult &row))
{
    const QList<CJobResult> rows = rowsOf(shown);
    Readings out;
    for (const LineStripSample &sample : StripResults::samplesOf(shown, 0)) {
        QString name;
        const Shown s = fromLabel(title(rows.at(sample.line)), sample.value, &name);
        out.insert(StripResults::shortName(name), s);
    }
    return out;
}

// Line strip (Multiplot's upper part): strip k's label and its k-th sample.
Readings lineStrip(const CJob &shown)
{
    return strips(
        shown, [](const CJobResult &row) { return StripResults::resultDisplayName(row, false); });
}

// The line windows' CSV export: a column title per line over its values.
Readings lineExport(const CJob &shown)
{
    return strips(shown, [](const CJobResult &row) {
        return StripCsvExport::columnName(morva::fromUtf8(row.name), morva::fromUtf8(row.unit));
    });
}

// Unified (Multiplot's lower part): the legend label of each line's key and its sample.
Readings unified(const CJob &shown)
{
    QMap<QString, QString> labels;
    for (const CJobResult &row : rowsOf(shown))
        labels.insert(UnifiedLines::lineKey(row), UnifiedLines::lineLabel(row, false));
    Readings out;
    for (const LineSample &sample : UnifiedLines::samplesOf(shown, 0)) {
        QString name;
        const Shown s = fromLabel(labels.value(sample.name), sample.value, &name);
        out.insert(name, s);
    }
    return out;
}

// The 2D chart's choices ("JOB.RESULT [unit]") and its cells.
QComboBox *chartCombo(const Basic2DChart &chart, const char *name)
{
    return chart.findChild<QComboBox *>(QLatin1String(name));
}

Basic2DChartTableView *chartTable(const Basic2DChart &chart, const char *name)
{
    return chart.findChild<Basic2DChartTableView *>(QLatin1String(name));
}

// A choice's label read as a reading: the result's short name and the unit it names.
QString chartReading(const QString &label, double value, Readings &out)
{
    QString name;
    const Shown s = fromLabel(label, value, &name);
    const QString key = StripResults::shortName(name.section(QLatin1Char('.'), 1));
    out.insert(key, s);
    return key;
}

// Each result in turn as the cell value: its choice's label beside the number the newest cell
// (the grey one of the Last table) shows. The X and Y choices label it as the cell choice does.
Readings chart2D(const CJob &shown)
{
    SettingsFolder folder;
    Basic2DChart chart;
    // The first job offers the results.
    chart.onJobFinished(JobPtr::create(shown), 0);
    QComboBox *x = chartCombo(chart, "cmbXResult");
    QComboBox *y = chartCombo(chart, "cmbYResult");
    QComboBox *z = chartCombo(chart, "cmbCell");
    Basic2DChartTableView *last = chartTable(chart, "tableView");
    Readings out;
    for (int i = 0; i < z->count(); ++i) {
        if (x->itemText(i) != z->itemText(i) || y->itemText(i) != z->itemText(i))
            out.insert(QStringLiteral("choices labelled apart: ") + z->itemText(i), {});
        z->setCurrentIndex(i);
        chart.findChild<QPushButton *>(QStringLiteral("pushButton"))->click();
        chart.onJobFinished(JobPtr::create(shown), 0);
        chart.flushRegrid();
        const QModelIndex cell = last->lastIndex();
        bool number = false;
        const double value = cell.data().toString().toDouble(&number);
        if (!number)
            out.insert(QStringLiteral("no number for ") + z->itemText(i), {});
        chartReading(z->itemText(i), value, out);
    }
    return out;
}

Readings barGraph(const CJob &shown)
{
    BarGraphModel bars;
    bars.takeJob(shown);
    Readings out;
    for (const QString &name : bars.order()) {
        const BarData *bar = bars.bar(name);
        out.insert(StripResults::shortName(name), {double(bar->value), bar->unit});
    }
    return out;
}

Readings gaugeGrid(const CJob &shown)
{
    MultiGaugeModel gauges;
    gauges.takeValues(shown);
    Readings out;
    for (int i = 0; i < gauges.count(); ++i) {
        const GaugeState *gauge = gauges.gaugeAt(i);
        out.insert(StripResults::shortName(gauge->definition.resultName),
            {gauge->value, gauge->definition.unit});
    }
    return out;
}

Readings roundGauge(const CJob &shown)
{
    RoundGaugeModel gauge;
    gauge.takeJob(shown);
    return {{StripResults::shortName(gauge.definition().resultName),
        {gauge.valueText().toDouble(), gauge.definition().unit}}};
}

// MCP and the AI's tools convert at the sink, from the measured job.
Readings mcp(const CJob &measured, const UnitSystem::Choice &choice)
{
    ResultList sets;
    sets.insert(1, QList<CJobResult>(measured.results.cbegin(), measured.results.cend()));
    Readings out;
    const QJsonArray results
        = EdiabasJson::sets(sets, {}, choice).first().toObject().value("results").toArray();
    for (const QJsonValue &value : results) {
        const QJsonObject row = value.toObject();
        if (row.value("type").toString() == QLatin1String("real"))
            out.insert(StripResults::shortName(row.value("name").toString()),
                {row.value("value").toString().toDouble(), row.value("unit").toString()});
    }
    return out;
}

// The WebSocket push the phone and browser pages draw from.
Readings webSocket(const CJob &shown)
{
    const QJsonObject push
        = QJsonDocument::fromJson(WsReplies::jobPushText(shown, 0).toUtf8()).object();
    Readings out;
    for (const QJsonValue &value : push.value("results").toArray()) {
        const QJsonObject row = value.toObject();
        bool number = false;
        const double v = row.value("value").toString().toDouble(&number);
        if (number)
            out.insert(StripResults::shortName(row.value("name").toString()),
                {v, row.value("unit").toString()});
    }
    return out;
}

Readings readSink(const QString &sink, const CJob &measured, const UnitSystem::Choice &choice)
{
    // MCP converts at the sink, from the measured job.
    if (sink == QLatin1String("mcp"))
        return mcp(measured, choice);
    // Windows and pushes get the job as the data receiver hands it on.
    static const QMap<QString, Readings (*)(const CJob &)> sinks{{"result table", resultTable},
        {"plot legend", plotLegend}, {"plot readout", plotReadout}, {"plot export", plotExport},
        {"line strip", lineStrip}, {"unified", unified}, {"line export", lineExport},
        {"bar graph", barGraph}, {"gauge grid", gaugeGrid}, {"round gauge", roundGauge},
        {"websocket", webSocket}, {"2d chart", chart2D}};
    return sinks.value(sink)(*UnitSystem::shown(JobPtr::create(measured), choice));
}

bool near(double actual, double expected)
{
    // Sinks print two or three decimals: a rounding, never another unit's number.
    return std::abs(actual - expected) <= 0.006 + 1e-4 * std::abs(expected);
}

// Empty when every result the sink shows has the expected number and unit; else what it shows.
QString disagreement(const Readings &shown, const Readings &expected)
{
    if (shown.isEmpty())
        return QStringLiteral("the sink showed nothing");
    for (auto it = shown.cbegin(); it != shown.cend(); ++it) {
        const auto want = expected.constFind(it.key());
        if (want == expected.cend())
            return it.key() + QLatin1String(" unknown");
        if (!near(it->value, want->value) || it->unit != want->unit)
            return QStringLiteral("%1 shows %2 %3, is %4 %5")
                .arg(it.key())
                .arg(it->value)
                .arg(it->unit)
                .arg(want->value)
                .arg(want->unit);
    }
    return QString();
}

class UnitsRecorder : public QObject, public DataReceiverJobHandler
{
public:
    explicit UnitsRecorder(bool measured = false)
        : m_measured(measured)
    {
    }
    bool takesMeasuredValues() const override { return m_measured; }
    void handleJobResult(JobPtr job) override { jobs.append(job); }
    void onNewJob(const CJob &job) override { newJobs.append(job); }
    void onUnitsChanged(const CJob &job) override { unitChanges.append(job); }
    QObject *asQObject() override { return this; }
    QList<JobPtr> jobs;
    QList<CJob> newJobs;
    QList<CJob> unitChanges;

private:
    bool m_measured;
};

const QStringList Sinks{"result table", "plot legend", "plot readout", "plot export", "line strip",
    "unified", "line export", "bar graph", "gauge grid", "round gauge", "mcp", "websocket",
    "2d chart"};
const QStringList Settings{"metric", "imperial", "lambda", "AFR"};

} // namespace

class TestUnitSinks : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { registerJobMetaTypes(); }
    void cleanup() { UnitSystem::setCurrent(UnitSystem::Choice()); }

    void numberAndLabelAgree_data()
    {
        QTest::addColumn<QString>("sink");
        QTest::addColumn<QString>("setting");
        for (const QString &sink : Sinks)
            for (const QString &setting : Settings)
                QTest::newRow(qPrintable(sink + QLatin1String(", ") + setting)) << sink << setting;
    }

    void numberAndLabelAgree()
    {
        QFETCH(QString, sink);
        QFETCH(QString, setting);
        const Readings shown = readSink(sink, measuredJob(), choiceOf(setting));
        const Readings expected = expectedFor(setting);
        const QString problem = disagreement(shown, expected);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        // The round gauge follows one result; every other sink shows all five.
        if (sink != QLatin1String("round gauge"))
            QCOMPARE(shown.size(), expected.size());
    }

    // A sink that holds values from before the switch: open under metric, then the results
    // arrive under imperial. What it shows now is read as above, and every value it still holds
    // is in the unit it now names.
    void windowOpenDuringSwitch_data()
    {
        QTest::addColumn<QString>("sink");
        for (const QString &sink : QStringList{"result table", "plot legend", "bar graph",
                 "gauge grid", "round gauge", "data receiver", "2d chart"})
            QTest::newRow(qPrintable(sink)) << sink;
    }

    void windowOpenDuringSwitch()
    {
        QFETCH(QString, sink);
        const UnitSystem::Choice metric = choiceOf("metric");
        const UnitSystem::Choice imperial = choiceOf("imperial");
        const auto shownIn = [](const UnitSystem::Choice &choice, double boost) {
            CJob job = measuredJob(88.9, boost);
            return *UnitSystem::shown(JobPtr::create(job), choice);
        };
        const Readings expected = expectedFor("imperial");
        Readings shown;
        if (sink == QLatin1String("result table")) {
            ResultTable table;
            const CJob before = shownIn(metric, 1000.0);
            table.resetModel(before);
            table.setJob(before);
            table.updateJobResults(before, false);
            table.refresh(false);
            QSignalSpy changed(table.model(), &QAbstractItemModel::dataChanged);
            table.updateJobResults(shownIn(imperial, 1000.0), true);
            table.refresh(true);
            // The unit column is announced with the values, not only the value column.
            QCOMPARE(changed.count(), 1);
            QCOMPARE(changed.first().at(0).value<QModelIndex>().column(), 0);
            shown = tableReadings(*table.model());
        } else if (sink == QLatin1String("plot legend")) {
            PlotWidgetData data;
            data.setStartTime(0);
            for (double boost : {1000.0, 1500.0, 1871.0}) {
                CJob job = shownIn(metric, boost);
                job.lastExecTime += qint64(boost);
                plot(data, job);
            }
            CJob after = shownIn(imperial, 1000.0);
            after.lastExecTime += 2000;
            plot(data, after);
            CustomQwtCurve *boost = nullptr;
            for (CustomQwtCurve *curve : data.curves())
                if (curve->title() == QLatin1String("LADEDRUCK"))
                    boost = curve;
            QVERIFY(boost);
            // The curve already drawn is restated, not left at the bottom of a hPa axis.
            const CustomQwtCurveData &points = *boost->data();
            QList<double> ys;
            for (qint64 i = points.firstMeasuredIndex(); i < points.size(); ++i)
                ys << points.y(i);
            QCOMPARE(ys.size(), 4);
            for (int i = 0; i < ys.size(); ++i)
                QVERIFY2(near(ys[i], QList<double>{14.503774, 21.755661, 27.136561, 14.503774}[i]),
                    qPrintable(QString::number(ys[i])));
            double low = 0.0, high = 0.0;
            QVERIFY(points.measuredRange(&low, &high));
            QVERIFY(near(low, 14.503774) && near(high, 27.136561));
            QVERIFY(points.boundingRect().bottom() < 30.0);
            QCOMPARE(boost->unit(), QStringLiteral("psi"));
            shown = labelReadings(data.valueLabelText());
        } else if (sink == QLatin1String("bar graph")) {
            BarGraphModel bars;
            bars.takeJob(shownIn(metric, 1000.0));
            bars.takeJob(shownIn(metric, 1871.0));
            bars.takeJob(shownIn(imperial, 1000.0));
            const BarData *boost = bars.bar("STAT_LADEDRUCK_WERT");
            QVERIFY(boost);
            // What the bar has seen is in psi now, and its track spans it.
            QVERIFY(near(boost->observedMinimum, 14.503774));
            QVERIFY(near(boost->observedMaximum, 27.136561));
            QVERIFY(boost->rangeMinimum <= boost->value && boost->value <= boost->rangeMaximum);
            QVERIFY(boost->rangeMaximum < 100.0f);
            for (const QString &name : bars.order())
                shown.insert(StripResults::shortName(name),
                    {double(bars.bar(name)->value), bars.bar(name)->unit});
        } else if (sink == QLatin1String("gauge grid")) {
            MultiGaugeModel gauges;
            gauges.takeValues(shownIn(metric, 1871.0));
            gauges.takeValues(shownIn(imperial, 1000.0));
            for (int i = 0; i < gauges.count(); ++i) {
                const GaugeState *gauge = gauges.gaugeAt(i);
                // The dial's range is the new unit's, so the needle is not pinned at an end.
                QVERIFY(gauge->definition.minimum <= gauge->value
                    && gauge->value <= gauge->definition.maximum);
                shown.insert(StripResults::shortName(gauge->definition.resultName),
                    {gauge->value, gauge->definition.unit});
            }
        } else if (sink == QLatin1String("round gauge")) {
            RoundGaugeModel gauge;
            gauge.takeJob(shownIn(metric, 1000.0));
            gauge.takeJob(shownIn(imperial, 1000.0));
            QVERIFY(gauge.definition().minimum <= gauge.value()
                && gauge.value() <= gauge.definition().maximum);
            shown.insert(StripResults::shortName(gauge.definition().resultName),
                {gauge.valueText().toDouble(), gauge.definition().unit});
        } else if (sink == QLatin1String("data receiver")) {
            // A window's receiver tells it once that the units changed, with the first job in
            // the new ones, and hands on that job and the later ones converted.
            UnitsRecorder handler;
            DataReceiver receiver(handler);
            UnitSystem::setCurrent(metric);
            receiver.onJobFinished(JobPtr::create(measuredJob()), 0);
            UnitSystem::setCurrent(imperial);
            receiver.onJobFinished(JobPtr::create(measuredJob()), 0);
            receiver.onJobFinished(JobPtr::create(measuredJob()), 0);
            QCOMPARE(handler.newJobs.size(), 1);
            QCOMPARE(handler.unitChanges.size(), 1);
            QCOMPARE(handler.jobs.size(), 3);
            QCOMPARE(receiver.getLastJob(), handler.jobs.last());
            shown = resultTable(handler.unitChanges.first());
            QCOMPARE(resultTable(*handler.jobs.last()).keys(), shown.keys());
        } else if (sink == QLatin1String("2d chart")) {
            // Fed for real: measured jobs on the result ring, converted by the chart's receiver.
            SettingsFolder folder;
            Basic2DChart chart;
            QTRY_VERIFY(chart.receiver()->isDraining());
            const auto publish = [](double boost) {
                JobResultRing::instance().publish(JobPtr::create(measuredJob(88.9, boost)), 0);
            };
            UnitSystem::setCurrent(metric);
            publish(1000.0);
            QComboBox *combos[3] = {chartCombo(chart, "cmbXResult"),
                chartCombo(chart, "cmbYResult"), chartCombo(chart, "cmbCell")};
            QTRY_COMPARE(combos[2]->count(), 5);
            const QString keys[3] = {QStringLiteral("STATUS_MESSWERTE.STAT_GESCHWINDIGKEIT_WERT"),
                QStringLiteral("STATUS_MESSWERTE.STAT_KUEHLMITTELTEMPERATUR_WERT"),
                QStringLiteral("STATUS_MESSWERTE.STAT_LADEDRUCK_WERT")};
            for (int i = 0; i < 3; ++i)
                combos[i]->setCurrentIndex(combos[i]->findData(keys[i]));
            chart.findChild<QPushButton *>(QStringLiteral("pushButton"))->click();
            const char *const tables[] = {"tableView", "tableAvg", "tableMin", "tableMax"};
            Basic2DChartTableView *count = chartTable(chart, "tableCount");
            const auto samples = [count] {
                qint64 n = count->store().asideCount();
                for (const TableValueStore::Cell *cell : count->store().cellsByLastSample())
                    n += cell->count;
                return n;
            };
            for (double boost : {1000.0, 1500.0, 1871.0})
                publish(boost);
            QTRY_COMPARE(samples(), qint64(3));
            QCOMPARE(chartTable(chart, "tableMax")->store().cellsByLastSample().last()->max,
                1871.0);

            UnitSystem::setCurrent(imperial);
            publish(1000.0);
            QTRY_VERIFY(combos[2]->currentText().endsWith(QLatin1String("[psi]")));
            QTRY_COMPARE(samples(), qint64(1));
            chart.flushRegrid();
            // The choices are relabelled, the grid's limits are the new numbers' and every cell
            // of every table holds psi only: the hPa samples went with the old unit.
            QCOMPARE(combos[0]->currentText(), keys[0] + QStringLiteral(" [mph]"));
            QCOMPARE(combos[1]->currentText(), keys[1] + QStringLiteral(" [°F]"));
            QVERIFY(near(chart.chartVariables().xMax, 37.282272));
            QVERIFY(near(chart.chartVariables().yMax, 192.02));
            for (const char *name : tables) {
                Basic2DChartTableView *table = chartTable(chart, name);
                QCOMPARE(table->store().asideCount(), 0);
                QCOMPARE(table->store().cellsByLastSample().size(), 1);
                const QModelIndex cell = table->lastIndex();
                QVERIFY2(near(cell.data().toString().toDouble(), 14.503774),
                    qPrintable(QLatin1String(name) + QLatin1String(": ") + cell.data().toString()));
            }
            int filled = 0;
            const ChartCellModel *model = chartTable(chart, "tableAvg")->tableModel();
            for (int row = 0; row < model->rowCount(); ++row)
                for (int col = 0; col < model->columnCount(); ++col)
                    filled += model->index(row, col).data().toString().isEmpty() ? 0 : 1;
            QCOMPARE(filled, 1);
            chartReading(combos[2]->currentText(),
                chartTable(chart, "tableView")->lastIndex().data().toString().toDouble(), shown);
        }
        const QString problem = disagreement(shown, expected);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    // The boost plot of a job window, open while the user switches to imperial: the curve
    // drawn in hPa is redrawn in psi, its axis follows it (in a multi-curve plot the axis is
    // named psi) and the value label says psi beside the psi number.
    void plotWindowOpenDuringSwitch_data()
    {
        QTest::addColumn<bool>("axisPerUnit");
        QTest::newRow("job window, one shared axis") << false;
        QTest::newRow("multi-curve window, an axis per unit") << true;
    }

    void plotWindowOpenDuringSwitch()
    {
        QFETCH(bool, axisPerUnit);
        PlotWidgetContainer container;
        container.resize(640, 360);
        container.show();
        PlotWidget *plot = container.plotWidget();
        QVERIFY(QTest::qWaitForWindowExposed(&container));
        QTRY_VERIFY(!plot->isResizing());
        plot->setStartTime(0);
        plot->setPlotAllResults(true);
        plot->setAxisPerUnit(axisPerUnit);
        const auto boostJob = [](const UnitSystem::Choice &choice, double hPa, qint64 at) {
            CJob job("DME", "STATUS_LADEDRUCK");
            job.lastExecTime = at;
            job.addResult(real("STAT_LADEDRUCK_WERT", hPa, "hPa"));
            return *UnitSystem::shown(JobPtr::create(job), choice);
        };
        const auto feed = [plot](const CJob &job) {
            for (const CJobResult &r : job.results)
                plot->onJobResultUpdated(r, job, 0);
        };
        qint64 at = 1000;
        for (double hPa : {1000.0, 1500.0, 1871.0})
            feed(boostJob(choiceOf("metric"), hPa, at += 100));
        QTRY_COMPARE(plot->attachedCurves().size(), 1);
        plot->redrawCurve(plot->curveAt(0));
        QVERIFY(plot->flushRedraw());
        QCPAxis *axis = plot->valueAxisOf(plot->curveAt(0));
        QVERIFY(axis->range().upper > 1800.0);

        feed(boostJob(choiceOf("imperial"), 1100.0, at += 100));
        QTRY_VERIFY2(plot->valueAxisOf(plot->curveAt(0))->range().upper < 40.0,
            qPrintable(QString::number(plot->valueAxisOf(plot->curveAt(0))->range().upper)));
        plot->redrawCurve(plot->curveAt(0));
        plot->flushRedraw();
        axis = plot->valueAxisOf(plot->curveAt(0));
        const QCPGraph *graph = plot->graph(0);
        QCOMPARE(graph->dataCount(), 4);
        const QList<double> psi{14.503774, 21.755661, 27.136561, 15.954151};
        for (int i = 0; i < graph->dataCount(); ++i) {
            const double y = graph->data()->at(i)->value;
            QVERIFY2(near(y, psi[i]), qPrintable(QString::number(y)));
            // Drawn inside its axis, not pressed against an end of it.
            QVERIFY2(axis->range().contains(y), qPrintable(QStringLiteral("%1 outside %2..%3").arg(y).arg(axis->range().lower).arg(axis->range().upper)));
        }
        if (axisPerUnit)
            QCOMPARE(axis->label(), QStringLiteral("psi"));
        QVERIFY2(plot->valueLabelText().contains(QStringLiteral("LADEDRUCK: 15.95 psi")),
            qPrintable(plot->valueLabelText()));
    }

    // A handler that writes what it receives (the data log) gets the measured values with
    // their units under any choice, and is never told of a switch.
    void measuredHandlerIsNeverConverted()
    {
        UnitsRecorder handler(true);
        DataReceiver receiver(handler);
        UnitSystem::setCurrent(choiceOf("metric"));
        receiver.onJobFinished(JobPtr::create(measuredJob()), 0);
        UnitSystem::setCurrent(choiceOf("imperial"));
        receiver.onJobFinished(JobPtr::create(measuredJob()), 0);
        QCOMPARE(handler.unitChanges.size(), 0);
        QCOMPARE(handler.jobs.size(), 2);
        const QString problem
            = disagreement(resultTable(*handler.jobs.last()), expectedFor("as measured"));
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QCOMPARE(handler.jobs.last()->results.front().unit, std::string("°C"));
    }

    // The GL line windows restate a line's points when its unit changes; a line whose new unit
    // measures something else starts over instead of keeping numbers of another quantity.
    void lineRestatedInNewUnit()
    {
        Line line;
        line.setName(QStringLiteral("LADEDRUCK [hPa]"));
        for (int i = 0; i < 3; ++i)
            line.addPoint(QVector2D(float(i), float(1000 + 400 * i)), QVector3D(1, 1, 1));
        const GpuLineWindow::LinePtr psi
            = GpuLineWindow::restatedLine(line, QStringLiteral("hPa"), QStringLiteral("psi"));
        QCOMPARE(psi->points().size(), std::size_t(3));
        QVERIFY(near(psi->points()[0].y, 14.503774));
        QVERIFY(near(psi->points()[2].y, 26.106793));
        QCOMPARE(psi->points()[2].x, 2.0f);
        QVERIFY(psi->yMax < 30.0f);
        const GpuLineWindow::LinePtr other
            = GpuLineWindow::restatedLine(line, QStringLiteral("hPa"), QStringLiteral("°F"));
        QCOMPARE(other->points().size(), std::size_t(0));
    }
};

QTEST_MAIN(TestUnitSinks)
#include "tst_unitsinks.moc"
