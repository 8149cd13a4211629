// The chat panel as a user meets it, offscreen: the providers (built in and from the providers
// file), the model list of each with the local server up, down, and probed for tool support, the
// API key row over the secret store's double, the last model restored, and the settings dialog of
// the system prompt. A loopback server plays the local Ollama server and an OpenAI-compatible
// service at once.

#include "ai/claudeclient.h"
#include "ai/ollamaclient.h"
#include "ai/ui/aichatpanel.h"
#include "ai/ui/aichatsettingsdialog.h"
#include "boxanswerer.h"
#include "core/appsettings.h"
#include "localhttpserver.h"
#include "logcapture.h"
#include "memorysecretstore.h"
#include "settingsfolder.h"
#include "waitbound.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTextEdit>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

const QString Placeholder = QStringLiteral("(no local models \u2014 is Ollama running?)");

QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

LocalHttpServer::Reply reply(int status, const QByteArray &body)
{
    LocalHttpServer::Reply r;
    r.status = status;
    r.body = body;
    return r;
}

QStringList itemTexts(const QComboBox *combo)
{
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i)
        texts << combo->itemText(i);
    return texts;
}

QStringList itemData(const QComboBox *combo)
{
    QStringList data;
    for (int i = 0; i < combo->count(); ++i) {
        const bool separator = combo->itemData(i, Qt::AccessibleDescriptionRole).toString()
            == QLatin1String("separator");
        data << (separator ? QStringLiteral("<separator>") : combo->itemData(i).toString());
    }
    return data;
}

// Runs action on the settings dialog once it runs modally (call before the click that opens it).
void whenSettingsOpen(std::function<void(AIChatSettingsDialog *)> action)
{
    auto *timer = new QTimer();
    QObject::connect(timer, &QTimer::timeout, timer, [timer, action = std::move(action)] {
        auto *dialog = qobject_cast<AIChatSettingsDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        timer->stop();
        timer->deleteLater();
        action(dialog);
    });
    timer->start(10);
}

QPushButton *dialogButton(AIChatSettingsDialog *dialog, QDialogButtonBox::StandardButton which)
{
    return dialog->findChild<QDialogButtonBox *>()->button(which);
}

} // namespace

class TstAiChatPanel : public QObject
{
    Q_OBJECT

    // One test's world: its working folder and settings, the secret store's double, and the
    // loopback server; made afresh for every test function.
    struct World
    {
        SettingsFolder folder;
        MemorySecretStore::Installed secrets;
        LocalHttpServer server;
    };
    std::unique_ptr<World> m_world;

    QUrl ollamaUpUrl() const { return m_world->server.url(QStringLiteral("/api/chat")); }
    QUrl ollamaDownUrl() const
    {
        return QUrl(
            QStringLiteral("http://127.0.0.1:%1/api/chat").arg(LocalHttpServer::unusedPort()));
    }

    // A providers file with one OpenAI-compatible service on the loopback server.
    void writeFakeProvider(const QByteArray &extra = QByteArray())
    {
        const QByteArray file
            = "{\"providers\":[{\"id\":\"fake\",\"label\":\"Fake AI\",\"endpoint\":\""
            + m_world->server.url(QStringLiteral("/v1/chat/completions")).toString().toUtf8()
            + "\",\"modelsEndpoint\":\""
            + m_world->server.url(QStringLiteral("/v1/models")).toString().toUtf8()
            + "\",\"defaultModel\":\"fake-large\",\"models\":[\"fake-small\",\"fake-large\"]}"
            + extra + "]}";
        QVERIFY(m_world->folder.write(QStringLiteral("config/ai_providers.json"), file));
    }

    // A panel whose providers are built and whose first model answer has arrived.
    std::unique_ptr<AIChatPanel> openPanel(const QUrl &ollama)
    {
        auto panel = std::make_unique<AIChatPanel>(nullptr, ollama);
        panel->show();
        auto *status = label(*panel, "statusLabel");
        const bool settled = QTest::qWaitFor(
            [&] {
                return providerCombo(*panel)->count() > 0
                    && !status->text().startsWith(QLatin1String("Loading models"));
            },
            morvatest::waitBound(30000));
        if (!settled)
            qWarning("the panel did not settle: %s", qPrintable(status->text()));
        return panel;
    }

    static QComboBox *providerCombo(const AIChatPanel &panel)
    {
        return panel.findChild<QComboBox *>(QStringLiteral("providerCombo"));
    }
    static QComboBox *modelCombo(const AIChatPanel &panel)
    {
        return panel.findChild<QComboBox *>(QStringLiteral("modelCombo"));
    }
    static QLabel *label(const AIChatPanel &panel, const char *name)
    {
        return panel.findChild<QLabel *>(QLatin1String(name));
    }
    static QString status(const AIChatPanel &panel) { return label(panel, "statusLabel")->text(); }

    // Chooses the provider as the user does and waits for its models.
    static bool choose(AIChatPanel &panel, const QString &label)
    {
        QComboBox *combo = providerCombo(panel);
        const int index = combo->findText(label);
        if (index < 0)
            return false;
        combo->setCurrentIndex(index);
        return QTest::qWaitFor(
            [&] { return !status(panel).startsWith(QLatin1String("Loading models")); },
            morvatest::waitBound(30000));
    }

    int requestsTo(const QByteArray &route) const
    {
        int n = 0;
        for (const LocalHttpServer::Request &request : m_world->server.requests())
            n += request.route() == route ? 1 : 0;
        return n;
    }

private slots:
    void init()
    {
        m_world = std::make_unique<World>();
        QVERIFY(m_world->server.listen());
        m_world->server.setResponse(404, "{}");
    }

    void cleanup() { m_world.reset(); }

    void layoutAndBuiltInProviders()
    {
        LogCapture log(QStringLiteral("ai.chatpanel"), log4cplus::DEBUG_LOG_LEVEL);
        auto panel = openPanel(ollamaDownUrl());
        QCOMPARE(panel->windowTitle(), QStringLiteral("AI Assistant"));
        QCOMPARE(itemTexts(providerCombo(*panel)),
            (QStringList{"Ollama (local)", "Claude (Anthropic)"}));
        QCOMPARE(itemData(providerCombo(*panel)), (QStringList{"ollama", "claude"}));
        QCOMPARE(panel->currentProviderId(), QStringLiteral("ollama"));
        QVERIFY(log.lines().contains(QStringLiteral(
            "no config/ai_providers.json \u2014 skipping OpenAI-compatible providers")));
        QVERIFY(!panel->findChild<QWidget *>(QStringLiteral("apiKeyRow"))->isVisible());
        QVERIFY(!panel->findChild<QPushButton *>(QStringLiteral("stopButton"))->isEnabled());
        QVERIFY(panel->findChild<QPushButton *>(QStringLiteral("settingsButton"))->isEnabled());
        QCOMPARE(panel->findChild<QLineEdit *>(QStringLiteral("inputEdit"))->placeholderText(),
            QStringLiteral("Ask about ECU data, jobs, tables..."));
        QVERIFY(modelCombo(*panel)->isEditable());
        for (const char *box : {"allowEcuCheck", "allowConfigCheck"})
            QVERIFY(!panel->findChild<QCheckBox *>(QLatin1String(box))->isChecked());
        // Each box names the tools it covers, exactly those the AI is offered.
        QCOMPARE(panel->findChild<QCheckBox *>(QStringLiteral("allowEcuCheck"))->toolTip(),
            QStringLiteral("Allow AI to run read-only jobs and read fault codes on the ECU "
                           "(execJob, readFaultCodes, clearFaultCodes); other jobs and clearing "
                           "fault codes ask every time"));
        QCOMPARE(panel->findChild<QCheckBox *>(QStringLiteral("allowConfigCheck"))->toolTip(),
            QStringLiteral("Allow AI to modify config (setConfig, addCustomJob, deleteCustomJob)"));
        QVERIFY(panel->findChild<QTextEdit *>(QStringLiteral("chatView"))
                    ->toPlainText()
                    .contains(QStringLiteral("AI chat.")));
    }

    void providersFile_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QStringList>("warnings");
        const QString collides
            = QStringLiteral("ai_providers.json: id collides with built-in, skipping: ");
        QTest::newRow("an empty list, nothing logged")
            << QByteArray(R"({"providers":[]})")
            << QStringList{"Ollama (local)", "Claude (Anthropic)"} << QStringList();
        QTest::newRow("two entries of one id") << QByteArray(
            R"({"providers":[{"id":"a","label":"A one","endpoint":"a-1"},{"id":"a","label":"A two","endpoint":"a-2"}]})")
                                               << QStringList{"Ollama (local)",
                                                      "Claude (Anthropic)", "A one"}
                                               << QStringList{collides + "a"};
        QTest::newRow("an entry named claude")
            << QByteArray(R"({"providers":[{"id":"claude","label":"Fake Claude","endpoint":"c"}]})")
            << QStringList{"Ollama (local)", "Claude (Anthropic)"}
            << QStringList{collides + "claude"};
        QTest::newRow("not JSON") << QByteArray("{providers}")
                                  << QStringList{"Ollama (local)", "Claude (Anthropic)"}
                                  << QStringList{"config/ai_providers.json: failed to parse"};
    }

    void providersFile()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, listed);
        QFETCH(QStringList, warnings);
        QVERIFY(m_world->folder.write(QStringLiteral("config/ai_providers.json"), file));
        LogCapture log(QStringLiteral("ai.chatpanel"), log4cplus::WARN_LOG_LEVEL);
        auto panel = openPanel(ollamaDownUrl());
        QCOMPARE(itemTexts(providerCombo(*panel)), listed);
        QCOMPARE(log.lines(), warnings);
    }

    // An entry without a label is listed under its id, and so is its key row.
    void providerWithoutLabel()
    {
        QVERIFY(m_world->folder.write(QStringLiteral("config/ai_providers.json"),
            R"({"providers":[{"id":"groq","endpoint":"groq-chat"}]})"));
        auto panel = openPanel(ollamaDownUrl());
        QVERIFY(choose(*panel, QStringLiteral("groq")));
        QVERIFY(panel->findChild<QWidget *>(QStringLiteral("apiKeyRow"))->isVisible());
        QCOMPARE(label(*panel, "apiKeyLabel")->text(), QStringLiteral("groq API key:"));
    }

    // The provider chosen last is chosen again; one that is gone falls back to Ollama.
    void savedProvider()
    {
        writeFakeProvider();
        {
            auto panel = openPanel(ollamaDownUrl());
            QVERIFY(choose(*panel, QStringLiteral("Fake AI")));
            QCOMPARE(AppSettings::instance().value(SettingsKeys::AiProvider).toString(),
                QStringLiteral("fake"));
        }
        {
            auto panel = openPanel(ollamaDownUrl());
            QCOMPARE(panel->currentProviderId(), QStringLiteral("fake"));
            QCOMPARE(providerCombo(*panel)->currentText(), QStringLiteral("Fake AI"));
            QCOMPARE(itemTexts(modelCombo(*panel)), (QStringList{"fake-small", "fake-large"}));
        }
        QVERIFY(m_world->folder.write(
            QStringLiteral("config/ai_providers.json"), R"({"providers":[]})"));
        auto panel = openPanel(ollamaDownUrl());
        QCOMPARE(panel->currentProviderId(), QStringLiteral("ollama"));
        QCOMPARE(providerCombo(*panel)->currentIndex(), 0);
    }

    // With the local server down: the placeholder, then the cloud models of the file; no cloud
    // model is chosen for the user (the placeholder stays), and the status says what to do.
    void ollamaDown()
    {
        QVERIFY(m_world->folder.write(QStringLiteral("config/ai_cloud_models.txt"),
            "  # models that run on ollama.com\n\n   gpt-oss:120b-cloud  \n"));
        auto panel = openPanel(ollamaDownUrl());
        QCOMPARE(itemTexts(modelCombo(*panel)),
            (QStringList{Placeholder, "", "\u2601 gpt-oss:120b-cloud"}));
        QCOMPARE(
            itemData(modelCombo(*panel)), (QStringList{"placeholder", "<separator>", "cloud"}));
        QCOMPARE(modelCombo(*panel)->currentIndex(), 0);
        QCOMPARE(panel->currentModelName(), Placeholder);
        QCOMPARE(status(*panel),
            QStringLiteral("Ollama not reachable: Connection refused \u2014 type a model name "
                           "manually, or choose a cloud model (it runs on ollama.com)."));
    }

    void ollamaDownWithoutCloudModels()
    {
        auto panel = openPanel(ollamaDownUrl());
        QCOMPARE(itemTexts(modelCombo(*panel)), QStringList{Placeholder});
        QCOMPARE(modelCombo(*panel)->currentIndex(), 0);
        // Choosing the placeholder asks the server nothing.
        QCOMPARE(requestsTo("/api/show"), 0);
    }

    // The local models sorted, the saved model chosen; a saved cloud name chooses its cloud entry.
    void ollamaUpWithSavedModel_data()
    {
        QTest::addColumn<QString>("saved");
        QTest::addColumn<int>("chosen");
        QTest::newRow("a local model") << "qwen3:8b" << 1;
        QTest::newRow("a cloud model") << "gpt-oss:120b-cloud" << 4;
        QTest::newRow("none: the first") << "" << 0;
        QTest::newRow("one no longer there: the first") << "llama2" << 0;
    }

    void ollamaUpWithSavedModel()
    {
        QFETCH(QString, saved);
        QFETCH(int, chosen);
        QVERIFY(m_world->folder.write(QStringLiteral("config/ai_cloud_models.txt"),
            "deepseek-v3.1:671b-cloud\ngpt-oss:120b-cloud\n"));
        if (!saved.isEmpty())
            AppSettings::instance().setValue(
                QStringLiteral("ai"), QStringLiteral("last_ollama_model"), saved);
        m_world->server.queueReply(
            "/api/tags", reply(200, R"({"models":[{"name":"qwen3:8b"},{"name":"Llama3.1:8b"}]})"));
        auto panel = openPanel(ollamaUpUrl());
        QCOMPARE(itemTexts(modelCombo(*panel)),
            (QStringList{"Llama3.1:8b", "qwen3:8b", "", "\u2601 deepseek-v3.1:671b-cloud",
                "\u2601 gpt-oss:120b-cloud"}));
        QCOMPARE(itemData(modelCombo(*panel)),
            (QStringList{"local", "local", "<separator>", "cloud", "cloud"}));
        QCOMPARE(modelCombo(*panel)->currentIndex(), chosen);
        QCOMPARE(status(*panel), QStringLiteral("Loaded 2 model(s)."));
        // Each local model is described once, so that the list can say which take tools; the
        // cloud models are asked when chosen.
        QTRY_COMPARE(requestsTo("/api/show"), 2);
    }

    // A model the user chose stays chosen when the list is filled again; the placeholder the
    // panel kept while the server was down gives way to the local models.
    void choiceSurvivesRefill()
    {
        QVERIFY(m_world->folder.write(
            QStringLiteral("config/ai_cloud_models.txt"), "gpt-oss:120b-cloud\n"));
        m_world->server.queueReply("/api/tags", reply(503, "{}"));
        auto panel = openPanel(ollamaUpUrl());
        QCOMPARE(panel->currentModelName(), Placeholder);
        auto *ollama = panel->findChild<OllamaClient *>();
        m_world->server.queueReply(
            "/api/tags", reply(200, R"({"models":[{"name":"llama3.1:8b"},{"name":"qwen3:8b"}]})"));
        ollama->listModels();
        QTRY_COMPARE(status(*panel), QStringLiteral("Loaded 2 model(s)."));
        QCOMPARE(panel->currentModelName(), QStringLiteral("llama3.1:8b"));

        modelCombo(*panel)->setCurrentIndex(1);
        m_world->server.queueReply("/api/tags",
            reply(
                200, R"({"models":[{"name":"llama3.1:8b"},{"name":"qwen3:8b"},{"name":"a:1b"}]})"));
        ollama->listModels();
        QTRY_COMPARE(status(*panel), QStringLiteral("Loaded 3 model(s)."));
        QCOMPARE(panel->currentModelName(), QStringLiteral("qwen3:8b"));
    }

    // With no model saved, the panel's own choice moves to the first local model that can use the
    // tools once the server says so; one the user chose stays.
    void defaultModelCanUseTools_data()
    {
        QTest::addColumn<bool>("chosenByUser");
        QTest::addColumn<QString>("model");
        QTest::newRow("the panel's choice") << false << "qwen3:8b";
        QTest::newRow("the user's choice") << true << "llama3.1:8b";
    }

    void defaultModelCanUseTools()
    {
        QFETCH(bool, chosenByUser);
        QFETCH(QString, model);
        if (chosenByUser)
            AppSettings::instance().setValue(
                QStringLiteral("ai"), QStringLiteral("last_ollama_model"), "llama3.1:8b");
        m_world->server.queueReply(
            "/api/tags", reply(200, R"({"models":[{"name":"llama3.1:8b"},{"name":"qwen3:8b"}]})"));
        m_world->server.queueReply("/api/show", reply(200, R"({"capabilities":["completion"]})"));
        m_world->server.queueReply(
            "/api/show", reply(200, R"({"capabilities":["completion","tools"]})"));
        auto panel = openPanel(ollamaUpUrl());
        QTRY_COMPARE(requestsTo("/api/show"), 2);
        QTRY_COMPARE(m_world->server.openExchanges(), 0);
        QTRY_COMPARE(panel->currentModelName(), model);
        // The model without tools is marked in the list.
        if (!chosenByUser)
            QCOMPARE(modelCombo(*panel)->itemData(0, Qt::ToolTipRole).toString(),
                QStringLiteral("No tool calling: it chats without the diagnostic tools."));
    }

    // Choosing a model asks the server whether it can call tools; the status says so.
    void capabilityProbe_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("asked");
        QTest::addColumn<QString>("shown");
        const QString unsupported = QStringLiteral("\u26a0 %1 does not support tool calling \u2014 "
                                                   "it chats without the diagnostic tools.");
        QTest::newRow("tools among others")
            << 1 << QByteArray(R"({"capabilities":["completion","tools"]})") << "qwen3:8b"
            << "qwen3:8b: tools supported \u2713";
        QTest::newRow("Tools in other case")
            << 1 << QByteArray(R"({"capabilities":["completion","Tools"]})") << "qwen3:8b"
            << unsupported.arg("qwen3:8b");
        QTest::newRow("no capabilities")
            << 1 << QByteArray(R"({"license":"x"})") << "qwen3:8b" << unsupported.arg("qwen3:8b");
        QTest::newRow("a cloud model is asked by its name")
            << 3 << QByteArray(R"({"capabilities":["tools"]})") << "gpt-oss:120b-cloud"
            << "gpt-oss:120b-cloud: tools supported \u2713";
        QTest::newRow("no JSON: the status stays") << 1 << QByteArray("<html>") << "qwen3:8b"
                                                   << "Loaded 2 model(s).";
    }

    void capabilityProbe()
    {
        QFETCH(int, index);
        QFETCH(QByteArray, answer);
        QFETCH(QString, asked);
        QFETCH(QString, shown);
        QVERIFY(m_world->folder.write(
            QStringLiteral("config/ai_cloud_models.txt"), "gpt-oss:120b-cloud\n"));
        m_world->server.queueReply(
            "/api/tags", reply(200, R"({"models":[{"name":"llama3.1:8b"},{"name":"qwen3:8b"}]})"));
        auto panel = openPanel(ollamaUpUrl());
        QCOMPARE(modelCombo(*panel)->currentIndex(), 0);
        // The descriptions asked for the whole list have failed (the server's 404) and are over.
        QTRY_COMPARE(requestsTo("/api/show"), 2);
        QTRY_COMPARE(m_world->server.openConnections(), 0);
        m_world->server.queueReply("/api/show", reply(200, answer));
        QSignalSpy probes(panel.get(), &AIChatPanel::capabilityProbeAsked);
        modelCombo(*panel)->setCurrentIndex(index);
        // The choice asks at once (the request itself leaves later).
        QCOMPARE(probes.size(), 1);
        QCOMPARE(probes.constFirst().constFirst().toString(), asked);
        QTRY_COMPARE(requestsTo("/api/show"), 3);
        const LocalHttpServer::Request probe = m_world->server.requests().constLast();
        QCOMPARE(probe.method, QByteArray("POST"));
        QCOMPARE(probe.headers.value("content-type"), QByteArray("application/json"));
        QCOMPARE(probe.body, json(QJsonObject{{QStringLiteral("name"), asked}}));
        QTRY_COMPARE(m_world->server.openExchanges(), 0);
        QTRY_COMPARE(status(*panel), shown);
    }

    // Choosing the placeholder probes nothing; for another provider nothing is probed either.
    void noProbe()
    {
        writeFakeProvider();
        auto panel = openPanel(ollamaDownUrl());
        // A choice that probes asks at once (capabilityProbe): none is asked here.
        QSignalSpy probes(panel.get(), &AIChatPanel::capabilityProbeAsked);
        modelCombo(*panel)->setCurrentIndex(0);
        QVERIFY(choose(*panel, QStringLiteral("Claude (Anthropic)")));
        QCOMPARE(itemTexts(modelCombo(*panel)), ClaudeClient::availableModels());
        QCOMPARE(itemData(modelCombo(*panel)), (QStringList{"claude", "claude", "claude"}));
        modelCombo(*panel)->setCurrentIndex(2);
        QVERIFY2(probes.isEmpty(), qPrintable(probes.value(0).value(0).toString()));
        QCOMPARE(requestsTo("/api/show"), 0);
    }

    // A local model is offered the tools only once the server said it can call them; the model
    // list marks each model the server described.
    void toolsOnlyForModelsThatCallThem_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<bool>("toolsSent");
        QTest::newRow("a model that calls tools") << "qwen3:8b" << true;
        QTest::newRow("a model without tool capability") << "llama3.1:8b" << false;
        QTest::newRow("a model the server could not describe") << "mystery:1b" << false;
    }

    void toolsOnlyForModelsThatCallThem()
    {
        QFETCH(QString, model);
        QFETCH(bool, toolsSent);
        m_world->server.queueReply("/api/tags",
            reply(200,
                R"({"models":[{"name":"llama3.1:8b"},{"name":"mystery:1b"},{"name":"qwen3:8b"}]})"));
        m_world->server.setResponder("/api/show", [](const LocalHttpServer::Request &request) {
            const QString name = QJsonDocument::fromJson(request.body)
                                     .object()
                                     .value(QStringLiteral("name"))
                                     .toString();
            if (name == QLatin1String("mystery:1b"))
                return reply(500, "{}");
            return reply(200,
                name == QLatin1String("qwen3:8b") ? R"({"capabilities":["completion","tools"]})"
                                                  : R"({"capabilities":["completion"]})");
        });
        m_world->server.queueReply("/api/chat",
            reply(200, R"({"message":{"role":"assistant","content":"hi"},"done":true})"));
        auto panel = openPanel(ollamaUpUrl());
        QComboBox *models = modelCombo(*panel);
        QTRY_COMPARE(requestsTo("/api/show"), 3);
        QTRY_VERIFY(panel->localToolSupport(QStringLiteral("qwen3:8b")).has_value()
            && panel->localToolSupport(QStringLiteral("llama3.1:8b")).has_value());
        QCOMPARE(models->itemData(
                     models->findText(QStringLiteral("qwen3:8b")), AIChatPanel::ToolSupportRole),
            QVariant(true));
        QCOMPARE(models->itemData(
                     models->findText(QStringLiteral("llama3.1:8b")), AIChatPanel::ToolSupportRole),
            QVariant(false));
        QVERIFY(models->itemData(models->findText(QStringLiteral("llama3.1:8b")), Qt::ToolTipRole)
                    .toString()
                    .startsWith(QLatin1String("No tool calling")));
        QVERIFY(!models
                     ->itemData(models->findText(QStringLiteral("mystery:1b")),
                         AIChatPanel::ToolSupportRole)
                     .isValid());

        models->setCurrentIndex(models->findText(model));
        panel->findChild<QLineEdit *>(QStringLiteral("inputEdit"))
            ->setText(QStringLiteral("Hello"));
        panel->findChild<QPushButton *>(QStringLiteral("sendButton"))->click();
        QTRY_COMPARE(requestsTo("/api/chat"), 1);
        QTRY_VERIFY(!panel->isWaiting());
        LocalHttpServer::Request chat;
        for (const LocalHttpServer::Request &request : m_world->server.requests())
            chat = request.route() == "/api/chat" ? request : chat;
        const QJsonObject body = QJsonDocument::fromJson(chat.body).object();
        QCOMPARE(body.value(QStringLiteral("model")).toString(), model);
        QCOMPARE(body.contains(QStringLiteral("tools")), toolsSent);
        if (toolsSent)
            QVERIFY(!body.value(QStringLiteral("tools")).toArray().isEmpty());
    }

    // Send, Stop, Clear and Settings stay where they are whatever the status line says: a click
    // meant for Stop never lands on Clear.
    void buttonsStayInPlace()
    {
        auto panel = openPanel(ollamaDownUrl());
        panel->resize(820, 540);
        const char *const names[] = {"sendButton", "stopButton", "clearButton", "settingsButton"};
        const auto geometries = [&] {
            panel->layout()->activate();
            QCoreApplication::processEvents();
            QList<QRect> list;
            for (const char *name : names) {
                auto *button = panel->findChild<QPushButton *>(QLatin1String(name));
                list << QRect(button->mapTo(panel.get(), QPoint(0, 0)), button->size());
            }
            return list;
        };
        label(*panel, "statusLabel")->clear();
        const QList<QRect> before = geometries();
        for (const QString &text : {QStringLiteral("Waiting for LLM..."),
                 QStringLiteral("Executing: readFaultCodes() [step 2]"),
                 QStringLiteral("Ollama not reachable: ")
                     + QStringLiteral("the reason is long ").repeated(30)
                     + QStringLiteral("\u2014 type a model name manually."),
                 QStringLiteral("/home/user/").repeated(40)}) {
            label(*panel, "statusLabel")->setText(text);
            QCOMPARE(geometries(), before);
        }
    }

    // Saving a key puts it in the secret store (never in morva.ini), gives it to the client and
    // asks for the models with it; Show reveals it; an empty key clears it.
    void apiKeyRow()
    {
        writeFakeProvider();
        m_world->secrets->set(QStringLiteral("ai/fakeApiKey"), QStringLiteral("sk-stored-0001"));
        auto panel = openPanel(ollamaDownUrl());
        m_world->server.setResponse(200, R"({"data":[{"id":"fake-large"},{"id":"fake-xl"}]})");
        QVERIFY(choose(*panel, QStringLiteral("Fake AI")));
        auto *row = panel->findChild<QWidget *>(QStringLiteral("apiKeyRow"));
        auto *edit = panel->findChild<QLineEdit *>(QStringLiteral("apiKeyEdit"));
        auto *show = panel->findChild<QPushButton *>(QStringLiteral("showKeyButton"));
        QVERIFY(row->isVisible());
        QCOMPARE(label(*panel, "apiKeyLabel")->text(), QStringLiteral("Fake AI API key:"));
        QCOMPARE(edit->text(), QStringLiteral("sk-stored-0001"));
        QCOMPARE(edit->echoMode(), QLineEdit::Password);
        // The stored key asked for the service's own list.
        QTRY_COMPARE(itemTexts(modelCombo(*panel)), (QStringList{"fake-large", "fake-xl"}));
        QCOMPARE(m_world->server.requests().constLast().headers.value("authorization"),
            QByteArray("Bearer sk-stored-0001"));

        show->click();
        QCOMPARE(edit->echoMode(), QLineEdit::Normal);
        QCOMPARE(show->text(), QStringLiteral("Hide"));
        show->click();
        QCOMPARE(edit->echoMode(), QLineEdit::Password);
        QCOMPARE(show->text(), QStringLiteral("Show"));

        const int before = requestsTo("/v1/models");
        edit->setText(QStringLiteral("  sk-new-key-0002 "));
        panel->findChild<QPushButton *>(QStringLiteral("saveKeyButton"))->click();
        QCOMPARE(m_world->secrets->secrets().value(QStringLiteral("ai/fakeApiKey")),
            QStringLiteral("sk-new-key-0002"));
        QCOMPARE(status(*panel), QStringLiteral("API key saved."));
        QTRY_COMPARE(requestsTo("/v1/models"), before + 1);
        QCOMPARE(m_world->server.requests().constLast().headers.value("authorization"),
            QByteArray("Bearer sk-new-key-0002"));
        QVERIFY(!m_world->folder.read(QStringLiteral("morva.ini")).contains("sk-"));
        // The confirmation outlasts the status line, which the model list has taken over by now.
        auto *save = panel->findChild<QPushButton *>(QStringLiteral("saveKeyButton"));
        QTRY_VERIFY(status(*panel).startsWith(QLatin1String("Loaded")));
        QCOMPARE(save->text(), QStringLiteral("Saved \u2713"));
        QVERIFY(!save->isEnabled());

        edit->clear();
        QCOMPARE(save->text(), QStringLiteral("Save"));
        QVERIFY(save->isEnabled());
        panel->findChild<QPushButton *>(QStringLiteral("saveKeyButton"))->click();
        QVERIFY(!m_world->secrets->secrets().contains(QStringLiteral("ai/fakeApiKey")));
        // Without a key the configured list stands in at once; no request is made.
        QCOMPARE(status(*panel), QStringLiteral("API key cleared."));
        QCOMPARE(itemTexts(modelCombo(*panel)), (QStringList{"fake-small", "fake-large"}));
        QCOMPARE(requestsTo("/v1/models"), before + 1);
    }

    // A store that refuses the key: the status says so, and nothing changes.
    void apiKeyRefused()
    {
        auto panel = openPanel(ollamaDownUrl());
        QVERIFY(choose(*panel, QStringLiteral("Claude (Anthropic)")));
        m_world->secrets->setFailure(QStringLiteral("the keyring is locked"));
        panel->findChild<QLineEdit *>(QStringLiteral("apiKeyEdit"))
            ->setText(QStringLiteral("sk-ant-0003"));
        panel->findChild<QPushButton *>(QStringLiteral("saveKeyButton"))->click();
        QCOMPARE(status(*panel), QStringLiteral("API key not saved: the keyring is locked"));
        QVERIFY(!m_world->folder.read(QStringLiteral("morva.ini")).contains("sk-ant"));
    }

    // A key left in morva.ini by an older version moves to the store and reaches the client.
    void apiKeyMigrated()
    {
        AppSettings &settings = AppSettings::instance();
        settings.setValue(QStringLiteral("ai"), QStringLiteral("claudeApiKey"),
            QStringLiteral("sk-ant-old-0004"));
        settings.setValue(SettingsKeys::AiClaudeBaseUrl, m_world->server.url(QString()).toString());
        m_world->server.queueReply(
            "/v1/messages", reply(200, R"({"content":[{"type":"text","text":"hi"}]})"));
        auto panel = openPanel(ollamaDownUrl());
        QCOMPARE(m_world->secrets->secrets().value(QStringLiteral("ai/claudeApiKey")),
            QStringLiteral("sk-ant-old-0004"));
        QVERIFY(!settings.contains(QStringLiteral("ai"), QStringLiteral("claudeApiKey")));
        QVERIFY(choose(*panel, QStringLiteral("Claude (Anthropic)")));
        QCOMPARE(panel->findChild<QLineEdit *>(QStringLiteral("apiKeyEdit"))->text(),
            QStringLiteral("sk-ant-old-0004"));
        QSignalSpy answered(panel->currentClient(), &LLMClient::responseReceived);
        panel->currentClient()->chat(
            {LLMMessage{QStringLiteral("user"), QStringLiteral("hi"), {}, {}, {}}});
        QTRY_COMPARE(answered.size(), 1);
        QCOMPARE(m_world->server.requests().constLast().headers.value("x-api-key"),
            QByteArray("sk-ant-old-0004"));
    }

    // The last model of a provider is chosen again when its list arrives; the list of a provider
    // that answers nothing is its configured one.
    void lastModelRestored()
    {
        writeFakeProvider();
        AppSettings::instance().setValue(
            QStringLiteral("ai"), QStringLiteral("last_fake_model"), QStringLiteral("fake-small"));
        AppSettings::instance().setValue(QStringLiteral("ai"), QStringLiteral("last_claude_model"),
            QStringLiteral("claude-haiku-4-5"));
        auto panel = openPanel(ollamaDownUrl());
        QVERIFY(choose(*panel, QStringLiteral("Fake AI")));
        QCOMPARE(modelCombo(*panel)->currentText(), QStringLiteral("fake-small"));
        QVERIFY(choose(*panel, QStringLiteral("Claude (Anthropic)")));
        QCOMPARE(modelCombo(*panel)->currentText(), QStringLiteral("claude-haiku-4-5"));
        // Without a saved model, and the previous name not in the list: the first.
        AppSettings::instance().remove(QStringLiteral("ai"), QStringLiteral("last_claude_model"));
        QVERIFY(choose(*panel, QStringLiteral("Ollama (local)")));
        QVERIFY(choose(*panel, QStringLiteral("Claude (Anthropic)")));
        QCOMPARE(modelCombo(*panel)->currentText(), QStringLiteral("claude-opus-4-7"));
    }

    // Escape, like the window's close button, keeps what the fields show: the text in the chosen
    // file, the steps in the settings, and the panel uses the prompt at once.
    void settingsEscapeKeeps()
    {
        auto panel = openPanel(ollamaDownUrl());
        bool ran = false;
        whenSettingsOpen([&](AIChatSettingsDialog *dialog) {
            ran = true;
            dialog->findChild<QSpinBox *>(QStringLiteral("maxToolCallsSpin"))->setValue(12);
            dialog->findChild<QPlainTextEdit *>(QStringLiteral("promptEdit"))
                ->setPlainText(QStringLiteral("changed"));
            QTest::keyClick(dialog, Qt::Key_Escape);
        });
        panel->findChild<QPushButton *>(QStringLiteral("settingsButton"))->click();
        QVERIFY(ran);
        QCOMPARE(AppSettings::instance().value(SettingsKeys::AiMaxToolCalls).toInt(), 12);
        QCOMPARE(AppSettings::instance().value(SettingsKeys::AiSystemPromptFile).toString(),
            QStringLiteral("config/ai_system_prompt.txt"));
        QCOMPARE(m_world->folder.read(QStringLiteral("config/ai_system_prompt.txt")),
            QByteArray("changed"));
        QCOMPARE(panel->systemPrompt(), QStringLiteral("changed"));
        QCOMPARE(status(*panel), QStringLiteral("System prompt updated."));
    }

    // The dialog's form: the four choices, the spin box's range and the file's text.
    void settingsForm()
    {
        QVERIFY(m_world->folder.write(
            QStringLiteral("config/ai_system_prompt.txt"), "Default prompt. Max 4 tool calls."));
        QVERIFY(m_world->folder.write(
            QStringLiteral("config/ai_system_prompt_compact.txt"), "Compact prompt."));
        auto panel = openPanel(ollamaDownUrl());
        QStringList choices, data;
        int minimum = 0, maximum = 0, value = 0;
        QString suffix, first, afterCompact, afterMissing, afterCustom, title;
        whenSettingsOpen([&](AIChatSettingsDialog *dialog) {
            title = dialog->windowTitle();
            auto *combo = dialog->findChild<QComboBox *>(QStringLiteral("promptCombo"));
            auto *spin = dialog->findChild<QSpinBox *>(QStringLiteral("maxToolCallsSpin"));
            auto *edit = dialog->findChild<QPlainTextEdit *>(QStringLiteral("promptEdit"));
            choices = itemTexts(combo);
            data = itemData(combo);
            minimum = spin->minimum();
            maximum = spin->maximum();
            value = spin->value();
            suffix = spin->suffix();
            first = edit->toPlainText();
            combo->setCurrentIndex(1);
            afterCompact = edit->toPlainText();
            combo->setCurrentIndex(2); // no such file: the text stays
            afterMissing = edit->toPlainText();
            combo->setCurrentIndex(3); // custom: the text stays
            afterCustom = edit->toPlainText();
            dialogButton(dialog, QDialogButtonBox::Close)->click();
        });
        panel->findChild<QPushButton *>(QStringLiteral("settingsButton"))->click();
        QCOMPARE(title, QStringLiteral("AI Chat Settings"));
        QCOMPARE(choices, (QStringList{"Default", "Compact (~2K)", "Alternative", "Custom text"}));
        QCOMPARE(data,
            (QStringList{"config/ai_system_prompt.txt", "config/ai_system_prompt_compact.txt",
                "config/ai_system_prompt_2.txt", "__custom__"}));
        QCOMPARE(minimum, 1);
        QCOMPARE(maximum, 20);
        QCOMPARE(value, 4);
        QCOMPARE(suffix, QStringLiteral(" steps"));
        QCOMPARE(first, QStringLiteral("Default prompt. Max 4 tool calls."));
        QCOMPARE(afterCompact, QStringLiteral("Compact prompt."));
        QCOMPARE(afterMissing, QStringLiteral("Compact prompt."));
        QCOMPARE(afterCustom, QStringLiteral("Compact prompt."));
    }

    // A custom text is written to the custom file and used, with the announced number rewritten;
    // it reaches every client. Reopened, the dialog shows it, and OK writes it back as in use.
    void customPromptFlow()
    {
        writeFakeProvider();
        m_world->secrets->set(QStringLiteral("ai/fakeApiKey"), QStringLiteral("sk-fake-0005"));
        auto panel = openPanel(ollamaDownUrl());
        whenSettingsOpen([](AIChatSettingsDialog *dialog) {
            dialog->findChild<QComboBox *>(QStringLiteral("promptCombo"))->setCurrentIndex(3);
            dialog->findChild<QSpinBox *>(QStringLiteral("maxToolCallsSpin"))->setValue(10);
            dialog->findChild<QPlainTextEdit *>(QStringLiteral("promptEdit"))
                ->setPlainText(
                    QStringLiteral("Tune carefully. Maximum 4 tool calls. Max 4 tool calls."));
            dialogButton(dialog, QDialogButtonBox::Close)->click();
        });
        panel->findChild<QPushButton *>(QStringLiteral("settingsButton"))->click();
        const QString announced
            = QStringLiteral("Tune carefully. Maximum 10 tool calls. Max 10 tool calls.");
        QCOMPARE(m_world->folder.read(QStringLiteral("config/ai_system_prompt_custom.txt")),
            QByteArray("Tune carefully. Maximum 4 tool calls. Max 4 tool calls."));
        QCOMPARE(AppSettings::instance().value(SettingsKeys::AiSystemPromptFile).toString(),
            QStringLiteral("config/ai_system_prompt_custom.txt"));
        QCOMPARE(AppSettings::instance().value(SettingsKeys::AiMaxToolCalls).toInt(), 10);
        QCOMPARE(panel->systemPrompt(), announced);
        QCOMPARE(status(*panel), QStringLiteral("System prompt updated."));

        // Every client got it: the file provider sends it first.
        QVERIFY(choose(*panel, QStringLiteral("Fake AI")));
        m_world->server.queueReply(
            "/v1/chat/completions", reply(200, R"({"choices":[{"message":{"content":"ok"}}]})"));
        QSignalSpy answered(panel->currentClient(), &LLMClient::responseReceived);
        panel->currentClient()->chat({});
        QTRY_COMPARE(answered.size(), 1);
        const QJsonObject body
            = QJsonDocument::fromJson(m_world->server.requests().constLast().body).object();
        QCOMPARE(body.value("messages").toArray().first().toObject(),
            (QJsonObject{{"role", "system"}, {"content", announced}}));

        QString shownChoice, shownText;
        whenSettingsOpen([&](AIChatSettingsDialog *dialog) {
            shownChoice
                = dialog->findChild<QComboBox *>(QStringLiteral("promptCombo"))->currentText();
            shownText
                = dialog->findChild<QPlainTextEdit *>(QStringLiteral("promptEdit"))->toPlainText();
            dialogButton(dialog, QDialogButtonBox::Close)->click();
        });
        panel->findChild<QPushButton *>(QStringLiteral("settingsButton"))->click();
        QCOMPARE(shownChoice, QStringLiteral("Custom text"));
        QCOMPARE(shownText, announced);
        QCOMPARE(m_world->folder.read(QStringLiteral("config/ai_system_prompt_custom.txt")),
            announced.toUtf8());
    }

    // A file choice: the edit goes into that file (made when missing) and it becomes the prompt.
    void filePromptFlow()
    {
        QVERIFY(m_world->folder.write(
            QStringLiteral("config/ai_system_prompt_compact.txt"), "Compact. Max 4 tool calls."));
        auto panel = openPanel(ollamaDownUrl());
        whenSettingsOpen([](AIChatSettingsDialog *dialog) {
            dialog->findChild<QComboBox *>(QStringLiteral("promptCombo"))->setCurrentIndex(1);
            auto *edit = dialog->findChild<QPlainTextEdit *>(QStringLiteral("promptEdit"));
            edit->setPlainText(edit->toPlainText() + QStringLiteral(" Answer in German."));
            dialogButton(dialog, QDialogButtonBox::Close)->click();
        });
        panel->findChild<QPushButton *>(QStringLiteral("settingsButton"))->click();
        QCOMPARE(m_world->folder.read(QStringLiteral("config/ai_system_prompt_compact.txt")),
            QByteArray("Compact. Max 4 tool calls. Answer in German."));
        QCOMPARE(AppSettings::instance().value(SettingsKeys::AiSystemPromptFile).toString(),
            QStringLiteral("config/ai_system_prompt_compact.txt"));
        QCOMPARE(
            panel->systemPrompt(), QStringLiteral("Compact. Max 4 tool calls. Answer in German."));

        // The alternative prompt does not exist yet: choosing it keeps the text shown, and OK makes
        // the file from it.
        whenSettingsOpen([](AIChatSettingsDialog *dialog) {
            dialog->findChild<QComboBox *>(QStringLiteral("promptCombo"))->setCurrentIndex(2);
            dialogButton(dialog, QDialogButtonBox::Close)->click();
        });
        panel->findChild<QPushButton *>(QStringLiteral("settingsButton"))->click();
        QCOMPARE(m_world->folder.read(QStringLiteral("config/ai_system_prompt_2.txt")),
            QByteArray("Compact. Max 4 tool calls. Answer in German."));
    }

    // When the prompt cannot be written the dialog says so and stays open with the edit; only
    // when the user then chooses to discard it does it close, leaving everything as it was.
    void promptNotWritable()
    {
        QVERIFY(
            m_world->folder.write(QStringLiteral("config"), "a file where the folder should be"));
        auto panel = openPanel(ollamaDownUrl());
        BoxAnswerer boxes({BoxAnswerer::Button::Cancel, BoxAnswerer::Button::Discard});
        bool stayedOpen = false;
        QString keptText;
        whenSettingsOpen([&](AIChatSettingsDialog *dialog) {
            dialog->findChild<QSpinBox *>(QStringLiteral("maxToolCallsSpin"))->setValue(9);
            dialog->findChild<QPlainTextEdit *>(QStringLiteral("promptEdit"))
                ->setPlainText(QStringLiteral("my long edit"));
            dialogButton(dialog, QDialogButtonBox::Close)->click();
            stayedOpen = dialog->isVisible();
            keptText
                = dialog->findChild<QPlainTextEdit *>(QStringLiteral("promptEdit"))->toPlainText();
            QTest::keyClick(dialog, Qt::Key_Escape);
        });
        panel->findChild<QPushButton *>(QStringLiteral("settingsButton"))->click();
        QCOMPARE(boxes.boxes.size(), 2);
        for (const QString &box : std::as_const(boxes.boxes))
            QVERIFY2(
                box.startsWith(QStringLiteral("AI Chat Settings|The system prompt was not saved.")),
                qPrintable(box));
        QVERIFY(stayedOpen);
        QCOMPARE(keptText, QStringLiteral("my long edit"));
        QCOMPARE(AppSettings::instance().value(SettingsKeys::AiMaxToolCalls).toInt(), 4);
        QVERIFY(!AppSettings::instance().contains(SettingsKeys::AiSystemPromptFile));
        QVERIFY(status(*panel) != QLatin1String("System prompt updated."));
    }

    // The welcome asks for the MCP server's address each time it is shown.
    void welcomeAsksForTheMcpAddress()
    {
        QString address = QStringLiteral("http://127.0.0.1:13721/mcp");
        AIChatPanel panel(nullptr, ollamaDownUrl(), [&address] { return address; });
        auto *view = panel.findChild<QTextEdit *>(QStringLiteral("chatView"));
        QVERIFY(view->toPlainText().contains(
            QStringLiteral("MCP server is also available at http://127.0.0.1:13721/mcp")));
        address.clear();
        panel.showWelcome();
        QVERIFY(view->toPlainText().contains(QStringLiteral("Tip: ")));
    }

    // The transcript's own operations append and scroll; markup from a reply is never run.
    void transcript()
    {
        auto panel = openPanel(ollamaDownUrl());
        auto *view = panel->findChild<QTextEdit *>(QStringLiteral("chatView"));
        panel->appendMessage(QStringLiteral("user"), QStringLiteral("What is <b>this</b>?"));
        panel->appendMessage(QStringLiteral("assistant"),
            QStringLiteral("## Coolant\n<img src=x onerror=y> **88** \u00b0C"));
        panel->appendToolCall(
            QStringLiteral("execJob"), QJsonObject{{"ecu", "MSD80"}}, QJsonObject{{"ok", true}});
        const QString text = view->toPlainText();
        QVERIFY2(text.contains(QStringLiteral("You: What is <b>this</b>?")), qPrintable(text));
        QVERIFY2(
            text.contains(QStringLiteral("<img src=x onerror=y> 88 \u00b0C")), qPrintable(text));
        QVERIFY2(
            text.contains(QStringLiteral("Tool: execJob({\"ecu\":\"MSD80\"})")), qPrintable(text));
        QVERIFY(!view->toHtml().contains(QStringLiteral("<img")));
        QCOMPARE(view->verticalScrollBar()->value(), view->verticalScrollBar()->maximum());
    }
};

QTEST_MAIN(TstAiChatPanel)
#include "tst_aichatpanel.moc"
