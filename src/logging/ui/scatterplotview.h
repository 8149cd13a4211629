#pragma once
// Draws what a scan of a whole run found: a scatter as the density of its rows (every bin that
// holds rows a dot of the bin's size, coloured by the mean of the colour channel, or by how many
// rows it holds when there is none), a 2-D histogram as a table of coloured cells with their row
// counts, a histogram as bars; axes named with their units and a colour bar. It draws bins, never
// rows, so a log of any length costs the same to show. The figure is one image, painted and
// exported alike. GUI thread.

#include "logging/scatterresult.h"

#include <QImage>
#include <QRectF>
#include <QWidget>

#include <memory>

class ScatterPlotView : public QWidget
{
    Q_OBJECT

public:
    explicit ScatterPlotView(QWidget *parent = nullptr);

    void setResult(std::shared_ptr<const ScatterResult> result);
    std::shared_ptr<const ScatterResult> result() const { return m_result; }

    // The figure at size, as painted; a null image before the first result.
    QImage figure(const QSize &size) const;
    // Writes figure(size()) as PNG; false with the reason in error.
    bool savePng(const QString &path, QString *error = nullptr) const;

    // Where a bin lies in a figure of size (a histogram's bar spans its whole column).
    QRectF cellRect(const QSize &size, int xi, int yi) const;
    // The colour a bin that holds rows is painted in.
    static QColor cellColour(const ScatterResult &result, int xi, int yi);

    QSize sizeHint() const override { return {720, 480}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QRectF plotArea(const QSize &size) const;
    void paintFigure(QPainter &painter, const QSize &size) const;
    // A 2-D histogram's grid lines and the count of each cell its text fits in.
    void paintCellCounts(QPainter &painter, const QSize &size, const QRectF &area) const;

    std::shared_ptr<const ScatterResult> m_result;
    mutable QImage m_cache;
};
