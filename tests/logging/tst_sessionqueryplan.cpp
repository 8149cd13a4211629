// Every statement the program runs on a day file, asked for its query plan over a small day file
// that holds one long session beside a few short ones: each must be served by the index written in
// its row, and none may read a whole table or sort rows in a temporary tree. A statement the
// program gains without a row here fails the test until it is given one.

#include "logging/sessiondatabase.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString Connection = QStringLiteral("queryplan");
constexpr int LongSession = 3000;
// The executions of a file the writer makes lie by run: its key is what serves a run.
const char *const RunKey = "job_executions USING PRIMARY KEY (jobId=?";

struct PlanRow
{
    const char *name;
    QString sql;
    // What the plan must name: the index (or the primary key) that serves the statement; empty
    // for an insert, which has no plan to read.
    const char *servedBy;
};

QList<PlanRow> planRows()
{
    const auto sql = [](const char *text) { return QString::fromLatin1(text); };
    return {
        {"insert job", sql(SessionDatabase::InsertJob), ""},
        {"open job of ecu and name", sql(SessionDatabase::SelectOpenJobId), "idx_jobs_active"},
        {"close job", sql(SessionDatabase::CloseJob), "INTEGER PRIMARY KEY"},
        {"reading before an outage", sql(SessionDatabase::SelectReadingBefore), RunKey},
        {"count job", sql(SessionDatabase::CountJob), "INTEGER PRIMARY KEY"},
        {"insert definition", sql(SessionDatabase::InsertDefinition), ""},
        {"insert execution", sql(SessionDatabase::InsertExecution), ""},
        {"open jobs", sql(SessionDatabase::SelectOpenJobs), "idx_jobs_active"},
        {"count executions", sql(SessionDatabase::CountExecutions), RunKey},
        {"close job at stop", sql(SessionDatabase::CloseJobAtStop), "INTEGER PRIMARY KEY"},
        {"delete job", sql(SessionDatabase::DeleteJob), "INTEGER PRIMARY KEY"},
        {"delete definitions", sql(SessionDatabase::DeleteDefinitions), "idx_definitions_jobid"},
        {"mark lost executions", sql(SessionDatabase::InsertLostExecutions), ""},
        {"count jobs", sql(SessionDatabase::CountJobs), "idx_jobs_startTime"},
        {"job by id", sql(SessionDatabase::SelectJob), "INTEGER PRIMARY KEY"},
        {"definitions", sql(SessionDatabase::SelectDefinitions),
            "sqlite_autoindex_result_definitions_1"},
        {"executions", sql(SessionDatabase::SelectExecutions), RunKey},
        {"executions from a number", sql(SessionDatabase::SelectExecutionsFrom), RunKey},
        {"a run's first and last execution", sql(SessionDatabase::SelectExecutionSpan), RunKey},
        {"newest session", sql(SessionDatabase::SelectNewestSession), "idx_jobs_startTime"},
        {"session owner", sql(SessionDatabase::SelectSessionOwner), "INTEGER PRIMARY KEY"},
        {"result names", sql(SessionDatabase::SelectResultNames), "idx_definitions_jobid"},
        {"newest executions", sql(SessionDatabase::SelectNewestExecutions), RunKey},
        {"last number of a row", sql(SessionDatabase::SelectLastNumber), RunKey},
        {"sessions", SessionDatabase::listSessions(false, false, true), "idx_jobs_startTime"},
        {"sessions of a job name", SessionDatabase::listSessions(false, true, true),
            "idx_jobs_startTime"},
        {"sessions of an ecu", SessionDatabase::listSessions(true, false, true),
            "idx_jobs_startTime"},
        {"sessions of an ecu's job", SessionDatabase::listSessions(true, true, true),
            "idx_jobs_startTime"},
        {"sessions, file without callers", SessionDatabase::listSessions(false, false, false),
            "idx_jobs_startTime"},
        {"sessions of a job name, file without callers",
            SessionDatabase::listSessions(false, true, false), "idx_jobs_startTime"},
        {"sessions of an ecu, file without callers",
            SessionDatabase::listSessions(true, false, false), "idx_jobs_startTime"},
        {"sessions of an ecu's job, file without callers",
            SessionDatabase::listSessions(true, true, false), "idx_jobs_startTime"},
    };
}

} // namespace

class TestSessionQueryPlan : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void everyStatementHasARow();
    void servedByIndex_data();
    void servedByIndex();

private:
    QString plan(const QString &sql) const;

    QTemporaryDir m_dir;
};

void TestSessionQueryPlan::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), Connection);
    db.setDatabaseName(m_dir.filePath(SessionDatabase::fileName(QDate(2026, 3, 1))));
    QVERIFY(db.open());
    QSqlQuery query(db);
    for (const QStringList *statements :
        {&SessionDatabase::schemaPragmas(), &SessionDatabase::schemaStatements()}) {
        for (const QString &sql : *statements)
            QVERIFY2(query.exec(sql), qPrintable(query.lastError().text()));
    }
    QVERIFY(db.transaction());
    const qint64 start = 1772323200000;
    for (int job = 1; job <= 4; ++job) {
        QVERIFY(query.prepare(QLatin1String(SessionDatabase::InsertJob)));
        for (const QVariant &value :
            QVariantList{QStringLiteral("DME"), QStringLiteral("STATUS_%1").arg(job), QString(),
                start + job, job == 4 ? 0 : start + job + 1, 0, QString(), QStringLiteral("queue")})
            query.addBindValue(value);
        QVERIFY2(query.exec(), qPrintable(query.lastError().text()));
        QVERIFY(query.prepare(QLatin1String(SessionDatabase::InsertDefinition)));
        for (int idx = 0; idx < 3; ++idx) {
            query.bindValue(0, job);
            query.bindValue(1, idx);
            query.bindValue(2, QStringLiteral("STAT_%1").arg(idx));
            query.bindValue(3, QString());
            QVERIFY(query.exec());
        }
    }
    QVERIFY(query.prepare(QLatin1String(SessionDatabase::InsertExecution)));
    for (int i = 0; i < LongSession + 30; ++i) {
        // The first thirty go to the three short sessions, the rest to the running one.
        query.bindValue(0, i < 30 ? 1 + i % 3 : 4);
        query.bindValue(1, i);
        query.bindValue(2, start + 10 * qint64(i));
        query.bindValue(3, QStringLiteral("[%1,13.5,\"OKAY\"]").arg(i));
        QVERIFY(query.exec());
    }
    QVERIFY(db.commit());
}

void TestSessionQueryPlan::cleanupTestCase()
{
    QSqlDatabase::database(Connection, false).close();
    QSqlDatabase::removeDatabase(Connection);
}

QString TestSessionQueryPlan::plan(const QString &sql) const
{
    QSqlQuery query(QSqlDatabase::database(Connection, false));
    if (!query.prepare(QStringLiteral("EXPLAIN QUERY PLAN ") + sql)) {
        qWarning() << "cannot explain" << sql << query.lastError().text();
        return QStringLiteral("<error>");
    }
    // Any value will do for the plan; the number of placeholders is what the statement needs.
    for (int i = 0; i < sql.count(QLatin1Char('?')); ++i)
        query.addBindValue(1);
    if (!query.exec()) {
        qWarning() << "cannot explain" << sql << query.lastError().text();
        return QStringLiteral("<error>");
    }
    QStringList steps;
    while (query.next())
        steps.append(query.value(3).toString());
    return steps.join(QStringLiteral("; "));
}

void TestSessionQueryPlan::everyStatementHasARow()
{
    QStringList listed;
    for (const PlanRow &row : planRows())
        listed.append(row.sql);
    QStringList run = SessionDatabase::statements();
    listed.sort();
    run.sort();
    QCOMPARE(listed, run);
}

void TestSessionQueryPlan::servedByIndex_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("servedBy");
    for (const PlanRow &row : planRows())
        QTest::newRow(row.name) << row.sql << QString::fromLatin1(row.servedBy);
}

void TestSessionQueryPlan::servedByIndex()
{
    QFETCH(QString, sql);
    QFETCH(QString, servedBy);
    const QString steps = plan(sql);
    QVERIFY2(steps != QLatin1String("<error>"), qPrintable(sql));
    if (servedBy.isEmpty()) {
        QVERIFY2(steps.isEmpty(), qPrintable(steps));
        return;
    }
    QVERIFY2(steps.contains(servedBy), qPrintable(steps));
    QVERIFY2(!steps.contains(QLatin1String("TEMP B-TREE")), qPrintable(steps));
    // A SCAN that names no index reads every row of the table.
    const QRegularExpression wholeTable(QStringLiteral("SCAN \\w+(;|$)"));
    QVERIFY2(!wholeTable.match(steps).hasMatch(), qPrintable(steps));
}

QTEST_GUILESS_MAIN(TestSessionQueryPlan)
#include "tst_sessionqueryplan.moc"
