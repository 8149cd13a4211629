#pragma once
// A frameless sub-window for the multiple-document area that draws its own title bar and is
// resized by eight invisible handles along its edges and corners. Deletes itself when closed.
// GUI thread.

#include <QList>
#include <QMdiSubWindow>

class MorvaTitleBar;
class ResizeHandle;

class MorvaSubWindow : public QMdiSubWindow
{
    Q_OBJECT

public:
    explicit MorvaSubWindow(QWidget *parent = nullptr);

    MorvaTitleBar *titleBar() const { return m_titleBar; }
    // In the order TopLeft, Top, TopRight, Left, Right, BottomLeft, Bottom, BottomRight.
    QList<ResizeHandle *> resizeHandles() const { return m_handles; }

public slots:
    // The title bar is active exactly when this is the active sub-window of its area.
    void updateActiveState();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void layoutResizeHandles();
    void toggleMaximized();

    MorvaTitleBar *m_titleBar;
    QList<ResizeHandle *> m_handles;
};
