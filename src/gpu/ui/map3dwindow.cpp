#include "gpu/ui/map3dwindow.h"

#include "gpu/ui/gpuwindowframe.h"
#include "core/appsettings.h"
#include "core/translationmgr.h"
#include "gpu/ui/gpurenderer.h"
#include "plots/plotcolours.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMutexLocker>
#include <QPalette>
#include <QSpinBox>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>

#include <QtDataVisualization/Q3DCamera>
#include <QtDataVisualization/Q3DScene>
#include <QtDataVisualization/Q3DSurface>
#include <QtDataVisualization/Q3DTheme>
#include <QtDataVisualization/QSurface3DSeries>
#include <QtDataVisualization/QSurfaceDataProxy>
#include <QtDataVisualization/QValue3DAxis>

namespace {

// Result formats that make an axis: int, long, binary, real.
bool isAxisResult(const CJobResult &result)
{
    switch (result.format) {
    case CJobResult::FormatInteger:
    case CJobResult::FormatLong:
    case CJobResult::FormatBinary:
    case CJobResult::FormatReal:
        return true;
    default:
        return false;
    }
}

QString resolutionSuffix(int n)
{
    return QStringLiteral(" × %1").arg(n);
}

// The item whose data is name, else the fallback when the box has that many items, else 0.
void selectByName(QComboBox *combo, const QString &name, int fallback)
{
    int index = name.isEmpty()
        ? -1
        : combo->findData(name, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index < 0)
        index = combo->count() > fallback ? fallback : 0;
    combo->setCurrentIndex(combo->count() > 0 ? index : -1);
}

// The item named name unless another axis shows that result; else the first item no other axis
// shows; else (too few results) the named item or the first.
int distinctIndex(const QComboBox *combo, const QString &name, const QStringList &taken)
{
    const int named = name.isEmpty()
        ? -1
        : combo->findData(name, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (named >= 0 && !taken.contains(name))
        return named;
    for (int i = 0; i < combo->count(); ++i) {
        if (!taken.contains(combo->itemData(i).toString()))
            return i;
    }
    return combo->count() == 0 ? -1 : std::max(named, 0);
}

// Heights from low (blue) to high (red) through cyan, green and yellow: hues that stay apart for
// most eyes, each lightened or deepened until it stands out from the background at 3 : 1.
QLinearGradient surfaceGradient(const QColor &background)
{
    QLinearGradient gradient;
    const int hues[] = {225, 190, 120, 55, 25, 0};
    const int stops = int(std::size(hues));
    for (int i = 0; i < stops; ++i)
        gradient.setColorAt(double(i) / (stops - 1),
            PlotColours::curveOn(QColor::fromHsv(hues[i], 200, 220), background));
    return gradient;
}

} // namespace

Map3DWindow::Map3DWindow(QWidget *parent)
    : QWidget(parent)
    , m_link(*this)
    , m_grid(AppSettings::instance().get(SettingsKeys::Surface3DGridResolution))
{
    m_translate = AppSettings::instance().get(SettingsKeys::PlotWindowTranslate);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);
    auto *row = new QHBoxLayout;
    auto addCombo = [this, row](const QString &label, const char *objectName) {
        row->addWidget(new QLabel(label, this));
        auto *combo = new QComboBox(this);
        combo->setObjectName(QLatin1String(objectName));
        combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        combo->setMinimumWidth(140);
        row->addWidget(combo);
        row->addSpacing(12);
        return combo;
    };
    m_xCombo = addCombo(tr("X (speed):"), "cmbX");
    m_yCombo = addCombo(tr("Y (load):"), "cmbY");
    m_zCombo = addCombo(tr("Z (value):"), "cmbZ");
    row->addSpacing(20);
    row->addWidget(new QLabel(tr("Grid:"), this));
    m_resolution = new QSpinBox(this);
    m_resolution->setObjectName(QStringLiteral("spinResolution"));
    m_resolution->setRange(SurfaceGrid::MinResolution, SurfaceGrid::MaxResolution);
    m_resolution->setSingleStep(8);
    m_resolution->setValue(m_grid.resolution());
    m_resolution->setSuffix(resolutionSuffix(m_grid.resolution()));
    m_resolution->setToolTip(tr("Grid resolution (lower = faster on weak GPUs)"));
    row->addWidget(m_resolution);
    row->addStretch();
    layout->addLayout(row);

    setupGraph();
    layout->addWidget(m_container, 1);

    // Filling the boxes blocks their signals: a change that arrives here is a choice, which stays
    // even where it repeats another axis's result.
    for (QComboBox *combo : {m_xCombo, m_yCombo, m_zCombo}) {
        connect(combo, &QComboBox::currentIndexChanged, this, [this] {
            m_axesDefaulted = false;
            onAxisComboChanged();
        });
    }
    connect(m_resolution, &QSpinBox::valueChanged, this, &Map3DWindow::onResolutionChanged);

    m_surfaceTimer = new QTimer(this);
    m_surfaceTimer->setSingleShot(true);
    m_surfaceTimer->setInterval(SurfaceIntervalMs);
    connect(m_surfaceTimer, &QTimer::timeout, this, &Map3DWindow::updateSurface);

    setWindowTitle(tr("3D Surface"));
}

Map3DWindow::~Map3DWindow()
{
    // No handler call runs or starts once this returns; queued samples die with the window.
    m_link.shutdown();
}

void Map3DWindow::setupGraph()
{
    // The surface may be the first GL in the process, which loads the driver.
    GpuRenderer::boundSoftwareRendererThreads();
    m_graph = new Q3DSurface;
    m_container = GpuWindowFrame::container(m_graph, tr("The 3D surface"), this);
    m_container->setObjectName(QStringLiteral("surfaceContainer"));
    m_container->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_container->setMinimumSize(400, 300);

    m_proxy = new QSurfaceDataProxy;
    m_series = new QSurface3DSeries(m_proxy);
    m_series->setDrawMode(QSurface3DSeries::DrawSurfaceAndWireframe);
    m_series->setFlatShadingEnabled(false);
    m_series->setColorStyle(Q3DTheme::ColorStyleRangeGradient);
    m_series->setItemLabelFormat(QStringLiteral("@xLabel, @zLabel\n@yLabel"));

    for (auto setAxis : {&Q3DSurface::setAxisX, &Q3DSurface::setAxisY, &Q3DSurface::setAxisZ}) {
        auto *axis = new QValue3DAxis;
        axis->setRange(0.0f, 1.0f);
        (m_graph->*setAxis)(axis);
    }
    m_graph->addSeries(m_series);
    Q3DCamera *camera = m_graph->scene()->activeCamera();
    camera->setCameraPreset(Q3DCamera::CameraPresetIsometricRightHigh);
    // Seen from high up, the graph's front corner and its axis labels reach below the middle much
    // further than its top rises above it: looking at a point lower down and from a little further
    // keeps the front labels inside the window.
    camera->setTarget(QVector3D(0.0f, -0.25f, 0.0f));
    camera->setZoomLevel(65.0f);
    m_graph->setSelectionMode(QAbstract3DGraph::SelectionItem);
    // X and Y are mostly results of different units (engine speed against boost): scaled by their
    // ranges, as the graph does by default, 1000 1/min against 1 bar drew the surface as a thin
    // ribbon. Both horizontal axes get the same length, whatever their numbers.
    m_graph->setHorizontalAspectRatio(1.0);

    // A flat square at half height until there is data.
    auto *initial = new QSurfaceDataArray;
    for (float z : {0.0f, 1.0f}) {
        auto *line = new QSurfaceDataRow;
        *line << QSurfaceDataItem(QVector3D(0.0f, 0.5f, z))
              << QSurfaceDataItem(QVector3D(1.0f, 0.5f, z));
        *initial << line;
    }
    m_proxy->resetArray(initial);
    applyPalette();
}

void Map3DWindow::applyPalette()
{
    const QPalette colours = palette();
    const QColor background = colours.color(QPalette::Base);
    const QColor text = PlotColours::textOn(colours.color(QPalette::Text), background);
    Q3DTheme *theme = m_graph->activeTheme();
    theme->setType(Q3DTheme::ThemeUserDefined);
    theme->setWindowColor(colours.color(QPalette::Window));
    theme->setBackgroundEnabled(true);
    theme->setBackgroundColor(background);
    theme->setLabelBackgroundEnabled(true);
    theme->setLabelBackgroundColor(background);
    theme->setLabelBorderEnabled(false);
    theme->setLabelTextColor(text);
    // Grid lines halfway between the background and the text: seen, but quieter than the labels.
    theme->setGridLineColor(QColor::fromRgbF((text.redF() + background.redF()) / 2,
        (text.greenF() + background.greenF()) / 2, (text.blueF() + background.blueF()) / 2));
    theme->setSingleHighlightColor(colours.color(QPalette::Highlight));
    m_series->setBaseGradient(surfaceGradient(background));
    m_series->setColorStyle(Q3DTheme::ColorStyleRangeGradient);
    m_series->setWireframeColor(theme->gridLineColor());
}

void Map3DWindow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && m_graph)
        applyPalette();
}

void Map3DWindow::start()
{
    m_link.start(DrainIntervalMs);
}

void Map3DWindow::setJob(const CJob &job)
{
    m_job = job;
    if (m_link.isStarted() && !job.getName().isEmpty())
        m_link.setJobFilter(job);
}

// ---- receiver thread ------------------------------------------------------------------------

void Map3DWindow::handleJobResult(JobPtr job)
{
    if (!job)
        return;
    double sample[3] = {0.0, 0.0, 0.0};
    {
        // One lock for the names and the held values: a choice made meanwhile drops what the
        // old names held, and nothing of this job lands after it.
        QMutexLocker locker(&m_choiceMutex);
        if (!m_choicesReady || m_xName.isEmpty() || m_yName.isEmpty() || m_zName.isEmpty())
            return;
        const std::string keys[3]
            = {m_xName.toStdString(), m_yName.toStdString(), m_zName.toStdString()};
        bool found[3] = {false, false, false};
        for (const CJobResult &r : job->results) {
            for (int axis = 0; axis < 3; ++axis) {
                // The first result of a name in the job counts, as its own sample always did.
                if (!found[axis] && r.name == keys[axis]) {
                    m_held[axis] = r.toDouble();
                    m_isHeld[axis] = true;
                    found[axis] = true;
                }
            }
            if (found[0] && found[1] && found[2])
                break;
        }
        if (!m_isHeld[0] || !m_isHeld[1] || !m_isHeld[2])
            return;
        // Each value makes one sample: the next waits for a new value of all three, so that a
        // fast source repeats no stale reading of a slow one.
        for (int axis = 0; axis < 3; ++axis) {
            sample[axis] = m_held[axis];
            m_isHeld[axis] = false;
        }
    }
    QMetaObject::invokeMethod(
        this,
        [this, x = sample[0], y = sample[1], z = sample[2]] { handleSampleMainThread(x, y, z); },
        Qt::QueuedConnection);
}

void Map3DWindow::onNewJob(const CJob &job)
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, copy = CJob(job)] { onNewJob(copy); }, Qt::QueuedConnection);
        return;
    }
    populateAxisCombos(job);
    QMutexLocker locker(&m_choiceMutex);
    m_choicesReady = true;
}

void Map3DWindow::onUnitsChanged(const CJob &job)
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, copy = CJob(job)] { onUnitsChanged(copy); }, Qt::QueuedConnection);
        return;
    }
    CJob copy(job);
    if (m_translate)
        TranslationMgr::instance()->translateJob(copy);
    const QString x = xName(), y = yName(), z = zName();
    bool chosenChanged = false;
    for (const CJobResult &r : copy.results) {
        if (!isAxisResult(r))
            continue;
        const QString name = QString::fromStdString(r.name);
        const int index
            = m_xCombo->findData(name, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
        const QString label = resultLabel(r);
        if (index < 0 || m_xCombo->itemText(index) == label)
            continue;
        for (QComboBox *combo : {m_xCombo, m_yCombo, m_zCombo})
            combo->setItemText(index, label);
        chosenChanged = chosenChanged || name == x || name == y || name == z;
    }
    // The grid's bins are in the old units: a chosen axis in a new one starts the surface over.
    if (chosenChanged)
        onAxisComboChanged();
}

// ---- GUI thread -----------------------------------------------------------------------------

QString Map3DWindow::resultLabel(const CJobResult &result) const
{
    QString label;
    if (m_translate && !result.displayName.empty()) {
        label = QString::fromStdString(result.displayName);
    } else {
        label = QString::fromStdString(result.name);
        if (!m_translate) {
            for (const char *part : {"STAT_", "STATUS_", "_WERT"})
                label.remove(QLatin1String(part), Qt::CaseInsensitive);
        }
    }
    if (!result.unit.empty())
        label += QStringLiteral(" [") + QString::fromStdString(result.unit) + QLatin1Char(']');
    return label;
}

void Map3DWindow::populateAxisCombos(const CJob &job)
{
    const QString keptX = xName(), keptY = yName(), keptZ = zName();
    CJob copy(job);
    if (m_translate)
        TranslationMgr::instance()->translateJob(copy);

    // Results already offered stay offered: a job that does not carry them (every job reaches an
    // unfiltered window) must not take away, or reset, the results the user is watching.
    for (QComboBox *combo : {m_xCombo, m_yCombo, m_zCombo})
        combo->blockSignals(true);
    for (const CJobResult &r : copy.results) {
        if (!isAxisResult(r))
            continue;
        const QString name = QString::fromStdString(r.name);
        if (m_xCombo->findData(name, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive) >= 0)
            continue;
        const QString label = resultLabel(r);
        for (QComboBox *combo : {m_xCombo, m_yCombo, m_zCombo})
            combo->addItem(label, name);
    }
    if (m_axesDefaulted) {
        m_xCombo->setCurrentIndex(distinctIndex(m_xCombo, keptX, {}));
        const QString x = m_xCombo->currentData().toString();
        m_yCombo->setCurrentIndex(distinctIndex(m_yCombo, keptY, {x}));
        m_zCombo->setCurrentIndex(
            distinctIndex(m_zCombo, keptZ, {x, m_yCombo->currentData().toString()}));
    } else {
        selectByName(m_xCombo, keptX, 0);
        selectByName(m_yCombo, keptY, 1);
        selectByName(m_zCombo, keptZ, 2);
    }
    for (QComboBox *combo : {m_xCombo, m_yCombo, m_zCombo})
        combo->blockSignals(false);

    // The names stored are those of the last choice: what the boxes show now decides.
    if (m_xCombo->currentData().toString() != keptX || m_yCombo->currentData().toString() != keptY
        || m_zCombo->currentData().toString() != keptZ || keptX.isEmpty())
        onAxisComboChanged();
}

void Map3DWindow::onAxisComboChanged()
{
    {
        QMutexLocker locker(&m_choiceMutex);
        m_xName = m_xCombo->currentData().toString();
        m_yName = m_yCombo->currentData().toString();
        m_zName = m_zCombo->currentData().toString();
        std::fill(std::begin(m_isHeld), std::end(m_isHeld), false);
    }
    m_graph->axisX()->setTitle(m_xCombo->currentText());
    m_graph->axisY()->setTitle(m_zCombo->currentText());
    m_graph->axisZ()->setTitle(m_yCombo->currentText());
    for (QValue3DAxis *axis : {m_graph->axisX(), m_graph->axisY(), m_graph->axisZ()})
        axis->setTitleVisible(true);
    clearData();
    updateSurface();
}

QString Map3DWindow::xName() const
{
    QMutexLocker locker(&m_choiceMutex);
    return m_xName;
}

QString Map3DWindow::yName() const
{
    QMutexLocker locker(&m_choiceMutex);
    return m_yName;
}

QString Map3DWindow::zName() const
{
    QMutexLocker locker(&m_choiceMutex);
    return m_zName;
}

bool Map3DWindow::choicesReady() const
{
    QMutexLocker locker(&m_choiceMutex);
    return m_choicesReady;
}

void Map3DWindow::clearData()
{
    m_grid.clear();
    m_surfaceTimer->stop();
}

bool Map3DWindow::rebin(double x, double y)
{
    return m_grid.rebin(x, y);
}

void Map3DWindow::handleSampleMainThread(double x, double y, double z)
{
    m_grid.addSample(x, y, z);
    scheduleSurface();
}

void Map3DWindow::scheduleSurface()
{
    if (!m_surfaceTimer->isActive())
        m_surfaceTimer->start();
}

void Map3DWindow::onResolutionChanged(int value)
{
    const int n = SurfaceGrid::clampResolution(value);
    if (n == m_grid.resolution())
        return;
    AppSettings::instance().setValue(SettingsKeys::Surface3DGridResolution, n);
    m_grid.setResolution(n);
    m_resolution->setSuffix(resolutionSuffix(n));
    updateSurface();
}

QSurfaceDataArray *Map3DWindow::buildSurfaceArray(const SurfaceGrid &grid)
{
    const int n = grid.resolution();
    const QVector<float> heights = grid.heightMap();
    auto *array = new QSurfaceDataArray;
    array->reserve(n);
    for (int j = 0; j < n; ++j) {
        auto *line = new QSurfaceDataRow(n);
        const float y = grid.yAt(j);
        QSurfaceDataItem *item = line->data();
        for (int i = 0; i < n; ++i)
            item[i].setPosition(QVector3D(grid.xAt(i), heights.at(j * n + i), y));
        array->append(line);
    }
    return array;
}

void Map3DWindow::updateSurface()
{
    if (!m_grid.drawable())
        return;
    m_proxy->resetArray(buildSurfaceArray(m_grid));
    m_graph->axisX()->setRange(float(m_grid.xAxisMin()), float(m_grid.xAxisMax()));
    m_graph->axisZ()->setRange(float(m_grid.yAxisMin()), float(m_grid.yAxisMax()));
    m_graph->axisY()->setRange(float(m_grid.zAxisMin()), float(m_grid.zAxisMax()));
    ++m_surfaceUpdates;
}
