#include "gpu/gaugedef.h"

QString GaugeDef::formatValue(double value) const
{
    if (decimals >= 0)
        return QString::number(value, 'f', decimals);
    return QString::number(value, 'g', 6);
}
