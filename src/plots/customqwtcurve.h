#pragma once
// One plotted job result: the result's key (a copy of its CJobResultPair), its samples, its title,
// colour and visibility. The plot widget draws it through an adapter of its own; the curve itself
// knows no widget. Announces each new extreme of y. Lives on the GUI thread with its plot.

#include "core/cjobresultpair.h"
#include "plots/customqwtcurvedata.h"

#include <QColor>
#include <QObject>
#include <QString>

class CustomQwtCurve : public QObject
{
    Q_OBJECT

public:
    explicit CustomQwtCurve(const CJobResultPair &pair,
        qint64 capacity = CustomQwtCurveData::DefaultCapacity, QObject *parent = nullptr);
    ~CustomQwtCurve() override;

    CustomQwtCurveData *data() { return &m_data; }
    const CustomQwtCurveData *data() const { return &m_data; }
    const CJobResultPair &resultPair() const { return m_pair; }
    // The raw sample (no display factor); 0 for a coordinate beyond the samples.
    QPointF sample(qint64 i) const { return m_data.rawSample(i); }

    QString title() const { return m_title; }
    // The display name when there is one, else the part of the result name between "STAT_" and
    // "_WERT", else the result name.
    static QString titleFor(const CJobResultPair &pair);

    // The unit of the values the curve holds; empty when they have none.
    QString unit() const { return m_unit; }
    void setUnit(const QString &unit) { m_unit = unit; }
    // The results now arrive in unit (the user's unit system changed): the values held are
    // restated in it when both units measure one quantity, otherwise they are dropped to a gap and
    // the curve goes on in the new unit, so that no value stands under a unit it is not in.
    // Announced by unitChanged; nothing when unit is the curve's.
    void changeUnit(const QString &unit, double stoichRatio);

    QColor color() const { return m_color; }
    void setColor(const QColor &color);
    bool isVisible() const { return m_visible; }
    void setVisible(bool visible);

signals:
    void maxYChanged(CJobResultPair pair, double y);
    void minYChanged(CJobResultPair pair, double y);
    // Colour or visibility changed; the drawing follows.
    void appearanceChanged();
    // The unit changed and the values held were restated: labels, scales and peaks follow.
    void unitChanged();

public slots:
    void appendPoint(double x, double y);

private:
    CJobResultPair m_pair;
    QString m_title;
    QString m_unit;
    QColor m_color;
    bool m_visible = true;
    CustomQwtCurveData m_data;
};
