#pragma once
// The data table of one serial ECU: rows grouped by the request telegram that fetches them, read
// from a built-in text. Built on the GUI thread with its solver, then only read by the thread that
// runs the owning runner's jobs.

#include "execution/resultinforow.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

class CJob;

class EcuDataTable : public QObject
{
    Q_OBJECT
public:
    explicit EcuDataTable(const QString &name, QObject *parent = nullptr);
    ~EcuDataTable() override;

    // Fills the table from the built-in text registered under the base name of path (the file
    // name up to its first dot). Always true; an unknown name leaves the table empty.
    bool loadTable(const QString &path);
    // Parses a table text: tab-separated rows up to the first empty line; "!!!" lines are
    // disabled, rows with fewer than 17 fields are skipped.
    void loadText(const QString &text);

    // Appends every row of the job's telegram in text order; false when there is none.
    bool getResultsByTelegram(const CJob &job, QList<ResultInfoRow> &rows) const;

    QString getName() const { return m_name; }

    QStringList telegrams() const { return m_rowsByTelegram.keys(); }
    QList<ResultInfoRow> rowsOf(const QString &telegram) const;
    int rowCount() const;
    int groupCount() const { return int(m_rowsByTelegram.size()); }
    int disabledLineCount() const { return m_disabledLines; }

private:
    QString m_name;
    QHash<QString, QList<ResultInfoRow> *> m_rowsByTelegram;
    int m_disabledLines = 0;
};
