#include "plots/ui/customtimescaledraw.h"

#include "plots/plottimelabel.h"

CustomTimeScaleDraw::CustomTimeScaleDraw() = default;

CustomTimeScaleDraw::~CustomTimeScaleDraw() = default;

QString CustomTimeScaleDraw::label(double v)
{
    return PlotTimeLabel::text(v);
}

QString CustomTimeScaleDraw::getTickLabel(double tick, const QLocale &, QChar, int)
{
    return label(tick);
}
