#pragma once
// One invisible strip along an edge or corner of a frameless MorvaSubWindow; dragging it resizes
// the sub-window, never below 100 by 60 pixels. GUI thread.

#include <QPoint>
#include <QRect>
#include <QWidget>

class ResizeHandle : public QWidget
{
public:
    enum Edge {
        Top = 0,
        Bottom = 1,
        Left = 2,
        Right = 3,
        TopLeft = 4,
        TopRight = 5,
        BottomLeft = 6,
        BottomRight = 7
    };

    static constexpr int MinimumWidth = 100;
    static constexpr int MinimumHeight = 60;

    ResizeHandle(QWidget *subWindow, Edge edge);

    Edge edge() const { return m_edge; }

    // The geometry that dragging edge by (dx, dy) from start gives, with the minimum size kept by
    // moving the dragged edge back.
    static QRect resized(const QRect &start, Edge edge, int dx, int dy);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    Edge m_edge;
    bool m_pressed = false;
    QPoint m_pressGlobal;
    QRect m_startGeometry;
};
