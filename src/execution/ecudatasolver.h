#pragma once
// Turns the reply of a serial telegram into real-valued job results, row by row, from the data
// table of the job's ECU. Loaded on the GUI thread when its runner is built; afterwards used only
// by the thread that runs that runner's jobs.

#include "execution/resultinforow.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

class CJob;
class EcuDataResponse;
class EcuDataTable;

class EcuDataSolver : public QObject
{
    Q_OBJECT
public:
    EcuDataSolver();
    ~EcuDataSolver() override;

    // Loads the built-in table of every "<KEY>_DATATABLE" entry of the folder "ecudata" in the
    // current working directory. Always true.
    bool loadTables();

    // Appends the decoded results to job; false when the ECU has no table or the telegram no rows.
    bool fillJobResults(CJob &job, const EcuDataResponse &response);
    EcuDataTable *getEcuDataTable(const CJob &job) const;
    void solveResults(CJob &job, const ResultInfoRow &row, const EcuDataResponse &response);
    // Scaled value of one row. A DATA_TYPE this decoder does not know gives 0 with *ok false.
    double getSingleResult(
        const ResultInfoRow &row, const EcuDataResponse &response, bool *ok = nullptr);

    // Reads a factor field; a decimal comma is taken like a decimal point, anything unreadable
    // counts as 0. Never depends on the process locale.
    static double readFactor(const QString &field);
    static QString ecuKey(const CJob &job);

    const QHash<QString, EcuDataTable *> &tables() const { return m_tables; }
    // Takes ownership; a table of the same name is replaced.
    void addTable(EcuDataTable *table);

private:
    QHash<QString, EcuDataTable *> m_tables;
    QList<ResultInfoRow> *m_rows;
    // Rows whose unknown DATA_TYPE has been reported, so the warning is not repeated per reply.
    QSet<QString> m_reportedUnknownTypes;
};
