#include "gpu/ui/basicbarmode.h"

void BasicBarMode::render(QNanoPainter *painter, const QString &name, BarData &bar,
    const QNanoFont &labelFont, const QNanoFont &smallFont, float y, float width, float height)
{
    const Row row{y, width, height};
    drawRowStart(painter, name, labelFont, row);
    drawValueFill(painter, bar, row);
    drawRowEnd(painter, bar, labelFont, smallFont, row);
}
