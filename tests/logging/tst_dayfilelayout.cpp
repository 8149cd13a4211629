// How a day file keeps its executions. The writer stores the runs of a day interleaved, one
// execution after another as they finish; opening one run must read that run's pages, not every
// page of the day. Counted with SQLite's own cache-miss figure on a fresh connection: every page
// the statement needs comes from the file once. A file of an earlier version (its executions in
// the order written) still opens with the same rows, and compaction rewrites it into the new
// layout, whole or not at all.

#include "logging/dayfilecompaction.h"
#include "logging/sessiondatabase.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>

namespace {

constexpr int Sessions = 4;
constexpr int ExecutionsPerSession = 1500;
constexpr int ReadSession = 3;

QString vals(int n)
{
    return QStringLiteral("[%1,%2,13.5,\"OK\"]").arg(800 + n % 6000).arg(n / 7.0);
}

// A connection of the test's own, removed when the object goes.
class File
{
public:
    explicit File(const QString &path, const QString &options = QString())
        : m_name(QStringLiteral("layout-%1").arg(++s_count))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        db.setConnectOptions(options);
        if (!db.open())
            qWarning() << "cannot open" << path << db.lastError().text();
    }
    ~File()
    {
        QSqlDatabase::database(m_name, false).close();
        QSqlDatabase::removeDatabase(m_name);
    }
    QSqlDatabase db() const { return QSqlDatabase::database(m_name, false); }
    bool exec(const QString &sql, const QVariantList &binds = {}) const
    {
        QSqlQuery query(db());
        bool ok = query.prepare(sql);
        for (const QVariant &value : binds)
            query.addBindValue(value);
        ok = ok && query.exec();
        if (!ok)
            qWarning() << sql << query.lastError().text();
        return ok;
    }
    QVariantList column(const QString &sql) const
    {
        QVariantList values;
        QSqlQuery query(db());
        if (!query.exec(sql))
            qWarning() << sql << query.lastError().text();
        while (query.next())
            values.append(query.value(0));
        return values;
    }
    qint64 scalar(const QString &sql) const
    {
        const QVariantList values = column(sql);
        return values.isEmpty() ? -1 : values.first().toLongLong();
    }
    sqlite3 *handle() const
    {
        const QVariant value = db().driver()->handle();
        return qstrcmp(value.typeName(), "sqlite3*") == 0
            ? *static_cast<sqlite3 *const *>(value.data())
            : nullptr;
    }

private:
    static inline int s_count = 0;
    QString m_name;
};

// A day file of the given sessions, their executions written as the writer writes them: one
// after the other in the order they finished, the sessions taking turns.
void writeDayFile(const QString &path, const QStringList &schema, const QList<int> &sessions,
    int executions = ExecutionsPerSession)
{
    File file(path);
    for (const QString &statement : SessionDatabase::schemaPragmas() + schema)
        QVERIFY(file.exec(statement));
    QVERIFY(file.db().transaction());
    for (const int id : sessions) {
        QVERIFY(file.exec(QStringLiteral("INSERT INTO jobs (id, prgName, name, displayname, "
                                         "startTime, endTime, runningTime, virtualName) VALUES "
                                         "(?, 'DME', ?, '', ?, ?, 0, '')"),
            {id, QStringLiteral("STATUS_%1").arg(id), 1000 + id, 900000}));
        QVERIFY(file.exec(QLatin1String(SessionDatabase::InsertDefinition),
            {id, 0, QStringLiteral("STAT_RPM"), QStringLiteral("1/min")}));
    }
    QSqlQuery insert(file.db());
    QVERIFY(insert.prepare(QLatin1String(SessionDatabase::InsertExecution)));
    int number = 0;
    for (int n = 0; n < executions; ++n) {
        for (const int id : sessions) {
            insert.bindValue(0, id);
            insert.bindValue(1, number);
            insert.bindValue(2, qint64(10000) + number);
            insert.bindValue(3, vals(number));
            ++number;
            QVERIFY2(insert.exec(), qPrintable(insert.lastError().text()));
        }
    }
    QVERIFY(file.db().commit());
    QVERIFY(file.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")));
}

struct RunRead
{
    int pages = -1; // pages read from the file
    QList<qint64> numbers;
    QStringList values;
};

// Opens one run as the stored-run loader does, on a connection of its own.
RunRead readRun(const QString &path, int session)
{
    RunRead read;
    File file(path, QStringLiteral("QSQLITE_OPEN_READONLY"));
    sqlite3 *handle = file.handle();
    if (!handle)
        return read;
    // The schema is read by the first statement; only the run's own reading is counted.
    file.scalar(QStringLiteral("SELECT COUNT(*) FROM sqlite_master"));
    int current = 0;
    int highest = 0;
    sqlite3_db_status(handle, SQLITE_DBSTATUS_CACHE_MISS, &current, &highest, 1);
    {
        QSqlQuery query(file.db());
        query.setForwardOnly(true);
        query.prepare(QLatin1String(SessionDatabase::SelectExecutions));
        query.addBindValue(session);
        query.exec();
        while (query.next()) {
            read.numbers.append(query.value(0).toLongLong());
            read.values.append(query.value(2).toString());
        }
    }
    sqlite3_db_status(handle, SQLITE_DBSTATUS_CACHE_MISS, &current, &highest, 0);
    read.pages = current;
    return read;
}

// Every row of the file's three tables, in one order whatever the layout.
QStringList contents(const QString &path)
{
    File file(path, QStringLiteral("QSQLITE_OPEN_READONLY"));
    QStringList rows;
    for (const QString &sql :
        {QStringLiteral("SELECT id || '|' || prgName || '|' || name || '|' || startTime || '|' || "
                        "endTime FROM jobs ORDER BY id"),
            QStringLiteral("SELECT jobId || '|' || idx || '|' || name || '|' || unit FROM "
                           "result_definitions ORDER BY jobId, idx"),
            QStringLiteral("SELECT jobId || '|' || jobNum || '|' || ts || '|' || vals FROM "
                           "job_executions ORDER BY jobId, jobNum")}) {
        for (const QVariant &value : file.column(sql))
            rows.append(value.toString());
    }
    return rows;
}

SessionDatabase::ExecutionsLayout layoutOf(const QString &path)
{
    File file(path, QStringLiteral("QSQLITE_OPEN_READONLY"));
    QSqlDatabase db = file.db();
    return SessionDatabase::executionsLayout(db);
}

} // namespace

class TestDayFileLayout : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void openingARunReadsItsOwnPages_data();
    void openingARunReadsItsOwnPages();
    void compactionRewritesAnInterleavedFileWhole();
    void compactionLeavesAFileInUseAsItWas();
    void compactionNumbersRepeatedNumbersInTheOrderWritten();

private:
    QString path(const QString &name) const { return m_dir->filePath(name); }

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestDayFileLayout::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestDayFileLayout::openingARunReadsItsOwnPages_data()
{
    QTest::addColumn<bool>("byRun");
    QTest::newRow("new file: runs kept together") << true;
    QTest::newRow("earlier file: runs interleaved") << false;
}

void TestDayFileLayout::openingARunReadsItsOwnPages()
{
    QFETCH(bool, byRun);
    const QStringList &schema = byRun ? SessionDatabase::schemaStatements()
                                      : SessionDatabase::interleavedSchemaStatements();
    QList<int> all;
    for (int id = 1; id <= Sessions; ++id)
        all.append(id);
    writeDayFile(path(QStringLiteral("shared.db")), schema, all);
    // The same run alone in a file: what its own rows cost.
    writeDayFile(path(QStringLiteral("alone.db")), schema, {ReadSession});
    QCOMPARE(layoutOf(path(QStringLiteral("shared.db"))),
        byRun ? SessionDatabase::ExecutionsLayout::ByRun
              : SessionDatabase::ExecutionsLayout::Interleaved);

    const RunRead shared = readRun(path(QStringLiteral("shared.db")), ReadSession);
    const RunRead alone = readRun(path(QStringLiteral("alone.db")), ReadSession);
    QVERIFY(shared.pages > 0 && alone.pages > 0);
    // Either file gives the run whole, in its order, and nothing of the others.
    QCOMPARE(shared.numbers.size(), ExecutionsPerSession);
    for (int n = 0; n < ExecutionsPerSession; ++n) {
        QCOMPARE(shared.numbers.at(n), qint64(n * Sessions + ReadSession - 1));
        QCOMPARE(shared.values.at(n), vals(n * Sessions + ReadSession - 1));
    }
    File file(path(QStringLiteral("shared.db")), QStringLiteral("QSQLITE_OPEN_READONLY"));
    const qint64 filePages = file.scalar(QStringLiteral("PRAGMA page_count"));
    const QString figures = QStringLiteral("run in the shared file: %1 pages read, alone: %2, "
                                           "shared file: %3 pages")
                                .arg(shared.pages)
                                .arg(alone.pages)
                                .arg(filePages);
    qInfo().noquote() << figures;
    if (byRun) {
        // Its own pages: as many as alone, give or take the pages it shares with its neighbours
        // and those the turns of the writing leave part empty.
        QVERIFY2(shared.pages <= alone.pages * 3 / 2 + 2, qPrintable(figures));
        QVERIFY2(shared.pages * Sessions <= filePages * 3 / 2, qPrintable(figures));
    } else {
        // Why the layout changed: the run lies on nearly every page of the day.
        QVERIFY2(shared.pages > alone.pages * 2, qPrintable(figures));
    }
}

void TestDayFileLayout::compactionRewritesAnInterleavedFileWhole()
{
    const QString file = path(QStringLiteral("2026_03_01.db"));
    writeDayFile(file, SessionDatabase::interleavedSchemaStatements(), {1, 2, 3, 4});
    {
        // Ids of jobs rows never come again: a row deleted at a stop keeps its id used.
        File day(file);
        QVERIFY(day.exec(QStringLiteral("INSERT INTO jobs (id, prgName, name) VALUES (9, 'X', "
                                        "'Y')")));
        QVERIFY(day.exec(QStringLiteral("DELETE FROM jobs WHERE id = 9")));
        // In write-ahead mode, as the writer leaves a file.
        QVERIFY(day.exec(QStringLiteral("PRAGMA journal_mode = WAL")));
        QVERIFY(day.exec(QStringLiteral("INSERT INTO job_executions (jobId, jobNum, ts, vals) "
                                        "VALUES (2, 99999, 5, '[1]')")));
    }
    const QStringList before = contents(file);
    const RunRead interleaved = readRun(file, ReadSession);

    const DayFileCompaction::Result result = DayFileCompaction::compact(file);
    QVERIFY2(result.outcome == DayFileCompaction::Result::Outcome::Compacted,
        qPrintable(result.message));
    QCOMPARE(result.executions, qint64(Sessions * ExecutionsPerSession + 1));
    QVERIFY2(result.message.contains(QLatin1String("2026_03_01.db compacted")),
        qPrintable(result.message));
    // Nothing of the work is left beside it.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden),
        QStringList{QStringLiteral("2026_03_01.db")});
    QCOMPARE(layoutOf(file), SessionDatabase::ExecutionsLayout::ByRun);
    QCOMPARE(contents(file), before);
    {
        File day(file);
        QCOMPARE(day.column(QStringLiteral("PRAGMA journal_mode")).value(0).toString(),
            QStringLiteral("wal"));
        QVERIFY(day.exec(QStringLiteral("INSERT INTO jobs (prgName, name) VALUES ('DME', 'N')")));
        QCOMPARE(day.scalar(QStringLiteral("SELECT MAX(id) FROM jobs")), qint64(10));
        QCOMPARE(day.column(QStringLiteral("PRAGMA integrity_check")).value(0).toString(),
            QStringLiteral("ok"));
    }
    const RunRead compacted = readRun(file, ReadSession);
    QCOMPARE(compacted.numbers, interleaved.numbers);
    QVERIFY2(compacted.pages * 2 < interleaved.pages,
        qPrintable(QStringLiteral("%1 pages, interleaved %2")
                       .arg(compacted.pages)
                       .arg(interleaved.pages)));

    // A second time there is nothing to do.
    const QStringList settled = contents(file);
    const DayFileCompaction::Result again = DayFileCompaction::compact(file);
    QVERIFY(again.outcome == DayFileCompaction::Result::Outcome::AlreadyCompact);
    QCOMPARE(contents(file), settled);
}

void TestDayFileLayout::compactionLeavesAFileInUseAsItWas()
{
    const QString file = path(QStringLiteral("2026_03_02.db"));
    writeDayFile(file, SessionDatabase::interleavedSchemaStatements(), {1, 2}, 50);
    const QStringList before = contents(file);
    {
        // The writer, or a window reading it.
        File user(file);
        QVERIFY(user.exec(QStringLiteral("PRAGMA journal_mode = WAL")));
        QCOMPARE(user.scalar(QStringLiteral("SELECT COUNT(*) FROM jobs")), qint64(2));
        const DayFileCompaction::Result result = DayFileCompaction::compact(file);
        QVERIFY(result.outcome == DayFileCompaction::Result::Outcome::Failed);
        QVERIFY2(result.message.contains(QLatin1String("in use")), qPrintable(result.message));
        QCOMPARE(user.scalar(QStringLiteral("SELECT COUNT(*) FROM job_executions")), qint64(100));
        QCOMPARE(user.column(QStringLiteral("PRAGMA journal_mode")).value(0).toString(),
            QStringLiteral("wal"));
    }
    QCOMPARE(layoutOf(file), SessionDatabase::ExecutionsLayout::Interleaved);
    QCOMPARE(contents(file), before);
    QVERIFY(!QFile::exists(path(QStringLiteral(".2026_03_02.db.compacting"))));

    const DayFileCompaction::Result missing
        = DayFileCompaction::compact(path(QStringLiteral("2026_03_03.db")));
    QVERIFY(missing.outcome == DayFileCompaction::Result::Outcome::Failed);
    QVERIFY(!QFile::exists(path(QStringLiteral("2026_03_03.db"))));
}

void TestDayFileLayout::compactionNumbersRepeatedNumbersInTheOrderWritten()
{
    // A row an earlier version kept open across a start of the program: its numbers begin at 0
    // again, below the earlier ones and once the same. The new key holds each number once, and
    // the order of the numbers is the order the run is read in: they are given anew in the order
    // written.
    const QString file = path(QStringLiteral("2026_03_04.db"));
    writeDayFile(file, SessionDatabase::interleavedSchemaStatements(), {1}, 0);
    {
        File day(file);
        for (const auto &[number, ts] : {std::pair{5, 100}, {6, 110}, {0, 200}, {1, 210}, {5, 220}})
            QVERIFY(day.exec(QLatin1String(SessionDatabase::InsertExecution),
                {1, number, ts, QStringLiteral("[%1]").arg(ts)}));
    }
    QVERIFY(
        DayFileCompaction::compact(file).outcome == DayFileCompaction::Result::Outcome::Compacted);
    File day(file, QStringLiteral("QSQLITE_OPEN_READONLY"));
    QCOMPARE(day.column(QStringLiteral("SELECT ts FROM job_executions WHERE jobId = 1 ORDER BY "
                                       "jobNum")),
        (QVariantList{100, 110, 200, 210, 220}));
}

QTEST_GUILESS_MAIN(TestDayFileLayout)
#include "tst_dayfilelayout.moc"
