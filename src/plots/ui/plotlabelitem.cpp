#include "plots/ui/plotlabelitem.h"

#include <QAbstractTextDocumentLayout>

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
    m_lastRect = QRectF(topLeft, size);

    painter->save();
    if (m_background.style() != Qt::NoBrush || m_borderPen.style() != Qt::NoPen) {
        painter->setPen(m_borderPen);
        painter->setBrush(m_background);
        painter->drawRect(m_lastRect);
    }
    painter->translate(topLeft);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette.setColor(QPalette::Text, m_textColor);
    context.clip = QRectF(QPointF(0, 0), size);
    m_document.documentLayout()->draw(painter, context);
    painter->restore();
}
