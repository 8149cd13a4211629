#include "gpu/ui/barvisualizationmode.h"

#include "gpu/bargraphmodel.h"
#include "platform/vectorpainter/qnanolineargradient.h"
#include "platform/vectorpainter/qnanopainter.h"

void BarVisualizationMode::drawRowStart(
    QNanoPainter *painter, const QString &name, const QNanoFont &labelFont, const Row &row)
{
    painter->setFillStyle(QColor(42, 42, 42, 255));
    painter->beginPath();
    painter->roundedRect(10.0f, row.y, row.width, row.height, 4.0f);
    painter->fill();

    painter->setFillStyle(QColor(224, 224, 224, 255));
    painter->setFont(labelFont);
    painter->setTextAlign(QNanoPainter::ALIGN_LEFT);
    painter->setTextBaseline(QNanoPainter::BASELINE_MIDDLE);
    painter->fillText(name, 18.0f, row.middle());

    painter->setFillStyle(QColor(10, 10, 10, 255));
    painter->fillRect(TrackX, row.trackY(), row.trackWidth(), TrackHeight);
}

void BarVisualizationMode::drawValueFill(QNanoPainter *painter, const BarData &bar, const Row &row)
{
    const float f = BarGraphModel::fraction(bar, bar.value);
    if (f <= 0.001f)
        return;
    QNanoLinearGradient green(TrackX, row.trackY(), TrackX, row.trackY() + TrackHeight);
    green.setStartColor(QColor(0, 255, 0, 255));
    green.setEndColor(QColor(0, 221, 0, 255));
    painter->setFillStyle(green);
    painter->fillRect(TrackX, row.trackY(), f * row.trackWidth(), TrackHeight);
}

void BarVisualizationMode::drawRowEnd(QNanoPainter *painter, const BarData &bar,
    const QNanoFont &labelFont, const QNanoFont &smallFont, const Row &row)
{
    painter->setFillStyle(QColor(102, 102, 102, 255));
    painter->setFont(smallFont);
    painter->setTextBaseline(QNanoPainter::BASELINE_TOP);
    painter->setTextAlign(QNanoPainter::ALIGN_LEFT);
    painter->fillText(
        QString::number(double(bar.rangeMinimum), 'f', 0), TrackX, row.trackY() + 32.0f);
    painter->setTextAlign(QNanoPainter::ALIGN_RIGHT);
    painter->fillText(QString::number(double(bar.rangeMaximum), 'f', 0), TrackX + row.trackWidth(),
        row.trackY() + 32.0f);

    painter->setFillStyle(QColor(224, 224, 224, 255));
    painter->setFont(labelFont);
    painter->setTextAlign(QNanoPainter::ALIGN_RIGHT);
    painter->setTextBaseline(QNanoPainter::BASELINE_MIDDLE);
    painter->fillText(BarGraphModel::formatValue(bar.value), row.valueX(), row.middle());

    painter->setFillStyle(QColor(153, 153, 153, 255));
    painter->setTextAlign(QNanoPainter::ALIGN_LEFT);
    painter->fillText(bar.unit, row.unitX(), row.middle());
}
