#include "plots/ui/curvetracker.h"

#include "plots/customqwtcurve.h"
#include "plots/plotwidgetdata.h"
#include "plots/timecursorhub.h"
#include "plots/trackerreadout.h"
#include "plots/ui/plotlabelitem.h"
#include "plots/ui/plotwidget.h"

#include <QDateTime>
#include <QMouseEvent>

namespace {

constexpr int FirstUpdateIntervalMs = 100;
constexpr int UpdateIntervalMs = 200;
constexpr int MoveCoalesceMs = 50;

} // namespace

CurveTracker::CurveTracker(PlotWidget *plot)
    : QObject(plot)
    , m_plot(plot)
{
    QCPLayer *overlay = plot->overlayLayer();

    m_label = new PlotLabelItem(plot, Qt::AlignLeft | Qt::AlignTop);
    m_label->setLayer(overlay);
    m_label->setTextColor(Qt::blue);
    m_label->setBackground(QColor(QStringLiteral("#EEEEEE")));
    QPen border(QColor(QStringLiteral("#AAAAAA")), 0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    border.setCosmetic(true);
    m_label->setBorderPen(border);

    m_line = new QCPItemStraightLine(plot);
    m_line->setLayer(overlay);
    m_line->setPen(QPen(Qt::white, 1));
    m_line->setSelectable(false);
    m_line->setVisible(false);

    plot->setMouseTracking(true);
    plot->installEventFilter(this);

    connect(&m_updateTimer, &QTimer::timeout, this, &CurveTracker::onTimer);
    connect(&m_moveTimer, &QTimer::timeout, this, &CurveTracker::updateTrackerDisplay);
    m_updateAllowed = false;
    m_updateTimer.start(FirstUpdateIntervalMs);
    m_moveTimer.setSingleShot(true);
}

CurveTracker::~CurveTracker()
{
    if (m_hub)
        m_hub->leave(m_plot);
}

void CurveTracker::setTimeBase(const QString &timeBase)
{
    if (m_hub) {
        disconnect(m_hub, nullptr, this, nullptr);
        m_hub->leave(m_plot);
        m_hub = nullptr;
    }
    if (timeBase.isEmpty())
        return;
    m_hub = TimeCursorHub::join(timeBase, m_plot);
    connect(m_hub, &TimeCursorHub::cursorMoved, this, &CurveTracker::onHubMoved);
    connect(m_hub, &TimeCursorHub::cursorHidden, this, &CurveTracker::onHubHidden);
    if (m_hub->hasCursor())
        onHubMoved(m_hub->time(), nullptr);
}

bool CurveTracker::isLineVisible() const
{
    return m_line->visible();
}

double CurveTracker::lineX() const
{
    return m_line->point1->coords().x();
}

double CurveTracker::xOfTime(qint64 ms) const
{
    return double(ms - m_plot->data()->startTime());
}

qint64 CurveTracker::timeOfX(double x) const
{
    return m_plot->data()->startTime() + qRound64(x);
}

void CurveTracker::onHubMoved(qint64 ms, QObject *source)
{
    if (source == m_plot)
        return;
    const double x = xOfTime(ms);
    setLineVisible(true, x);
    // Another plot's pointer: the values here are shown at once, there is no move to coalesce.
    m_moveTimer.stop();
    m_movePending = true;
    m_lastPosition = QPointF(x, 0.0);
    updateTrackerDisplay();
}

void CurveTracker::onHubHidden()
{
    if (!m_line->visible())
        return;
    setLineVisible(false);
    m_plot->overlayLayer()->replot();
}

QString CurveTracker::trackerTextF(const QPointF &pos) const
{
    // Headed by the clock time of the row the values are read from: the same in every plot of
    // the time base, whatever each plot's origin.
    return TrackerReadout::text(m_plot->attachedCurves(), pos.x(), [this](double x) {
        return QDateTime::fromMSecsSinceEpoch(timeOfX(x)).toString(QStringLiteral("HH:mm:ss.zzz"));
    });
}

void CurveTracker::onMoved(QPointF point)
{
    m_lastPosition = point;
    m_movePending = true;
    if (!m_moveTimer.isActive())
        m_moveTimer.start(MoveCoalesceMs);
}

void CurveTracker::updateTrackerDisplay()
{
    if (!m_movePending)
        return;
    m_movePending = false;
    showText(m_lastPosition);
    const TrackerReadout::FirstValue first
        = TrackerReadout::firstVisibleValue(m_plot->attachedCurves(), m_lastPosition.x());
    if (first.found)
        emit mouseValueChanged(first.resultName, first.valueText, first.unit);
    m_plot->overlayLayer()->replot();
}

void CurveTracker::onSelected(QPointF pos)
{
    if (!m_updateAllowed)
        return;
    m_moveTimer.stop();
    m_movePending = false;
    showText(pos);
    m_plot->overlayLayer()->replot();
    m_updateTimer.start(UpdateIntervalMs);
    m_updateAllowed = false;
}

void CurveTracker::onTimer()
{
    m_updateAllowed = true;
}

void CurveTracker::showText(const QPointF &pos)
{
    m_label->setHtml(trackerTextF(pos));
}

void CurveTracker::setLineVisible(bool visible, double x)
{
    if (visible) {
        m_line->point1->setCoords(x, 0.0);
        m_line->point2->setCoords(x, 1.0);
    }
    m_line->setVisible(visible);
}

bool CurveTracker::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_plot)
        return false;
    switch (event->type()) {
    case QEvent::MouseMove: {
        const QPointF pixel = static_cast<QMouseEvent *>(event)->position();
        if (!m_plot->axisRect()->rect().contains(pixel.toPoint())) {
            if (m_line->visible()) {
                setLineVisible(false);
                m_plot->overlayLayer()->replot();
            }
            break;
        }
        // A frozen cursor stays where it was frozen, whatever the pointer does.
        if (m_hub && m_hub->isFrozen())
            break;
        const double x = m_plot->xAxis->pixelToCoord(pixel.x());
        const double y = m_plot->yAxis->pixelToCoord(pixel.y());
        setLineVisible(true, x);
        // The line follows at once; the text is coalesced.
        m_plot->overlayLayer()->replot();
        onMoved(QPointF(x, y));
        if (m_hub)
            m_hub->point(timeOfX(x), m_plot);
        break;
    }
    case QEvent::MouseButtonDblClick: {
        if (!m_hub)
            break;
        const QPointF pixel = static_cast<QMouseEvent *>(event)->position();
        if (m_hub->isFrozen())
            m_hub->thaw();
        else if (m_plot->axisRect()->rect().contains(pixel.toPoint()))
            m_hub->freeze(timeOfX(m_plot->xAxis->pixelToCoord(pixel.x())), m_plot);
        break;
    }
    case QEvent::Leave:
        if (m_hub && m_hub->isFrozen())
            break;
        if (m_line->visible()) {
            setLineVisible(false);
            m_plot->overlayLayer()->replot();
        }
        if (m_hub)
            m_hub->leavePlot(m_plot);
        break;
    default:
        break;
    }
    return false;
}
