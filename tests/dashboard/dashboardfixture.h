#pragma once
// A dashboard widget with every option away from its default, for the tests of the codec and the
// editor.

#include "gpu/dashboard/dashboardwidgetdef.h"

// A widget with no option at its default.
inline DashboardWidgetDef fullWidget(DashboardWidgetDef::Kind kind)
{
    DashboardWidgetDef w;
    w.kind = kind;
    w.cell = QRect(2, 1, 4, 3);
    w.jobName = QStringLiteral("STATUS_MOTORDATEN");
    w.resultName = QStringLiteral("STAT_LADEDRUCK_WERT");
    w.label = QStringLiteral("Ladedruck \"Ist\" ü");
    w.minimum = -0.25;
    w.maximum = 2500.5;
    w.unit = QStringLiteral("°C");
    w.decimals = 3;
    w.warningLow = 0.125;
    w.warningHigh = 1800.0;
    w.dangerLow = -0.125;
    w.dangerHigh = 2200.75;
    w.colour = QColor(1, 2, 3);
    w.warningColour = QColor(200, 100, 50, 128);
    w.dangerColour = QColor(250, 0, 10);
    w.plotSeconds = 120;
    w.vertical = true;
    return w;
}
