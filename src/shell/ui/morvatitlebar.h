#pragma once
// The dark title bar of a frameless MorvaSubWindow: title label, minimise, maximise and close
// buttons; dragging it moves the sub-window, double-clicking maximises or restores it. GUI thread.

#include <QPoint>
#include <QWidget>

class QLabel;
class QToolButton;

class MorvaTitleBar : public QWidget
{
    Q_OBJECT

public:
    static constexpr int DefaultHeight = 28;

    explicit MorvaTitleBar(QWidget *subWindow);

    // Recolours the bar for the active or inactive sub-window; an unchanged flag does nothing.
    void setActive(bool active);
    bool isActive() const { return m_active; }

    QLabel *titleLabel() const { return m_title; }

signals:
    void minimizeRequested();
    void maximizeRequested();
    void closeRequested();

protected:
    bool event(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    void applyStateStyle();

    QLabel *m_title;
    QToolButton *m_minimize;
    QToolButton *m_maximize;
    QToolButton *m_close;
    bool m_active = true;
    bool m_dragging = false;
    QPoint m_dragOffset;
};
