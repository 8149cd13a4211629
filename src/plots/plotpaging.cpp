#include "plots/plotpaging.h"

#include <cmath>

namespace {

int narrowingStep(int span)
{
    if (span > 5000)
        return 5000;
    if (span > 1000)
        return 1000;
    return 100;
}

int wideningStep(int span)
{
    if (span > 5000)
        return 5000;
    if (span >= 1000)
        return 1000;
    return 100;
}

// The smallest of 1, 2, 5 × 10^n not below value.
double ceilStep(double value)
{
    const double magnitude = std::pow(10.0, std::floor(std::log10(value)));
    const double mantissa = value / magnitude;
    // A little slack, so 2.0000000001 from rounding is not taken for more than 2.
    const double slack = 1e-9;
    if (mantissa <= 1.0 + slack)
        return magnitude;
    if (mantissa <= 2.0 + slack)
        return 2.0 * magnitude;
    if (mantissa <= 5.0 + slack)
        return 5.0 * magnitude;
    return 10.0 * magnitude;
}

} // namespace

int PlotPaging::narrowerSpan(int span)
{
    return span >= MinimumStepSpan ? span - narrowingStep(span) : span;
}

int PlotPaging::widerSpan(int span)
{
    return span + wideningStep(span);
}

void PlotPaging::reset()
{
    m_scaleWidth = DefaultScaleWidth;
    m_scaleMax = DefaultScaleWidth;
}

qint64 PlotPaging::pageIndex(double elapsed) const
{
    return qint64(elapsed / m_scaleWidth);
}

PlotPaging::Range PlotPaging::page(qint64 index) const
{
    return Range(double(index) * m_scaleWidth, double(index + 1) * m_scaleWidth);
}

PlotPaging::Range PlotPaging::repage(double elapsed)
{
    const qint64 k = pageIndex(elapsed);
    m_scaleMax = (k + 1) * m_scaleWidth;
    return page(k);
}

bool PlotPaging::startsNewPage(double elapsed, Range *newPage)
{
    if (elapsed <= double(m_scaleMax))
        return false;
    const Range next = repage(elapsed);
    if (newPage)
        *newPage = next;
    return true;
}

PlotPaging::Range PlotPaging::showSliderPage(int value)
{
    const Range shown(double(value - 1) * m_scaleWidth, double(value) * m_scaleWidth);
    m_following = shown.second >= double(m_scaleMax);
    return shown;
}

PlotPaging::Range PlotPaging::zoomTo(double left, double right, double elapsed)
{
    const int width = int(right - left);
    // A band narrower than 1 ms would leave no page at all; it keeps the current width.
    if (width > 0)
        m_scaleWidth = width;
    m_scaleMax = (pageIndex(elapsed) + 1) * m_scaleWidth;
    return Range(left, right);
}

int PlotPaging::sliderMaximum() const
{
    return int(m_scaleMax / m_scaleWidth);
}

int PlotPaging::sliderValue(double max) const
{
    return int(max / m_scaleWidth);
}

PlotPaging::Range PlotPaging::autoScale(double low, double high)
{
    if (!std::isfinite(low) || !std::isfinite(high))
        return Range(0.0, 10.0);
    if (low > high)
        qSwap(low, high);
    if (high - low <= 0.0) {
        const double half = low == 0.0 ? 0.5 : std::fabs(low) * 0.5;
        low -= half;
        high += half;
    }
    const double step = ceilStep((high - low) / 8.0);
    return Range(std::floor(low / step + 1e-9) * step, std::ceil(high / step - 1e-9) * step);
}
