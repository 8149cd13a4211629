// The command bus: a call past its bound is answered BUSY at once; a call cancelled before its row
// ran answers CANCELLED and runs nothing; every call, refused ones too, leaves one line in the
// record; the answer and the progress come on the caller's thread; the window's thread runs no
// row itself.

#include "scripting/commandbus.h"
#include "scripting/outsideactionlog.h"
#include "scripting/scriptcommandtable.h"
#include "scripting/scriptingservice.h"

#include "fakeediabasapi.h"
#include "settingsfolder.h"
#include "trytimeout.h"

#include <QJsonObject>
#include <QThread>
#include <QtTest>

#include <array>
#include <atomic>
#include <memory>
#include <optional>

namespace {

// Whatever became of one call: its answer and where it came, what it told meanwhile.
struct Outcome
{
    std::optional<QJsonObject> answer;
    QThread *answeredOn = nullptr;
    QStringList told;

    QString code() const
    {
        return answer ? ScriptCommandTable::outcome(*answer) : QString();
    }
};

} // namespace

class TstCommandBus : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_folder = std::make_unique<SettingsFolder>();
        m_api = std::make_unique<FakeEdiabasApi>();
        m_api->script("*", "*", {FakeEdiabasApi::Run()});
        m_api->init();
        m_api->clearCalls();
        m_service = std::make_unique<ScriptingService>(*m_api);
    }

    void cleanup()
    {
        m_service.reset();
        m_api.reset();
        m_folder.reset();
    }

    // A bus of one thread and one waiting place: a third call is answered BUSY before call()
    // returns; the waiting call, cancelled, answers CANCELLED without running (it tells nothing);
    // each of the three is one line of the record.
    void boundAndCancellation()
    {
        const ScriptCommand *watch
            = ScriptCommandTable::findMcp(QStringLiteral("morva_watch_live_values"));
        QVERIFY(watch);
        CommandBus bus(1, 1);
        const qint64 since = lastSeq();
        std::array<Outcome, 3> outcomes;
        std::array<CommandCancellationPtr, 3> cancellations;
        for (std::size_t i = 0; i < outcomes.size(); ++i) {
            cancellations[i] = std::make_shared<CommandCancellation>();
            Outcome *outcome = &outcomes[i];
            CommandBus::Call call = watchCall(*watch, cancellations[i]);
            call.progress = [outcome](double, double, const QString &message) {
                outcome->told << message;
            };
            bus.call(std::move(call), [outcome](const QJsonObject &envelope) {
                outcome->answer = envelope;
                outcome->answeredOn = QThread::currentThread();
            });
            // The first is running before the others come.
            if (i == 0)
                QTRY_VERIFY_WITH_TIMEOUT(!outcomes[0].told.isEmpty(), 30000);
        }
        QCOMPARE(outcomes[2].code(), QStringLiteral("BUSY"));
        QVERIFY(!outcomes[0].answer && !outcomes[1].answer);

        cancellations[1]->cancel(QStringLiteral("the client went away"));
        cancellations[0]->cancel();
        QTRY_VERIFY_WITH_TIMEOUT(outcomes[0].answer && outcomes[1].answer, 30000);
        // The running watch ends early with what it saw.
        QCOMPARE(outcomes[0].code(), QStringLiteral("ok"));
        QCOMPARE(outcomes[1].code(), QStringLiteral("CANCELLED"));
        QVERIFY(outcomes[1].told.isEmpty());
        QVERIFY(outcomes[1].answer->value(QStringLiteral("error"))
                    .toObject()
                    .value(QStringLiteral("message"))
                    .toString()
                    .contains(QLatin1String("the client went away")));
        for (const Outcome &outcome : outcomes)
            QCOMPARE(outcome.answeredOn, QThread::currentThread());

        QStringList recorded;
        for (const QJsonObject &entry : entriesSince(since))
            recorded << entry.value(QStringLiteral("outcome")).toString();
        recorded.sort();
        QCOMPARE(recorded, (QStringList{"BUSY", "CANCELLED", "ok"}));
    }

    // The program ending stops what runs (a 60 s watch ends at once, answered with what it saw)
    // and waits for the pool's threads before shutDown returns: their thread-local state (a day
    // database connection each) must be gone while the SQL driver still exists.
    void shutDownStopsRunningCallsAndEndsThreads()
    {
        const ScriptCommand *watch
            = ScriptCommandTable::findMcp(QStringLiteral("morva_watch_live_values"));
        QVERIFY(watch);
        CommandBus bus(2, 2);
        Outcome outcome;
        const auto cancel = std::make_shared<CommandCancellation>();
        CommandBus::Call call = watchCall(*watch, cancel);
        call.context = nullptr; // answered on the worker thread, before shutDown returns
        call.progress = [&outcome](double, double, const QString &message) {
            QMetaObject::invokeMethod(qApp, [&outcome, message] { outcome.told << message; });
        };
        std::atomic<bool> answered{false};
        bus.call(std::move(call), [&answered](const QJsonObject &envelope) {
            answered.store(ScriptCommandTable::outcome(envelope) == QLatin1String("ok"));
        });
        QTRY_VERIFY_WITH_TIMEOUT(!outcome.told.isEmpty(), 30000);
        bus.shutDown();
        QVERIFY(cancel->isCancelled());
        QVERIFY(answered.load());
        QCOMPARE(bus.activeThreads(), 0);
    }

    // Refused before it ran (bad arguments, denied): recorded once all the same, and nothing
    // reached EDIABAS.
    void refusedCallsAreRecorded_data()
    {
        QTest::addColumn<QJsonObject>("arguments");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("bad arguments") << QJsonObject{{"ecu", "MSD80"}} << "INVALID_ARGS";
        QTest::newRow("denied") << QJsonObject{{"ecu", "MSD80"}, {"job", "STEUERN_LUEFTER"}}
                                << "PERMISSION_DENIED";
    }

    void refusedCallsAreRecorded()
    {
        QFETCH(QJsonObject, arguments);
        QFETCH(QString, outcome);
        const ScriptCommand *run = ScriptCommandTable::findMcp(QStringLiteral("morva_run_job"));
        QVERIFY(run);
        const qint64 since = lastSeq();
        CommandBus::Call call = mcpCall(*run, arguments);
        call.answerOnCallingThread = true;
        Outcome got;
        CommandBus::instance()->call(
            std::move(call), [&got](const QJsonObject &envelope) { got.answer = envelope; });
        QTRY_VERIFY_WITH_TIMEOUT(got.answer.has_value(), 30000);
        QCOMPARE(got.code(), outcome);
        const QList<QJsonObject> entries = entriesSince(since);
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.first().value(QStringLiteral("outcome")).toString(), outcome);
        QCOMPARE(m_api->jobsRun(), QStringList());
    }

    // Without a context the answer comes on the bus's worker, never the caller's thread.
    void answerOnTheWorkerWithoutContext()
    {
        const ScriptCommand *state = ScriptCommandTable::findMcp(QStringLiteral("morva_api_state"));
        QVERIFY(state);
        CommandBus::Call call = mcpCall(*state, QJsonObject());
        std::atomic<QThread *> answeredOn{nullptr};
        CommandBus::instance()->call(std::move(call),
            [&answeredOn](const QJsonObject &) { answeredOn = QThread::currentThread(); });
        QTRY_VERIFY_WITH_TIMEOUT(answeredOn.load() != nullptr, 30000);
        QVERIFY(answeredOn.load() != QThread::currentThread());
    }

    // The window's thread runs no row itself, not even through the script thread's road.
    void windowThreadRunsNothingHere()
    {
        const ScriptCommand *run = ScriptCommandTable::findMcp(QStringLiteral("morva_run_job"));
        QVERIFY(run);
        const CommandBus::Call call
            = mcpCall(*run, QJsonObject{{"ecu", "MSD80"}, {"job", "STATUS_UBATT"}});
        QCOMPARE(ScriptCommandTable::outcome(CommandBus::runHere(call)),
            QStringLiteral("WRONG_THREAD"));
        QCOMPARE(m_api->jobsRun(), QStringList());
    }

private:
    // A call of row's MCP tool by a client the user allowed nothing beyond reading.
    CommandBus::Call mcpCall(const ScriptCommand &row, const QJsonObject &arguments)
    {
        CommandBus::Call call;
        call.command = &row;
        call.face = &row.mcp;
        call.arguments = arguments;
        call.caller = CommandCaller::Mcp;
        call.grants = CommandGrants();
        call.service = m_service.get();
        return call;
    }

    CommandBus::Call watchCall(const ScriptCommand &watch, const CommandCancellationPtr &cancel)
    {
        CommandBus::Call call = mcpCall(watch, QJsonObject{{"seconds", 60}});
        call.cancellation = cancel;
        call.context = this;
        return call;
    }

    static qint64 lastSeq()
    {
        OutsideActionLog::instance()->flush();
        const QList<QJsonObject> entries = OutsideActionLog::instance()->recent();
        return entries.isEmpty() ? 0 : entries.last().value(QStringLiteral("seq")).toInteger();
    }

    static QList<QJsonObject> entriesSince(qint64 seq)
    {
        OutsideActionLog::instance()->flush();
        QList<QJsonObject> entries;
        for (const QJsonObject &entry : OutsideActionLog::instance()->recent()) {
            if (entry.value(QStringLiteral("seq")).toInteger() > seq)
                entries << entry;
        }
        return entries;
    }

    std::unique_ptr<SettingsFolder> m_folder;
    std::unique_ptr<FakeEdiabasApi> m_api;
    std::unique_ptr<ScriptingService> m_service;
};

QTEST_GUILESS_MAIN(TstCommandBus)
#include "tst_commandbus.moc"
