#pragma once
// One widget of a dashboard: its kind, the cells of the dashboard's grid it covers, the result it
// shows (a job's name and a result's name), its range and the unit that range is in, its warning
// and danger zones and its colours. A plain value; any thread.

#include <QColor>
#include <QRect>
#include <QString>

#include <limits>

class DashboardWidgetDef
{
public:
    enum class Kind { RoundGauge, BarGauge, Readout, TimePlot, Lamp };
    static constexpr int KindCount = 5;
    // The name a dashboard file writes for a kind ("roundGauge", ...); from a name, false when no
    // kind has it.
    static QString kindName(Kind kind);
    static bool kindFromName(const QString &name, Kind *kind);
    // What the user reads in menus ("Round gauge", ...).
    static QString kindTitle(Kind kind);

    // Where a value stands: beyond a danger limit, beyond a warning limit, or neither. A limit
    // that is not set (NaN) never applies; a value that is not a number is in no zone.
    enum class Zone { Normal, Warning, Danger };
    Zone zoneOf(double value) const;
    // The colour a value is shown in: the zone's colour, or colour in the normal zone.
    QColor colourFor(double value) const;
    // Whether a lamp is lit: in the warning or danger zone when it has limits; without limits,
    // while the value is not 0 (a switch, a flag).
    bool isLit(double value) const;
    bool hasLimits() const;
    // Where value stands in the range, 0 at the minimum and 1 at the maximum, held to [0, 1]; 0
    // for a range without width or a value that is not a number.
    double fractionOf(double value) const;
    // The value as its readout shows it: 'f' with decimals digits.
    QString formatValue(double value) const;
    // The label shown: the label, else the result's name.
    QString shownLabel() const;
    // A key that matches a job's name and a result's name as findResult does (any case).
    static QString keyOf(const QString &jobName, const QString &resultName);
    QString key() const { return keyOf(jobName, resultName); }

    static constexpr double NoLimit = std::numeric_limits<double>::quiet_NaN();

    Kind kind = Kind::RoundGauge;
    QRect cell{0, 0, 3, 3}; // in cells of the dashboard's grid
    QString jobName; // the job's name as the queue keys it (its virtual name when it has one)
    QString resultName;
    QString label;
    double minimum = 0.0;
    double maximum = 100.0;
    // The unit the range and the limits are in; a value of another unit is restated in it when
    // the unit system knows how, and shown with its own unit otherwise. Empty: as it comes.
    QString unit;
    int decimals = 1;
    double warningLow = NoLimit; // at or below: warning
    double warningHigh = NoLimit; // at or above: warning
    double dangerLow = NoLimit;
    double dangerHigh = NoLimit;
    QColor colour{70, 160, 255}; // needle, bar, line and a lit lamp in the normal zone
    QColor warningColour{255, 170, 0};
    QColor dangerColour{235, 40, 40};
    int plotSeconds = 30; // the time a plot shows
    bool vertical = false; // a bar gauge that grows upwards

    bool operator==(const DashboardWidgetDef &other) const;
    bool operator!=(const DashboardWidgetDef &other) const { return !(*this == other); }
};
