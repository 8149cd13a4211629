#pragma once
// The bar row with the band of all values seen behind the value's fill and their spread ("±")
// under the unit, so that a restless signal shows at a glance. GUI thread.

#include "gpu/ui/barvisualizationmode.h"

class VarianceBarMode : public BarVisualizationMode
{
public:
    void render(QNanoPainter *painter, const QString &name, BarData &bar,
        const QNanoFont &labelFont, const QNanoFont &smallFont, float y, float width,
        float height) override;
    QString name() const override { return QStringLiteral("Variance"); }
    QString description() const override
    {
        return QStringLiteral("Shows variance/health indicators");
    }
};
