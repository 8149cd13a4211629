// A new user's look at the AI chat panel, driven through the real main window (see CMakeLists.txt
// for how to run it). Saves <folder>/aichat-loading.png, aichat-panel.png, aichat-transcript.png
// and aichat-settings.png, and prints what it checked.

#include "ai/ui/aichatpanel.h"
#include "ai/ui/aichatsettingsdialog.h"
#include "common/userdrive.h"
#include "core/appsettings.h"
#include "localhttpserver.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <cstdio>

namespace {

int g_failures = 0;

void check(bool ok, const char *what)
{
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
    g_failures += ok ? 0 : 1;
}

QString statusOf(const AIChatPanel *panel)
{
    return panel->findChild<QLabel *>(QStringLiteral("statusLabel"))->text();
}

// The provider's models have arrived: the providers are built and the status no longer says that
// they are loading.
bool settled(const AIChatPanel *panel)
{
    const QString status = statusOf(panel);
    return panel->findChild<QComboBox *>(QStringLiteral("providerCombo"))->count() > 0 && !status.isEmpty()
        && !status.startsWith(QLatin1String("Loading models"));
}

QStringList modelsOf(const AIChatPanel *panel)
{
    auto *combo = panel->findChild<QComboBox *>(QStringLiteral("modelCombo"));
    QStringList names;
    for (int i = 0; i < combo->count(); ++i)
        names << combo->itemText(i);
    return names;
}

const char Answer[] =
    "## Coolant temperature of MSD80\n"
    "The engine is **warm**: `STATUS_MOTORTEMPERATUR` reads *88 \xc2\xb0""C*, which is normal.\n"
    "- thermostat opens at about 97 \xc2\xb0""C\n"
    "- the fan runs from 104 \xc2\xb0""C\n"
    "\n"
    "| Result | Value |\n|---|---|\n| STAT_MOTORTEMPERATUR_WERT | **88** |\n| STAT_OELTEMPERATUR_WERT | 96 |\n"
    "```\napiJob(\"MSD80\", \"STATUS_MOTORTEMPERATUR\", \"\", \"\");\n```\n"
    "A reply may carry <script>alert(1)</script>: it shows as text.";

} // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const QString out = userdrive::outputFolder(argc, argv);
    // The file store of the secret store lives in the configuration folder: keep it away from the
    // user's own, and without a session bus no keyring answers.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(out + QStringLiteral("/config-home")));
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    QApplication app(argc, argv);
    userdrive::startLikeMorva(app);

    // The service the providers file names: an OpenAI-compatible model list and chat answer.
    LocalHttpServer service;
    check(service.listen(), "the loopback service listens");
    LocalHttpServer::Reply models;
    models.body = R"({"data":[{"id":"loopback-small"},{"id":"Loopback-Large"}]})";
    service.setDefaultReply(models);
    LocalHttpServer::Reply answer;
    answer.body = QJsonDocument(QJsonObject{{"choices", QJsonArray{QJsonObject{{"message", QJsonObject{
                                                                                  {"role", "assistant"},
                                                                                  {"content", QString::fromUtf8(Answer)}}}}}}})
                      .toJson(QJsonDocument::Compact);
    service.queueReply("/v1/chat/completions", answer);
    QDir().mkpath(QStringLiteral("config"));
    QFile providers(QStringLiteral("config/ai_providers.json"));
    check(providers.open(QIODevice::WriteOnly), "config/ai_providers.json written");
    providers.write("{\"providers\":[{\"id\":\"loopback\",\"label\":\"Loopback AI\",\"endpoint\":\""
                    + service.url(QStringLiteral("/v1/chat/completions")).toString().toUtf8() + "\",\"modelsEndpoint\":\""
                    + service.url(QStringLiteral("/v1/models")).toString().toUtf8()
                    + "\",\"defaultModel\":\"loopback-small\",\"models\":[\"loopback-small\"]}]}");
    providers.close();

    auto window = userdrive::showMainWindow(QSize(1400, 900));
    QAction *action = window->findChild<QAction *>(QStringLiteral("actionAI_Chat"));
    check(action && action->isEnabled(), "Tools > AI Chat is enabled");
    if (!action)
        return 1;
    action->trigger();
    QPointer<QMdiSubWindow> loading = window->getSubWindowList().last();
    auto *bar = loading->findChild<QProgressBar *>();
    check(loading->windowTitle() == QLatin1String("AI Chat") && bar && bar->maximum() == 0,
          "a busy \"AI Chat\" child window shows at once");
    check(loading->findChild<QLabel *>() && loading->findChild<QLabel *>()->text() == QLatin1String("Loading AI Chat..."),
          "it says \"Loading AI Chat...\"");
    userdrive::save(loading, out + QStringLiteral("/aichat-loading.png"));

    AIChatPanel *panel = nullptr;
    check(QTest::qWaitFor([&] { return (panel = window->findChild<AIChatPanel *>()) != nullptr; }, 3000),
          "the panel replaced the placeholder");
    if (!panel)
        return 1;
    QMdiSubWindow *sub = qobject_cast<QMdiSubWindow *>(panel->parentWidget());
    check(sub && sub->windowTitle() == QLatin1String("AI Chat"), "its child window is titled \"AI Chat\"");
    check(QTest::qWaitFor([&] { return settled(panel); }, 5000), "the models of the first provider arrived");
    std::printf("providers: %s\nstarted on %s: %s\n  models: %s\n",
                qPrintable([&] {
                    auto *combo = panel->findChild<QComboBox *>(QStringLiteral("providerCombo"));
                    QStringList names;
                    for (int i = 0; i < combo->count(); ++i)
                        names << combo->itemText(i);
                    return names.join(QStringLiteral(", "));
                }()),
                qPrintable(panel->currentProviderId()), qPrintable(statusOf(panel)),
                qPrintable(modelsOf(panel).join(QStringLiteral(", "))));
    check(QTest::qWaitFor([&] { return loading.isNull(); }, 1000), "the placeholder is gone");
    if (sub)
        sub->resize(900, 600);

    auto *providerCombo = panel->findChild<QComboBox *>(QStringLiteral("providerCombo"));
    providerCombo->setCurrentIndex(providerCombo->findText(QStringLiteral("Loopback AI")));
    std::printf("after choosing Loopback AI: %s\n", qPrintable(statusOf(panel)));
    check(statusOf(panel) == QStringLiteral("Loading models for Loopback AI\u2026"), "the status says the models are loading");
    check(QTest::qWaitFor([&] { return settled(panel); }, 5000), "the service's models arrived");
    check(modelsOf(panel) == QStringList{QStringLiteral("loopback-small")}, "without a key the configured model is offered");
    auto *key = panel->findChild<QLineEdit *>(QStringLiteral("apiKeyEdit"));
    check(key->isVisible(), "the key row shows for the service");
    QTest::keyClicks(key, QStringLiteral("sk-loopback-demo-0001"));
    QTest::mouseClick(panel->findChild<QPushButton *>(QStringLiteral("saveKeyButton")), Qt::LeftButton);
    std::printf("after Save: %s\n", qPrintable(statusOf(panel)));
    check(QTest::qWaitFor([&] { return statusOf(panel) == QLatin1String("Loaded 2 model(s)."); }, 5000),
          "with the key the service lists its models");
    std::printf("  models: %s\n", qPrintable(modelsOf(panel).join(QStringLiteral(", "))));
    check(!service.requests().isEmpty()
              && service.requests().constLast().headers.value("authorization") == "Bearer sk-loopback-demo-0001",
          "the model list was asked for with the key");
    QFile ini(AppSettings::instance().path());
    check(ini.open(QIODevice::ReadOnly) && !ini.readAll().contains("sk-loopback"), "morva.ini holds no key");
    QFile secrets(out + QStringLiteral("/config-home/Morva/secrets.json"));
    check(secrets.open(QIODevice::ReadOnly) && secrets.readAll().contains("ai/loopbackApiKey"),
          "the key is in the secret store's file");
    userdrive::save(sub, out + QStringLiteral("/aichat-panel.png"));

    // The service's answer as the transcript shows it (sending arrives with the tool loop; the
    // client is asked directly here).
    QSignalSpy answered(panel->currentClient(), &LLMClient::responseReceived);
    panel->currentClient()->chat({LLMMessage{QStringLiteral("user"), QStringLiteral("How warm is the engine?"), {}, {}, {}}});
    check(answered.wait(5000), "the service answered");
    panel->appendMessage(QStringLiteral("user"), QStringLiteral("How warm is the engine?"));
    if (!answered.isEmpty())
        panel->appendMessage(QStringLiteral("assistant"), answered.first().first().value<LLMAssistantReply>().content);
    panel->appendMessage(QStringLiteral("system"), QStringLiteral("Stopped."));
    QTest::qWait(200);
    userdrive::save(sub, out + QStringLiteral("/aichat-transcript.png"));

    bool dialogSeen = false;
    QTimer settings;
    settings.setInterval(50);
    QObject::connect(&settings, &QTimer::timeout, [&] {
        auto *dialog = qobject_cast<AIChatSettingsDialog *>(QApplication::activeModalWidget());
        if (!dialog || dialogSeen)
            return;
        dialogSeen = true;
        dialog->findChild<QComboBox *>(QStringLiteral("promptCombo"))->setCurrentIndex(1);
        std::printf("settings dialog: %s, prompt starts \"%s\"\n", qPrintable(dialog->windowTitle()),
                    qPrintable(dialog->findChild<QPlainTextEdit *>()->toPlainText().left(60)));
        userdrive::save(dialog, out + QStringLiteral("/aichat-settings.png"));
        dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    });
    settings.start();
    QTest::mouseClick(panel->findChild<QPushButton *>(QStringLiteral("settingsButton")), Qt::LeftButton);
    settings.stop();
    check(dialogSeen, "Settings opened the prompt dialog");
    check(statusOf(panel) == QLatin1String("System prompt updated."), "OK updated the system prompt");
    check(QFile::exists(QStringLiteral("config/ai_system_prompt_compact.txt")), "the compact prompt was written to config/");

    window->close();
    window.reset();
    std::printf("closed; %d failure(s)\n", g_failures);
    return g_failures == 0 ? 0 : 1;
}
