#pragma once
// What one round gauge shows and how: the job and result it follows, the range of its scale, its
// label and unit, its colours and the format of its value text. A plain value copied whole into
// every gauge that uses it; any thread.

#include <QColor>
#include <QString>

class GaugeDef
{
public:
    // The text of a shown value: 'f' with `decimals` digits, or 'g' with 6 significant digits
    // while `decimals` is negative.
    QString formatValue(double value) const;

    QString name; // every producer leaves it empty
    QString jobName; // the job's own job name, not its virtual name
    QString resultName;
    double minimum = 0.0; // minimum == maximum == 0: the first value sets the range
    double maximum = 0.0;
    QString label;
    QString unit;
    QColor needleColor;
    QColor arcColor;
    QColor backgroundColor;
    QColor valueColor;
    QColor unitColor;
    int decimals = -1;
    double scale = 1.0; // applied to a raw value before it is shown
};
