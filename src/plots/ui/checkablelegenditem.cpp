#include "plots/ui/checkablelegenditem.h"

namespace {

constexpr int BoxPadding = 5;

} // namespace

CheckableLegendItem::CheckableLegendItem(QCPLegend *parent, QCPAbstractPlottable *plottable)
    : QCPPlottableLegendItem(parent, plottable)
{
}

CheckableLegendItem::~CheckableLegendItem() = default;

void CheckableLegendItem::setChecked(bool checked)
{
    m_checked = checked;
}

int CheckableLegendItem::boxSize() const
{
    return qMin(mParentLegend->iconSize().height(), QFontMetrics(getFont()).height());
}

void CheckableLegendItem::draw(QCPPainter *painter)
{
    if (!mPlottable)
        return;
    const QSize iconSize = mParentLegend->iconSize();
    const QFontMetrics metrics(getFont());
    const int height = qMax(metrics.height(), iconSize.height());
    const int box = boxSize();
    const QColor textColor = getTextColor();

    painter->setPen(QPen(textColor, 1));
    painter->setBrush(Qt::NoBrush);
    const QRect boxRect(mRect.x(), mRect.y() + (height - box) / 2, box - 1, box - 1);
    painter->drawRect(boxRect);
    if (m_checked) {
        const QPointF a(boxRect.left() + box * 0.2, boxRect.top() + box * 0.5);
        const QPointF b(boxRect.left() + box * 0.42, boxRect.bottom() - box * 0.2);
        const QPointF c(boxRect.right() - box * 0.15, boxRect.top() + box * 0.2);
        painter->setPen(QPen(textColor, 2));
        painter->drawLine(a, b);
        painter->drawLine(b, c);
    }

    const int iconLeft = boxRect.right() + 1 + BoxPadding;
    const int iconTop = mRect.y() + (height - iconSize.height()) / 2;
    const QRect iconRect(iconLeft, iconTop, iconSize.width(), iconSize.height());
    QPen linePen = mPlottable->pen();
    linePen.setWidth(2);
    painter->setPen(linePen);
    painter->drawLine(QPointF(iconRect.left(), iconRect.center().y()),
        QPointF(iconRect.right(), iconRect.center().y()));

    painter->setFont(getFont());
    painter->setPen(QPen(textColor));
    const int textLeft = iconRect.right() + 1 + mParentLegend->iconTextPadding();
    painter->drawText(
        QRect(textLeft, mRect.y(), metrics.horizontalAdvance(mPlottable->name()) + 1, height),
        Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip, mPlottable->name());
}

QSize CheckableLegendItem::minimumOuterSizeHint() const
{
    if (!mPlottable)
        return QSize();
    const QSize iconSize = mParentLegend->iconSize();
    const QFontMetrics metrics(getFont());
    const int width = boxSize() + BoxPadding + iconSize.width() + mParentLegend->iconTextPadding()
        + metrics.horizontalAdvance(mPlottable->name()) + 1;
    const int height = qMax(metrics.height(), iconSize.height());
    return QSize(
        width + mMargins.left() + mMargins.right(), height + mMargins.top() + mMargins.bottom());
}

void CheckableLegendItem::mousePressEvent(QMouseEvent *event, const QVariant &)
{
    if (event->button() == Qt::LeftButton)
        event->accept();
    else
        event->ignore();
}

void CheckableLegendItem::mouseReleaseEvent(QMouseEvent *event, const QPointF &)
{
    if (event->button() != Qt::LeftButton || !mOuterRect.contains(event->position().toPoint()))
        return;
    m_checked = !m_checked;
    emit toggled(m_checked);
}
