#pragma once
// The plain bar row: the value's fill over the track. GUI thread.

#include "gpu/ui/barvisualizationmode.h"

class BasicBarMode : public BarVisualizationMode
{
public:
    void render(QNanoPainter *painter, const QString &name, BarData &bar,
        const QNanoFont &labelFont, const QNanoFont &smallFont, float y, float width,
        float height) override;
    QString name() const override { return QStringLiteral("Basic"); }
    QString description() const override { return QStringLiteral("Standard bar visualization"); }
};
