#pragma once
// A legend entry with a check box: the curve's line sample and name behind a box the user clicks
// to show or hide the curve. Toggling only reports; what to do belongs to the plot's owner. GUI
// thread, owned by its legend.

#include <qcustomplot.h>

class CheckableLegendItem : public QCPPlottableLegendItem
{
    Q_OBJECT

public:
    CheckableLegendItem(QCPLegend *parent, QCPAbstractPlottable *plottable);
    ~CheckableLegendItem() override;

    bool isChecked() const { return m_checked; }
    // Sets the mark without a toggled signal.
    void setChecked(bool checked);

signals:
    // The user clicked the entry; checked is the new state.
    void toggled(bool checked);

protected:
    void draw(QCPPainter *painter) override;
    QSize minimumOuterSizeHint() const override;
    void mousePressEvent(QMouseEvent *event, const QVariant &details) override;
    void mouseReleaseEvent(QMouseEvent *event, const QPointF &startPos) override;

private:
    int boxSize() const;

    bool m_checked = true;
};
