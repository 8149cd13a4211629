// A new user's look at the AI chat panel, driven through the real main window (see CMakeLists.txt
// for how to run it). Saves <folder>/aichat-loading.png, aichat-panel.png, aichat-permission.png,
// aichat-transcript.png, aichat-clear-question.png, aichat-denied.png and aichat-settings.png, and
// prints what it checked.

#include "ai/ui/aichatpanel.h"
#include "ai/ui/aichatsettingsdialog.h"
#include "common/userdrive.h"
#include "core/appsettings.h"
#include "scripting/scriptingservice.h"
#include "localhttpserver.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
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

// Plays one chat session from start to end: a loopback HTTP service stands for the AI provider,
// synthetic key and mouse events and polling timers stand for the user, and check() adds each
// unmet expectation to this counter, which sets the exit code. The steps build on one another: the
// providers file is written before the main window exists, the key is saved before the full model
// list is expected, and the refused clearing follows the answered question in the same panel. The
// service's responders pick their reply from the messages the panel sends, so the tool loop
// advances by what the panel reports back.
int g_failures = 0;

// A failed check is printed and counted but does not stop the run. A caller that goes on to use a
// pointer it has just checked needs its own guard, as main() has for the action and the panel.
void check(bool ok, const char *what)
{
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
    g_failures += ok ? 0 : 1;
}

// Looks the label up by object name at each call, so the text is the current one. The checks
// compare it literally, so a changed wording in the panel has to be changed here too.
QString statusOf(const AIChatPanel *panel)
{
    return panel->findChild<QLabel *>(QStringLiteral("statusLabel"))->text();
}

// The provider's models have arrived: the providers are built and the status no longer says that
// they are loading.
bool settled(const AIChatPanel *panel)
{
    // The prefix match covers texts that go on with a provider's name, such as "Loading models for
    // Loopback AI…". Any other non-empty text counts as settled, whatever it reports, so callers
    // check the model list separately.
    const QString status = statusOf(panel);
    return panel->findChild<QComboBox *>(QStringLiteral("providerCombo"))->count() > 0
        && !status.isEmpty() && !status.startsWith(QLatin1String("Loading models"));
}

// Keeps the combo box's order, so comparing the result with a list also compares the order.
QStringList modelsOf(const AIChatPanel *panel)
{
    auto *combo = panel->findChild<QComboBox *>(QStringLiteral("modelCombo"));
    QStringList names;
    for (int i = 0; i < combo->count(); ++i)
        names << combo->itemText(i);
    return names;
}

// Wraps the message as choices[0].message, the shape of an OpenAI chat completion. The other
// members of the reply keep their defaults.
LocalHttpServer::Reply reply(const QJsonObject &message)
{
    LocalHttpServer::Reply r;
    r.body = QJsonDocument(QJsonObject{{"choices", QJsonArray{QJsonObject{{"message", message}}}}})
                 .toJson(QJsonDocument::Compact);
    return r;
}

LocalHttpServer::Reply textReply(const QString &text)
{
    return reply(QJsonObject{{"role", "assistant"}, {"content", text}});
}

LocalHttpServer::Reply toolCall(
    const QString &text, const QString &id, const QString &name, const QByteArray &arguments)
{
    // The chat completions format carries a function's arguments as a string that contains JSON,
    // not as a nested object. That is why the bytes go in as text.
    const QJsonObject call{{"id", id}, {"type", "function"},
        {"function", QJsonObject{{"name", name}, {"arguments", QString::fromUtf8(arguments)}}}};
    // A call without accompanying text gets a null content, not an empty string, as such services
    // send it.
    return reply(QJsonObject{{"role", "assistant"},
        {"content", text.isEmpty() ? QJsonValue() : QJsonValue(text)},
        {"tool_calls", QJsonArray{call}}});
}

// The answer a model would write from the job's result: its values as a table.
QString summaryOf(const QJsonObject &run)
{
    if (!run.value("ok").toBool())
        return QStringLiteral("The job failed: %1")
            .arg(run.value("error").toObject().value("message").toString());
    QString value;
    QString rows;
    for (const QJsonValue &set : run.value("result").toObject().value("sets").toArray()) {
        // toInt() also gives 0 when the number is missing, so a set without a number is skipped
        // like set 0.
        if (set.toObject().value("setNumber").toInt() == 0)
            continue;
        for (const QJsonValue &item : set.toObject().value("results").toArray()) {
            const QJsonObject result = item.toObject();
            // The detour through QVariant turns numbers into text as well; QJsonValue::toString()
            // would give an empty string for a value of 42.
            const QString text = result.value("value").toVariant().toString();
            rows += QStringLiteral("| %1 | %2 |\n").arg(result.value("name").toString(), text);
            if (result.value("name").toString() == QLatin1String("STAT_KUEHLMITTELTEMPERATUR_WERT"))
                value = text;
        }
    }
    // The arg() overload with several strings fills all places in one pass, so a percent sign with
    // a digit inside a result's value is not taken for a placeholder.
    return QStringLiteral("## Coolant temperature of MSD80\nThe engine ECU reports **%1 \u00b0C** "
                          "(job `%2`), a normal "
                          "value for a warm engine.\n\n| Result | Value |\n|---|---|\n%3")
        .arg(value, run.value("result").toObject().value("jobName").toString(), rows);
}

} // namespace

int main(int argc, char **argv)
{
    // Line buffering keeps the printed lines in step with the run when the output goes to a pipe
    // or a file, and a crash loses at most the line being written.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const QString out = userdrive::outputFolder(argc, argv);
    // The file store of the secret store lives in the configuration folder: keep it away from the
    // user's own, and without a session bus no keyring answers.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(out + QStringLiteral("/config-home")));
    // The environment is changed before QApplication is constructed, so its start and everything
    // after it already see the new values.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    QApplication app(argc, argv);
    userdrive::startLikeMorva(app);

    // The service the providers file names: an OpenAI-compatible model list and chat answer.
    LocalHttpServer service;
    check(service.listen(), "the loopback service listens");
    // The default reply is the model list, and its two ids are what "Loaded 2 model(s)." counts
    // later. The chat path gets a responder of its own further down.
    LocalHttpServer::Reply models;
    models.body = R"({"data":[{"id":"loopback-small"},{"id":"Loopback-Large"}]})";
    service.setDefaultReply(models);
    QDir().mkpath(QStringLiteral("config"));
    // The path is relative to the current folder, as is that of the compact prompt file checked
    // near the end.
    QFile providers(QStringLiteral("config/ai_providers.json"));
    check(providers.open(QIODevice::WriteOnly), "config/ai_providers.json written");
    // The addresses can be written only now, since they come from the service once it listens. The
    // file names one model and the service two, so the panel's list shows which of the two sources
    // it came from.
    providers.write("{\"providers\":[{\"id\":\"loopback\",\"label\":\"Loopback AI\",\"endpoint\":\""
        + service.url(QStringLiteral("/v1/chat/completions")).toString().toUtf8()
        + "\",\"modelsEndpoint\":\"" + service.url(QStringLiteral("/v1/models")).toString().toUtf8()
        + "\",\"defaultModel\":\"loopback-small\",\"models\":[\"loopback-small\"]}]}");
    // Closing flushes QFile's buffer, so the complete file is on disk before the main window is
    // created.
    providers.close();

    auto window = userdrive::showMainWindow(QSize(1400, 900));
    // As a user does before asking about an ECU: pick it and watch a value, so that EDIABAS is
    // open (a fresh start opens it with the first job of the runner).
    QListWidget *jobs = userdrive::pickEcu(*window, QStringLiteral("MSD80"));
    check(jobs && userdrive::startJob(jobs, "STATUS_UBATT"),
        "MSD80's battery voltage runs in a plot window");
    // qWaitFor() keeps processing events while it polls, so the job started above can make
    // progress during the wait.
    check(QTest::qWaitFor(
              [] {
                  return ScriptingService::instance()
                             ->getApiState()
                             .value("result")
                             .toObject()
                             .value("stateName")
                             .toString()
                      != QLatin1String("APIERROR");
              },
              10000),
        "EDIABAS is open");
    QAction *action = window->findChild<QAction *>(QStringLiteral("actionAI_Chat"));
    check(action && action->isEnabled(), "Tools > AI Chat is enabled");
    if (!action)
        return 1;
    action->trigger();
    // Taken straight after trigger(), without a wait, so the placeholder has to exist when the
    // action returns. The QPointer turns null once the window is deleted, which is how its removal
    // is checked below.
    QPointer<QMdiSubWindow> loading = window->getSubWindowList().last();
    auto *bar = loading->findChild<QProgressBar *>();
    // A progress bar whose minimum and maximum are both 0 shows a busy indicator instead of a
    // percentage.
    check(loading->windowTitle() == QLatin1String("AI Chat") && bar && bar->maximum() == 0,
        "a busy \"AI Chat\" child window shows at once");
    check(loading->findChild<QLabel *>()
            && loading->findChild<QLabel *>()->text() == QLatin1String("Loading AI Chat..."),
        "it says \"Loading AI Chat...\"");
    userdrive::save(loading, out + QStringLiteral("/aichat-loading.png"));

    AIChatPanel *panel = nullptr;
    // The condition also stores what it finds, so panel is set as soon as the wait succeeds and
    // stays null after a timeout.
    check(QTest::qWaitFor(
              [&] { return (panel = window->findChild<AIChatPanel *>()) != nullptr; }, 3000),
        "the panel replaced the placeholder");
    if (!panel)
        return 1;
    // An MDI child window becomes the parent of the widget it shows. With any other parent the
    // cast gives null, and the check reports it.
    QMdiSubWindow *sub = qobject_cast<QMdiSubWindow *>(panel->parentWidget());
    check(sub && sub->windowTitle() == QLatin1String("AI Chat"),
        "its child window is titled \"AI Chat\"");
    check(QTest::qWaitFor([&] { return settled(panel); }, 5000),
        "the models of the first provider arrived");
    // The lambda runs at once, and its string lives until the printf statement ends, which keeps
    // the pointer from qPrintable() valid.
    std::printf("providers: %s\nstarted on %s: %s\n  models: %s\n", qPrintable([&] {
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
    // The index change is signalled before setCurrentIndex() returns. The status is read without
    // running the event loop in between, so the loading text is seen before the service's answer
    // can replace it.
    providerCombo->setCurrentIndex(providerCombo->findText(QStringLiteral("Loopback AI")));
    std::printf("after choosing Loopback AI: %s\n", qPrintable(statusOf(panel)));
    check(statusOf(panel) == QStringLiteral("Loading models for Loopback AI\u2026"),
        "the status says the models are loading");
    check(QTest::qWaitFor([&] { return settled(panel); }, 5000), "the service's models arrived");
    check(modelsOf(panel) == QStringList{QStringLiteral("loopback-small")},
        "without a key the configured model is offered");
    auto *key = panel->findChild<QLineEdit *>(QStringLiteral("apiKeyEdit"));
    check(key->isVisible(), "the key row shows for the service");
    QTest::keyClicks(key, QStringLiteral("sk-loopback-demo-0001"));
    QTest::mouseClick(
        panel->findChild<QPushButton *>(QStringLiteral("saveKeyButton")), Qt::LeftButton);
    std::printf("after Save: %s\n", qPrintable(statusOf(panel)));
    check(QTest::qWaitFor(
              [&] { return statusOf(panel) == QLatin1String("Loaded 2 model(s)."); }, 5000),
        "with the key the service lists its models");
    std::printf("  models: %s\n", qPrintable(modelsOf(panel).join(QStringLiteral(", "))));
    // Looks at the latest request, so it has to come before the first chat question adds others.
    // The isEmpty() test guards constLast(), which must not be called on an empty list.
    check(!service.requests().isEmpty()
            && service.requests().constLast().headers.value("authorization")
                == "Bearer sk-loopback-demo-0001",
        "the model list was asked for with the key");
    QFile ini(AppSettings::instance().path());
    // The file has to open for the check to pass; an unreadable one does not count as holding no
    // key.
    check(ini.open(QIODevice::ReadOnly) && !ini.readAll().contains("sk-loopback"),
        "morva.ini holds no key");
    // This lies below the XDG_CONFIG_HOME set at the start. The search is for the entry's name,
    // which contains the provider id "loopback", and not for the key itself.
    QFile secrets(out + QStringLiteral("/config-home/Morva/secrets.json"));
    check(secrets.open(QIODevice::ReadOnly) && secrets.readAll().contains("ai/loopbackApiKey"),
        "the key is in the secret store's file");
    userdrive::save(sub, out + QStringLiteral("/aichat-panel.png"));

    // A question about the sample engine ECU: the service plays a model that searches the job
    // descriptions, runs the job it found, and answers from the job's real result.
    int toolsAnswered = 0;
    // The responder keeps no step counter but counts the tool messages in the request: none leads
    // to the search, one to running the job, two or more to the final answer. A tool result that
    // never comes back therefore shows up as a missing step.
    service.setResponder("/v1/chat/completions", [&](const LocalHttpServer::Request &request) {
        const QJsonArray messages
            = QJsonDocument::fromJson(request.body).object().value("messages").toArray();
        QJsonObject lastTool;
        int tools = 0;
        for (const QJsonValue &message : messages) {
            if (message.toObject().value("role").toString() == QLatin1String("tool")) {
                ++tools;
                // A tool's result is JSON text inside the message's content string, so it is
                // parsed a second time. After the loop lastTool holds the newest result.
                lastTool = QJsonDocument::fromJson(
                    message.toObject().value("content").toString().toUtf8())
                               .object();
            }
        }
        // Overwritten with each request, so after the exchange it tells how many results the last
        // request carried; 2 means that both reached the model.
        toolsAnswered = tools;
        if (tools == 0)
            return toolCall(QString(), "call_search", "searchJobDescriptions",
                R"({"ecu":"MSD80","keyword":"coolant"})");
        if (tools == 1) {
            // The job name comes from the search's first match, which ties the second call to the
            // first one's real result. The fixed name steps in when there is no match.
            const QJsonArray found = lastTool.value("result").toObject().value("matches").toArray();
            const QString job = found.isEmpty() ? QStringLiteral("STATUS_KUEHLMITTELTEMPERATUR")
                                                : found.first().toObject().value("name").toString();
            return toolCall(
                QStringLiteral("The description file names the job **%1**; reading it now.")
                    .arg(job),
                "call_run", "execJob",
                QJsonDocument(QJsonObject{{"ecu", "MSD80"}, {"jobName", job}})
                    .toJson(QJsonDocument::Compact));
        }
        return textReply(summaryOf(lastTool));
    });
    QTimer permission;
    permission.setInterval(50);
    QString asked;
    // A modal box runs its own event loop, in which this timer goes on firing, so the slot can
    // press the button while the panel waits for an answer. Setting asked first makes later ticks
    // leave any further box alone.
    QObject::connect(&permission, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !asked.isEmpty())
            return;
        asked = box->text();
        userdrive::save(box, out + QStringLiteral("/aichat-permission.png"));
        box->button(QMessageBox::Yes)->click();
    });
    permission.start();
    auto *input = panel->findChild<QLineEdit *>(QStringLiteral("inputEdit"));
    QTest::keyClicks(input,
        QStringLiteral("What coolant temperature does the engine ECU MSD80 report right now?"));
    QTest::keyClick(input, Qt::Key_Return);
    // qWaitFor() tests the condition before it waits, so this counts on the panel being in its
    // waiting state once the key event has returned.
    check(QTest::qWaitFor([&] { return !panel->isWaiting(); }, 15000), "the exchange ended");
    permission.stop();
    // replace() changes the string in place, so it works on a copy and the check below still sees
    // the original text.
    std::printf("permission question: %s\n",
        qPrintable(QString(asked).replace(QLatin1Char('\n'), QLatin1Char(' '))));
    check(asked.startsWith(QLatin1String("AI wants to execute: execJob(")),
        "running the job asked for permission");
    const QList<LLMMessage> history = panel->history();
    QStringList tools;
    // Stays true when no tool entry exists, so it means something only together with the
    // comparison of the names, which fails for an empty list.
    bool allOk = true;
    for (const LLMMessage &entry : history) {
        if (entry.role != QLatin1String("tool"))
            continue;
        tools << entry.name;
        const QJsonObject result = QJsonDocument::fromJson(entry.content.toUtf8()).object();
        allOk = allOk && result.value("ok").toBool();
        std::printf(
            "tool %s answered: %s\n", qPrintable(entry.name), qPrintable(entry.content.left(300)));
    }
    check(tools == QStringList{QStringLiteral("searchJobDescriptions"), QStringLiteral("execJob")}
            && allOk,
        "two tool calls ran on the stand-in library and succeeded");
    // The order of the conditions matters: constLast() is reached only when the history has an
    // entry.
    check(toolsAnswered == 2 && !history.isEmpty()
            && history.constLast().role == QLatin1String("assistant")
            && history.constLast().content.contains(QStringLiteral("\u00b0C")),
        "the model's answer gives the temperature the job read");
    std::printf("answer: %s\n", history.isEmpty() ? "" : qPrintable(history.constLast().content));
    check(!panel->findChild<QCheckBox *>(QStringLiteral("allowEcuCheck"))->isChecked(),
        "a Yes for this call only left \"Allow ECU exec\" unticked");
    // Lets pending layout and paint events run, so the picture shows the finished answer.
    QTest::qWait(200);
    userdrive::save(sub, out + QStringLiteral("/aichat-transcript.png"));

    // Clearing the fault memory asks every time, also with "Allow ECU exec" ticked; the user says
    // No and the model is told so.
    panel->findChild<QCheckBox *>(QStringLiteral("allowEcuCheck"))->setChecked(true);
    // Takes the place of the first responder. It goes by the last message's role and not by a
    // count, so tool results from the first question cannot shift its steps.
    service.setResponder("/v1/chat/completions", [&](const LocalHttpServer::Request &request) {
        const QJsonArray messages
            = QJsonDocument::fromJson(request.body).object().value("messages").toArray();
        const QJsonObject last = messages.last().toObject();
        if (last.value("role").toString() == QLatin1String("user"))
            return toolCall(QString(), "call_clear", "clearFaultCodes", R"({"ecu":"MSD80"})");
        // The refusal's error code is repeated in the answer, where the check for
        // PERMISSION_DENIED finds it.
        const QJsonObject result
            = QJsonDocument::fromJson(last.value("content").toString().toUtf8()).object();
        return textReply(QStringLiteral(
            "I did not clear the fault memory (%1). Reading it with `readFaultCodes` "
            "first would show what is stored.")
                             .arg(result.value("error").toObject().value("code").toString()));
    });
    QString clearAsked;
    // A second slot on the same timer, with its own flag. The first slot stays connected and would
    // press Yes if asked were still empty.
    QObject::connect(&permission, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !clearAsked.isEmpty())
            return;
        clearAsked = box->text();
        userdrive::save(box, out + QStringLiteral("/aichat-clear-question.png"));
        box->button(QMessageBox::No)->click();
    });
    // Makes sure the first slot stays out of this exchange, even if no question came up in the
    // first one.
    asked = QStringLiteral("(answered)");
    permission.start();
    QTest::keyClicks(input, QStringLiteral("Clear the fault memory of MSD80."));
    QTest::keyClick(input, Qt::Key_Return);
    check(QTest::qWaitFor([&] { return !panel->isWaiting(); }, 15000), "the second exchange ended");
    permission.stop();
    std::printf("clearing question: %s\n",
        qPrintable(QString(clearAsked).replace(QLatin1Char('\n'), QLatin1Char(' '))));
    check(clearAsked.contains(QLatin1String("It is asked every time.")),
        "clearing asked although \"Allow ECU exec\" is ticked");
    check(panel->history().constLast().content.contains(QLatin1String("PERMISSION_DENIED")),
        "the model was told the user refused");
    QTest::qWait(200);
    userdrive::save(sub, out + QStringLiteral("/aichat-denied.png"));

    bool dialogSeen = false;
    QTimer settings;
    settings.setInterval(50);
    // The timer has to run before the click on the settings button: the dialog is handled during
    // that click, and the timer is stopped right after it.
    QObject::connect(&settings, &QTimer::timeout, [&] {
        auto *dialog = qobject_cast<AIChatSettingsDialog *>(QApplication::activeModalWidget());
        if (!dialog || dialogSeen)
            return;
        dialogSeen = true;
        // Selects the second prompt before the text is printed, so the printed start is that of
        // the chosen prompt. OK then leads to the compact prompt file checked below.
        dialog->findChild<QComboBox *>(QStringLiteral("promptCombo"))->setCurrentIndex(1);
        std::printf("settings dialog: %s, prompt starts \"%s\"\n",
            qPrintable(dialog->windowTitle()),
            qPrintable(dialog->findChild<QPlainTextEdit *>()->toPlainText().left(60)));
        userdrive::save(dialog, out + QStringLiteral("/aichat-settings.png"));
        dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    });
    settings.start();
    QTest::mouseClick(
        panel->findChild<QPushButton *>(QStringLiteral("settingsButton")), Qt::LeftButton);
    settings.stop();
    check(dialogSeen, "Settings opened the prompt dialog");
    check(
        statusOf(panel) == QLatin1String("System prompt updated."), "OK updated the system prompt");
    check(QFile::exists(QStringLiteral("config/ai_system_prompt_compact.txt")),
        "the compact prompt was written to config/");

    window->close();
    // Destroys the window while the application and the service still exist, and before the last
    // line is printed, so a crash on the way out shows as a missing "closed".
    window.reset();
    std::printf("closed; %d failure(s)\n", g_failures);
    // Returns 1 and not the count, since an exit status keeps only eight bits and 256 failures
    // would read as 0.
    return g_failures == 0 ? 0 : 1;
}
