#pragma once
// The samples of one plotted result: x in ms since the plot's start time, y as received, the
// extremes seen, a display factor for y and how many samples the plot has already taken over.
// A y that is NaN marks a gap (an outage of the source): it is drawn as a break in the line and
// counts toward no extreme.
// Holds at most `capacity` samples; beyond that the oldest are dropped and counted, so a session
// of days cannot exhaust memory. Not locked: the GUI thread that draws the plot owns it.

#include <QPointF>
#include <QRectF>
#include <QtGlobal>

#include <vector>

class CustomQwtCurveData
{
public:
    static constexpr qint64 DefaultCapacity = 1000000;
    static constexpr qint64 MinimumCapacity = 2;

    explicit CustomQwtCurveData(qint64 capacity = DefaultCapacity);

    qint64 size() const { return qint64(m_xs.size()) - m_first; }
    // (x, y × yFactor); 0 for a coordinate beyond the stored samples.
    QPointF sample(qint64 i) const;
    // (x, y) as appended; 0 for a coordinate beyond the stored samples.
    QPointF rawSample(qint64 i) const;
    double x(qint64 i) const { return i >= 0 && i < size() ? m_xs[size_t(m_first + i)] : 0.0; }
    double y(qint64 i) const { return i >= 0 && i < size() ? m_ys[size_t(m_first + i)] : 0.0; }
    // The first index whose x is greater than x (size() when none is); the samples are in time order.
    qint64 indexAfter(double x) const;
    // Raw bounds of the samples held; whatever yFactor is.
    QRectF boundingRect() const { return m_bounds; }

    double yFactor() const { return m_yFactor; }
    void setYFactor(double factor) { m_yFactor = factor; }
    double maxY() const { return m_maxY; }
    double minY() const { return m_minY; }
    double lastY() const { return size() > 0 ? m_ys.back() : 0.0; }
    // The extremes of the measured values appended so far (the start sample and gaps aside);
    // false while there is none. A value axis scaled to these shows no invented zero.
    bool measuredRange(double *low, double *high) const;

    // Samples already handed to the drawing; lowered with the samples dropped from the front.
    qint64 drawnCount() const { return m_drawnCount; }
    void setDrawnCount(qint64 count) { m_drawnCount = count; }

    qint64 capacity() const { return m_capacity; }
    // Drops the oldest samples at once when the store holds more than the new capacity.
    void setCapacity(qint64 capacity);
    // Samples dropped because the store was full, since construction.
    qint64 droppedCount() const { return m_dropped; }

    // Adds one sample, raising maxY or lowering minY; drops the oldest sample when full.
    void append(double x, double y);
    // Empties the samples; bounds, extremes, factor, drawn and dropped counts stay.
    void clear();
    // Every measured y held becomes factor * y + offset (the same values in another unit), the
    // extremes and bounds are those of the values held, and the samples are to be drawn anew.
    void restate(double factor, double offset);
    // How often the samples were restated since construction: a drawing that saw another number
    // draws them all again.
    qint64 restatedCount() const { return m_restated; }

    // The first sample held is the placeholder (0, 0) its curve starts with, not a measured value;
    // it stops being so once it is cleared or dropped. Exports skip it.
    void markStartSample();
    bool holdsStartSample() const { return m_startSampleHeld; }
    // Index of the first measured sample: 1 while the start sample is held, else 0.
    qint64 firstMeasuredIndex() const { return m_startSampleHeld ? 1 : 0; }

private:
    void dropOldest(qint64 count);

    QRectF m_bounds;
    // The samples are m_xs[m_first ..]; dropped ones are cut off in batches.
    std::vector<double> m_xs;
    std::vector<double> m_ys;
    qint64 m_first = 0;
    double m_yFactor = 1.0;
    double m_maxY = 0.0;
    double m_minY = 0.0;
    double m_measuredLow = 0.0;
    double m_measuredHigh = 0.0;
    bool m_hasMeasured = false;
    qint64 m_drawnCount = 0;
    qint64 m_capacity;
    qint64 m_dropped = 0;
    qint64 m_restated = 0;
    bool m_startSampleHeld = false;
};
