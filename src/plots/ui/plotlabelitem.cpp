#include "plots/ui/plotlabelitem.h"

#include <QAbstractTextDocumentLayout>

#include <cmath>

PlotLabelItem::PlotLabelItem(QCustomPlot *plot, Qt::Alignment alignment)
    : QCPAbstractItem(plot)
    , m_alignment(alignment)
{
    setSelectable(false);
    setClipToAxisRect(true);
    m_document.setDocumentMargin(2);
}

PlotLabelItem::~PlotLabelItem() = default;

void PlotLabelItem::setHtml(const QString &html)
{
    m_html = html;
    m_document.setHtml(html);
}

void PlotLabelItem::setTextFont(const QFont &font)
{
    m_document.setDefaultFont(font);
}

void PlotLabelItem::setAboveRect(bool above)
{
    m_above = above;
    setClipToAxisRect(!above);
}

int PlotLabelItem::bandHeight() const
{
    return m_html.isEmpty() ? 0 : int(std::ceil(m_document.size().height()));
}

double PlotLabelItem::selectTest(const QPointF &, bool, QVariant *) const
{
    return -1.0;
}

void PlotLabelItem::draw(QCPPainter *painter)
{
    QCPAxisRect *rect = clipAxisRect();
    if (m_html.isEmpty() || !rect)
        return;
    const QSizeF size = m_document.size();
    const QRectF area = QRectF(rect->rect()).adjusted(Margin, Margin, -Margin, -Margin);
    QPointF topLeft(area.left(), area.top());
    if (m_alignment & Qt::AlignRight)
        topLeft.setX(area.right() - size.width());
    else if (m_alignment & Qt::AlignHCenter)
        topLeft.setX(area.center().x() - size.width() / 2.0);
    if (m_alignment & Qt::AlignBottom)
        topLeft.setY(area.bottom() - size.height());
    if (m_above)
        topLeft.setY(rect->rect().top() - size.height());
    m_lastRect = QRectF(topLeft, size);

    painter->save();
    // Above the rect the colours chosen for the rect's background are kept by drawing on it.
    const QBrush background = m_above ? rect->backgroundBrush() : m_background;
    if (background.style() != Qt::NoBrush || m_borderPen.style() != Qt::NoPen) {
        painter->setPen(m_borderPen);
        painter->setBrush(background);
        painter->drawRect(m_lastRect);
    }
    painter->translate(topLeft);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette.setColor(QPalette::Text, m_textColor);
    context.clip = QRectF(QPointF(0, 0), size);
    m_document.documentLayout()->draw(painter, context);
    painter->restore();
}
