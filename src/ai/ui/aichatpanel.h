#pragma once
// The window in which the user chats with a language model: the providers (the local Ollama
// server, Claude, and the OpenAI-compatible services of config/ai_providers.json), the model list
// of the chosen one with a tool-capability probe for local models (a local model is offered the
// tools only when it can call them), the API key row (keys live in the secret store), the
// transcript, and the settings dialog of the system prompt. Each panel builds its own clients; the
// providers are built once the event loop runs, so the window shows at once. The conversation
// itself is a ChatSession: the panel shows it, answers its permission questions with a box and
// asks before Clear throws a conversation away. GUI thread.

#include "ai/chatsession.h"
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
#include <optional>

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
    explicit AIChatPanel(
        QWidget *parent = nullptr, const QUrl &ollamaEndpoint = QUrl(), McpAddress mcpAddress = {});
    ~AIChatPanel() override;

    // Shown before the name of each cloud model in the model list ("☁ ").
    static const QString CloudPrefix;
    // The model list's item data role of a local model the server described: true when it calls
    // tools, false when not.
    static constexpr int ToolSupportRole = Qt::UserRole + 1;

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
    QList<LLMMessage> history() const { return m_session.history(); }
    bool isWaiting() const { return m_session.isWaiting(); }
    ChatSession &session() { return m_session; }

    static constexpr int MaxLimitNotices = ChatSession::MaxLimitNotices;

    // Where the tools' operations go (tests); none: the process-wide scripting service.
    void setScriptingService(ScriptingService *service) { m_session.setScriptingService(service); }

    // Runs one tool call after the permission question its class needs; done gets, later for a
    // call that ran, the operation's envelope, PERMISSION_DENIED (with a system line in the
    // transcript) or UNKNOWN_TOOL.
    void executeTool(const QString &name, const QJsonObject &arguments,
        std::function<void(const QJsonObject &result)> done)
    {
        m_session.executeTool(name, arguments, std::move(done));
    }
    // Whether the local model can call tools: true or false once the server said, else nothing.
    std::optional<bool> localToolSupport(const QString &model) const;
    // True when the call may run; asks the user where its class and the boxes require.
    bool confirmToolPermission(const QString &name, const QJsonObject &arguments);

    // The transcript: a bubble for a message of the role ("user", "assistant", "system", "error"),
    // a box for a tool call, and the welcome paragraph; each scrolls the view to its end.
    void appendMessage(const QString &role, const QString &text);
    void appendToolCall(
        const QString &name, const QJsonObject &arguments, const QJsonObject &result);
    void showWelcome();

signals:
    // The panel asked the local server whether a model can call tools; the answer comes later.
    void capabilityProbeAsked(const QString &model);

private slots:
    void onSendClicked();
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
    // The reply that streams in, shown as one bubble that each piece replaces; the final reply
    // takes its place.
    void showStreamingReply(const QString &textSoFar);
    void dropStreamingReply();
    void connectSession();
    // The Save button says whether the key in the row is the one stored.
    void showKeySaved(bool saved);
    // The model list's mark of a local model the server described: tools or none.
    void markToolSupport(int index);
    // The tools the current client offers the chosen model: all of them, but to a local model only
    // once the server said it can call tools.
    void offerToolsFor(const QString &model);
    QTextEdit *m_chatView = nullptr;
    int m_streamingFrom = -1; // where the streaming bubble starts in the transcript; -1: none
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
    QString m_systemPrompt;
    QJsonArray m_tools;
    ChatSession m_session;
    // What the local server said of each model it was asked about.
    QHash<QString, bool> m_localToolSupport;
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
