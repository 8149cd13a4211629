#pragma once
// Turns a job's results into display rows: value results ("_WERT") without a unit of their own
// carry the text of their unit result ("_EINH") as unit, unit and info ("_INFO") results get no
// row; the units are written back into the job. Not locked: one thread uses a processor at a time.

#include "core/cjob.h"
#include "core/cjobresult.h"

#include <QMap>
#include <QObject>

class JobResultListProcessor : public QObject
{
    Q_OBJECT

public:
    explicit JobResultListProcessor(QObject *parent = nullptr);

    // Rebuilds the rows from job and sets the unit of each of its value results.
    void processJob(CJob &job);
    // A copy of the row; a missing row is inserted empty and returned.
    CJobResult getResult(int row);
    QMap<int, CJobResult> getResults() const;

    // Set for recorded jobs, whose value results already carry their units.
    bool skipUnitMerge = false;

private:
    QMap<int, CJobResult> m_rows;
};
