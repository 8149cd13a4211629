#pragma once
// A rich-text label on a plot, pinned with one of its corners to a corner of the axis rect (5 px
// inside it), or in the band just above the axis rect: the value label of the time plots and the
// curve tracker's text. Draws nothing while its text is empty; never takes a mouse click. GUI
// thread, owned by its plot.

#include <QBrush>
#include <QFont>
#include <QPen>
#include <QString>
#include <QTextDocument>

#include <qcustomplot.h>

class PlotLabelItem : public QCPAbstractItem
{
    Q_OBJECT

public:
    // alignment: the corner of the axis rect (and of the text) it sits in, e.g. right | top.
    PlotLabelItem(QCustomPlot *plot, Qt::Alignment alignment);
    ~PlotLabelItem() override;

    QString html() const { return m_html; }
    void setHtml(const QString &html);
    void setTextFont(const QFont &font);
    void setTextColor(const QColor &color) { m_textColor = color; }
    void setBackground(const QBrush &brush) { m_background = brush; }
    void setBorderPen(const QPen &pen) { m_borderPen = pen; }
    // Where the text was drawn last, in widget pixels (empty before the first draw).
    QRectF lastRect() const { return m_lastRect; }
    // Above the axis rect, on the axis rect's own background, so that it never covers a curve;
    // the owner keeps a band of bandHeight() pixels free above the axis rect for it.
    void setAboveRect(bool above);
    // The height the label's text takes; 0 while it is empty.
    int bandHeight() const;

    double selectTest(
        const QPointF &pos, bool onlySelectable, QVariant *details = nullptr) const override;

protected:
    void draw(QCPPainter *painter) override;

private:
    static constexpr double Margin = 5.0;

    Qt::Alignment m_alignment;
    QString m_html;
    QTextDocument m_document;
    QColor m_textColor = Qt::black;
    QBrush m_background = Qt::NoBrush;
    QPen m_borderPen = Qt::NoPen;
    QRectF m_lastRect;
    bool m_above = false;
};
