#pragma once
// Formats the labels of an axis in place of its label formatter, for axes whose labels depend on
// more than the value (the unified plot's time scale). Not owned by the axis; GUI thread.

#include <QString>

class ScaleDraw
{
public:
    virtual ~ScaleDraw() = default;
    virtual QString label(double value) const = 0;
};
