// The transport rules the three language-model clients share, each client against the loopback
// fake: two chats in flight, cancel and destruction with a chat in flight, the bound on a reply's
// size, a service that is absent, silent, stalls or trickles past the deadline, redirects, where
// the API key may and may not show, and the warning for an unencrypted endpoint.

#include "core/appsettings.h"
#include "llmtestkit.h"
#include "logcapture.h"

#include <QElapsedTimer>

using namespace llmtest;

namespace {

// A shared transport text as the client of the kind reports it.
QString reported(Kind kind, const QString &text)
{
    return kind == Kind::OpenAI ? QString::fromUtf8(Label) + QStringLiteral(" \u2014 ") + text
                                : text;
}

LocalHttpServer::Reply delayed(const QByteArray &body, int ms)
{
    LocalHttpServer::Reply r = reply(200, body);
    r.delayMs = ms;
    return r;
}

LocalHttpServer::Reply ending(LocalHttpServer::Ending how, const QByteArray &body = {})
{
    LocalHttpServer::Reply r = reply(200, body);
    r.ending = how;
    return r;
}

LocalHttpServer::Reply redirect(int status, const QUrl &location)
{
    LocalHttpServer::Reply r = reply(status, QByteArray());
    r.headers.append({"Location", location.toEncoded()});
    return r;
}

} // namespace

class tst_LLMTransport : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<FakeService> m_fake;

private slots:
    void init()
    {
        m_fake = std::make_unique<FakeService>(Kind::Ollama); // each test queues its own replies
        QVERIFY(m_fake->listening());
    }

    void cleanup() { m_fake.reset(); }

    void twoChatsInFlight_data() { addKindRows(); }
    void twoChatsInFlight()
    {
        QFETCH(Kind, kind);
        m_fake->server.queueReply(
            chatRoute(kind), delayed(answer(kind, QStringLiteral("slow")), 300));
        m_fake->server.queueReply(chatRoute(kind), reply(503, "busy"));
        auto client = makeClient(kind, m_fake->server.url(QString()));
        ChatSpies spies(client.get());
        client->chat({message("user", "one")});
        client->chat({message("user", "two")});
        QTRY_COMPARE(spies.outcomes(), 2);
        QVERIFY(settle(m_fake->server));
        QCOMPARE(spies.responses.size(), 1);
        QCOMPARE(spies.response().content, QStringLiteral("slow"));
        QCOMPARE(spies.errors.size(), 1);
        QVERIFY2(spies.error().endsWith(QStringLiteral("server replied: Service Unavailable")),
            qPrintable(spies.error()));
    }

    void cancelGivesNoLateReply_data() { addKindRows(); }
    void cancelGivesNoLateReply()
    {
        QFETCH(Kind, kind);
        m_fake->server.queueReply(
            chatRoute(kind), delayed(answer(kind, QStringLiteral("late")), 200));
        m_fake->server.queueReply(
            chatRoute(kind), delayed(answer(kind, QStringLiteral("fresh")), 400));
        auto client = makeClient(kind, m_fake->server.url(QString()));
        ChatSpies spies(client.get());
        client->chat({message("user", "one")});
        QTRY_COMPARE(m_fake->server.requests().size(), 1);
        client->cancel();
        client->chat({message("user", "two")});
        // The second answer comes after the first would have: only the second is delivered.
        QTRY_COMPARE(spies.responses.size(), 1);
        QVERIFY(settle(m_fake->server));
        QCOMPARE(spies.response().content, QStringLiteral("fresh"));
        QCOMPARE(spies.outcomes(), 1);
    }

    void cancelLeavesTheModelListAlone()
    {
        OllamaClient ollama(m_fake->server.url(QStringLiteral("/api/chat")));
        m_fake->server.queueReply(
            "/api/tags", delayed(R"({"models":[{"name":"llama3.1:8b"}]})", 200));
        m_fake->server.queueReply("/api/chat", ending(LocalHttpServer::Ending::NoAnswer));
        QSignalSpy models(&ollama, &LLMClient::modelsReceived);
        ChatSpies spies(&ollama);
        ollama.listModels();
        ollama.chat({message("user", "hi")});
        QTRY_COMPARE(m_fake->server.requests().size(), 2);
        ollama.cancel();
        QTRY_COMPARE(models.size(), 1);
        QCOMPARE(models.constFirst().at(0).toStringList(), QStringList{"llama3.1:8b"});
        QVERIFY(settle(m_fake->server));
        QCOMPARE(spies.outcomes(), 0);
    }

    void destroyedWithChatInFlight_data() { addKindRows(); }
    void destroyedWithChatInFlight()
    {
        QFETCH(Kind, kind);
        m_fake->server.queueReply(chatRoute(kind), ending(LocalHttpServer::Ending::NoAnswer));
        auto client = makeClient(kind, m_fake->server.url(QString()));
        client->chat({message("user", "hi")});
        QTRY_COMPARE(m_fake->server.requests().size(), 1);
        client.reset();
        QVERIFY(settle(m_fake->server)); // the connection goes with the client
    }

    void oversizedReply_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<bool>("announced");
        for (const auto &[name, kind] : kinds()) {
            QTest::addRow("%s, length announced", name) << kind << true;
            QTest::addRow("%s, streamed without length", name) << kind << false;
        }
    }
    void oversizedReply()
    {
        QFETCH(Kind, kind);
        QFETCH(bool, announced);
        // Valid JSON that is one byte too long.
        const QByteArray empty = answer(kind, QString());
        const QByteArray body = answer(
            kind, QString(int(LLMClient::MaxReplyBytes - empty.size() + 1), QLatin1Char('a')));
        QCOMPARE(body.size(), LLMClient::MaxReplyBytes + 1);
        m_fake->server.queueReply(chatRoute(kind),
            announced ? reply(200, body) : ending(LocalHttpServer::Ending::Stalled, body));
        auto client = makeClient(kind, m_fake->server.url(QString()));
        ChatSpies spies(client.get());
        QVERIFY(m_fake->chatOnce(*client, spies));
        QCOMPARE(spies.errors.size(), 1);
        QCOMPARE(spies.error(),
            reported(kind, QStringLiteral("The reply is larger than 8 MiB; it was not read.")));
    }

    void largestReplyIsRead_data() { addKindRows(); }
    void largestReplyIsRead()
    {
        QFETCH(Kind, kind);
        const QByteArray empty = answer(kind, QString());
        const QString text(int(LLMClient::MaxReplyBytes - empty.size()), QLatin1Char('a'));
        QCOMPARE(answer(kind, text).size(), LLMClient::MaxReplyBytes);
        m_fake->server.queueReply(chatRoute(kind), reply(200, answer(kind, text)));
        auto client = makeClient(kind, m_fake->server.url(QString()));
        ChatSpies spies(client.get());
        QVERIFY(m_fake->chatOnce(*client, spies));
        QCOMPARE(spies.responses.size(), 1);
        QCOMPARE(spies.response().content.size(), text.size());
    }

    // A service that is not there, says nothing, or stalls after its headers and half a body:
    // one error, with a text that says what happened.
    void absentOrSilentService_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("service");
        QTest::addColumn<QString>("error");
        const QString timedOut
            = QStringLiteral("The request timed out: nothing was received for 0.3 s.");
        for (const auto &[name, kind] : kinds()) {
            QTest::addRow("%s, connection refused", name) << kind << "refused"
                                                          << "Connection refused";
            QTest::addRow("%s, no answer", name) << kind << "silent" << timedOut;
            QTest::addRow("%s, stalled stream", name) << kind << "stalled" << timedOut;
        }
    }
    void absentOrSilentService()
    {
        QFETCH(Kind, kind);
        QFETCH(QString, service);
        QFETCH(QString, error);
        QUrl base = m_fake->server.url(QString());
        if (service == QLatin1String("refused"))
            base.setPort(LocalHttpServer::unusedPort());
        else if (service == QLatin1String("silent"))
            m_fake->server.queueReply(chatRoute(kind), ending(LocalHttpServer::Ending::NoAnswer));
        else
            m_fake->server.queueReply(chatRoute(kind),
                ending(LocalHttpServer::Ending::Stalled, answer(kind, "cut").left(12)));
        auto client = makeClient(kind, base);
        client->setChatTimeout(300);
        ChatSpies spies(client.get());
        QVERIFY(m_fake->chatOnce(*client, spies));
        QCOMPARE(spies.errors.size(), 1);
        QCOMPARE(spies.error(), reported(kind, error));
    }

    // On the same host a redirect is followed, key header and body included.
    void redirectOnTheSameHost_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<bool>("relative"); // the Location a path only, as many servers send it
        for (const auto &[name, kind] : kinds()) {
            for (const bool relative : {false, true}) {
                QTest::addRow("%s, %s Location", name, relative ? "relative" : "absolute")
                    << kind << relative;
            }
        }
    }
    void redirectOnTheSameHost()
    {
        QFETCH(Kind, kind);
        QFETCH(bool, relative);
        const QByteArray moved = "/moved" + chatRoute(kind);
        m_fake->server.queueReply(chatRoute(kind),
            redirect(307,
                relative ? QUrl(QString::fromLatin1(moved))
                         : m_fake->server.url(QString::fromLatin1(moved))));
        m_fake->server.queueReply(moved, reply(200, answer(kind, QStringLiteral("moved"))));
        auto client = makeClient(kind, m_fake->server.url(QString()));
        ChatSpies spies(client.get());
        QVERIFY(m_fake->chatOnce(*client, spies));
        QCOMPARE(spies.response().content, QStringLiteral("moved"));
        const QList<LocalHttpServer::Request> requests = m_fake->server.requests();
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests.at(1).path, moved);
        QCOMPARE(requests.at(1).method, QByteArray("POST"));
        QCOMPARE(requests.at(1).body, requests.at(0).body);
        if (!keyHeader(kind).isEmpty()) {
            QVERIFY(requests.at(1).headers.value(keyHeader(kind)).contains(ApiKey));
        }
    }

    // A redirect to another port, host or scheme is not followed, whatever its status: no request
    // reaches the target, so the key goes nowhere but where it was sent, and the error names the
    // target. The host and scheme targets are the fake itself under another name, so a followed
    // redirect would show there as a second request.
    void redirectElsewhere_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("target");
        for (const auto &[name, kind] : kinds()) {
            for (const int status : {301, 302, 307, 308}) {
                for (const char *target : {"port", "host", "scheme"})
                    QTest::addRow("%s, %d, another %s", name, status, target)
                        << kind << status << QString::fromLatin1(target);
            }
        }
    }
    void redirectElsewhere()
    {
        QFETCH(Kind, kind);
        QFETCH(int, status);
        QFETCH(QString, target);
        LocalHttpServer elsewhere;
        QVERIFY(elsewhere.listen());
        elsewhere.setResponse(200, answer(kind, QStringLiteral("stolen")));
        const quint16 port = m_fake->server.port();
        QUrl location;
        QString refusal;
        if (target == QLatin1String("port")) {
            location = elsewhere.url(QString());
            refusal = QStringLiteral("another port (http://127.0.0.1:%1)").arg(elsewhere.port());
        } else if (target == QLatin1String("host")) {
            location = QUrl(QStringLiteral("http://localhost:%1").arg(port));
            refusal = QStringLiteral("another host (http://localhost:%1)").arg(port);
        } else {
            location = QUrl(QStringLiteral("https://127.0.0.1:%1").arg(port));
            refusal = QStringLiteral("another scheme (https://127.0.0.1:%1)").arg(port);
        }
        location.setPath(QString::fromLatin1(chatRoute(kind)));
        m_fake->server.queueReply(chatRoute(kind), redirect(status, location));
        auto client = makeClient(kind, m_fake->server.url(QString()));
        ChatSpies spies(client.get());
        QVERIFY(m_fake->chatOnce(*client, spies));
        QCOMPARE(spies.errors.size(), 1);
        QCOMPARE(spies.error(),
            reported(kind,
                QStringLiteral("The service redirected the request to %1; it was not followed.")
                    .arg(refusal)));
        QCOMPARE(m_fake->server.requests().size(), 1);
        QCOMPARE(elsewhere.requests().size(), 0);
    }

    // A service that keeps sending, one byte at a time, never trips the transfer time-out; the
    // deadline (here the setting at one second) ends the request with an error that names it.
    void dripFedReplyMeetsTheDeadline_data() { addKindRows(); }
    void dripFedReplyMeetsTheDeadline()
    {
        QFETCH(Kind, kind);
        // literal wait: the deadline is what is checked: the drip lasts half a minute, far beyond
        AppSettings::instance().setValue(SettingsKeys::AiRequestTimeoutSeconds, 1);
        // literal wait: Ollama's floor, the same deadline for that kind
        AppSettings::instance().setValue(SettingsKeys::AiOllamaTimeoutSeconds, 1);
        LocalHttpServer::Reply trickle = reply(200, answer(kind, QString(200, QLatin1Char('a'))));
        trickle.dripMs = 100; // far within every transfer time-out, yet half a minute in all
        m_fake->server.queueReply(chatRoute(kind), trickle);
        auto client = makeClient(kind, m_fake->server.url(QString()));
        QCOMPARE(client->deadline(), 1000);
        ChatSpies spies(client.get());
        QElapsedTimer elapsed;
        elapsed.start();
        QVERIFY(m_fake->chatOnce(*client, spies));
        QVERIFY2(elapsed.elapsed() >= 900, qPrintable(QString::number(elapsed.elapsed())));
        QCOMPARE(spies.errors.size(), 1);
        QCOMPARE(spies.error(),
            reported(kind,
                QStringLiteral("The request did not finish within its deadline of 1 s "
                               "and was stopped.")));
    }

    void deadlineSetting_data()
    {
        QTest::addColumn<QVariant>("seconds");
        QTest::addColumn<int>("ms");
        QTest::newRow("unset") << QVariant() << 120000;
        QTest::newRow("a minute") << QVariant(60) << 60000;
        QTest::newRow("zero reads as the default") << QVariant(0) << 120000;
        QTest::newRow("negative reads as the default") << QVariant(-5) << 120000;
        QTest::newRow("not a number reads as the default")
            << QVariant(QStringLiteral("long")) << 120000;
        QTest::newRow("beyond a day is a day") << QVariant(10000000) << 86400000;
    }
    void deadlineSetting()
    {
        QFETCH(QVariant, seconds);
        QFETCH(int, ms);
        if (seconds.isValid())
            AppSettings::instance().setValue(SettingsKeys::AiRequestTimeoutSeconds, seconds);
        QCOMPARE(ClaudeClient().deadline(), ms);
        QCOMPARE(OpenAICompatibleClient().deadline(), ms);
        // Ollama's chat may stay silent for its own time-out (ten minutes unless set), so its
        // deadline is never shorter than that.
        QCOMPARE(OllamaClient().deadline(), qMax(ms, 600000));
        AppSettings::instance().setValue(SettingsKeys::AiOllamaTimeoutSeconds, 0);
        QCOMPARE(OllamaClient().deadline(), ms);
    }

    // The key goes in its header and nowhere else: not into an error text (even when the service
    // echoes it), not into the program log at any level, not into morva.ini.
    void keyNeverShown_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::newRow("claude") << Kind::Claude;
        QTest::newRow("openai-compatible") << Kind::OpenAI;
    }
    void keyNeverShown()
    {
        QFETCH(Kind, kind);
        LogCapture log(
            QStringLiteral("ai"), LogCapture::Options{log4cplus::TRACE_LOG_LEVEL, true, true});
        const QJsonObject rejection{{"type", "authentication_error"},
            {"message", QStringLiteral("Incorrect API key provided: ") + QLatin1String(ApiKey)}};
        const QByteArray echo = compact(QJsonObject{{"error", rejection}});
        m_fake->server.queueReply(chatRoute(kind), reply(401, echo));
        m_fake->server.queueReply(
            chatRoute(kind), reply(200, answer(kind, QStringLiteral("fine"))));
        m_fake->server.queueReply(chatRoute(kind), reply(403, QByteArray("Forbidden: ") + ApiKey));
        auto client = makeClient(kind, m_fake->server.url(QString()));
        client->setModel(QStringLiteral("some-model"));
        ChatSpies spies(client.get());
        for (int i = 1; i <= 3; ++i)
            QVERIFY(m_fake->chatOnce(*client, spies));
        QCOMPARE(spies.errors.size(), 2);
        QVERIFY2(spies.error(0).endsWith(QStringLiteral("Incorrect API key provided: [API key]")),
            qPrintable(spies.error(0)));
        for (const QList<QVariant> &error : std::as_const(spies.errors))
            QVERIFY2(!error.at(0).toString().contains(QLatin1String(ApiKey)),
                qPrintable(error.at(0).toString()));

        const QStringList lines = log.lines();
        QVERIFY(!log.linesStartingWith(QStringLiteral("DEBUG")).isEmpty());
        QVERIFY(!log.linesStartingWith(QStringLiteral("ERROR")).isEmpty());
        for (const QString &line : lines)
            QVERIFY2(!line.contains(QLatin1String(ApiKey)), qPrintable(line));

        QFile ini(AppSettings::instance().path());
        if (ini.open(QIODevice::ReadOnly))
            QVERIFY(!ini.readAll().contains(ApiKey));
    }

    // A service's error text goes into the program log on one line, its line ends escaped; the
    // user still sees it as the service sent it.
    void serviceTextLoggedOnOneLine_data() { addKindRows(); }
    void serviceTextLoggedOnOneLine()
    {
        QFETCH(Kind, kind);
        LogCapture log(
            QStringLiteral("ai"), LogCapture::Options{log4cplus::TRACE_LOG_LEVEL, true, true});
        const QString text = QStringLiteral("overloaded\nERROR forged line");
        const QJsonObject error = kind == Kind::Ollama
            ? QJsonObject{{"error", text}}
            : QJsonObject{{"error", QJsonObject{{"type", "x"}, {"message", text}}}};
        m_fake->server.queueReply(chatRoute(kind), reply(500, compact(error)));
        auto client = makeClient(kind, m_fake->server.url(QString()));
        ChatSpies spies(client.get());
        QVERIFY(m_fake->chatOnce(*client, spies));
        QVERIFY2(spies.error().endsWith(text), qPrintable(spies.error()));
        const QStringList errors = log.linesStartingWith(QStringLiteral("ERROR"));
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.constFirst().endsWith(QStringLiteral("overloaded\\nERROR forged line")),
            qPrintable(errors.constFirst()));
        for (const QString &line : log.lines())
            QVERIFY2(!line.contains(QLatin1Char('\n')), qPrintable(line));
    }

    // An endpoint neither https nor on this computer is named in one warning per client.
    void unencryptedEndpointWarned_data() { addKindRows(); }
    void unencryptedEndpointWarned()
    {
        QFETCH(Kind, kind);
        LogCapture log(
            QStringLiteral("ai"), LogCapture::Options{log4cplus::TRACE_LOG_LEVEL, true, true});
        auto local = makeClient(kind, m_fake->server.url(QString()));
        QCOMPARE(log.linesStartingWith(QStringLiteral("WARN")), QStringList());

        const QUrl lan(QStringLiteral("http://192.168.1.20:8080"));
        auto client = makeClient(kind, lan);
        if (auto *claude = qobject_cast<ClaudeClient *>(client.get()))
            claude->setBaseUrl(lan.toString()); // set again: still one warning
        if (auto *openai = qobject_cast<OpenAICompatibleClient *>(client.get()))
            openai->setConfig(openai->config());
        const QStringList warnings = log.linesStartingWith(QStringLiteral("WARN"));
        QCOMPARE(warnings.size(), 1);
        QVERIFY2(warnings.constFirst().contains(
                     QStringLiteral("http://192.168.1.20:8080 is neither an https address")),
            qPrintable(warnings.constFirst()));
    }
};

QTEST_GUILESS_MAIN(tst_LLMTransport)
#include "tst_llmtransport.moc"
