#include "gpu/labelformatter.h"

QString defaultLabelFormatter(double value)
{
    return QString::number(value, 'f', 1);
}
