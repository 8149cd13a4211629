#pragma once
// What the panner and the magnifier of a time plot share: the plot they act on, the mouse button
// and modifiers that start a drag, an on/off switch and the axes they move. GUI thread, a child
// of its plot that filters the plot's events.

#include <QList>
#include <QObject>

class PlotWidget;
class QMouseEvent;

class PlotMouseTool : public QObject
{
    Q_OBJECT

public:
    explicit PlotMouseTool(PlotWidget *plot);
    ~PlotMouseTool() override;

    void setMouseButton(Qt::MouseButton button, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    bool isEnabled() const { return m_enabled; }
    virtual void setEnabled(bool enabled) { m_enabled = enabled; }
    bool isAxisEnabled(int axis) const;
    void setAxisEnabled(int axis, bool enabled);

protected:
    PlotWidget *plot() const { return m_plot; }
    Qt::MouseButton button() const { return m_button; }
    // The event's button and modifiers are exactly the tool's.
    bool startsDrag(const QMouseEvent *event) const;
    // The enabled axes, by number (PlotAxis).
    QList<int> enabledAxes() const;

private:
    PlotWidget *m_plot;
    Qt::MouseButton m_button = Qt::LeftButton;
    Qt::KeyboardModifiers m_modifiers = Qt::NoModifier;
    bool m_enabled = true;
    bool m_axisEnabled[4] = {true, true, true, true};
};
