#include "plots/ui/basic2dchart.h"
#include "ui_basic2dchart.h"

#include "core/appsettings.h"
#include "core/morvalog.h"
#include "plots/ui/avg2dcharttableview.h"
#include "plots/ui/basic2dcharttableview.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFontMetrics>
#include <QStyle>

#include <algorithm>
#include <utility>

namespace {

const char *const Basic2DChartLog = "chart";
constexpr int DrainIntervalMs = 50;

// What an axis choice shows: the result's name and the unit its numbers arrive in.
QString resultLabel(const QString &key, const QString &unit)
{
    return unit.isEmpty() ? key : key + QStringLiteral(" [") + unit + QLatin1Char(']');
}

// The result an axis choice stands for (its label also carries the unit).
QString resultKey(const QComboBox *combo, int index)
{
    return combo->itemData(index).toString();
}

} // namespace

Basic2DChart::Basic2DChart(QWidget *parent)
    : QWidget(parent)
    , m_ui(new Ui::Basic2DChart)
    , m_avgTable(nullptr)
    , m_link(*this)
{
    m_ui->setupUi(this);
    m_avgTable = new Avg2DChartTableView(m_ui->tabAverage);
    m_avgTable->setObjectName(QStringLiteral("tableAvg"));
    m_ui->tabAverageLayout->insertWidget(0, m_avgTable);

    m_ui->tableMax->setMode(Basic2DChartTableView::Maximum);
    m_ui->tableMin->setMode(Basic2DChartTableView::Minimum);
    m_ui->tableView->setMode(Basic2DChartTableView::Last);
    m_ui->tableCount->setMode(Basic2DChartTableView::Count);

    for (Basic2DChartTableView *table : {static_cast<Basic2DChartTableView *>(m_avgTable),
             m_ui->tableView, m_ui->tableMin, m_ui->tableMax, m_ui->tableCount}) {
        connect(this, &Basic2DChart::chartVarsUpdated, table,
            &Basic2DChartTableView::onChartVarsUpdated);
        connect(this, &Basic2DChart::formatTable, table, &Basic2DChartTableView::formatTable);
        connect(this, &Basic2DChart::formatView, table, &Basic2DChartTableView::formatView);
        if (table != m_avgTable)
            connect(this, &Basic2DChart::setValue, table, &Basic2DChartTableView::setValue);
        connect(this, &Basic2DChart::cellsCleared, table, &Basic2DChartTableView::clearCells);
    }
    connect(this, &Basic2DChart::setValue, m_avgTable, &Avg2DChartTableView::setValue);
    m_ui->txtOutput->hide();
    // No 3D view of the tables exists (the 3D surface window has its own data): a button that
    // could do nothing is not shown.
    for (QWidget *button :
        {m_ui->btnChart3D, m_ui->btn3DLast, m_ui->btn3DAvg, m_ui->btn3DMin, m_ui->btn3DMax})
        button->hide();

    setLimitWidgetsEnabled(!m_ui->chkAutoScale->isChecked());
    on_pushButton_clicked();
    m_ui->widgetDebug->setVisible(m_ui->chkDebug->isChecked());
    for (int i = 0; i < m_ui->tabWidget->count(); ++i)
        m_ui->tabWidget->widget(i)->setAutoFillBackground(true);

    // No job filter: every successful job reaches the chart.
    m_link.start(DrainIntervalMs);
}

Basic2DChart::~Basic2DChart()
{
    saveSettings();
    // No handler call runs or starts once this returns; jobs still queued die with the window.
    m_link.shutdown();
    delete m_ui;
}

void Basic2DChart::handleJobResult(JobPtr job)
{
    // Queued with the window as context: a job still on its way when the window goes is dropped.
    QMetaObject::invokeMethod(
        this, [this, job] { onJobFinished(job, 0); }, Qt::QueuedConnection);
}

void Basic2DChart::onNewJob(const CJob &) { }

void Basic2DChart::onUnitsChanged(const CJob &job)
{
    // Queued like the jobs, so it is handled before the first job in the new units.
    QMetaObject::invokeMethod(
        this, [this, copy = CJob(job)] { relabel(copy); }, Qt::QueuedConnection);
}

void Basic2DChart::relabel(const CJob &job)
{
    const QString prefix = job.getName() + QLatin1Char('.');
    bool chosenChanged = false;
    for (const CJobResult &r : job.results) {
        const QString key = prefix + QString::fromStdString(r.name);
        const QString label = resultLabel(key, QString::fromStdString(r.unit));
        for (QComboBox *combo : {m_ui->cmbXResult, m_ui->cmbYResult, m_ui->cmbCell}) {
            const int index
                = combo->findData(key, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
            if (index < 0 || combo->itemText(index) == label)
                continue;
            combo->setItemText(index, label);
            chosenChanged
                = chosenChanged || key == m_xResult || key == m_yResult || key == m_zResult;
        }
    }
    if (chosenChanged)
        startOver();
}

void Basic2DChart::startOver()
{
    MLOG_INFO(Basic2DChartLog, "units changed: the grid starts over");
    m_waiting.clear();
    m_hasX = m_hasY = m_hasZ = false;
    // Limits grown from the old numbers would frame the new ones wrongly; typed limits are the
    // user's and stay.
    if (m_ui->chkAutoScale->isChecked()) {
        const ChartVariables fresh;
        m_chartVars.xMin = fresh.xMin;
        m_chartVars.xMax = fresh.xMax;
        m_chartVars.yMin = fresh.yMin;
        m_chartVars.yMax = fresh.yMax;
    }
    emit cellsCleared();
    regridTables();
}

void Basic2DChart::setLimitWidgetsEnabled(bool enabled)
{
    for (QWidget *w : {static_cast<QWidget *>(m_ui->lblXMin), static_cast<QWidget *>(m_ui->txtXMin),
             static_cast<QWidget *>(m_ui->lblXMax), static_cast<QWidget *>(m_ui->txtXMax),
             static_cast<QWidget *>(m_ui->lblYMin), static_cast<QWidget *>(m_ui->txtYMin),
             static_cast<QWidget *>(m_ui->lblYMax), static_cast<QWidget *>(m_ui->txtYMax)}) {
        w->setEnabled(enabled);
        // A disabled field says why.
        w->setToolTip(
            enabled ? QString() : tr("AutoScale sets the limits; untick it to enter them"));
    }
}

void Basic2DChart::on_pushButton_clicked()
{
    const int rows = m_ui->txtRows->text().toInt(nullptr, 10);
    const int cols = m_ui->txtCols->text().toInt(nullptr, 10);
    // Samples waiting for a regrid go into the grid they arrived for, before it changes.
    flushRegrid();
    if (m_ui->chkAutoScale->isChecked()) {
        // The limits grown so far stay, so the samples collected under them stay too.
        m_chartVars.rows = rows;
        m_chartVars.cols = cols;
        m_offeredResultCounts.clear();
        regridTables();
    } else {
        initModel(rows, cols, m_ui->txtXMax->text().toInt(nullptr, 10),
            m_ui->txtYMax->text().toInt(nullptr, 10), m_ui->txtXMin->text().toInt(nullptr, 10),
            m_ui->txtYMin->text().toInt(nullptr, 10));
    }
    m_xResult = m_ui->cmbXResult->currentData().toString();
    m_yResult = m_ui->cmbYResult->currentData().toString();
    m_zResult = m_ui->cmbCell->currentData().toString();
    if (!m_xResult.isEmpty() && !m_yResult.isEmpty() && !m_zResult.isEmpty())
        m_ready = true;
}

void Basic2DChart::initModel(int rows, int cols, int xMax, int yMax, int xMin, int yMin)
{
    m_chartVars.rows = rows;
    m_chartVars.cols = cols;
    m_chartVars.xMax = xMax;
    m_chartVars.yMax = yMax;
    m_chartVars.xMin = xMin;
    m_chartVars.yMin = yMin;
    m_offeredResultCounts.clear();
    regridTables();
}

void Basic2DChart::regridTables()
{
    MLOG_DEBUG(Basic2DChartLog, "emit chartVars Updated");
    m_regridPending = false;
    ++m_regrids;
    emit chartVarsUpdated(m_chartVars);
    emit formatTable();
    emit formatView();
}

void Basic2DChart::flushRegrid()
{
    if (m_regridPending)
        regridTables();
    const QList<Sample> waiting = std::exchange(m_waiting, {});
    for (const Sample &s : waiting)
        emit setValue(s.x, s.y, s.z);
}

void Basic2DChart::onJobFinished(QSharedPointer<CJob> argJob, int result)
{
    Q_UNUSED(result)
    if (!argJob)
        return;
    const CJob &job = *argJob;
    const QString jobName = job.getName();
    MLOG_DEBUG(Basic2DChartLog, QStringLiteral("onJobFinished:%1").arg(jobName));
    const QString prefix = jobName + QLatin1Char('.');
    for (const CJobResult &r : job.results) {
        const QString key = prefix + QString::fromStdString(r.name);
        const double value = r.text.toDouble();
        MLOG_DEBUG(Basic2DChartLog, QStringLiteral("resultVal:%1").arg(value));
        if (key == m_xResult) {
            m_x = value;
            m_hasX = true;
            MLOG_DEBUG(Basic2DChartLog, QStringLiteral("X val:%1").arg(value));
        }
        if (key == m_yResult) {
            m_y = value;
            m_hasY = true;
            MLOG_DEBUG(Basic2DChartLog, QStringLiteral("Y val:%1").arg(value));
        }
        if (key == m_zResult) {
            m_z = value;
            m_hasZ = true;
            MLOG_DEBUG(Basic2DChartLog, QStringLiteral("Cell val:%1").arg(value));
        }
    }
    if (m_hasX && m_hasY && m_hasZ) {
        const bool changed = adjustAutoScaleLimits(m_x, m_y);
        addSample(m_x, m_y, m_z);
        m_hasX = m_hasY = m_hasZ = false;
        MLOG_DEBUG(Basic2DChartLog, QStringLiteral("values OK, changed:%1").arg(int(changed)));
    } else {
        MLOG_DEBUG(Basic2DChartLog, "values NOT OK");
    }
    // Every job that runs offers its numeric results, not only the one that came first; a text
    // or binary result has no value to put on an axis.
    // (The count is stored after the combos are filled: filling them can regrid, which starts the
    // offer over.)
    if (job.getResultCount() > m_offeredResultCounts.value(jobName, 0)) {
        for (const CJobResult &r : job.results) {
            if (r.format == CJobResult::FormatText || r.format == CJobResult::FormatBinary)
                continue;
            addResultsToCombos(
                prefix + QString::fromStdString(r.name), QString::fromStdString(r.unit));
        }
        m_offeredResultCounts.insert(jobName, job.getResultCount());
    }
}

bool Basic2DChart::adjustAutoScaleLimits(double x, double y)
{
    if (!m_ui->chkAutoScale->isChecked())
        return false;
    bool changed = false;
    auto widen = [&changed](double v, double &min, double &max) {
        if (v < min) {
            min = v;
            changed = true;
        }
        if (v > max) {
            max = v;
            changed = true;
        }
    };
    widen(x, m_chartVars.xMin, m_chartVars.xMax);
    widen(y, m_chartVars.yMin, m_chartVars.yMax);
    if (!changed)
        return false;
    MLOG_DEBUG(Basic2DChartLog, "limits changed");
    // Rising data widens a limit with nearly every sample: the tables are regridded once for all
    // the jobs that are queued now, not once per sample.
    if (!m_regridPending) {
        m_regridPending = true;
        QMetaObject::invokeMethod(this, &Basic2DChart::flushRegrid, Qt::QueuedConnection);
    }
    return true;
}

void Basic2DChart::checkAndSetValue(
    Basic2DChartTableView *view, double x, double y, double cellValue)
{
    Q_UNUSED(view)
    emit setValue(x, y, cellValue);
}

void Basic2DChart::addSample(double x, double y, double z)
{
    if (!m_ready)
        return;
    const Basic2DChartUtils::Cell cell = Basic2DChartUtils::cellOf(m_chartVars, x, y);
    // Outside the limits (beyond the last column or row, which take the values up to one step past
    // the upper limits), or no limits yet: no table shows it.
    if (!cell.valid() || cell.col > std::max(m_chartVars.cols, 0)
        || cell.row > std::max(m_chartVars.rows, 0)) {
        ++m_dropped;
        m_ui->lblDropped->setText(tr("Dropped samples: %1").arg(m_dropped));
        return;
    }
    if (m_regridPending)
        m_waiting.append({x, y, z});
    else
        checkAndSetValue(nullptr, x, y, z);
    emit valueRowSet(cell.row, cell.col, z);
}

void Basic2DChart::addResultsToCombos(const QString &key, const QString &unit)
{
    const QString label = resultLabel(key, unit);
    for (QComboBox *combo : {m_ui->cmbXResult, m_ui->cmbYResult, m_ui->cmbCell}) {
        if (combo->findData(key, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0)
            combo->addItem(label, key);
    }
    const int width = QFontMetrics(m_ui->cmbXResult->font()).horizontalAdvance(label);
    if (width > 0 && unsigned(width) > m_comboTextWidth)
        m_comboTextWidth = unsigned(width);
    QAbstractItemView *view = m_ui->cmbXResult->view();
    if (unsigned(view->minimumWidth()) < m_comboTextWidth)
        m_comboTextWidth += unsigned(
            style()->pixelMetric(QStyle::PM_ScrollBarExtent) + view->autoScrollMargin());
    for (QComboBox *combo : {m_ui->cmbXResult, m_ui->cmbYResult, m_ui->cmbCell})
        combo->view()->setMinimumWidth(int(m_comboTextWidth));

    AppSettings &settings = AppSettings::instance();
    const QString stored[3] = {settings.get(SettingsKeys::Chart2DLastXResult),
        settings.get(SettingsKeys::Chart2DLastYResult),
        settings.get(SettingsKeys::Chart2DLastZResult)};
    QComboBox *combos[3] = {m_ui->cmbXResult, m_ui->cmbYResult, m_ui->cmbCell};
    // A stored choice is selected again; an axis without one (or still on the result picked for
    // it) takes the first result the axes before it do not show, so X, Y and the cell start on
    // three different results rather than all on the first. A result the user picked stays.
    QStringList taken;
    for (int i = 0; i < 3; ++i) {
        QComboBox *combo = combos[i];
        const int index = combo->findData(
            stored[i], Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (index >= 0) {
            combo->setCurrentIndex(index);
        } else if (m_autoPicks[i].isEmpty()
            || combo->currentData().toString() == m_autoPicks[i]) {
            for (int item = 0; item < combo->count(); ++item) {
                if (!taken.contains(resultKey(combo, item))) {
                    combo->setCurrentIndex(item);
                    break;
                }
            }
            m_autoPicks[i] = combo->currentData().toString();
        }
        taken.append(combo->currentData().toString());
    }
    on_pushButton_clicked();
}

void Basic2DChart::on_btnSetVal_clicked()
{
    m_ready = true;
    const double x = m_ui->txtXVal->text().toDouble();
    const double y = m_ui->txtYVal->text().toDouble();
    adjustAutoScaleLimits(x, y);
    addSample(x, y, m_ui->txtCellValue->text().toDouble());
    // A typed sample shows at once.
    flushRegrid();
}

void Basic2DChart::on_chkAutoScale_clicked()
{
    setLimitWidgetsEnabled(!m_ui->chkAutoScale->isChecked());
}

void Basic2DChart::on_chkDebug_clicked()
{
    m_ui->widgetDebug->setVisible(m_ui->chkDebug->isChecked());
}

void Basic2DChart::saveSettings()
{
    if (m_ui->cmbCell->currentText().isEmpty())
        return;
    // The names, not the labels: a choice is found again under any unit system.
    AppSettings &settings = AppSettings::instance();
    settings.setValue(SettingsKeys::Chart2DLastXResult, m_ui->cmbXResult->currentData());
    settings.setValue(SettingsKeys::Chart2DLastYResult, m_ui->cmbYResult->currentData());
    settings.setValue(SettingsKeys::Chart2DLastZResult, m_ui->cmbCell->currentData());
}
