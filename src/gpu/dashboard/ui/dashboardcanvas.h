#pragma once
// The OpenGL window a dashboard is drawn in (DashboardPainter), and the mouse and keys on it: in
// layout mode a drag on a widget moves it by whole cells of the grid, a drag on its lower right
// corner resizes it, a double click opens its editor, a right click its menu. A frame is drawn
// only when asked for (new values, another size, a drag), so a dashboard at rest costs nothing.
// Keys go to its window (keyPressed). It shares its GL objects with the other GPU windows
// (GpuShareGroup), so that Qt's paint engine compiles its shaders once a process. While the
// values are played, each widget that shows one carries the played mark itself. GUI thread.

#include "gpu/dashboard/dashboardfeed.h"
#include "gpu/dashboard/dashboardgrid.h"
#include "gpu/dashboard/ui/dashboardpainter.h"
#include "gpu/ui/gpurepaintpacer.h"
#include "gpu/ui/playedmarkpainter.h"
#include "platform/vectorpainter/qnanowindow.h"

#include <QOpenGLFunctions>

#include <memory>

class QNanoPainter;

class DashboardCanvas : public QNanoWindow, protected QOpenGLFunctions
{
    Q_OBJECT

public:
    explicit DashboardCanvas(const DashboardFeed &feed);
    ~DashboardCanvas() override;

    void setTheme(const DashboardPainter::Theme &theme);
    void setEditing(bool editing);
    bool isEditing() const { return m_layout.editing; }
    int selected() const { return m_layout.selected; }
    void setSelected(int index);
    // New values or another dashboard: one frame, paced.
    void requestFrame() { m_pacer->request(); }
    GpuRepaintPacer *pacer() const { return m_pacer; }
    int frames() const { return m_frames; }
    // Whether the widget at index shows a played value (and so its played mark), and where
    // that mark stands.
    bool showsPlayed(int index) const
    {
        return index >= 0 && index < m_feed.count() && m_feed.reading(index).seen
            && m_feed.reading(index).played;
    }
    QRectF playedMarkArea(int index) const
    {
        return DashboardPainter::playedMarkArea(
            grid().rectOf(m_feed.dashboard().widgets.at(index).cell));
    }

signals:
    // A drag ended with the widget at index on cells.
    void widgetPlaced(int index, const QRect &cells);
    void editRequested(int index);
    void menuRequested(int index, const QPoint &globalPos);
    void keyPressed(int key, Qt::KeyboardModifiers modifiers);

protected:
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    DashboardGrid grid() const { return DashboardGrid(m_feed.dashboard(), size()); }

    const DashboardFeed &m_feed;
    std::unique_ptr<QNanoPainter> m_painter;
    GpuRepaintPacer *m_pacer;
    DashboardPainter::Theme m_theme;
    DashboardPainter::Layout m_layout;
    DashboardGrid::Handle m_handle = DashboardGrid::Handle::None;
    QPointF m_pressedAt;
    int m_frames = 0;
};
