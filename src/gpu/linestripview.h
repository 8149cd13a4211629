#pragma once
// What the line strip window shows and how input moves it, apart from drawing: the visible time
// window with its follow rule, zoom and pan, the scroll bar's full range, the drag scale and the
// cursor in the strips' normalised coordinates, and the paging of the strips. A plain value; the
// window owns one and changes it on the GUI thread.

#include "gpu/strippaging.h"

#include <QPointF>
#include <QRect>
#include <QSize>

class LineStripView
{
public:
    static constexpr float DefaultSpan = 30.0f;
    static constexpr float MinScale = 0.001f;
    static constexpr float MaxScale = 1000.0f;

    float visibleStart = 0.0f; // seconds since the time origin
    float visibleEnd = DefaultSpan;
    float windowSpan = DefaultSpan; // the width the reset key restores
    float fullStart = 0.0f; // the scroll bar's whole range; the end only grows
    float fullEnd = 60.0f;
    bool follow = true;
    bool liveMode = true;
    float scale = 1.0f; // right-drag scale
    float scaleX = 1.0f;
    float scaleY = 1.0f;
    float panX = 0.0f; // only the reset key writes them
    float panY = 0.0f;
    float cursorX = 0.0f; // normalised cursor, shown by the debug overlay
    float cursorY = 0.0f;
    StripPaging paging;

    float visibleWidth() const { return visibleEnd - visibleStart; }

    // While following: once now reaches the right edge the window jumps a whole width forward,
    // starting at now. True when it moved.
    bool applyFollow(float now);
    // The reset key: no pan, window [0, windowSpan].
    void reset();
    // The follow key (live mode only; false otherwise): toggles follow; switching it on with a
    // time origin moves the window to start at now with its width kept.
    bool toggleFollow(float now, bool hasTimeOrigin);
    // Zooms by 1.5 about the time at `anchor` (0 left edge .. 1 right edge); a window that would
    // have no width is not taken. Follow stays as it is.
    void zoomTime(bool zoomIn, float anchor);
    // The arrow keys: a quarter of the width (the whole width when wide) left or right; stops
    // following. False, and nothing changed, when the window has no width.
    bool pan(bool left, bool wide);
    // Dragging with the left button by dx pixels over a plot plotWidth pixels wide: the content
    // follows the mouse; stops following. Nothing for a plot without width.
    void dragPan(double dx, double plotWidth);
    // Dragging with the right button: right grows the scale, left shrinks it, a move without
    // horizontal part leaves it; steps are finer at small scales.
    void dragScale(double dx);
    // The cursor in normalised strip coordinates for a window of the given size.
    void setCursor(const QPointF &mouse, const QSize &window);
    // The wheel's anchor: the mouse's fraction across the plot, within 0..1.
    static float wheelAnchor(double mouseX, const QRect &plot);

    // The scroll bar's full range grows to include a strip's last time.
    void growFullRange(float lastTime);
    // The scroll bar was dragged: show its visible part and stop following.
    void showRange(double start, double end);

    // F12: layout 0 -> 1 -> 2 -> 0. The user's choice: the strips are no longer fitted.
    void nextLayout();
    // Before each frame: while the user has not chosen a layout, strips that would be shorter than
    // minStripHeight in a plot plotHeight high are shown a page at a time (layout 1, as many a page
    // as fit), and all on one page again (layout 0) once they fit. True when the paging changed.
    bool fitStrips(int plotHeight, int minStripHeight);
    bool fittingStrips = true;
    // Page up and down; layouts 1 and 2 only (false otherwise).
    bool turnPage(int delta);
    // Up and down: strips per page of layout 1 or 2; false in layout 0.
    bool changeLinesPerPage(int delta);
};
