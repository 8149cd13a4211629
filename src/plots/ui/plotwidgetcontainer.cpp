/*
 * Stacks a header, a plot and a scroll bar, and keeps the bar and the plot on the same page.
 * Moving the bar goes to the plot's slider slot; the plot answers a change of its time range with
 * scaleChanged, from which the bar's maximum and, while the plot follows the newest data, its
 * position are worked out. The tracker's reading under the mouse goes to the header's value label.
 */
#include "plots/ui/plotwidgetcontainer.h"

#include "core/utf8.h"
#include "plots/plotaxis.h"
#include "plots/ui/curvetracker.h"
#include "plots/ui/plotwidget.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollBar>
#include <QVBoxLayout>

PlotWidgetContainer::PlotWidgetContainer(QWidget *parent, bool ownThread)
    : QWidget(parent)
    , m_plotWidget(new PlotWidget(this, ownThread))
    , m_scrollBar(new QScrollBar(Qt::Horizontal, this))
    , m_nameLabel(nullptr)
    , m_valueLabel(nullptr)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *header = new QFrame(this);
    header->setFixedHeight(22);
    header->setStyleSheet(
        QStringLiteral("QFrame { background: #1a1d24; border-bottom: 1px solid #252c3a; }"));
    auto *headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    headerLayout->setSpacing(0);
    m_nameLabel = new QLabel(header);
    m_nameLabel->setStyleSheet(
        QStringLiteral("color: #4a9eff; background: transparent; padding-left: 6px;"));
    m_valueLabel = new QLabel(header);
    m_valueLabel->setStyleSheet(
        QStringLiteral("color: #e8ecf2; background: transparent; padding-right: 6px;"));
    m_valueLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Stretch 1 against 0: the name takes the spare width, the value only what its text needs.
    headerLayout->addWidget(m_nameLabel, 1);
    headerLayout->addWidget(m_valueLabel, 0);

    m_scrollBar->setMinimum(1);
    m_scrollBar->setMaximum(1);
    layout->addWidget(header);
    layout->addWidget(m_plotWidget, 1);
    layout->addWidget(m_scrollBar, 0);

    connect(
        m_scrollBar, &QScrollBar::valueChanged, m_plotWidget, &PlotWidget::onSliderValueChanged);
    connect(m_plotWidget, &PlotWidget::scaleChanged, this, &PlotWidgetContainer::onScaleChanged);
    connect(m_plotWidget->curveTracker(), &CurveTracker::mouseValueChanged, this,
        &PlotWidgetContainer::onMouseValueChanged);
}

// Deleting a child takes it out of its parent's list, so the QWidget destructor does not delete it
// again.
PlotWidgetContainer::~PlotWidgetContainer()
{
    // Before this object's own parts go: the plot must not reach a half-destroyed container.
    delete m_plotWidget;
}

void PlotWidgetContainer::setResultPair(const CJobResultPair &pair)
{
    m_pair = pair;
    const std::string &name
        = pair.resultDisplayName.empty() ? pair.resultName : pair.resultDisplayName;
    m_nameLabel->setText(morva::fromUtf8(name));
}

void PlotWidgetContainer::onMouseValueChanged(QString, QString valueString, QString unit)
{
    m_valueLabel->setText(unit.isEmpty() ? valueString : valueString + QStringLiteral("  ") + unit);
}

void PlotWidgetContainer::onScaleChanged(int axis, double, double max)
{
    // The right axis' span steps are reported too; they have nothing to do with the pages.
    if (axis != PlotAxis::XBottom)
        return;
    // Whole pages by integer division: a scaleMax of 180000 with pages 60000 wide gives 3. Set
    // before the value, which QScrollBar clamps to the maximum.
    m_scrollBar->setMaximum(int(m_plotWidget->scaleMax() / m_plotWidget->scaleWidth()));
    if (m_plotWidget->isFollowing())
        m_scrollBar->setValue(int(max / m_plotWidget->scaleWidth()));
}
