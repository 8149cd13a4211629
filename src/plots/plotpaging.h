#pragma once
// The arithmetic of a time plot's x axis: pages of scaleWidth ms that follow the newest data, the
// span steps of the zoom keys and wheel, the page a scroll bar position shows, and the rounded
// range the value axis autoscales to. A plain value; its plot widget owns it on the GUI thread.

#include <QPair>
#include <QtGlobal>

class PlotPaging
{
public:
    using Range = QPair<double, double>;

    static constexpr int DefaultScaleWidth = 20000;
    static constexpr int DefaultYSpan = 1000;
    // A span step only narrows a span of at least this many ms.
    static constexpr int MinimumStepSpan = 101;

    // The span after one narrowing step; unchanged below MinimumStepSpan.
    static int narrowerSpan(int span);
    // The span after one widening step.
    static int widerSpan(int span);

    int scaleWidth() const { return m_scaleWidth; }
    // At least 1 ms, so a page always has a width.
    void setScaleWidth(int width) { m_scaleWidth = width > 0 ? width : 1; }
    qint64 scaleMax() const { return m_scaleMax; }
    void setScaleMax(qint64 max) { m_scaleMax = max; }
    bool isFollowing() const { return m_following; }
    void setFollowing(bool following) { m_following = following; }
    int ySpan() const { return m_ySpan; }
    void setYSpan(int span) { m_ySpan = span; }

    // Width and end of the newest page back to their defaults; following is kept.
    void reset();

    // Index k of the page [k × width, (k + 1) × width] that holds elapsed ms.
    qint64 pageIndex(double elapsed) const;
    Range page(qint64 index) const;
    // Moves scaleMax to the end of the page holding elapsed and returns that page.
    Range repage(double elapsed);
    // True when elapsed lies beyond the newest page; scaleMax then moves to the end of its page.
    bool startsNewPage(double elapsed, Range *newPage);

    // The page a scroll bar value (counted from 1) shows; following when it is the newest page.
    Range showSliderPage(int value);
    // A rubber-band zoom [left, right]: its truncated width becomes the page width.
    Range zoomTo(double left, double right, double elapsed);

    // What a scroll bar shows for these pages: its maximum, and its value for a page ending at max.
    int sliderMaximum() const;
    int sliderValue(double max) const;

    // The range a value axis autoscales to for data from low to high: widened to whole steps of
    // 1, 2 or 5 × 10^n, at most about eight of them; a flat range is opened around its value.
    static Range autoScale(double low, double high);

private:
    int m_scaleWidth = DefaultScaleWidth;
    qint64 m_scaleMax = DefaultScaleWidth;
    bool m_following = true;
    int m_ySpan = DefaultYSpan;
};
