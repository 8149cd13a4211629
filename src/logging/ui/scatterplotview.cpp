/*
 * Paints a binned scan result as cells or bars with axes and, where colours carry meaning, a
 * colour bar. setResult keeps the shared result and drops the cached image, and the next
 * paintEvent renders it again through figure. savePng goes through figure as well, so the file
 * shows what the widget shows at its current size. All passes take their geometry from plotArea
 * and cellRect and their bin colours from cellColour, which keeps fills, counts and axes aligned.
 */
#include "logging/ui/scatterplotview.h"

#include "logging/storedrunexport.h"
#include "logging/ui/scattercolourmap.h"

#include <QImageWriter>
#include <QPainter>
#include <QPaintEvent>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr int LeftMargin = 72;
constexpr int BottomMargin = 46;
constexpr int TopMargin = 12;
constexpr int RightMargin = 96;
constexpr int ColourBarWidth = 16;

// Tick positions over [lo, hi]: steps of 1, 2 or 5 times a power of ten, about five of them.
std::vector<double> ticks(double lo, double hi)
{
    std::vector<double> out;
    const double span = hi - lo;
    // Negated so that a NaN span is refused along with an empty or reversed one; the logarithm
    // below needs a positive, finite span.
    if (!(span > 0) || !std::isfinite(span))
        return out;
    // For 0 to 100, rough is 20 and power 10; factor 1 gives 10, too small, and factor 2 gives 20,
    // so the ticks are 0, 20, 40, 60, 80 and 100. Factor 10 is needed when rough lies above 5
    // times power: a span of 30 gives rough 6 and step 10.
    const double rough = span / 5.0;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    double step = power;
    for (const double factor : {1.0, 2.0, 5.0, 10.0}) {
        step = factor * power;
        if (step >= rough)
            break;
    }
    // Starts at the first multiple of step not below lo. The slack of a billionth of a step keeps
    // a last tick that repeated addition pushed just past hi, and a value that close to zero is
    // written as plain 0 so its label does not show rounding noise.
    for (double v = std::ceil(lo / step) * step; v <= hi + step * 1e-9; v += step)
        out.push_back(std::abs(v) < step * 1e-9 ? 0.0 : v);
    return out;
}

QString tickText(double v)
{
    return QString::number(v, 'g', 6);
}

} // namespace

ScatterPlotView::ScatterPlotView(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("scatterPlotView"));
    setMinimumSize(320, 240);
    // Qt then does not clear the background before a paint, so paintEvent has to cover the whole
    // widget in both of its branches.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void ScatterPlotView::setResult(std::shared_ptr<const ScatterResult> result)
{
    m_result = std::move(result);
    // paintEvent compares only sizes, so without this a new result at an unchanged size would keep
    // showing the old picture.
    m_cache = QImage();
    update();
}

void ScatterPlotView::resizeEvent(QResizeEvent *event)
{
    m_cache = QImage();
    QWidget::resizeEvent(event);
}

QRectF ScatterPlotView::plotArea(const QSize &size) const
{
    // Width and height are at least 1 even when the margins exceed the figure, so the cell sizes
    // derived from them stay positive.
    return QRectF(LeftMargin, TopMargin, std::max(1, size.width() - LeftMargin - RightMargin),
        std::max(1, size.height() - TopMargin - BottomMargin));
}

QRectF ScatterPlotView::cellRect(const QSize &size, int xi, int yi) const
{
    const QRectF area = plotArea(size);
    if (!m_result)
        return {};
    const DensityGrid &grid = m_result->grid;
    const double w = area.width() / grid.xBins();
    if (!m_result->request.twoDimensional()) {
        // At least 1, so a grid without any rows does not divide by zero.
        const double largest = double(std::max<std::uint64_t>(grid.largestCount(), 1));
        const double h = area.height() * double(grid.count(xi, 0)) / largest;
        // Pixel y grows downwards, so the bar's top is the bottom edge less its height: 5 rows
        // where the fullest bin has 20 fill a quarter of the plot's height.
        return QRectF(area.left() + xi * w, area.bottom() - h, w, h);
    }
    const double h = area.height() / grid.yBins();
    // Row 0 lies at the bottom; yi + 1 is used because a rectangle is placed by its top edge.
    return QRectF(area.left() + xi * w, area.bottom() - (yi + 1) * h, w, h);
}

QColor ScatterPlotView::cellColour(const ScatterResult &result, int xi, int yi)
{
    const DensityGrid &grid = result.grid;
    // A colour channel takes precedence for every kind of view, histogram bars included.
    if (grid.hasColour())
        return ScatterColourMap::colourOf(
            grid.colourMean(xi, yi), grid.colourMin(), grid.colourMax());
    if (!result.request.twoDimensional())
        return QColor(70, 107, 227);
    // Without a colour channel the colour says how many rows a bin holds, on a logarithmic scale:
    // a scatter's few outliers stay visible beside its crowded middle.
    const double largest = double(grid.largestCount());
    // With a largest count of 999, a bin of 9 rows gets log(10) / log(1000), a third of the scale,
    // where a linear scale would give it under 0.01. When no bin holds more than one row, they all
    // take the top colour.
    return ScatterColourMap::colourAt(
        largest > 1 ? std::log1p(double(grid.count(xi, yi))) / std::log1p(largest) : 1.0);
}

QImage ScatterPlotView::figure(const QSize &size) const
{
    // paintFigure dereferences m_result unchecked, so it must not be reached without a result.
    if (!m_result || size.isEmpty())
        return {};
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    paintFigure(painter, size);
    return image;
}

bool ScatterPlotView::savePng(const QString &path, QString *error) const
{
    const QImage image = figure(size());
    if (image.isNull()) {
        if (error)
            *error = tr("Nothing is shown yet.");
        return false;
    }
    QImageWriter writer(path, "png");
    if (!writer.write(image)) {
        if (error)
            *error = writer.errorString();
        return false;
    }
    return true;
}

void ScatterPlotView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (!m_result) {
        painter.fillRect(rect(), palette().window());
        return;
    }
    // Rendered only when the cache was dropped or no longer fits, so plain repaints just copy the
    // image.
    if (m_cache.size() != size())
        m_cache = figure(size());
    painter.drawImage(0, 0, m_cache);
}

void ScatterPlotView::paintCellCounts(
    QPainter &painter, const QSize &size, const QRectF &area) const
{
    const ScatterResult &result = *m_result;
    const DensityGrid &grid = result.grid;
    const QPalette pal = palette();
    const QFontMetrics metrics = painter.fontMetrics();
    painter.setPen(pal.color(QPalette::Mid));
    // Runs up to and including xBins, because n cells have n + 1 border lines.
    for (int i = 0; i <= grid.xBins(); ++i) {
        const double x = area.left() + area.width() * i / grid.xBins();
        painter.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
    }
    for (int i = 0; i <= grid.yBins(); ++i) {
        const double y = area.bottom() - area.height() * i / grid.yBins();
        painter.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
    }
    for (int yi = 0; yi < grid.yBins(); ++yi) {
        for (int xi = 0; xi < grid.xBins(); ++xi) {
            const QRectF cell = cellRect(size, xi, yi);
            const QString text = QString::number(quint64(grid.count(xi, yi)));
            // A count that would spill out of its cell, with 4 pixels to spare across, is left
            // out, and empty cells stay blank.
            if (grid.count(xi, yi) == 0 || metrics.horizontalAdvance(text) + 4 > cell.width()
                || metrics.height() > cell.height())
                continue;
            const QColor fill = cellColour(result, xi, yi);
            // Black on light fills and white on dark ones. The pen is left in the last colour
            // used, so the caller sets its own again afterwards.
            painter.setPen(fill.lightness() > 128 ? Qt::black : Qt::white);
            painter.drawText(cell, Qt::AlignCenter, text);
        }
    }
}

void ScatterPlotView::paintFigure(QPainter &painter, const QSize &size) const
{
    const ScatterResult &result = *m_result;
    const DensityGrid &grid = result.grid;
    const QPalette pal = palette();
    painter.fillRect(QRect(QPoint(0, 0), size), pal.window());
    const QRectF area = plotArea(size);
    painter.fillRect(area, pal.base());
    const bool twoD = result.request.twoDimensional();

    // Cells, the bins that hold rows only; no antialiasing, so each bin is its own pixels.
    for (int yi = 0; yi < grid.yBins(); ++yi) {
        for (int xi = 0; xi < grid.xBins(); ++xi) {
            if (grid.count(xi, yi) == 0)
                continue;
            const QRectF cell = cellRect(size, xi, yi);
            // Rounding outwards to whole pixels leaves no gaps between neighbouring cells; the
            // intersection keeps the outer cells from spilling over the frame.
            painter.fillRect(
                cell.toAlignedRect().intersected(area.toAlignedRect()), cellColour(result, xi, yi));
        }
    }
    // A 2-D histogram of few bins is read as a table: each cell says its count.
    if (result.request.kind == ScatterRequest::Kind::Histogram2D)
        paintCellCounts(painter, size, area);

    // Axes.
    const QColor text = pal.color(QPalette::WindowText);
    painter.setPen(text);
    painter.drawRect(area);
    const QFontMetrics metrics = painter.fontMetrics();
    // ticks returns nothing for an empty range, so the division by xMax - xMin is not reached when
    // that is zero.
    for (const double v : ticks(grid.xMin(), grid.xMax())) {
        const double x
            = area.left() + area.width() * (v - grid.xMin()) / (grid.xMax() - grid.xMin());
        painter.drawLine(QPointF(x, area.bottom()), QPointF(x, area.bottom() + 4));
        const QString label = tickText(v);
        painter.drawText(QPointF(x - metrics.horizontalAdvance(label) / 2.0,
                             area.bottom() + 6 + metrics.ascent()),
            label);
    }
    // A histogram's axis counts rows from 0 to the fullest bin, with the same minimum of 1 as in
    // cellRect, so bar heights match the tick labels.
    const double yLo = twoD ? grid.yMin() : 0.0;
    const double yHi = twoD ? grid.yMax() : double(std::max<std::uint64_t>(grid.largestCount(), 1));
    for (const double v : ticks(yLo, yHi)) {
        const double y = area.bottom() - area.height() * (v - yLo) / (yHi - yLo);
        painter.drawLine(QPointF(area.left() - 4, y), QPointF(area.left(), y));
        const QString label = tickText(v);
        painter.drawText(QPointF(area.left() - 6 - metrics.horizontalAdvance(label),
                             y + metrics.ascent() / 2.0 - 1),
            label);
    }
    const QString xTitle = StoredRunExport::headerName(result.xName, result.xUnit);
    painter.drawText(
        QRectF(area.left(), size.height() - metrics.height() - 4, area.width(), metrics.height()),
        Qt::AlignCenter, xTitle);
    // After the turn the painter's x axis runs up the screen, so the title's rectangle is as wide
    // as the plot is high. Without the restore, everything drawn later would be turned too.
    painter.save();
    painter.translate(14, area.center().y());
    painter.rotate(-90);
    const QString yTitle
        = twoD ? StoredRunExport::headerName(result.yName, result.yUnit) : tr("rows");
    painter.drawText(
        QRectF(-area.height() / 2, -metrics.height() + 4, area.height(), metrics.height()),
        Qt::AlignCenter, yTitle);
    painter.restore();

    // The colour bar: the channel's range, or the rows a bin holds.
    if (!twoD && !grid.hasColour())
        return;
    const QRectF bar(area.right() + 14, area.top(), ColourBarWidth, area.height());
    for (int y = 0; y < int(bar.height()); ++y) {
        // Runs from 1 at the top to 0 in the last row: at a height of 401, y = 400 gives 1 - 400 /
        // 400. The maximum guards a bar one pixel high.
        const double t = 1.0 - double(y) / std::max(1.0, bar.height() - 1);
        painter.fillRect(
            QRectF(bar.left(), bar.top() + y, bar.width(), 1), ScatterColourMap::colourAt(t));
    }
    painter.setPen(text);
    painter.drawRect(bar);
    const QString top = grid.hasColour() ? tickText(grid.colourMax())
                                         : QString::number(quint64(grid.largestCount()));
    const QString bottom = grid.hasColour() ? tickText(grid.colourMin()) : QStringLiteral("1");
    painter.drawText(QPointF(bar.right() + 4, bar.top() + metrics.ascent()), top);
    painter.drawText(QPointF(bar.right() + 4, bar.bottom()), bottom);
    painter.save();
    painter.translate(bar.right() + 4 + metrics.height(), bar.center().y());
    painter.rotate(90);
    const QString title = grid.hasColour()
        ? StoredRunExport::headerName(result.colourName, result.colourUnit)
        : tr("rows (log scale)");
    painter.drawText(QRectF(-bar.height() / 2, -metrics.height(), bar.height(), metrics.height()),
        Qt::AlignCenter, title);
    painter.restore();
}
