#pragma once
// Divides a value range into round major steps (1, 2 or 5 times a power of the base), with medium
// and minor ticks between them, the way the gauges have always laid out their dials: majors are
// whole multiples of the step inside the range, the step between minors is chosen the same way
// from the major step, and a medium tick sits in the middle when the minors split a major step
// into an even number of parts. A plain value; any thread.

#include "gpu/scalediv.h"

class LinearScaleEngine
{
public:
    explicit LinearScaleEngine(unsigned base = 10)
        : m_base(base < 2 ? 2 : base)
    {
    }

    // stepSize 0 picks the major step from maxMajorSteps. An empty or non-finite range gives an
    // empty division; a reversed range is divided like the range in order.
    ScaleDiv divideScale(
        double x1, double x2, int maxMajorSteps, int maxMinorSteps, double stepSize = 0.0) const;

    // The round step that divides intervalSize into at most numSteps parts; 0 for no steps.
    double divideInterval(double intervalSize, int numSteps) const;

private:
    void buildTicks(double lower, double upper, double stepSize, int maxMinorSteps,
        QList<double> ticks[]) const;
    double minorStepSize(double intervalSize, int maxSteps) const;

    unsigned m_base;
};
