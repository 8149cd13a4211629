#pragma once
// A way of drawing one row of the bar graph: the name, the track with the value's fill, the ends
// of the range, the value and the unit. Space in the bar graph steps through the modes. The row's
// geometry and the steps every mode shares live here; a mode adds its own layers. GUI thread,
// inside a painter frame.

#include "gpu/bardata.h"
#include "platform/vectorpainter/qnanofont.h"

#include <QString>

class QNanoPainter;

class BarVisualizationMode
{
public:
    // Left end of the track; the name column is 200 wide.
    static constexpr float TrackX = 218.0f;
    static constexpr float TrackHeight = 30.0f;

    struct Row
    {
        float y = 0.0f;
        float width = 0.0f;
        float height = 0.0f;
        float trackWidth() const { return width - 380.0f; }
        float trackY() const { return y + (height - TrackHeight) / 2.0f; }
        float middle() const { return y + height / 2.0f; }
        float valueX() const { return TrackX + trackWidth() + 90.0f; }
        float unitX() const { return TrackX + trackWidth() + 100.0f; }
    };

    virtual ~BarVisualizationMode() = default;
    virtual void render(QNanoPainter *painter, const QString &name, BarData &bar,
        const QNanoFont &labelFont, const QNanoFont &smallFont, float y, float width, float height)
        = 0;
    virtual QString name() const = 0;
    virtual QString description() const = 0;

protected:
    // Background, name and empty track.
    static void drawRowStart(
        QNanoPainter *painter, const QString &name, const QNanoFont &labelFont, const Row &row);
    // The green fill for the value.
    static void drawValueFill(QNanoPainter *painter, const BarData &bar, const Row &row);
    // Range ends, value and unit.
    static void drawRowEnd(QNanoPainter *painter, const BarData &bar, const QNanoFont &labelFont,
        const QNanoFont &smallFont, const Row &row);
};
