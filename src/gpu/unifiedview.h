#pragma once
// What the unified line plot shows of its time axis and how input moves it, apart from drawing:
// the visible window with its page-wise follow, zoom about an anchor, the arrow-key steps, the
// drag of the plot, the wheel's anchor, the cursor across the plot, the scroll bar's full range,
// and where the plot, axis band, scroll bar and status box lie in a window. A plain value; the
// plot owns one and changes it on the GUI thread.

#include <QRect>

class UnifiedView
{
public:
    static constexpr float DefaultSpan = 30.0f;
    static constexpr float ZoomFactor = 1.1f;

    float viewStart = 0.0f; // seconds since the time origin
    float viewEnd = DefaultSpan;
    bool followMode = false;
    float zoomX = 1.0f; // shown by the debug lines; only the reset key writes them
    float zoomY = 1.0f;
    float cursorX = 0.0f; // -1 at the plot's left edge .. +1 at its right edge
    float dataMinTime = 0.0f;
    float dataMaxTime = 60.0f; // only grows

    float span() const { return viewEnd - viewStart; }

    // While following: once now reaches viewEnd the window jumps to start at now, its span kept.
    // True when it moved.
    bool applyFollow(float now);
    // R: [0, 30], zoom 1.
    void reset();
    // F, in live mode only (false, and nothing changed, otherwise): toggles following; switching
    // it on with a time origin moves the window to start at now.
    bool toggleFollow(bool liveMode, float now, bool hasTimeOrigin);
    // The span divided (in) or multiplied (out) by 1.1 about the time at anchor (0 left edge, 1
    // right edge); a window without width is not taken. Following is left as it is.
    void zoomTime(bool zoomIn, float anchor);
    // Left and Right: a quarter span (the whole span when wide) earlier or later; false, and
    // nothing changed, when the window has no width. Following is left as it is.
    bool pan(bool left, bool wide);
    // A left-button drag: the window at the press, moved by the mouse's travel from pressX over a
    // plot plotWidth pixels wide (dragging right shows earlier times).
    void beginDrag(double pressX);
    void dragTo(double x, double plotWidth);
    // The cursor across the plot from a mouse x in window pixels.
    void setCursor(double mouseX, const QRect &plot);
    // The scroll bar moved: its visible part is shown and following stops.
    void showRange(double start, double end);
    // The scroll bar's full range grows to a line's last time.
    void growDataMax(float lastTime);

    // The wheel's anchor: the mouse's fraction across the plot, within 0..1.
    static float wheelAnchor(double mouseX, const QRect &plot);

private:
    float m_pressStart = 0.0f;
    float m_pressEnd = DefaultSpan;
    double m_pressX = 0.0;
};
