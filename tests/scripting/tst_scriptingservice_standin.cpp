// The process-wide scripting service against our EDIABAS stand-in library and the sample ECU set:
// the API session opened and ended from a script's point of view, a job with its result sets, and
// the fault memory of MSD80 read, cleared and read again.

#include "scripting/scriptingservice.h"

#include "execution/ediabasapi.h"
#include "execution/ediabaslibraryloader.h"
#include "testfolder.h"

#include <QJsonArray>
#include <QtTest>

namespace {

// A missing or non-object "result" comes back as an empty object, so after a failed call the later
// lookups yield defaults and the comparison fails, with no separate check needed here.
QJsonObject resultOf(const QJsonObject &envelope)
{
    return envelope.value(QStringLiteral("result")).toObject();
}

// Used both for exact comparisons and as the failure message. QJsonObject keeps its keys sorted,
// so the expected texts must list theirs alphabetically.
QString text(const QJsonObject &envelope)
{
    return QString::fromUtf8(ScriptingService::toJson(envelope));
}

} // namespace

// The slots run in the order declared and share the one session that initTestCase opens. The last
// test ends that session and opens it again, so cleanupTestCase still has one to end.
class TstScriptingServiceStandin : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void jobWithItsResultSets();
    void faultMemoryReadClearedAndReadAgain();
    void endedSessionFailsUntilOpenedAgain();

private:
    // Borrowed from ScriptingService::instance() in initTestCase; never deleted here.
    ScriptingService *m_service = nullptr;
};

void TstScriptingServiceStandin::initTestCase()
{
    // The sample ECU set beside the library, and no scripted answers: jobs run as simulated.
    qunsetenv("EDIABAS_SIM_SCRIPT");
    // Set before the library is loaded, so that it is in place whenever the library looks at it.
    qputenv("EDIABAS_SIM_LATENCY", "0");
    const EdiabasLibraryLoader::Result loaded
        = EdiabasLibraryLoader::loadAtStartup(morvatest::binDir());
    QVERIFY2(loaded.loaded, qPrintable(loaded.errorText));
    m_service = ScriptingService::instance();
    const QJsonObject init = m_service->apiInit();
    // The whole text is compared, so an added, missing or renamed field fails as well as a wrong
    // value.
    QCOMPARE(text(init), QStringLiteral(R"({"ok":true,"result":{"apiState":1,"success":true}})"));
}

void TstScriptingServiceStandin::cleanupTestCase()
{
    m_service->apiEnd();
}

void TstScriptingServiceStandin::jobWithItsResultSets()
{
    const QJsonObject answer = m_service->execJob(QStringLiteral("MSD80"), QStringLiteral("IDENT"));
    QVERIFY2(answer.value(QStringLiteral("ok")).toBool(), qPrintable(text(answer)));
    const QJsonObject result = resultOf(answer);
    QCOMPARE(result.value(QStringLiteral("apiStateName")).toString(), QStringLiteral("APIREADY"));
    const QJsonArray sets = result.value(QStringLiteral("sets")).toArray();
    QCOMPARE(result.value(QStringLiteral("setCount")).toInt(), sets.size());
    // Set 0 is the EDIABAS system set and the job's own results start at set 1, which is read
    // below and so must exist.
    QVERIFY(sets.size() >= 2);
    for (qsizetype i = 0; i < sets.size(); ++i)
        QCOMPARE(sets.at(i).toObject().value(QStringLiteral("setNumber")).toInt(), int(i));
    QVERIFY(!sets.at(1).toObject().value(QStringLiteral("results")).toArray().isEmpty());

    const QJsonObject state = m_service->getApiState();
    // Compared as a QJsonValue: a missing field is undefined and a text "true" is a string, and
    // neither equals the boolean.
    QCOMPARE(resultOf(state).value(QStringLiteral("isReady")), QJsonValue(true));
}

// MSD80 knows no detailed fault read: the plain one answers, and after the clearing job it has
// nothing left to report.
void TstScriptingServiceStandin::faultMemoryReadClearedAndReadAgain()
{
    const QJsonObject before = m_service->readFaultCodes(QStringLiteral("MSD80"));
    QVERIFY2(before.value(QStringLiteral("ok")).toBool(), qPrintable(text(before)));
    QCOMPARE(
        resultOf(before).value(QStringLiteral("jobUsed")).toString(), QStringLiteral("FS_LESEN"));
    const QJsonArray faults = resultOf(before).value(QStringLiteral("faults")).toArray();
    QCOMPARE(resultOf(before).value(QStringLiteral("faultCount")).toInt(), faults.size());
    // The exact number keeps the loop below from passing on an empty list, and gives the later
    // count of 0 its meaning.
    QCOMPARE(faults.size(), 2);
    for (const QJsonValue &fault : faults) {
        QVERIFY2(!fault.toObject().value(QStringLiteral("code")).toString().isEmpty(),
            qPrintable(text(before)));
        QVERIFY(!fault.toObject().value(QStringLiteral("description")).toString().isEmpty());
    }

    QCOMPARE(text(m_service->clearFaultCodes(QStringLiteral("MSD80"))),
        QStringLiteral(R"({"ok":true,"result":{"cleared":true,"ecu":"MSD80"}})"));

    // With nothing stored the answer is still a success, and "faults" is present as an empty
    // array, not left out.
    const QJsonObject after = m_service->readFaultCodes(QStringLiteral("MSD80"), false);
    QCOMPARE(text(after),
        QStringLiteral(
            R"({"ok":true,"result":{"ecu":"MSD80","faultCount":0,"faults":[],"jobUsed":"FS_LESEN"}})"));
}

void TstScriptingServiceStandin::endedSessionFailsUntilOpenedAgain()
{
    m_service->apiEnd();
    // The job must not open a session by itself: it answers with an error envelope.
    const QJsonObject closed = m_service->execJob(QStringLiteral("MSD80"), QStringLiteral("IDENT"));
    QCOMPARE(closed.value(QStringLiteral("ok")), QJsonValue(false));
    QCOMPARE(
        closed.value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toString(),
        QStringLiteral("EDIABAS_ERROR"));
    QVERIFY(!closed.value(QStringLiteral("error"))
                 .toObject()
                 .value(QStringLiteral("message"))
                 .toString()
                 .isEmpty());

    // Reopening through the same service object is enough for jobs to run again.
    QCOMPARE(resultOf(m_service->apiInit()).value(QStringLiteral("success")), QJsonValue(true));
    QVERIFY(m_service->execJob(QStringLiteral("MSD80"), QStringLiteral("IDENT"))
                .value(QStringLiteral("ok"))
                .toBool());
}

QTEST_GUILESS_MAIN(TstScriptingServiceStandin)
#include "tst_scriptingservice_standin.moc"
