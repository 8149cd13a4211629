// The record of outside actions on its own: one caller's flood of refusals leaves another
// caller's actions in memory and in its file; failures of one kind are written once a second with
// a count, and made-up names are one kind; what the files hold is read back by the next start,
// whose numbers go on; secrets are masked by value, by their shape and by their name; arguments an
// operation does not declare are kept by name only; the files are the user's alone.

#include "scripting/outsideactionlog.h"

#include "jsonfixture.h"
#include "memorysecretstore.h"
#include "platform/secretvalues.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

namespace {

using jsonfixture::compact;
using jsonfixture::object;

// A clock the test moves.
struct TestClock
{
    qint64 ms = 1'700'000'000'000;
    std::function<qint64()> function()
    {
        return [this] { return ms; };
    }
};

} // namespace

class TstOutsideActionLog : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { platform::SecretValues::clearForTests(); }

    void oneCallersFloodKeepsAnothersActions()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        TestClock clock;
        OutsideActionLog log(dir.filePath(QStringLiteral("outside.jsonl")));
        log.setBounds(OutsideActionLog::Bounds{10, 4096, 1});
        log.setClock(clock.function());
        log.record(CommandCaller::Mcp, QStringLiteral("morva_list_jobs"),
            QJsonObject{{"ecu", "MSD80"}}, QStringLiteral("ok"), 3);
        // 50,000 refusals over 50 s, of 100 operations (the names come from the client).
        for (int i = 0; i < 50000; ++i) {
            clock.ms += 1;
            log.record(CommandCaller::WebSocket, QStringLiteral("runjobonce%1").arg(i % 100),
                QJsonObject{{"prg", "MSD80"}, {"job", "STATUS_MOTORDREHZAHL"}},
                QStringLiteral("JOB_NOT_ALLOWED"), 0);
        }
        log.flush();

        const QList<QJsonObject> kept = log.recent();
        QVERIFY(kept.size() <= log.maxRecent());
        QCOMPARE(kept.first().value(QStringLiteral("caller")).toString(), QStringLiteral("mcp"));
        QCOMPARE(kept.first().value(QStringLiteral("outcome")).toString(), QStringLiteral("ok"));
        const QList<QJsonObject> mcpFile
            = jsonfixture::fileLines(log.callerFilePath(CommandCaller::Mcp));
        QCOMPARE(mcpFile.size(), 1);
        QCOMPARE(mcpFile.first().value(QStringLiteral("operation")).toString(),
            QStringLiteral("morva_list_jobs"));
        // The flooding caller's own files stay within their bound.
        const QString websocketFile = log.callerFilePath(CommandCaller::WebSocket);
        QVERIFY(QFileInfo(websocketFile).size() <= 4096);
        QVERIFY(!QFileInfo::exists(websocketFile + QStringLiteral(".2")));

        // Counted, not lost: every refusal is a line of its own or in a line's count.
        qint64 counted = 0;
        int lines = 0;
        OutsideActionLog summed{QString()};
        summed.setClock(clock.function());
        for (int i = 0; i < 5000; ++i) {
            clock.ms += 1;
            summed.record(CommandCaller::WebSocket, QStringLiteral("runjobonce"), QJsonObject(),
                QStringLiteral("JOB_NOT_ALLOWED"), 0);
        }
        clock.ms += OutsideActionLog::RepeatSpanMs;
        summed.flush();
        for (const QJsonObject &entry : summed.recent()) {
            ++lines;
            const int repeated = entry.value(QStringLiteral("repeated")).toInt();
            counted += repeated > 0 ? repeated : 1;
        }
        QCOMPARE(counted, qint64(5000));
        QCOMPARE(lines, 10); // one written in full and one count a second
    }

    // A failure of another kind, or the same one after its second, is written in full again;
    // success is never summed up.
    void repeatsAreCountedPerKind()
    {
        TestClock clock;
        OutsideActionLog log{QString()};
        log.setClock(clock.function());
        const auto record = [&](const char *operation, const char *outcome) {
            log.record(CommandCaller::Mcp, QString::fromLatin1(operation), QJsonObject(),
                QString::fromLatin1(outcome), 0);
        };
        record("listJobs", "PERMISSION_DENIED");
        record("listJobs", "PERMISSION_DENIED");
        record("listJobs", "PERMISSION_DENIED");
        record("listTables", "PERMISSION_DENIED");
        record("listJobs", "INVALID_ARGS");
        record("listJobs", "ok");
        record("listJobs", "ok");
        log.flush();
        QStringList shown;
        for (const QJsonObject &entry : log.recent())
            shown << entry.value(QStringLiteral("operation")).toString() + QLatin1Char(' ')
                    + entry.value(QStringLiteral("outcome")).toString() + QLatin1Char(' ')
                    + QString::number(entry.value(QStringLiteral("repeated")).toInt());
        QCOMPARE(shown,
            QStringList({"listJobs PERMISSION_DENIED 0", "listTables PERMISSION_DENIED 0",
                "listJobs INVALID_ARGS 0", "listJobs ok 0", "listJobs ok 0"}));
        // The count comes once its second is over.
        clock.ms += OutsideActionLog::RepeatSpanMs;
        record("listJobs", "PERMISSION_DENIED");
        log.flush();
        const QList<QJsonObject> entries = log.recent();
        QCOMPARE(entries.size(), 7);
        QCOMPARE(entries.at(5).value(QStringLiteral("repeated")).toInt(), 2);
        QCOMPARE(entries.at(6).value(QStringLiteral("repeated")).toInt(), 0);
    }

    // The count of a second with nothing after it still comes: the record flushes once more
    // when the second is over.
    void lastCountIsWrittenWithoutAnotherRecord()
    {
        TestClock clock;
        OutsideActionLog log{QString()};
        log.setClock(clock.function());
        QSignalSpy recorded(&log, &OutsideActionLog::recorded);
        for (int i = 0; i < 3; ++i)
            log.record(CommandCaller::Ai, QStringLiteral("setConfig"), QJsonObject(),
                QStringLiteral("PERMISSION_DENIED"), 0);
        log.flush();
        QCOMPARE(recorded.size(), 1);
        clock.ms += OutsideActionLog::RepeatSpanMs;
        QTRY_COMPARE_WITH_TIMEOUT(recorded.size(), 2, 30000);
        QCOMPARE(
            recorded.last().first().toJsonObject().value(QStringLiteral("repeated")).toInt(), 2);
    }

    // A client that calls made-up names as fast as it can: they are one kind of refusal, counted
    // once a second, so the action before them stays in every file the record writes and in
    // memory, also for the next start.
    void madeUpNamesKeepWhatWasDone()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("outside.jsonl"));
        constexpr int Calls = 250000;
        TestClock clock;
        const qint64 start = clock.ms;
        QString mcpFile;
        {
            OutsideActionLog log(path);
            log.setClock(clock.function());
            mcpFile = log.callerFilePath(CommandCaller::Mcp);
            log.record(CommandCaller::Mcp, QStringLiteral("morva_list_jobs"),
                QJsonObject{{"ecu", "MSD80"}}, QStringLiteral("ok"), 3);
            // In 80 s, as a client did.
            for (int i = 0; i < Calls; ++i) {
                clock.ms = start + qint64(i) * 80000 / Calls;
                log.record(CommandCaller::Mcp, QStringLiteral("evil_tool_%1").arg(i),
                    QJsonObject{{"x", i}}, QStringLiteral("UNKNOWN_TOOL"), 0, QStringList());
            }
            log.flush();
            const QList<QJsonObject> kept = log.recent();
            QCOMPARE(kept.first().value(QStringLiteral("operation")).toString(),
                QStringLiteral("morva_list_jobs"));
        } // the count of the last second is written as the record goes

        // Every line the record wrote for this caller: the action, then one kind of refusal,
        // each call in a line or a line's count.
        QList<QJsonObject> lines;
        for (int n = OutsideActionLog::KeptFiles; n >= 1; --n)
            lines << jsonfixture::fileLines(mcpFile + QLatin1Char('.') + QString::number(n));
        lines << jsonfixture::fileLines(mcpFile);
        QCOMPARE(lines.first().value(QStringLiteral("operation")).toString(),
            QStringLiteral("morva_list_jobs"));
        QCOMPARE(lines.first().value(QStringLiteral("outcome")).toString(), QStringLiteral("ok"));
        qint64 counted = 0;
        for (const QJsonObject &line : lines.mid(1)) {
            QCOMPARE(line.value(QStringLiteral("operation")).toString(),
                OutsideActionLog::unknownOperation());
            const int repeated = line.value(QStringLiteral("repeated")).toInt();
            if (repeated == 0) // written in full: with the name it came under
                QVERIFY(line.value(QStringLiteral("name"))
                            .toString()
                            .startsWith(QLatin1String("evil_tool_")));
            counted += repeated > 0 ? repeated : 1;
        }
        QCOMPARE(counted, qint64(Calls));
        QVERIFY2(lines.size() <= 2 * 82, qPrintable(QString::number(lines.size())));

        // The next start shows what the files hold.
        OutsideActionLog again(path);
        const QList<QJsonObject> shown = again.recent();
        QCOMPARE(shown.size(), lines.size());
        QCOMPARE(shown.first(), lines.first());
        QCOMPARE(shown.last(), lines.last());
    }

    // What the files hold is read back at start, and the numbers go on from the newest of them
    // whichever caller wrote it.
    void readBackAndNumbersGoOn()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("outside.jsonl"));
        QList<QJsonObject> written;
        {
            OutsideActionLog log(path);
            log.record(CommandCaller::Mcp, QStringLiteral("morva_list_jobs"), QJsonObject(),
                QStringLiteral("ok"), 1);
            log.record(CommandCaller::Ai, QStringLiteral("clearFaultCodes"), QJsonObject(),
                QStringLiteral("PERMISSION_DENIED"), 1);
            log.record(CommandCaller::WebSocket, QStringLiteral("startjob"), QJsonObject(),
                QStringLiteral("ok"), 1);
            log.flush();
            written = log.recent();
        }
        QCOMPARE(written.size(), 3);
        QCOMPARE(written.last().value(QStringLiteral("seq")).toInteger(), 3);
        for (int start = 1; start <= 2; ++start) {
            OutsideActionLog log(path);
            QCOMPARE(log.recent(), written);
            log.record(CommandCaller::Mcp, QStringLiteral("morva_list_tables"), QJsonObject(),
                QStringLiteral("ok"), 1);
            log.flush();
            written = log.recent();
            QCOMPARE(written.last().value(QStringLiteral("seq")).toInteger(), 3 + start);
            QCOMPARE(jsonfixture::fileLines(log.callerFilePath(CommandCaller::Mcp)).last(),
                written.last());
        }
        // A line cut short by a crash is passed over; the rest is read.
        {
            QFile file(dir.filePath(QStringLiteral("outside-mcp.jsonl")));
            QVERIFY(file.open(QIODevice::Append));
            file.write("{\"seq\":99,\"caller\":\"mcp\",\"oper");
        }
        OutsideActionLog log(path);
        QCOMPARE(log.recent(), written);
    }

    // Every secret the store holds is masked by its value wherever it stands, whatever its shape
    // and however the text around it is cut.
    void maskingByValue_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QByteArray>("arguments");
        QTest::addColumn<QString>("outcome");
        // "SECRET" in a column stands for the stored secret.
        QTest::newRow("a keyword")
            << QStringLiteral("morva_search_jobs")
            << QByteArray(R"({"ecu":"MSD80","keyword":"SECRET"})") << QStringLiteral("ok");
        QTest::newRow("inside code")
            << QStringLiteral("morva_run_script")
            << QByteArray("{\"code\":\"var k = 'SECRET'; fetch(k)\"}") << QStringLiteral("ok");
        QTest::newRow("split by the cut")
            << QStringLiteral("morva_run_script")
            << (QByteArray(R"({"code":")") + QByteArray(OutsideActionLog::MaxArgumentText - 5, 'x')
                   + QByteArray(R"(SECRET"})"))
            << QStringLiteral("ok");
        QTest::newRow("an argument's name")
            << QStringLiteral("morva_list_jobs") << QByteArray(R"({"ecu":"MSD80","SECRET":"1"})")
            << QStringLiteral("ok");
        QTest::newRow("a made-up tool's name")
            << QStringLiteral("SECRET") << QByteArray(R"({"ecu":"MSD80"})")
            << QStringLiteral("UNKNOWN_TOOL");
        QTest::newRow("an outcome") << QStringLiteral("morva_list_jobs") << QByteArray("{}")
                                    << QStringLiteral("failed: SECRET");
    }

    void maskingByValue()
    {
        QFETCH(QString, operation);
        QFETCH(QByteArray, arguments);
        QFETCH(QString, outcome);
        MemorySecretStore::Installed store;
        // An API key of no known shape, as a provider without a key prefix hands it out.
        const QString secret = QStringLiteral("Qx7vR2mL9pZt4WkY");
        QVERIFY(platform::SecretStore::instance().set(QStringLiteral("ai/acmeApiKey"), secret));
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const auto withSecret
            = [&secret](QString text) { return text.replace(QLatin1String("SECRET"), secret); };
        {
            OutsideActionLog log(dir.filePath(QStringLiteral("outside.jsonl")));
            log.record(CommandCaller::Mcp, withSecret(operation),
                object(withSecret(QString::fromUtf8(arguments)).toUtf8()), withSecret(outcome), 1,
                QStringList{
                    QStringLiteral("ecu"), QStringLiteral("keyword"), QStringLiteral("code")});
            log.flush();
            const QByteArray shown = compact(log.recent().constFirst());
            QVERIFY2(!shown.contains(secret.left(4).toUtf8()), shown.constData());
            QVERIFY2(shown.contains("***"), shown.constData());
        }
        QFile file(dir.filePath(QStringLiteral("outside-mcp.jsonl")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray written = file.readAll();
        QVERIFY2(
            !written.isEmpty() && !written.contains(secret.left(4).toUtf8()), written.constData());
    }

    void masking_data()
    {
        QTest::addColumn<QByteArray>("arguments");
        QTest::addColumn<QStringList>("secrets");
        QTest::addColumn<QStringList>("kept");
        QTest::newRow("by name, at any depth")
            << QByteArray(R"({"token":"t0k","Password":"pw1","nested":{"client_secret":"cs2",)"
                          R"("list":[{"authorization":"au3"}]},"ecu":"MSD80"})")
            << QStringList{"t0k", "pw1", "cs2", "au3"} << QStringList{"MSD80"};
        QTest::newRow("keys of services by their names")
            << QByteArray(R"({"ecu":"MSD80","openaiKey":"LEAK5","uploadKey":"LEAK6",)"
                          R"("upload_key":"LEAK8"})")
            << QStringList{"LEAK5", "LEAK6", "LEAK8"} << QStringList{"MSD80"};
        QTest::newRow("a secret setting named by its key")
            << QByteArray(R"({"key":"crashupload/uploadKey","value":"LEAK7"})")
            << QStringList{"LEAK7"} << QStringList{"crashupload/uploadKey"};
        QTest::newRow("a stored secret named by its name")
            << QByteArray(R"({"name":"relay/secret","value":"LEAK9"})") << QStringList{"LEAK9"}
            << QStringList{"relay/secret"};
        QTest::newRow("a setting that is none")
            << QByteArray(R"({"key":"ui/fontSize","value":"11","keyword":"STATUS"})")
            << QStringList() << QStringList{"ui/fontSize", "\"11\"", "STATUS"};
        QTest::newRow("key=") << QByteArray(R"({"args":"mode=1;apiKey=abcLEAK;x=2"})")
                              << QStringList{"abcLEAK"} << QStringList{"mode=1", "apiKey=***"};
        QTest::newRow("password= and Bearer")
            << QByteArray(R"({"text":"Bearer eyJLEAK.x password=hunterLEAK"})")
            << QStringList{"eyJLEAK", "hunterLEAK"} << QStringList{"Bearer ***", "password=***"};
        QTest::newRow("Basic") << QByteArray(R"({"header":"Basic dXNlcjpwYXNzTEVBSw=="})")
                               << QStringList{"dXNlcjpwYXNzTEVBSw"} << QStringList{"Basic ***"};
        QTest::newRow("provider key shapes") << QByteArray(
            R"({"a":"sk-LEAK-5","b":"sk-ant-api03-LEAK","c":"AIzaSyLEAK123",)"
            R"("d":["gsk_LEAK1","xai-LEAK2","hf_LEAK3","ghp_LEAK4"],"e":"is sk-LEAK-6 ok"})")
                                             << QStringList{"LEAK"} << QStringList{"is *** ok"};
        QTest::newRow("job arguments stay")
            << QByteArray(R"({"ecu":"MSD80","job":"STATUS_MOTORDREHZAHL","arg":"1;2;sk",)"
                          R"("params":{"_raw":"a-b_c"}})")
            << QStringList() << QStringList{"STATUS_MOTORDREHZAHL", "1;2;sk", "a-b_c"};
        QTest::newRow("a key cut by the bound is still masked")
            << QByteArray(R"({"code":")") + QByteArray(OutsideActionLog::MaxArgumentText - 6, 'x')
                + QByteArray(R"( sk-LEAKLEAK"})")
            << QStringList{"LEAK"} << QStringList{"(cut)"};
    }

    void masking()
    {
        QFETCH(QByteArray, arguments);
        QFETCH(QStringList, secrets);
        QFETCH(QStringList, kept);
        const QByteArray masked = compact(OutsideActionLog::maskArguments(object(arguments)));
        for (const QString &secret : secrets)
            QVERIFY2(!masked.contains(secret.toUtf8()), masked.constData());
        for (const QString &text : kept)
            QVERIFY2(masked.contains(text.toUtf8()), masked.constData());
    }

    // What an operation does not declare may be anything: only its name is kept.
    void undeclaredArgumentsByNameOnly()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        OutsideActionLog log(dir.filePath(QStringLiteral("outside.jsonl")));
        log.record(CommandCaller::Mcp, QStringLiteral("morva_list_jobs"),
            object(R"({"ecu":"MSD80","note":"my-LEAK","sk-LEAKname":"1"})"), QStringLiteral("ok"),
            1, QStringList{QStringLiteral("ecu")});
        log.flush();
        const QJsonObject entry = log.recent().constFirst();
        QCOMPARE(entry.value(QStringLiteral("arguments")).toObject(), object(R"({"ecu":"MSD80"})"));
        QCOMPARE(entry.value(QStringLiteral("undeclared")).toArray(),
            QJsonArray({QStringLiteral("note"), QStringLiteral("***")}));
        QFile file(log.callerFilePath(CommandCaller::Mcp));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(!file.readAll().contains("LEAK"));
    }

    void filesAreTheUsersAlone()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QFileDevice::Permissions folder = QFileInfo(dir.path()).permissions();
        {
            OutsideActionLog log(dir.filePath(QStringLiteral("outside.jsonl")));
            log.record(CommandCaller::Ai, QStringLiteral("readFaultCodes"), QJsonObject(),
                QStringLiteral("ok"), 1);
        }
        const QFileInfo file(dir.filePath(QStringLiteral("outside-ai.jsonl")));
        QVERIFY(file.exists());
        QCOMPARE(file.permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QCOMPARE(QFileInfo(dir.path()).permissions(), folder);
    }
};

QTEST_GUILESS_MAIN(TstOutsideActionLog)
#include "tst_outsideactionlog.moc"
