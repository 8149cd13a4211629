#pragma once
// The time labels of the unified line plot's axis: "mm:ss" on whole seconds, "mm:ss.mmm" in
// between and "h:mm:ss" from one hour on. GUI thread (any thread for label()).

#include "gpu/scaledraw.h"

class UnifiedTimeScaleDraw : public ScaleDraw
{
public:
    QString label(double seconds) const override;
};
