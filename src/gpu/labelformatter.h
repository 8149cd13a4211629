#pragma once
// The label formatters of the scroll bar and the axes: a function from a value to its label.

#include <QString>

#include <functional>

using LabelFormatter = std::function<QString(double)>;

// The value in fixed notation with one decimal: 12.345 gives "12.3".
QString defaultLabelFormatter(double value);
