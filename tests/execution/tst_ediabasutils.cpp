// The synchronous job utilities against our EDIABAS stand-in in its scripted mode: polling and
// apiBreak, result sets 0..n, the bounded wait after apiBreak and the refusal of a nested job.

#include "execution/ediabasutils.h"
#include "execution/ediabasutils2.h"
#include "platform/secretvalues.h"
#include "simsession.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace simsession;

namespace {

QStringList names(const QList<CJobResult> &results)
{
    QStringList out;
    for (const CJobResult &r : results)
        out << QString::fromStdString(r.name);
    return out;
}

QJsonArray jobsFor(const QJsonObject &run)
{
    return QJsonArray{
        entry(QStringLiteral("MSD80"), QStringLiteral("STATUS_LESEN"), QJsonArray{run})};
}

} // namespace

class TstEdiabasUtils : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void readyAtFirstReadIsNotWaitedFor();
    void resultsAsText();
    void readyAtPoll51GetsExactlyOneBreak();
    void busyJobIsBrokenOff();
    void stuckJobIsGivenUp();
    void zeroSetsStillReadsSetZero();
    void failedJobLeavesListAlone();
    void errorTextCutThroughASecret_data();
    void errorTextCutThroughASecret();
    void otherEntriesStay();
    void nestedJobFromEventHandlerIsRefused();

    void utils2ReportsSuccessAndOwnsList();
    void utils2ReportsFailure();

private:
    TestFolder m_folder;
};

void TstEdiabasUtils::initTestCase()
{
    QString error;
    QVERIFY2(bindLibrary(&error), qPrintable(error));
}

void TstEdiabasUtils::readyAtFirstReadIsNotWaitedFor()
{
    Session session(m_folder);
    QVERIFY(session.start(
        jobsFor(run(QJsonArray{1}, QJsonArray{QJsonValue(QJsonArray{result("A", 6, "x")})}))));
    EdiabasUtils utils;
    QSignalSpy finished(&utils, &EdiabasUtils::apiFinished);
    ResultList lst;
    QCOMPARE(
        utils.execApiJob(QStringLiteral("MSD80"), QStringLiteral("STATUS_LESEN"), QString(), lst),
        1);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(session.count("apiState"), 1);
    QCOMPARE(session.count("apiBreak"), 0);
    QCOMPARE(lst.keys().size(), 2);
    QCOMPARE(names(lst.value(1)), QStringList{QStringLiteral("A")});
}

void TstEdiabasUtils::resultsAsText()
{
    Session session(m_folder);
    const QJsonArray set1{result("C", 0, -7), result("W", 3, 60000),
        result("T", 6, QStringLiteral("Grüße")), result("R", 8, 12.25),
        result("BIN", 7, QStringLiteral("0a0b"))};
    QVERIFY(session.start(jobsFor(run(states(2, 1), QJsonArray{set1, QJsonArray{}}))));
    EdiabasUtils utils;
    ResultList lst;
    QCOMPARE(
        utils.execApiJob(QStringLiteral("MSD80"), QStringLiteral("STATUS_LESEN"), QString(), lst),
        1);

    // Sets 0, 1 and the empty set 2, each present.
    QCOMPARE(lst.size(), 3);
    QVERIFY(lst.contains(2));
    QVERIFY(lst.value(2).isEmpty());
    QCOMPARE(names(lst.value(0)).first(), QStringLiteral("VARIANTE"));

    const QList<CJobResult> r = lst.value(1);
    QCOMPARE(names(r), (QStringList{"C", "W", "T", "R", "BIN"}));
    const struct
    {
        int format;
        const char *type;
    } expected[] = {{0, "char"}, {3, "word"}, {6, "text"}, {8, "real"}, {7, "binary"}};
    for (int i = 0; i < r.size(); ++i) {
        QCOMPARE(r[i].format, expected[i].format);
        QCOMPARE(QByteArray(r[i].typeText.c_str()), QByteArray(expected[i].type));
        QCOMPARE(r[i].displayName, r[i].name);
        QCOMPARE(r[i].realValue, 0.0); // read as text only
    }
    QCOMPARE(r[0].text, QStringLiteral("-7"));
    QCOMPARE(r[1].text, QStringLiteral("60000"));
    QCOMPARE(r[2].text, QStringLiteral("Grüße"));
    QVERIFY(!r[3].text.isEmpty());
    QVERIFY(!r[4].text.isEmpty());
}

void TstEdiabasUtils::readyAtPoll51GetsExactlyOneBreak()
{
    Session session(m_folder);
    // The first read and polls 1..50 see busy; poll 51 sees ready.
    QVERIFY(session.start(
        jobsFor(run(states(51, 1), QJsonArray{QJsonValue(QJsonArray{result("A", 6, "x")})}))));
    EdiabasUtils utils;
    ResultList lst;
    QCOMPARE(
        utils.execApiJob(QStringLiteral("MSD80"), QStringLiteral("STATUS_LESEN"), QString(), lst),
        1);
    QCOMPARE(session.count("apiState"), 52);
    QCOMPARE(session.count("apiBreak"), 1);
    const QStringList calls = session.calls();
    QCOMPARE(calls.indexOf(QStringLiteral("apiBreak")),
        calls.lastIndexOf(QStringLiteral("apiState")) + 1);
    QCOMPARE(names(lst.value(1)), QStringList{QStringLiteral("A")});
}

void TstEdiabasUtils::busyJobIsBrokenOff()
{
    Session session(m_folder);
    QVERIFY(session.start(jobsFor(run(QJsonArray{0}))));
    EdiabasUtils utils;
    ResultList lst;
    QCOMPARE(
        utils.execApiJob(QStringLiteral("MSD80"), QStringLiteral("STATUS_LESEN"), QString(), lst),
        2);
    // Poll 51 breaks it; poll 52 sees APIBREAK and is followed by one more apiBreak.
    QCOMPARE(session.count("apiBreak"), 2);
    QVERIFY(lst.isEmpty());
    QVERIFY(utils.lastErrorText().isEmpty());
}

void TstEdiabasUtils::stuckJobIsGivenUp()
{
    Session session(m_folder);
    QJsonObject stuck = run(QJsonArray{0});
    stuck.insert(QStringLiteral("ignoreBreak"), true);
    QVERIFY(session.start(jobsFor(stuck)));
    EdiabasUtils utils;
    QSignalSpy finished(&utils, &EdiabasUtils::apiFinished);
    ResultList lst;
    QCOMPARE(
        utils.execApiJob(QStringLiteral("MSD80"), QStringLiteral("STATUS_LESEN"), QString(), lst),
        3);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(session.count("apiBreak"), 1 + EdiabasUtils::MaxPollsAfterBreak);
    QVERIFY(utils.lastErrorText().contains(QStringLiteral("apiBreak")));
    QVERIFY(lst.isEmpty());
}

void TstEdiabasUtils::zeroSetsStillReadsSetZero()
{
    Session session(m_folder);
    QVERIFY(session.start(jobsFor(run(QJsonArray{0, 1}))));
    EdiabasUtils utils;
    ResultList lst;
    QCOMPARE(
        utils.execApiJob(QStringLiteral("MSD80"), QStringLiteral("STATUS_LESEN"), QString(), lst),
        1);
    QCOMPARE(lst.keys(), QList<int>{0});
    QVERIFY(names(lst.value(0)).contains(QStringLiteral("VARIANTE")));
}

void TstEdiabasUtils::failedJobLeavesListAlone()
{
    Session session(m_folder);
    QVERIFY(session.start(
        jobsFor(run(QJsonArray{0, 3}, {}, 19, QStringLiteral("IFH-0009: NO RESPONSE")))));
    EdiabasUtils utils;
    QSignalSpy finished(&utils, &EdiabasUtils::apiFinished);
    ResultList lst;
    lst.insert(7, {CJobResult()});
    QMutexLocker lock(&apiCallLock());
    QCOMPARE(
        utils.execApiJob(QStringLiteral("MSD80"), QStringLiteral("STATUS_LESEN"), QString(), lst),
        3);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(lst.keys(), QList<int>{7});
    // The caller reads the error under the same lock.
    QCOMPARE(apiErrorCode(), 19);
    QCOMPARE(QByteArray(apiErrorText()), QByteArray("IFH-0009: NO RESPONSE"));
    QVERIFY(utils.lastErrorText().isEmpty());
}

// EDIABAS cuts its error text to its buffer (255 characters), which may split a secret an
// argument carried: what the API hands on has no part of it left, wherever the cut falls.
void TstEdiabasUtils::errorTextCutThroughASecret_data()
{
    QTest::addColumn<int>("filler"); // characters before the key in EDIABAS's text
    QTest::addColumn<QString>("shownEnd");
    const int head = 48; // "SYS-0010: WRONG ARGUMENT: A needs a number, not "
    QTest::newRow("26 of 27 characters left") << 255 - head - 26 << "x***";
    // Its mask cut again to the buffer: what is left of the mask, never of the key.
    QTest::newRow("one character left") << 255 - head - 1 << "x*";
    QTest::newRow("cut just before it") << 255 - head << "xxx";
    QTest::newRow("whole, at the very end") << 255 - head - 27 << "x***";
    QTest::newRow("whole, well inside, not cut") << 100 << "xxx";
}

void TstEdiabasUtils::errorTextCutThroughASecret()
{
    QFETCH(int, filler);
    QFETCH(QString, shownEnd);
    const QString key = QStringLiteral("sk-ant-0123456789abcdefghij"); // 27 characters
    platform::SecretValues::note(key);
    const auto forget = qScopeGuard([] { platform::SecretValues::clearForTests(); });
    const QString text = QStringLiteral("SYS-0010: WRONG ARGUMENT: A needs a number, not ")
        + QString(filler, QLatin1Char('x')) + key + QString(40, QLatin1Char('x'));
    Session session(m_folder);
    QVERIFY(session.start(jobsFor(run(QJsonArray{0, 3}, {}, 10, text))));
    EdiabasUtils utils;
    ResultList lst;
    QMutexLocker lock(&apiCallLock());
    QCOMPARE(
        utils.execApiJob(QStringLiteral("MSD80"), QStringLiteral("STATUS_LESEN"), QString(), lst),
        3);
    const QString shown = QString::fromUtf8(apiErrorText());
    QVERIFY2(shown.size() <= ApiErrorTextSize - 1, qPrintable(shown));
    QVERIFY2(shown.endsWith(shownEnd), qPrintable(shown));
    QVERIFY2(!shown.contains(QLatin1String("sk-")), qPrintable(shown));
    QVERIFY(shown.startsWith(QLatin1String("SYS-0010: WRONG ARGUMENT")));
}

void TstEdiabasUtils::otherEntriesStay()
{
    Session session(m_folder);
    QVERIFY(session.start(
        jobsFor(run(QJsonArray{1}, QJsonArray{QJsonValue(QJsonArray{result("NEW", 6, "n")})}))));
    EdiabasUtils utils;
    ResultList lst;
    CJobResult old;
    old.name = "OLD";
    lst.insert(1, {old, old});
    lst.insert(5, {old});
    QCOMPARE(
        utils.execApiJob(QStringLiteral("MSD80"), QStringLiteral("STATUS_LESEN"), QString(), lst),
        1);
    QCOMPARE(names(lst.value(1)), QStringList{QStringLiteral("NEW")});
    QCOMPARE(names(lst.value(5)), QStringList{QStringLiteral("OLD")});
    QVERIFY(lst.contains(0));
}

void TstEdiabasUtils::nestedJobFromEventHandlerIsRefused()
{
    Session session(m_folder);
    QVERIFY(session.start(QJsonArray{
        entry(QStringLiteral("MSD80"), QStringLiteral("STATUS_LESEN"),
            QJsonArray{run(states(5, 1), QJsonArray{QJsonValue(QJsonArray{result("A", 6, "x")})})}),
        entry(QStringLiteral("GS19"), QStringLiteral("IDENT"), QJsonArray{run(QJsonArray{1})})}));

    EdiabasUtils outer;
    int nestedState = -1;
    bool activeInHandler = false;
    QString nestedError;
    int nestedFinished = 0;
    // A handler that runs while the outer job waits on this thread.
    QTimer::singleShot(0, this, [&] {
        activeInHandler = EdiabasUtils::isJobActiveOnCurrentThread();
        EdiabasUtils inner;
        connect(&inner, &EdiabasUtils::apiFinished, this, [&] { ++nestedFinished; });
        ResultList innerList;
        nestedState = inner.execApiJob(
            QStringLiteral("GS19"), QStringLiteral("IDENT"), QString(), innerList);
        nestedError = inner.lastErrorText();
    });
    ResultList lst;
    QCOMPARE(
        outer.execApiJob(QStringLiteral("MSD80"), QStringLiteral("STATUS_LESEN"), QString(), lst),
        1);
    QVERIFY(activeInHandler);
    QCOMPARE(nestedState, 3);
    QCOMPARE(nestedFinished, 1);
    QVERIFY2(nestedError.contains(QStringLiteral("refused")), qPrintable(nestedError));
    QCOMPARE(session.jobEcus(), QStringList{QStringLiteral("MSD80")});
    QCOMPARE(names(lst.value(1)), QStringList{QStringLiteral("A")});
    QVERIFY(!EdiabasUtils::isJobActiveOnCurrentThread());

    // Once the outer job is over the same call goes through.
    EdiabasUtils later;
    ResultList laterList;
    QCOMPARE(
        later.execApiJob(QStringLiteral("GS19"), QStringLiteral("IDENT"), QString(), laterList), 1);
}

void TstEdiabasUtils::utils2ReportsSuccessAndOwnsList()
{
    Session session(m_folder);
    QVERIFY(session.start(
        jobsFor(run(states(3, 1), QJsonArray{QJsonValue(QJsonArray{result("A", 6, "x")})}))));
    EdiabasUtils2 utils;
    utils.ecu = QStringLiteral("MSD80");
    utils.jobName = QStringLiteral("STATUS_LESEN");
    ResultList received;
    ResultList *pointer = nullptr;
    connect(&utils, &EdiabasUtils2::apiJobFinished, this, [&](ResultList *lst) {
        pointer = lst;
        received = *lst;
    });
    QCOMPARE(utils.execApiJob(), 1);
    QCOMPARE(pointer, &utils.results());
    QCOMPARE(received.size(), 2);
    QCOMPARE(names(received.value(1)), QStringList{QStringLiteral("A")});
}

void TstEdiabasUtils::utils2ReportsFailure()
{
    Session session(m_folder);
    QVERIFY(session.start(
        jobsFor(run(QJsonArray{0, 3}, {}, 19, QStringLiteral("IFH-0009: NO RESPONSE")))));
    EdiabasUtils2 utils;
    utils.ecu = QStringLiteral("MSD80");
    utils.jobName = QStringLiteral("STATUS_LESEN");
    QSignalSpy finished(&utils, &EdiabasUtils2::apiJobFinished);
    QCOMPARE(utils.execApiJob(), 3);
    QCOMPARE(finished.count(), 1);
    QVERIFY(utils.results().isEmpty());
}

QTEST_GUILESS_MAIN(TstEdiabasUtils)
#include "tst_ediabasutils.moc"
