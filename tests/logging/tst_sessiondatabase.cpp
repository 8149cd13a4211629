// The day file as the writer creates it (name, folder, schema, journal mode) and the JSON text of
// one execution's values, checked both as text and by parsing it back.

#include "core/programdatafolder.h"
#include "logging/databaseworker.h"
#include "logging/sessiondatabase.h"
#include "sessiondbfixture.h"

#include <QDate>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <limits>

using dbtest::Reader;

namespace {

// The format decides which value field counts. The helpers below set a format and fill the field
// that goes with it, so a new format needs the right pair.
CJobResult result(int format)
{
    CJobResult r;
    r.name = "R";
    r.format = format;
    return r;
}

// Signed, unlike byteResult below: the same eight bits 0xFB are -5 here and 251 there.
CJobResult charResult(qint8 v)
{
    CJobResult r = result(CJobResult::FormatChar);
    r.charValue = v;
    return r;
}
CJobResult byteResult(quint8 v)
{
    CJobResult r = result(CJobResult::FormatByte);
    r.byteValue = v;
    return r;
}
CJobResult intResult(qint16 v)
{
    CJobResult r = result(CJobResult::FormatInteger);
    r.intValue = v;
    return r;
}
CJobResult wordResult(quint16 v)
{
    CJobResult r = result(CJobResult::FormatWord);
    r.wordValue = v;
    return r;
}
CJobResult longResult(qint32 v)
{
    CJobResult r = result(CJobResult::FormatLong);
    r.longValue = v;
    return r;
}
CJobResult dwordResult(quint32 v)
{
    CJobResult r = result(CJobResult::FormatDword);
    r.dwordValue = v;
    return r;
}
CJobResult realResult(double v)
{
    CJobResult r = result(CJobResult::FormatReal);
    r.realValue = v;
    return r;
}
// Binary data and unknown formats keep their value in the text field too, so the format can be
// passed in.
CJobResult textResult(const QString &t, int format = CJobResult::FormatText)
{
    CJobResult r = result(format);
    r.text = t;
    return r;
}

} // namespace

using ResultList = QList<CJobResult>;
// The alias gives the type a short name for the test table; the macro has to stand at global
// scope.
Q_DECLARE_METATYPE(ResultList)

class TestSessionDatabase : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void fileName_data();
    void fileName();
    void folderRedirect();
    void schemaIsTheSevenStatements();
    void reopeningKeepsRows();
    void vals_data();
    void vals();
    void everyControlCharacterStaysJson();

private:
    // Owned by the fixture: created in init and deleted in cleanup, so a test function, and each
    // row of its data, gets an empty folder.
    QTemporaryDir *m_dir = nullptr;
};

void TestSessionDatabase::init()
{
    m_dir = new QTemporaryDir();
    QVERIFY(m_dir->isValid());
    // The folder is a setting of the whole process. From here on writers and readers work in the
    // temporary folder and not in the program's own data folder.
    SessionDatabase::setFolder(m_dir->path());
}

void TestSessionDatabase::cleanup()
{
    // Taken back before the folder goes: QTemporaryDir removes it from the disk when it is
    // deleted, and the setting must not point to a folder that is gone.
    SessionDatabase::setFolder(QString());
    delete m_dir;
    m_dir = nullptr;
}

void TestSessionDatabase::fileName_data()
{
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QString>("name");
    // Month and day are filled up with zeros to two digits, which also makes the names sort by
    // date.
    QTest::newRow("single digits") << QDate(2026, 3, 7) << "2026_03_07.db";
    QTest::newRow("double digits") << QDate(2026, 12, 31) << "2026_12_31.db";
    QTest::newRow("first of year") << QDate(2027, 1, 1) << "2027_01_01.db";
}

void TestSessionDatabase::fileName()
{
    QFETCH(QDate, date);
    QFETCH(QString, name);
    QCOMPARE(SessionDatabase::fileName(date), name);
}

void TestSessionDatabase::folderRedirect()
{
    const QString today = SessionDatabase::fileName(QDate::currentDate());
    QCOMPARE(SessionDatabase::dayFilePath(), QDir(m_dir->path()).filePath(today));
    {
        // Constructing the writer is enough to create the day file; no job has to be queued and no
        // loop run.
        DatabaseWorker worker;
        QVERIFY(QFile::exists(QDir(m_dir->path()).filePath(today)));
    }
    // Without a redirect the path leads back to the program's data folder. It is only compared
    // here, and no writer is started on it.
    SessionDatabase::setFolder(QString());
    QCOMPARE(SessionDatabase::dayFilePath(),
        ProgramDataFolder::filePath(ProgramDataFolder::Kind::Data, today));
}

void TestSessionDatabase::schemaIsTheSevenStatements()
{
    {
        // The writer is destroyed before the file is read, so the reader meets a finished file.
        DatabaseWorker worker;
    }
    Reader reader(SessionDatabase::dayFilePath());
    // SQLite keeps each statement as written, without its "IF NOT EXISTS".
    const QStringList expected{
        "CREATE TABLE jobs (id INTEGER PRIMARY KEY AUTOINCREMENT,prgName TEXT,name "
        "TEXT,displayname TEXT,startTime INTEGER,endTime INTEGER,runningTime INTEGER,virtualName "
        "TEXT,caller TEXT NOT NULL DEFAULT '')",
        "CREATE TABLE result_definitions (id INTEGER PRIMARY KEY AUTOINCREMENT,jobId INTEGER NOT "
        "NULL,idx INTEGER NOT NULL,name TEXT NOT NULL,unit TEXT,UNIQUE(jobId, idx),UNIQUE(jobId, "
        "name))",
        // Each run's executions together, by their key: no index beside the table.
        "CREATE TABLE job_executions (jobId INTEGER NOT NULL,jobNum INTEGER NOT NULL,ts INTEGER "
        "NOT NULL,vals TEXT NOT NULL,PRIMARY KEY (jobId, jobNum)) WITHOUT ROWID",
        "CREATE INDEX idx_jobs_active ON jobs(prgName, name) WHERE endTime=0",
        "CREATE INDEX idx_definitions_jobid ON result_definitions(jobId)",
        "CREATE INDEX idx_jobs_startTime ON jobs(startTime)",
        "CREATE TABLE lost_executions (id INTEGER PRIMARY KEY AUTOINCREMENT,jobId INTEGER,fromTs "
        "INTEGER NOT NULL,toTs INTEGER NOT NULL,count INTEGER NOT NULL,cause TEXT NOT NULL)",
    };
    QStringList actual;
    // Names starting with sqlite_ are SQLite's own, such as sqlite_sequence, which AUTOINCREMENT
    // brings with it, and the indexes behind UNIQUE. The rowid order is the order of creation, so
    // the order of the statements is checked as well.
    for (const QVariant &sql :
        reader.column(QStringLiteral("SELECT sql FROM sqlite_master WHERE sql IS NOT NULL AND name "
                                     "NOT LIKE 'sqlite_%' ORDER BY rowid")))
        actual << sql.toString();
    QCOMPARE(actual, expected);
    // The file and the list in the program are compared with the same expected text. A change to
    // the schema, even of a space, has to be made here too.
    QCOMPARE(SessionDatabase::schemaStatements().size(), expected.size());
    for (int i = 0; i < expected.size(); ++i)
        QCOMPARE(QString(SessionDatabase::schemaStatements().at(i))
                     .remove(QStringLiteral(" IF NOT EXISTS")),
            expected.at(i));

    // The journal mode and the page size live in the file itself.
    QCOMPARE(reader.column(QStringLiteral("PRAGMA journal_mode")).value(0).toString(),
        QStringLiteral("wal"));
    // SQLite cannot change the page size of a file in WAL mode, so it has to be set before the
    // journal mode when the file is created.
    QCOMPARE(reader.scalar(QStringLiteral("PRAGMA page_size")), qint64(4096));
}

// The second writer opens a file that already has its tables, and must neither replace them nor
// fail on them.
void TestSessionDatabase::reopeningKeepsRows()
{
    CJob job("DME", "STATUS_LESEN");
    // Each writer writes its row with a loop of its own, ended once the queue is written.
    for (int i = 0; i < 2; ++i) {
        DatabaseWorker worker;
        worker.jobStarted(job);
        // Set before process is called, which runs on the test's own thread: the loop then returns
        // after writing what is queued instead of waiting for more.
        worker.setStopped(true);
        worker.process();
    }
    Reader reader(SessionDatabase::dayFilePath());
    // The first row is still there and the numbering went on: a file created anew would hold id 1
    // alone.
    QCOMPARE(
        reader.column(QStringLiteral("SELECT id FROM jobs ORDER BY id")), (QVariantList{1, 2}));
    // Four tables and three indexes, as after the first opening.
    QCOMPARE(reader.scalar(QStringLiteral(
                 "SELECT COUNT(*) FROM sqlite_master WHERE name NOT LIKE 'sqlite_%'")),
        qint64(7));
}

void TestSessionDatabase::vals_data()
{
    QTest::addColumn<ResultList>("results");
    QTest::addColumn<QByteArray>("text");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    QTest::newRow("long, real, text") << ResultList{longResult(1234), realResult(13.5),
        textResult("OK")} << QByteArray("[1234,13.5,\"OK\"]");
    QTest::newRow("char byte word real text") << ResultList{charResult(-5), byteResult(200),
        wordResult(65535), realResult(0.1), textResult("OK")}
                                              << QByteArray("[-5,200,65535,0.1,\"OK\"]");
    // A job without results still yields a valid, empty array and not an empty text.
    QTest::newRow("no results") << ResultList{} << QByteArray("[]");
    QTest::newRow("integer limits")
        << ResultList{intResult(-32768), intResult(32767)} << QByteArray("[-32768,32767]");
    // 4294967295 would come out as -1 if it passed through a signed 32-bit number on the way.
    QTest::newRow("32-bit limits") << ResultList{longResult(std::numeric_limits<qint32>::min()),
        longResult(std::numeric_limits<qint32>::max()), dwordResult(4294967295u)}
                                   << QByteArray("[-2147483648,2147483647,4294967295]");
    QTest::newRow("char and byte limits") << ResultList{charResult(-128), byteResult(255),
        charResult(127)} << QByteArray("[-128,255,127]");
    // With 17 digits 0.1 would be written as 0.10000000000000001; 15 keep such values short, at
    // the cost of the last bits of one third.
    QTest::newRow("one third, 15 digits")
        << ResultList{realResult(1.0 / 3.0)} << QByteArray("[0.333333333333333]");
    QTest::newRow("1e20 as %.15g") << ResultList{realResult(1e20)} << QByteArray("[1e+20]");
    // The exponent has at least two digits, as printf writes it, and negative zero keeps its sign;
    // JSON allows both.
    QTest::newRow("small and negative reals") << ResultList{realResult(-2.5e-7), realResult(0.0),
        realResult(-0.0)} << QByteArray("[-2.5e-07,0,-0]");
    QTest::newRow("quote backslash tab") << ResultList{textResult(QStringLiteral("a\"b\\c\td"))}
                                         << QByteArray("[\"a\\\"b\\\\c\\td\"]");
    QTest::newRow("named controls")
        << ResultList{textResult(QStringLiteral("\b\f\n\r"))} << QByteArray("[\"\\b\\f\\n\\r\"]");
    QTest::newRow("other controls")
        << ResultList{textResult(QString::fromLatin1("x\x01y\x1fz\x7f", 6))}
        << QByteArray("[\"x\\u0001y\\u001Fz\x7f\"]");
    QTest::newRow("umlaut keeps its character") << ResultList{
        textResult(QStringLiteral("Öldruck ü"))} << QString::fromUtf8("[\"Öldruck ü\"]").toUtf8();
    QTest::newRow("binary as hex text")
        << ResultList{textResult(QStringLiteral("0AFF10"), CJobResult::FormatBinary)}
        << QByteArray("[\"0AFF10\"]");
    // 42 stands for a format that the writer has no case for; the value must still be stored, as a
    // string.
    QTest::newRow("unknown format as text")
        << ResultList{textResult(QStringLiteral("x"), 42)} << QByteArray("[\"x\"]");
    // JSON has no word for these numbers. The null keeps the place, so that 1.5 remains the fourth
    // value and the positions still match the results.
    QTest::newRow("NaN and infinities as null") << ResultList{realResult(nan), realResult(inf),
        realResult(-inf), realResult(1.5)} << QByteArray("[null,null,null,1.5]");
}

// The exact text is compared first; parsing it afterwards shows that it is valid JSON and that
// each value stands at the index of its result.
void TestSessionDatabase::vals()
{
    QFETCH(ResultList, results);
    QFETCH(QByteArray, text);
    CJob job("DME", "JOB");
    for (const CJobResult &r : results)
        job.addResult(r);
    const QByteArray actual = SessionDatabase::valsText(job);
    QCOMPARE(actual, text);

    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(actual, &error);
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
    QVERIFY(doc.isArray());
    const QJsonArray array = doc.array();
    QCOMPARE(array.size(), results.size());
    // The integers go through the last branch too: a double holds 32-bit numbers exactly. For the
    // reals the bound grows with the value, but for values below 1 it stays at 1e-14.
    for (int i = 0; i < results.size(); ++i) {
        const CJobResult &r = results.at(i);
        if (r.format == CJobResult::FormatText || r.format == CJobResult::FormatBinary
            || r.format == 42)
            QCOMPARE(array.at(i).toString(), r.text);
        else if (r.format == CJobResult::FormatReal && !std::isfinite(r.realValue))
            QVERIFY(array.at(i).isNull());
        else // 15 significant digits round-trip to within 1e-14 of the value
            QVERIFY(std::abs(array.at(i).toDouble() - r.toDouble())
                <= 1e-14 * std::max(1.0, std::abs(r.toDouble())));
    }
}

void TestSessionDatabase::everyControlCharacterStaysJson()
{
    QString text;
    // The very first character is NUL, so code that took the text for a C string would end before
    // it began. The quote, the backslash and 0x7F are in the range as well.
    for (int c = 0; c < 0x80; ++c)
        text.append(QChar(c));
    // The last character lies outside the basic plane: two UTF-16 units in the QString that must
    // become one four-byte UTF-8 sequence.
    text.append(QStringLiteral("äöüß€😀"));
    CJob job("DME", "JOB");
    CJobResult r;
    r.format = CJobResult::FormatText;
    r.text = text;
    job.addResult(r);

    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(SessionDatabase::valsText(job), &error);
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
    // Comparing the whole text shows that no character was dropped, changed or escaped twice.
    QCOMPARE(doc.array().at(0).toString(), text);
}

// Nothing here uses widgets, so the test runs without a display.
QTEST_GUILESS_MAIN(TestSessionDatabase)
#include "tst_sessiondatabase.moc"
