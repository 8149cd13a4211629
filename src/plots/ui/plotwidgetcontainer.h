#pragma once
// One plotted result in a job window: a header with the result's name and the value under the
// mouse, the time plot, and a scroll bar that pages through time (moving it to an older page stops
// the plot following the newest data; moving it to the newest page starts it again). GUI thread.

#include "core/cjobresultpair.h"

#include <QString>
#include <QWidget>

class PlotWidget;
class QLabel;
class QScrollBar;

class PlotWidgetContainer : public QWidget
{
    Q_OBJECT

public:
    explicit PlotWidgetContainer(QWidget *parent = nullptr, bool ownThread = false);
    ~PlotWidgetContainer() override;

    PlotWidget *plotWidget() const { return m_plotWidget; }
    QScrollBar *scrollBar() const { return m_scrollBar; }
    QLabel *nameLabel() const { return m_nameLabel; }
    QLabel *valueLabel() const { return m_valueLabel; }

    const CJobResultPair &resultPair() const { return m_pair; }
    // The header shows the pair's result display name, or its result name.
    void setResultPair(const CJobResultPair &pair);

public slots:
    void onScaleChanged(int axis, double min, double max);
    void onMouseValueChanged(QString resultName, QString valueString, QString unit);

private:
    PlotWidget *m_plotWidget;
    QScrollBar *m_scrollBar;
    QLabel *m_nameLabel;
    QLabel *m_valueLabel;
    CJobResultPair m_pair;
};
