#pragma once
// Draws a dashboard with the vector painter: each widget on its panel in its grid cells (round
// gauge, bar gauge, digital readout, time plot, indicator lamp), each value in its zone's colour,
// and in layout mode the grid, the chosen widget and the resize corners. A widget whose value was
// played carries the played mark in its own corner. The colours of the
// panels and texts follow the application's theme (fromPalette); those of values, zones and
// needles are the widgets' own. GUI thread, inside a painter frame.

#include "gpu/dashboard/dashboardfeed.h"

#include <QColor>
#include <QRect>
#include <QRectF>
#include <QSizeF>

class QNanoPainter;
class QPalette;

class DashboardPainter
{
public:
    struct Theme
    {
        QColor background{12, 12, 14};
        QColor panel{28, 28, 32};
        QColor frame{70, 70, 78};
        QColor text{230, 230, 235};
        QColor dimText{150, 150, 160};
        static Theme fromPalette(const QPalette &palette);
        bool operator==(const Theme &o) const
        {
            return background == o.background && panel == o.panel && frame == o.frame
                && text == o.text && dimText == o.dimText;
        }
    };

    struct Layout
    {
        bool editing = false;
        int selected = -1;
        // While a widget is dragged: its index and the cells it would take.
        int dragged = -1;
        QRect draggedCells;
    };

    DashboardPainter(QNanoPainter *painter, const Theme &theme)
        : m_painter(painter)
        , m_theme(theme)
    {
    }

    // The whole dashboard into an area of size (the frame is begun by the caller).
    void draw(const DashboardFeed &feed, QSizeF size, const Layout &layout);

    // Where the parts of a widget in rect lie, for the drawing and for tests that read pixels.
    struct RoundGeometry
    {
        QPointF centre;
        double radius = 0.0;
        QPointF valueAt;
    };
    static RoundGeometry roundGeometry(const QRectF &rect);
    static double titleHeight(const QRectF &rect);
    // The centre of a readout's value text.
    static QPointF readoutValueAt(const QRectF &rect);
    // Where the played mark of a widget in rect stands while its value is played: its top-right
    // corner, inside the panel.
    static QRectF playedMarkArea(const QRectF &rect);

private:
    void drawPanel(const QRectF &rect, const DashboardWidgetDef &widget, bool selected);
    void drawRound(const QRectF &rect, const DashboardWidgetDef &widget,
        const DashboardFeed::Reading &reading);
    void drawBar(const QRectF &rect, const DashboardWidgetDef &widget,
        const DashboardFeed::Reading &reading);
    void drawReadout(const QRectF &rect, const DashboardWidgetDef &widget,
        const DashboardFeed::Reading &reading);
    void drawPlot(const QRectF &rect, const DashboardWidgetDef &widget,
        const DashboardFeed::Reading &reading);
    void drawLamp(const QRectF &rect, const DashboardWidgetDef &widget,
        const DashboardFeed::Reading &reading);
    // The zone bands of widget between the values from and to along the arc of a round gauge.
    void zoneArcs(const DashboardWidgetDef &widget, const QPointF &centre, double radius,
        double width);
    void text(const QString &text, const QPointF &at, double pixels, bool bold,
        const QColor &colour, int align);
    // The colour a reading is shown in: its zone's, the normal colour when the zones are in
    // another unit than the value, dim before the first value.
    QColor valueColour(const DashboardWidgetDef &w, const DashboardFeed::Reading &reading) const;
    // The unit shown beside a value: the reading's (what the number is in), else the widget's.
    static QString unitOf(const DashboardWidgetDef &widget, const DashboardFeed::Reading &reading);

    QNanoPainter *m_painter;
    Theme m_theme;
};
