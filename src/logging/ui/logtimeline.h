#pragma once
// The timeline of a log player: one channel of the whole log drawn as its envelope (kept in a
// level-of-detail store as the loader hands the rows over, so a log of millions of rows costs a
// redraw the pixel columns only; past MaxPoints the store halves, keeping the envelope, so it
// costs at most MaxPoints vertices of memory however long the log), the played instant as a cursor
// and the loop as a shaded range.
// A press or a drag scrubs (scrubbed); a drag with Shift held marks the loop (loopMarked). GUI
// thread.

#include "core/recordedrows.h"
#include "core/linelevelofdetail.h"
#include "core/linevertexstore.h"

#include <QString>
#include <QWidget>

class LogTimeline : public QWidget
{
    Q_OBJECT

public:
    // Vertices the envelope keeps at most: many times the pixel columns a timeline has.
    static constexpr std::size_t MaxPoints = 65536;

    explicit LogTimeline(QWidget *parent = nullptr);

    // Rows of the log in time order; the first column of numbers is drawn, named by its result.
    void addRows(const RecordedRows &rows);
    void setSpan(qint64 firstMs, qint64 lastMs);
    void setCursorTime(qint64 ms);
    void setLoop(bool on, qint64 fromMs, qint64 toMs);

    qint64 cursorTime() const { return m_cursor; }
    QString channel() const { return m_channel; }
    std::size_t pointCount() const { return m_store.size(); }
    // The envelope as kept (its times in seconds after the first row's).
    const LineVertexStore &points() const { return m_store; }
    // The time under pixel x, and the pixel of time ms.
    qint64 timeAt(int x) const;
    int xOf(qint64 ms) const;

    QSize sizeHint() const override;

signals:
    void scrubbed(qint64 ms);
    void loopMarked(qint64 fromMs, qint64 toMs);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QRect plotRect() const;

    LineVertexStore m_store;
    LineLevelOfDetail m_detail;
    int m_halvings = 0; // times the envelope was halved; new rows are halved as often
    int m_column = -1;
    QString m_channel;
    qint64 m_origin = 0;
    bool m_originSet = false;
    qint64 m_first = 0;
    qint64 m_last = 0;
    qint64 m_cursor = 0;
    bool m_loop = false;
    qint64 m_loopFrom = 0;
    qint64 m_loopTo = 0;
    bool m_marking = false;
    qint64 m_markFrom = 0;
};
