#pragma once
// The window in which the user chats with a language model: the providers (the local Ollama
// server, Claude, and the OpenAI-compatible services of config/ai_providers.json), the model list
// of the chosen one with a tool-capability probe for local models, the API key row (keys live in
// the secret store), the transcript, and the settings dialog of the system prompt. Each panel
// builds its own clients; the providers are built once the event loop runs, so the window shows at
// once. The conversation: the user's message and the whole history go to the current client; a
// reply with tool calls runs them (asking the user where they touch the vehicle or the
// configuration) and sends their results back, up to six tool steps per message, then asks for a
// summary. Stop and Clear drop the request in flight. GUI thread.

#include "ai/aitoolexecutor.h"
#include "ai/llmclient.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTextEdit;

class AIChatPanel : public QWidget
{
    Q_OBJECT

public:
    // The address of the MCP server while it runs, else an empty text; asked each time the
    // welcome paragraph is shown.
    using McpAddress = std::function<QString()>;

    // ollamaEndpoint: the local server's chat URL (tests: a loopback fake); empty: the default.
    // mcpAddress: where the welcome finds the MCP server; none: the welcome gives the tip.
    explicit AIChatPanel(QWidget *parent = nullptr, const QUrl &ollamaEndpoint = QUrl(), McpAddress mcpAddress = {});
    ~AIChatPanel() override;

    // Shown before the name of each cloud model in the model list ("☁ ").
    static const QString CloudPrefix;

    // One provider of the table: the client belongs to the panel.
    struct ProviderEntry
    {
        QString id;
        QString label;
        LLMClient *client = nullptr;
        bool needsApiKey = false;
    };

    // The client of the current provider, or none before the providers are built.
    LLMClient *currentClient() const;
    bool currentProviderNeedsKey() const;
    QString currentProviderId() const { return m_currentProviderId; }
    // The model as chosen or typed in the model list, without the cloud prefix.
    QString currentModelName() const;
    QString systemPrompt() const { return m_systemPrompt; }
    QList<LLMMessage> history() const { return m_history; }
    bool isWaiting() const { return m_waiting; }

    // Tool steps run for one user message before the model is asked to summarise.
    static constexpr int MaxToolSteps = 6;
    // Limit notices sent for one user message; a model that still asks for tools after the last
    // one ends the exchange with an error.
    static constexpr int MaxLimitNotices = 2;

    // Where the tools' operations go (tests); none: the process-wide scripting service.
    void setScriptingService(ScriptingService *service) { m_toolExecutor = AiToolExecutor(service); }

    // Runs one tool call after the permission question its class needs: the operation's envelope,
    // PERMISSION_DENIED (with a system line in the transcript) or UNKNOWN_TOOL.
    QJsonObject executeTool(const QString &name, const QJsonObject &arguments);
    // True when the call may run; asks the user where its class and the boxes require.
    bool confirmToolPermission(const QString &name, const QJsonObject &arguments);

    // The transcript: a bubble for a message of the role ("user", "assistant", "system", "error"),
    // a box for a tool call, and the welcome paragraph; each scrolls the view to its end.
    void appendMessage(const QString &role, const QString &text);
    void appendToolCall(const QString &name, const QJsonObject &arguments, const QJsonObject &result);
    void showWelcome();

private slots:
    void onSendClicked();
    void onResponseReceived(const LLMAssistantReply &reply);
    void onError(const QString &error);
    void onStopClicked();
    void onClearClicked();
    void onModelsReceived(const QStringList &models);
    void onModelsError(const QString &error);
    void onProviderChanged(int index);
    void onApiKeySaveClicked();
    void onModelComboChanged(int index);
    void onInitDeferred();
    void onSettingsClicked();
    void onShowKeyToggled(bool shown);
    void onCapabilitiesProbed(const QString &model, bool toolsSupported);

private:
    void buildLayout();
    void addProvider(const ProviderEntry &entry);
    void connectClient(LLMClient *client);
    void loadOpenAICompatibleProviders();
    void switchProvider(const QString &id);
    void populateModelCombo(const QStringList &models);
    bool selectModelByName(const QString &name);
    void probeModelCapabilities(const QString &model);
    void loadSystemPrompt();
    void applySystemPromptToClients();
    // The key stored for the provider; a store failure shows on the status line.
    QString storedApiKey(const QString &providerId);
    void appendHtml(const QString &html);

    // Sends the history to the current client and waits for its answer, the status line reading
    // status.
    void sendToLLM(const QString &status = QStringLiteral("Waiting for LLM..."));
    // True when an answer from sender is the one awaited: the request it answers is the last one
    // sent, and neither Stop nor Clear came after it. Consumes the awaited request.
    bool takeAwaitedAnswer(QObject *sender);
    // Runs the tool calls of one reply and sends their results back.
    void runToolStep(const LLMAssistantReply &reply);
    // The limit is reached: ask for a summary, or end the exchange after the last notice.
    void onToolLimitReached(const LLMAssistantReply &reply);
    // Answers tool calls of the last reply that were not run, so the history every provider is
    // sent stays whole: each call the model made has its result.
    void answerUnrunCalls(const QJsonArray &calls, qsizetype from, const QString &code, const QString &message);
    // Back to idle: Send and the input enabled, Stop disabled, the status line emptied.
    void endExchange();
    void setWaitingControls(bool waiting);
    // Withdraws the request in flight: its answer is never taken.
    void dropRequestInFlight();
    QTextEdit *m_chatView = nullptr;
    QLineEdit *m_inputEdit = nullptr;
    QPushButton *m_sendButton = nullptr;
    QPushButton *m_stopButton = nullptr;
    QPushButton *m_clearButton = nullptr;
    QPushButton *m_settingsButton = nullptr;
    QComboBox *m_providerCombo = nullptr;
    QComboBox *m_modelCombo = nullptr;
    QLabel *m_statusLabel = nullptr;
    QCheckBox *m_allowEcuCheck = nullptr;
    QCheckBox *m_allowConfigCheck = nullptr;
    QWidget *m_apiKeyRow = nullptr;
    QLabel *m_apiKeyLabel = nullptr;
    QLineEdit *m_apiKeyEdit = nullptr;
    QPushButton *m_showKeyButton = nullptr;
    QPushButton *m_saveKeyButton = nullptr;

    QHash<QString, ProviderEntry> m_providers;
    QString m_currentProviderId;
    QList<LLMMessage> m_history;
    QString m_systemPrompt;
    QJsonArray m_tools;
    AiToolExecutor m_toolExecutor;
    bool m_waiting = false;
    int m_toolStep = 0;
    int m_limitNotices = 0;
    // Every request, Stop and Clear counts one up; an answer is taken only for the request whose
    // count is awaited, from the client it was sent to.
    quint64 m_generation = 0;
    quint64 m_awaitedGeneration = 0;
    QPointer<LLMClient> m_awaitedClient;
    // A tool step runs (a tool's operation may keep events flowing, so Stop and Clear can come
    // in between); Clear counts m_clears up so the step knows its history is gone.
    bool m_runningTools = false;
    quint64 m_clears = 0;
    QUrl m_ollamaEndpoint;
    McpAddress m_mcpAddress;
    bool m_initialised = false;
    // While the provider list is filled its index changes do not switch the provider.
    bool m_fillingProviders = false;
    // The model shown was only the first one that could be chosen (the list was filled before the
    // provider answered, or nothing saved matched), not one the user or the settings chose: a
    // refill does not keep it.
    bool m_modelByFallback = false;
};
