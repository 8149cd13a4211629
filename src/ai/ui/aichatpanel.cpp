#include "ai/ui/aichatpanel.h"

#include "ai/aiapikeys.h"
#include "ai/aiconfigfiles.h"
#include "ai/chattranscript.h"
#include "ai/claudeclient.h"
#include "ai/ollamaclient.h"
#include "ai/openaicompatibleclient.h"
#include "ai/systemprompt.h"
#include "ai/ui/aichatsettingsdialog.h"
#include "core/appsettings.h"
#include "core/morvalog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QJsonDocument>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextEdit>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace {

const char *const Logger = "ai.chatpanel";
const QLatin1String Ollama("ollama");
const QLatin1String Claude("claude");
const QLatin1String LocalKind("local");
const QLatin1String CloudKind("cloud");
const QLatin1String PlaceholderKind("placeholder");

QFont chatFont()
{
    return QFont(QStringLiteral("Cascadia Mono"), 10);
}

QString withoutCloudPrefix(const QString &text)
{
    return text.startsWith(AIChatPanel::CloudPrefix) ? text.mid(AIChatPanel::CloudPrefix.size()) : text;
}

bool isSeparator(const QComboBox *combo, int index)
{
    return combo->itemData(index, Qt::AccessibleDescriptionRole).toString() == QLatin1String("separator");
}

} // namespace

const QString AIChatPanel::CloudPrefix = QStringLiteral("\u2601 ");

AIChatPanel::AIChatPanel(QWidget *parent, const QUrl &ollamaEndpoint, McpAddress mcpAddress)
    : QWidget(parent),
      m_ollamaEndpoint(ollamaEndpoint.isEmpty() ? QUrl(QString::fromLatin1(OllamaClient::DefaultEndpoint)) : ollamaEndpoint),
      m_mcpAddress(std::move(mcpAddress))
{
    setWindowTitle(QStringLiteral("AI Assistant"));
    resize(820, 540);
    buildLayout();
    showWelcome();

    connect(m_providerCombo, &QComboBox::currentIndexChanged, this, &AIChatPanel::onProviderChanged);
    connect(m_modelCombo, &QComboBox::currentIndexChanged, this, &AIChatPanel::onModelComboChanged);
    connect(m_modelCombo->lineEdit(), &QLineEdit::textEdited, this, [this] { m_modelByFallback = false; });
    connect(m_saveKeyButton, &QPushButton::clicked, this, &AIChatPanel::onApiKeySaveClicked);
    connect(m_showKeyButton, &QPushButton::toggled, this, &AIChatPanel::onShowKeyToggled);
    connect(m_settingsButton, &QPushButton::clicked, this, &AIChatPanel::onSettingsClicked);
    connect(m_sendButton, &QPushButton::clicked, this, &AIChatPanel::onSendClicked);
    connect(m_inputEdit, &QLineEdit::returnPressed, this, &AIChatPanel::onSendClicked);
    connect(m_stopButton, &QPushButton::clicked, this, &AIChatPanel::onStopClicked);
    connect(m_clearButton, &QPushButton::clicked, this, &AIChatPanel::onClearClicked);

    QTimer::singleShot(0, this, &AIChatPanel::onInitDeferred);
}

AIChatPanel::~AIChatPanel() = default;

void AIChatPanel::buildLayout()
{
    auto *layout = new QVBoxLayout(this);

    auto *top = new QHBoxLayout();
    top->addWidget(new QLabel(QStringLiteral("Provider:"), this));
    m_providerCombo = new QComboBox(this);
    m_providerCombo->setObjectName(QStringLiteral("providerCombo"));
    // The providers arrive after the panel is shown; the box grows to fit their names.
    m_providerCombo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    top->addWidget(m_providerCombo);
    top->addWidget(new QLabel(QStringLiteral("Model:"), this));
    m_modelCombo = new QComboBox(this);
    m_modelCombo->setObjectName(QStringLiteral("modelCombo"));
    m_modelCombo->setEditable(true);
    // A typed name is the model to use; it is not added to the list.
    m_modelCombo->setInsertPolicy(QComboBox::NoInsert);
    m_modelCombo->setToolTip(QStringLiteral("Model must support tool calling."));
    m_modelCombo->setMinimumWidth(260);
    top->addWidget(m_modelCombo);
    top->addStretch();
    m_allowEcuCheck = new QCheckBox(QStringLiteral("Allow ECU exec"), this);
    m_allowEcuCheck->setObjectName(QStringLiteral("allowEcuCheck"));
    // What the box covers: clearing fault codes, jobs that may change the vehicle, apiInit and
    // apiEnd ask every time.
    m_allowEcuCheck->setToolTip(QStringLiteral("Allow AI to run read-only jobs and read fault codes on the ECU (execJob, "
                                               "readFaultCodes); other jobs, clearing fault codes, apiInit and apiEnd "
                                               "ask every time"));
    top->addWidget(m_allowEcuCheck);
    m_allowConfigCheck = new QCheckBox(QStringLiteral("Allow config write"), this);
    m_allowConfigCheck->setObjectName(QStringLiteral("allowConfigCheck"));
    m_allowConfigCheck->setToolTip(
        QStringLiteral("Allow AI to modify config (setConfig, addCustomJob, deleteCustomJob, applyConfig)"));
    top->addWidget(m_allowConfigCheck);
    layout->addLayout(top);

    m_apiKeyRow = new QWidget(this);
    m_apiKeyRow->setObjectName(QStringLiteral("apiKeyRow"));
    auto *keyRow = new QHBoxLayout(m_apiKeyRow);
    keyRow->setContentsMargins(0, 0, 0, 0);
    m_apiKeyLabel = new QLabel(QStringLiteral("API key:"), m_apiKeyRow);
    m_apiKeyLabel->setObjectName(QStringLiteral("apiKeyLabel"));
    keyRow->addWidget(m_apiKeyLabel);
    m_apiKeyEdit = new QLineEdit(m_apiKeyRow);
    m_apiKeyEdit->setObjectName(QStringLiteral("apiKeyEdit"));
    m_apiKeyEdit->setEchoMode(QLineEdit::Password);
    keyRow->addWidget(m_apiKeyEdit);
    m_showKeyButton = new QPushButton(QStringLiteral("Show"), m_apiKeyRow);
    m_showKeyButton->setObjectName(QStringLiteral("showKeyButton"));
    m_showKeyButton->setCheckable(true);
    keyRow->addWidget(m_showKeyButton);
    m_saveKeyButton = new QPushButton(QStringLiteral("Save"), m_apiKeyRow);
    m_saveKeyButton->setObjectName(QStringLiteral("saveKeyButton"));
    keyRow->addWidget(m_saveKeyButton);
    // Shown once a provider that needs a key is chosen.
    m_apiKeyRow->setVisible(false);
    layout->addWidget(m_apiKeyRow);

    m_chatView = new QTextEdit(this);
    m_chatView->setObjectName(QStringLiteral("chatView"));
    m_chatView->setReadOnly(true);
    m_chatView->setFont(chatFont());
    layout->addWidget(m_chatView);

    auto *bottom = new QHBoxLayout();
    m_inputEdit = new QLineEdit(this);
    m_inputEdit->setObjectName(QStringLiteral("inputEdit"));
    m_inputEdit->setPlaceholderText(QStringLiteral("Ask about ECU data, jobs, tables..."));
    m_inputEdit->setFont(chatFont());
    bottom->addWidget(m_inputEdit);
    m_sendButton = new QPushButton(QStringLiteral("Send"), this);
    m_sendButton->setObjectName(QStringLiteral("sendButton"));
    bottom->addWidget(m_sendButton);
    m_stopButton = new QPushButton(QStringLiteral("Stop"), this);
    m_stopButton->setObjectName(QStringLiteral("stopButton"));
    m_stopButton->setEnabled(false);
    m_stopButton->setToolTip(QStringLiteral("Stops waiting for the answer (there is one to stop only while it is awaited)"));
    bottom->addWidget(m_stopButton);
    m_clearButton = new QPushButton(QStringLiteral("Clear"), this);
    m_clearButton->setObjectName(QStringLiteral("clearButton"));
    m_clearButton->setToolTip(QStringLiteral("Clear conversation history (frees context window)"));
    bottom->addWidget(m_clearButton);
    m_settingsButton = new QPushButton(QStringLiteral("Settings"), this);
    m_settingsButton->setObjectName(QStringLiteral("settingsButton"));
    m_settingsButton->setToolTip(QStringLiteral("AI system prompt settings"));
    bottom->addWidget(m_settingsButton);
    m_statusLabel = new QLabel(this);
    m_statusLabel->setObjectName(QStringLiteral("statusLabel"));
    m_statusLabel->setStyleSheet(QStringLiteral("color: #888; font-style: italic;"));
    // A long status (an unreachable server and its reason) wraps beside the buttons instead of
    // being cut at the panel's edge.
    m_statusLabel->setWordWrap(true);
    bottom->addWidget(m_statusLabel);
    layout->addLayout(bottom);

}

LLMClient *AIChatPanel::currentClient() const
{
    return m_providers.value(m_currentProviderId).client;
}

bool AIChatPanel::currentProviderNeedsKey() const
{
    return m_providers.value(m_currentProviderId).needsApiKey;
}

QString AIChatPanel::currentModelName() const
{
    return withoutCloudPrefix(m_modelCombo->currentText());
}

void AIChatPanel::onInitDeferred()
{
    if (m_initialised)
        return;
    m_initialised = true;
    m_tools = AiToolExecutor::buildToolDefinitions();
    loadSystemPrompt();

    m_fillingProviders = true;
    auto *ollama = new OllamaClient(m_ollamaEndpoint, this);
    connect(ollama, &OllamaClient::capabilitiesProbed, this, &AIChatPanel::onCapabilitiesProbed);
    addProvider({QString(Ollama), QStringLiteral("Ollama (local)"), ollama, false});

    auto *claude = new ClaudeClient(this);
    claude->setApiKey(storedApiKey(QString(Claude)));
    addProvider({QString(Claude), QStringLiteral("Claude (Anthropic)"), claude, true});

    loadOpenAICompatibleProviders();
    m_fillingProviders = false;

    QString saved = AppSettings::instance().value(SettingsKeys::AiProvider).toString();
    if (!m_providers.contains(saved))
        saved = QString(Ollama);
    const int index = qMax(0, m_providerCombo->findData(saved, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive));
    {
        const QSignalBlocker blocker(m_providerCombo);
        m_providerCombo->setCurrentIndex(index);
    }
    switchProvider(m_providerCombo->itemData(index).toString());
}

void AIChatPanel::addProvider(const ProviderEntry &entry)
{
    entry.client->setTools(m_tools);
    entry.client->setSystemPrompt(m_systemPrompt);
    connectClient(entry.client);
    m_providers.insert(entry.id, entry);
    m_providerCombo->addItem(entry.label, entry.id);
}

void AIChatPanel::connectClient(LLMClient *client)
{
    connect(client, &LLMClient::responseReceived, this, &AIChatPanel::onResponseReceived);
    connect(client, &LLMClient::errorOccurred, this, &AIChatPanel::onError);
    connect(client, &LLMClient::modelsReceived, this, &AIChatPanel::onModelsReceived);
    connect(client, &LLMClient::modelsError, this, &AIChatPanel::onModelsError);
}

void AIChatPanel::loadOpenAICompatibleProviders()
{
    const AiConfigFiles::Providers file = AiConfigFiles::readProviders(m_providers.keys());
    if (!file.found) {
        MLOG_DEBUG(Logger, QStringLiteral("no config/ai_providers.json \u2014 skipping OpenAI-compatible providers"));
        return;
    }
    for (const QString &warning : file.warnings)
        MLOG_WARN(Logger, warning);
    for (const ProviderConfig &config : file.providers) {
        auto *client = new OpenAICompatibleClient(this);
        client->setConfig(config);
        client->setApiKey(storedApiKey(config.id));
        addProvider({config.id, config.label.isEmpty() ? config.id : config.label, client, true});
    }
}

QString AIChatPanel::storedApiKey(const QString &providerId)
{
    QString error;
    const QString key = AiApiKeys::read(providerId, &error);
    if (!error.isEmpty()) {
        const QString text = QStringLiteral("The API key of %1 cannot be read from the secret store: %2").arg(providerId, error);
        MLOG_WARN(Logger, text);
        m_statusLabel->setText(text);
    }
    return key;
}

void AIChatPanel::onProviderChanged(int index)
{
    if (index < 0 || m_fillingProviders)
        return;
    switchProvider(m_providerCombo->itemData(index).toString());
}

void AIChatPanel::switchProvider(const QString &id)
{
    const auto it = m_providers.constFind(id);
    if (it == m_providers.constEnd())
        return;
    const ProviderEntry entry = *it;
    m_currentProviderId = id;
    AppSettings::instance().setValue(SettingsKeys::AiProvider, id);
    if (entry.needsApiKey) {
        m_apiKeyEdit->setText(storedApiKey(id));
        m_apiKeyLabel->setText(QStringLiteral("%1 API key:").arg(entry.label));
    }
    m_apiKeyRow->setVisible(entry.needsApiKey);
    populateModelCombo(QStringList());
    m_statusLabel->setText(QStringLiteral("Loading models for %1\u2026").arg(entry.label));
    QTimer::singleShot(0, this, [this] {
        if (LLMClient *client = currentClient())
            client->listModels();
    });
}

void AIChatPanel::populateModelCombo(const QStringList &models)
{
    const QString saved =
        AppSettings::instance().value(QLatin1String(SettingsKeys::GroupAi), SettingsKeys::aiLastModelKey(m_currentProviderId), QString()).toString();
    const QString previous = m_modelCombo->currentText();

    const QSignalBlocker blocker(m_modelCombo);
    m_modelCombo->clear();
    if (m_currentProviderId == Ollama) {
        for (const QString &name : models)
            m_modelCombo->addItem(name, QString(LocalKind));
        if (models.isEmpty())
            m_modelCombo->addItem(QStringLiteral("(no local models \u2014 is Ollama running?)"), QString(PlaceholderKind));
        const QStringList cloud = AiConfigFiles::readCloudModels();
        if (!cloud.isEmpty()) {
            m_modelCombo->insertSeparator(m_modelCombo->count());
            for (const QString &name : cloud)
                m_modelCombo->addItem(CloudPrefix + name, QString(CloudKind));
        }
    } else {
        QStringList names = models;
        if (names.isEmpty() && m_currentProviderId == Claude)
            names = ClaudeClient::availableModels();
        if (names.isEmpty()) {
            if (const auto *client = qobject_cast<const OpenAICompatibleClient *>(currentClient()))
                names = client->config().models;
        }
        for (const QString &name : names)
            m_modelCombo->addItem(name, m_currentProviderId);
    }

    if (selectModelByName(saved) || (!m_modelByFallback && selectModelByName(previous))) {
        m_modelByFallback = false;
        return;
    }
    m_modelByFallback = true;
    for (int i = 0; i < m_modelCombo->count(); ++i) {
        // A separator is no model to choose.
        if (!isSeparator(m_modelCombo, i) && m_modelCombo->itemData(i).toString() != PlaceholderKind) {
            m_modelCombo->setCurrentIndex(i);
            return;
        }
    }
}

bool AIChatPanel::selectModelByName(const QString &name)
{
    if (name.isEmpty() || m_modelCombo->count() == 0)
        return false;
    for (int i = 0; i < m_modelCombo->count(); ++i) {
        const QString text = m_modelCombo->itemText(i);
        if (text == name || withoutCloudPrefix(text) == name) {
            m_modelCombo->setCurrentIndex(i);
            return true;
        }
    }
    return false;
}

void AIChatPanel::onModelsReceived(const QStringList &models)
{
    populateModelCombo(models);
    m_statusLabel->setText(QStringLiteral("Loaded %1 model(s).").arg(models.size()));
}

void AIChatPanel::onModelsError(const QString &error)
{
    populateModelCombo(QStringList());
    m_statusLabel->setText(m_currentProviderId == Ollama
                               ? QStringLiteral("Ollama not reachable: %1 \u2014 type a model name manually.").arg(error)
                               : QStringLiteral("Models error: %1").arg(error));
}

void AIChatPanel::onModelComboChanged(int index)
{
    m_modelByFallback = false;
    if (m_currentProviderId != Ollama || index < 0)
        return;
    const QString name = withoutCloudPrefix(m_modelCombo->itemText(index));
    if (name.isEmpty() || m_modelCombo->itemData(index).toString() == PlaceholderKind)
        return;
    probeModelCapabilities(name);
}

void AIChatPanel::probeModelCapabilities(const QString &model)
{
    if (auto *ollama = qobject_cast<OllamaClient *>(currentClient()))
        ollama->probeCapabilities(model);
}

void AIChatPanel::onCapabilitiesProbed(const QString &model, bool toolsSupported)
{
    m_statusLabel->setText(toolsSupported
                               ? QStringLiteral("%1: tools supported \u2713").arg(model)
                               : QStringLiteral("\u26a0 %1 does not support tool calling \u2014 AI tools will not work.").arg(model));
}

void AIChatPanel::onShowKeyToggled(bool shown)
{
    m_apiKeyEdit->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
    m_showKeyButton->setText(shown ? QStringLiteral("Hide") : QStringLiteral("Show"));
}

void AIChatPanel::onApiKeySaveClicked()
{
    LLMClient *client = currentClient();
    if (!client || !currentProviderNeedsKey())
        return;
    const QString key = m_apiKeyEdit->text().trimmed();
    QString error;
    if (!AiApiKeys::save(m_currentProviderId, key, &error)) {
        m_statusLabel->setText(QStringLiteral("API key not saved: %1").arg(error));
        return;
    }
    if (auto *claude = qobject_cast<ClaudeClient *>(client))
        claude->setApiKey(key);
    else if (auto *openAI = qobject_cast<OpenAICompatibleClient *>(client))
        openAI->setApiKey(key);
    // Asked first: a list known without asking the service arrives before listModels returns,
    // and its "Loaded" line must not replace the confirmation at once.
    client->listModels();
    m_statusLabel->setText(key.isEmpty() ? QStringLiteral("API key cleared.") : QStringLiteral("API key saved."));
}

void AIChatPanel::loadSystemPrompt()
{
    m_systemPrompt = SystemPrompt::load();
}

void AIChatPanel::applySystemPromptToClients()
{
    for (const ProviderEntry &entry : std::as_const(m_providers))
        entry.client->setSystemPrompt(m_systemPrompt);
}

void AIChatPanel::onSettingsClicked()
{
    AIChatSettingsDialog dialog(m_systemPrompt, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    loadSystemPrompt();
    applySystemPromptToClients();
    m_statusLabel->setText(QStringLiteral("System prompt updated."));
}

void AIChatPanel::appendHtml(const QString &html)
{
    m_chatView->append(html);
    QScrollBar *bar = m_chatView->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void AIChatPanel::appendMessage(const QString &role, const QString &text)
{
    appendHtml(ChatTranscript::messageHtml(role, text, QTime::currentTime()));
}

void AIChatPanel::appendToolCall(const QString &name, const QJsonObject &arguments, const QJsonObject &result)
{
    appendHtml(ChatTranscript::toolCallHtml(name, arguments, result));
}

void AIChatPanel::showWelcome()
{
    appendHtml(ChatTranscript::welcomeHtml(QGuiApplication::applicationDisplayName(),
                                           m_mcpAddress ? m_mcpAddress() : QString()));
}

// ---- The conversation ---------------------------------------------------------------------------

namespace {

const QString LimitNotice = QStringLiteral(
    "[SYSTEM: Tool call limit reached. Summarize your findings so far and provide your answer based on what you "
    "already know. Do NOT call any more tools.]");

LLMMessage entry(const QString &role, const QString &content)
{
    LLMMessage message;
    message.role = role;
    message.content = content;
    return message;
}

QString compactJson(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace

void AIChatPanel::onSendClicked()
{
    const QString text = m_inputEdit->text().trimmed();
    if (text.isEmpty() || m_waiting || m_runningTools)
        return;
    LLMClient *client = currentClient();
    if (!client) {
        QMessageBox::warning(this, QStringLiteral("No provider"), QStringLiteral("No AI provider selected."));
        return;
    }
    // The stored key counts: one typed but not saved is missing.
    if (currentProviderNeedsKey() && storedApiKey(m_currentProviderId).isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("API key missing"),
                             QStringLiteral("Enter your %1 API key in the row at the top and click Save.")
                                 .arg(m_providers.value(m_currentProviderId).label));
        return;
    }
    m_inputEdit->clear();
    const QString model = currentModelName();
    client->setModel(model);
    AppSettings::instance().setValue(QLatin1String(SettingsKeys::GroupAi), SettingsKeys::aiLastModelKey(m_currentProviderId),
                                     model);
    m_history.append(entry(QStringLiteral("user"), text));
    appendMessage(QStringLiteral("user"), text);
    m_toolStep = 0;
    m_limitNotices = 0;
    sendToLLM();
}

void AIChatPanel::sendToLLM(const QString &status)
{
    LLMClient *client = currentClient();
    if (!client) {
        endExchange();
        return;
    }
    m_waiting = true;
    setWaitingControls(true);
    m_statusLabel->setText(status);
    m_awaitedClient = client;
    m_awaitedGeneration = ++m_generation;
    // A refused precondition (no key) answers before chat returns; it is the awaited answer.
    client->chat(m_history);
}

bool AIChatPanel::takeAwaitedAnswer(QObject *sender)
{
    if (!m_waiting || m_awaitedGeneration == 0 || m_awaitedGeneration != m_generation || sender != m_awaitedClient)
        return false;
    m_awaitedGeneration = 0;
    return true;
}

void AIChatPanel::onResponseReceived(const LLMAssistantReply &reply)
{
    if (!takeAwaitedAnswer(sender())) {
        MLOG_DEBUG(Logger, QStringLiteral("a reply that is no longer awaited (after Stop or Clear) was dropped"));
        return;
    }
    LLMMessage answer = entry(QStringLiteral("assistant"), reply.content);
    answer.toolCalls = reply.toolCalls;
    m_history.append(answer);

    if (reply.toolCalls.isEmpty()) {
        appendMessage(QStringLiteral("assistant"), reply.content.isEmpty() ? QStringLiteral("(empty response)") : reply.content);
        endExchange();
        m_inputEdit->setFocus();
        return;
    }
    if (m_toolStep < MaxToolSteps)
        runToolStep(reply);
    else
        onToolLimitReached(reply);
}

void AIChatPanel::runToolStep(const LLMAssistantReply &reply)
{
    ++m_toolStep;
    if (!reply.content.isEmpty())
        appendMessage(QStringLiteral("assistant"), reply.content);

    const quint64 generation = m_generation;
    const quint64 clears = m_clears;
    m_runningTools = true;
    const QJsonArray calls = reply.toolCalls;
    qsizetype next = 0;
    for (; next < calls.size() && m_generation == generation; ++next) {
        const QJsonObject call = calls.at(next).toObject();
        const QString name = call.value(QStringLiteral("name")).toString().trimmed();
        if (name.isEmpty()) {
            MLOG_WARN(Logger, QStringLiteral("Skipping tool call with empty name"));
            continue;
        }
        m_statusLabel->setText(QStringLiteral("Executing: %1() [step %2]").arg(name).arg(m_toolStep));
        MLOG_INFO(Logger, QStringLiteral("Tool call: ") + morva::escapeForLog(name));
        const QJsonObject arguments = LLMClient::argumentsObject(call.value(QStringLiteral("arguments")));
        const QPointer<AIChatPanel> alive(this);
        const QJsonObject result = executeTool(name, arguments);
        if (!alive)
            return; // the window closed while the tool's job let events through
        if (m_clears != clears)
            break; // the history this result belonged to is gone
        appendToolCall(name, arguments, result);
        LLMMessage toolEntry = entry(QStringLiteral("tool"), compactJson(result));
        toolEntry.toolCallId = call.value(QStringLiteral("id")).toString();
        toolEntry.name = name;
        m_history.append(toolEntry);
    }
    m_runningTools = false;

    if (m_clears != clears) {
        // Cleared while a tool ran: nothing of this step is kept, and the panel is idle again.
        setWaitingControls(false);
        return;
    }
    if (m_generation != generation) {
        // Stopped while a tool ran: the tools that ran keep their results, the others are
        // answered as not run.
        answerUnrunCalls(calls, next, QStringLiteral("STOPPED"), QStringLiteral("Not run: the user stopped the exchange."));
        endExchange();
        return;
    }
    sendToLLM(QStringLiteral("Waiting for LLM... [step %1]").arg(m_toolStep + 1));
}

void AIChatPanel::onToolLimitReached(const LLMAssistantReply &reply)
{
    if (!reply.content.isEmpty())
        appendMessage(QStringLiteral("assistant"), reply.content);
    answerUnrunCalls(reply.toolCalls, 0, QStringLiteral("TOOL_LIMIT_REACHED"),
                     QStringLiteral("Not run: the tool-call limit of this message is reached."));
    if (m_limitNotices >= MaxLimitNotices) {
        const QString text = QStringLiteral("The model still asked for tools after %1 requests for a summary; the "
                                            "exchange was ended. Send a new message to go on.")
                                 .arg(MaxLimitNotices);
        MLOG_WARN(Logger, text);
        appendMessage(QStringLiteral("error"), text);
        endExchange();
        return;
    }
    ++m_limitNotices;
    appendMessage(QStringLiteral("system"), QStringLiteral("Tool call limit reached \u2014 requesting summary..."));
    m_history.append(entry(QStringLiteral("user"), LimitNotice));
    sendToLLM(QStringLiteral("Requesting final summary..."));
}

void AIChatPanel::answerUnrunCalls(const QJsonArray &calls, qsizetype from, const QString &code, const QString &message)
{
    const QJsonObject result{{QStringLiteral("ok"), false},
                             {QStringLiteral("error"),
                              QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}}}};
    for (qsizetype i = from; i < calls.size(); ++i) {
        const QJsonObject call = calls.at(i).toObject();
        const QString name = call.value(QStringLiteral("name")).toString().trimmed();
        if (name.isEmpty())
            continue;
        LLMMessage toolEntry = entry(QStringLiteral("tool"), compactJson(result));
        toolEntry.toolCallId = call.value(QStringLiteral("id")).toString();
        toolEntry.name = name;
        m_history.append(toolEntry);
    }
}

void AIChatPanel::onError(const QString &error)
{
    // Every error is shown; only the one that answers the awaited request ends the exchange (an
    // earlier request's error must not free the input while a later one is outstanding).
    const bool awaited = takeAwaitedAnswer(sender());
    appendMessage(QStringLiteral("error"), error);
    if (awaited)
        endExchange();
}

void AIChatPanel::endExchange()
{
    m_waiting = false;
    setWaitingControls(false);
    m_statusLabel->clear();
}

void AIChatPanel::setWaitingControls(bool waiting)
{
    m_sendButton->setEnabled(!waiting);
    m_inputEdit->setEnabled(!waiting);
    m_stopButton->setEnabled(waiting);
}

void AIChatPanel::dropRequestInFlight()
{
    ++m_generation;
    if (m_awaitedGeneration != 0 && m_awaitedClient)
        m_awaitedClient->cancel();
    m_awaitedGeneration = 0;
}

void AIChatPanel::onStopClicked()
{
    dropRequestInFlight();
    m_waiting = false;
    m_stopButton->setEnabled(false);
    // While a tool runs the step ends first; it frees the input when its tool returns.
    if (!m_runningTools) {
        m_sendButton->setEnabled(true);
        m_inputEdit->setEnabled(true);
    }
    m_statusLabel->clear();
    appendMessage(QStringLiteral("system"), QStringLiteral("Stopped."));
}

void AIChatPanel::onClearClicked()
{
    // The request in flight belongs to the history that goes: its answer is dropped and the panel
    // is idle again.
    if (m_waiting) {
        dropRequestInFlight();
        m_waiting = false;
        if (m_runningTools)
            m_stopButton->setEnabled(false);
        else
            setWaitingControls(false);
    }
    ++m_clears;
    m_history.clear();
    m_toolStep = 0;
    m_limitNotices = 0;
    m_chatView->clear();
    showWelcome();
    m_statusLabel->setText(QStringLiteral("History cleared."));
}

// ---- Tools --------------------------------------------------------------------------------------

QJsonObject AIChatPanel::executeTool(const QString &name, const QJsonObject &arguments)
{
    if (!confirmToolPermission(name, arguments)) {
        appendMessage(QStringLiteral("system"), QStringLiteral("Denied: %1() \u2014 not permitted").arg(name));
        return AiToolExecutor::deniedResult(name);
    }
    return m_toolExecutor.dispatch(name, arguments);
}

bool AIChatPanel::confirmToolPermission(const QString &name, const QJsonObject &arguments)
{
    const AiToolExecutor::Question question = AiToolExecutor::permissionQuestion(
        name, arguments, m_allowEcuCheck->isChecked(), m_allowConfigCheck->isChecked());
    if (question.permission == AiToolExecutor::Permission::Free)
        return true;

    QMessageBox box(QMessageBox::Question, question.title, question.text, QMessageBox::NoButton, this);
    // The arguments come from the model: shown as text, never as markup.
    box.setTextFormat(Qt::PlainText);
    box.addButton(QMessageBox::Yes)->setText(QStringLiteral("Yes, this once"));
    if (question.permission == AiToolExecutor::Permission::Session)
        box.addButton(QMessageBox::YesToAll)->setText(QStringLiteral("Yes, for this session"));
    box.addButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    if (question.permission == AiToolExecutor::Permission::EveryTime)
        box.setDefaultButton(QMessageBox::No);
    const int answer = box.exec();
    if (answer == QMessageBox::YesToAll) {
        (question.permissionClass == 1 ? m_allowEcuCheck : m_allowConfigCheck)->setChecked(true);
        return true;
    }
    return answer == QMessageBox::Yes;
}
