#pragma once
// Follows the mouse over a time plot and shows, in the plot's top-left corner, the value every
// visible curve's row at or before the mouse's time holds, in the curve's colour and headed by
// that row's clock time, with a white vertical line through the mouse; reports the first visible curve's value for the plot's header. Mouse moves are
// coalesced to one update per 50 ms, and only the overlay layer is redrawn. Given a time base, it
// shares the line with every other plot of that base through their TimeCursorHub: pointing here
// draws the line and the values there, and a double click freezes the line on its instant (again:
// thaws it). GUI thread, a child of its plot.

#include "plots/timecursorhub.h"

#include <QObject>
#include <QPointer>
#include <QPointF>
#include <QString>
#include <QTimer>

class PlotLabelItem;
class PlotWidget;
class QCPItemStraightLine;

class CurveTracker : public QObject
{
    Q_OBJECT

public:
    explicit CurveTracker(PlotWidget *plot);
    ~CurveTracker() override;

    // The label's rich text for a position in plot coordinates (x ms, y value).
    QString trackerTextF(const QPointF &pos) const;
    PlotLabelItem *label() const { return m_label; }
    QPointF lastPosition() const { return m_lastPosition; }
    // A move is waiting for its coalesced display update.
    bool isUpdatePending() const { return m_movePending || m_moveTimer.isActive(); }

    // Shares the cursor with the plots of timeBase (a log's path, a stored run, "live"); an
    // empty base shares it with none.
    void setTimeBase(const QString &timeBase);
    TimeCursorHub *cursorHub() const { return m_hub; }
    bool isLineVisible() const;
    double lineX() const;
    // The plot's x of a time of the time base (ms since the epoch), and back.
    double xOfTime(qint64 ms) const;
    qint64 timeOfX(double x) const;

signals:
    void mouseValueChanged(QString resultName, QString valueString, QString unit);

public slots:
    void onSelected(QPointF pos);
    void onMoved(QPointF point);
    void onTimer();
    void updateTrackerDisplay();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showText(const QPointF &pos);
    void setLineVisible(bool visible, double x = 0.0);
    void onHubMoved(qint64 ms, QObject *source);
    void onHubHidden();

    PlotWidget *m_plot;
    QTimer m_updateTimer;
    bool m_updateAllowed = false;
    PlotLabelItem *m_label = nullptr;
    QCPItemStraightLine *m_line = nullptr;
    QTimer m_moveTimer;
    QPointF m_lastPosition;
    bool m_movePending = false;
    QPointer<TimeCursorHub> m_hub;
};
