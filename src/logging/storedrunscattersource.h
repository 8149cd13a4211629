#pragma once
// A stored run of a day file as a scatter view reads it: one column per result definition (with
// the unit its values are stored in) and every execution in its order, read forward through the
// executions' index on a read-only connection of its own, a batch at a time. One worker thread
// (see ScatterSource).

#include "logging/scattersource.h"

class StoredRunScatterSource : public ScatterSource
{
public:
    StoredRunScatterSource(const QString &dbFile, int jobId);

    bool open(QString *error, const std::function<bool()> &cancelled) override;
    const CJob &shape() const override { return m_shape; }
    const std::vector<bool> &numeric() const override { return m_numeric; }
    bool forEachBatch(
        const Batch &batch, QString *error, const std::function<bool()> &cancelled) override;
    qint64 rowsSkipped() const override { return m_skipped; }

private:
    QString m_dbFile;
    int m_jobId = 0;
    CJob m_shape;
    std::vector<bool> m_numeric;
    qint64 m_skipped = 0;
};
