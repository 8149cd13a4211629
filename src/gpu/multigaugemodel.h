#pragma once
// The gauges of the multi-gauge window and how finished jobs feed them: one gauge per job name and
// result name ("JOB.RESULT", exact) for every integer, long or real result whose name ends with
// "WERT", in the order the keys are first seen, never removed. A gauge whose job leaves the queue
// keeps its last value; a new job adds gauges without touching the others. GUI thread, with its
// window.

#include "core/cjob.h"
#include "gpu/gaugedef.h"
#include "gpu/gaugestate.h"

#include <QHash>
#include <QList>
#include <QString>

class MultiGaugeModel
{
public:
    // Appends a gauge showing the definition's minimum, its needle at the minimum's angle; returns
    // its index.
    int addGauge(const GaugeDef &definition);
    // Null for an index out of range.
    GaugeState *gaugeAt(int index);
    const GaugeState *gaugeAt(int index) const;
    int count() const { return int(m_gauges.size()); }
    // value * scale with its needle angle; nothing for an index out of range or a product that
    // is not finite.
    void setGaugeValue(int index, double value);

    // Adds the gauges of the job's matching results that have none yet. True when any was added.
    bool addGaugesFor(const CJob &job);
    // Takes the values of the job's matching results, adding missing gauges first and growing
    // each gauge's range with its raw value. A value that is not finite is left out: the gauge
    // keeps its last one. True when anything shown changed: a gauge, a range, a value.
    bool takeValues(const CJob &job);
    // The index of a key, -1 when there is none.
    int indexOf(const QString &key) const { return m_index.value(key, -1); }

    static QString keyFor(const CJob &job, const CJobResult &result);
    // The definition a grid gauge starts with for a result.
    static GaugeDef definitionFor(const CJob &job, const CJobResult &result);

private:
    QList<GaugeState> m_gauges;
    QHash<QString, int> m_index;
};
