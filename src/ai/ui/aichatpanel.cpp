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
#include "plots/plotcolours.h"

#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QJsonDocument>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace {

const char *const AIChatPanelLog = "ai.chatpanel";
// The colour a transcript fragment was written with (invalid: the view's text colour), kept so
// that a change of theme can make it readable again from the colour it was meant to have.
constexpr int TranscriptWrittenColour = QTextFormat::UserProperty + 1;

// What is drawn behind a fragment: its own background, its block's, its table cell's, else the view.
QColor transcriptBackground(const QTextDocument *document, const QTextBlock &block,
    const QTextFragment &fragment, const QColor &viewBase)
{
    auto filled = [](const QTextFormat &format) {
        return format.hasProperty(QTextFormat::BackgroundBrush)
            && format.background().style() != Qt::NoBrush;
    };
    if (filled(fragment.charFormat()))
        return fragment.charFormat().background().color();
    if (filled(block.blockFormat()))
        return block.blockFormat().background().color();
    QTextCursor cursor(const_cast<QTextDocument *>(document));
    cursor.setPosition(fragment.position());
    if (const QTextTable *table = cursor.currentTable()) {
        const QTextTableCell cell = table->cellAt(fragment.position());
        if (cell.isValid() && filled(cell.format()))
            return cell.format().background().color();
    }
    return viewBase;
}

// The transcript's fragments carry fixed colours (a grey tool box, role colours meant for a dark
// view) and a box's background does not survive QTextEdit::append. Every fragment from position
// from on is given the colour it was written with, or the same hue made readable on what is
// actually drawn behind it.
void makeTranscriptReadable(QTextEdit *view, int from)
{
    QTextDocument *document = view->document();
    const QColor base = view->palette().color(QPalette::Base);
    const QColor text = view->palette().color(QPalette::Text);
    struct Change
    {
        int position;
        int length;
        QTextCharFormat format;
    };
    QList<Change> changes;
    for (QTextBlock block = document->findBlock(from); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid())
                continue;
            const QTextCharFormat current = fragment.charFormat();
            QColor written;
            if (current.hasProperty(TranscriptWrittenColour))
                written = current.property(TranscriptWrittenColour).value<QColor>();
            else if (current.hasProperty(QTextFormat::ForegroundBrush))
                written = current.foreground().color();
            const QColor background = transcriptBackground(document, block, fragment, base);
            QTextCharFormat format;
            format.setProperty(TranscriptWrittenColour, written);
            format.setForeground(
                PlotColours::textOn(written.isValid() ? written : text, background));
            changes.append({fragment.position(), fragment.length(), format});
        }
    }
    for (const Change &change : std::as_const(changes)) {
        QTextCursor cursor(document);
        cursor.setPosition(change.position);
        cursor.setPosition(change.position + change.length, QTextCursor::KeepAnchor);
        cursor.mergeCharFormat(change.format);
    }
}

// A new theme gives the view new colours: the whole transcript is made readable on them again.
class TranscriptPaletteWatcher : public QObject
{
public:
    explicit TranscriptPaletteWatcher(QTextEdit *view)
        : QObject(view)
        , m_view(view)
    {
        view->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_view && event->type() == QEvent::PaletteChange)
            makeTranscriptReadable(m_view, 0);
        return false;
    }

private:
    QTextEdit *m_view;
};
const QLatin1String Ollama("ollama");
const QLatin1String Claude("claude");
const QLatin1String LocalKind("local");
const QLatin1String CloudKind("cloud");
const QLatin1String PlaceholderKind("placeholder");
// Local models described at once after a model list arrives; others are asked when chosen.
constexpr int MaxProbedModels = 32;

QFont chatFont()
{
    return QFont(QStringLiteral("Cascadia Mono"), 10);
}

QString withoutCloudPrefix(const QString &text)
{
    return text.startsWith(AIChatPanel::CloudPrefix) ? text.mid(AIChatPanel::CloudPrefix.size())
                                                     : text;
}

bool isSeparator(const QComboBox *combo, int index)
{
    return combo->itemData(index, Qt::AccessibleDescriptionRole).toString()
        == QLatin1String("separator");
}

} // namespace

const QString AIChatPanel::CloudPrefix = QStringLiteral("\u2601 ");

AIChatPanel::AIChatPanel(QWidget *parent, const QUrl &ollamaEndpoint, McpAddress mcpAddress)
    : QWidget(parent)
    , m_ollamaEndpoint(ollamaEndpoint.isEmpty()
              ? QUrl(QString::fromLatin1(OllamaClient::DefaultEndpoint))
              : ollamaEndpoint)
    , m_mcpAddress(std::move(mcpAddress))
{
    setWindowTitle(QStringLiteral("AI Assistant"));
    resize(820, 540);
    buildLayout();
    showWelcome();

    connect(
        m_providerCombo, &QComboBox::currentIndexChanged, this, &AIChatPanel::onProviderChanged);
    connect(m_modelCombo, &QComboBox::currentIndexChanged, this, &AIChatPanel::onModelComboChanged);
    connect(m_modelCombo->lineEdit(), &QLineEdit::textEdited, this,
        [this] { m_modelByFallback = false; });
    connect(m_saveKeyButton, &QPushButton::clicked, this, &AIChatPanel::onApiKeySaveClicked);
    connect(m_apiKeyEdit, &QLineEdit::textChanged, this, [this] { showKeySaved(false); });
    connect(m_showKeyButton, &QPushButton::toggled, this, &AIChatPanel::onShowKeyToggled);
    connect(m_settingsButton, &QPushButton::clicked, this, &AIChatPanel::onSettingsClicked);
    connect(m_sendButton, &QPushButton::clicked, this, &AIChatPanel::onSendClicked);
    connect(m_inputEdit, &QLineEdit::returnPressed, this, &AIChatPanel::onSendClicked);
    connect(m_stopButton, &QPushButton::clicked, this, &AIChatPanel::onStopClicked);
    connect(m_clearButton, &QPushButton::clicked, this, &AIChatPanel::onClearClicked);
    connectSession();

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
    // The tools each box covers, as the AI is offered them; a job that may change the vehicle and
    // clearing the fault memory ask every time.
    m_allowEcuCheck->setToolTip(
        QStringLiteral("Allow AI to run read-only jobs and read fault codes on the ECU (%1); other "
                       "jobs and clearing fault codes ask every time")
            .arg(AiToolExecutor::toolsOfClass(AiToolExecutor::PermissionClass::Ecu)
                     .join(QStringLiteral(", "))));
    top->addWidget(m_allowEcuCheck);
    m_allowConfigCheck = new QCheckBox(QStringLiteral("Allow config write"), this);
    m_allowConfigCheck->setObjectName(QStringLiteral("allowConfigCheck"));
    m_allowConfigCheck->setToolTip(
        QStringLiteral("Allow AI to modify config (%1)")
            .arg(AiToolExecutor::toolsOfClass(AiToolExecutor::PermissionClass::Config)
                     .join(QStringLiteral(", "))));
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

    auto *chatView = new QTextBrowser(this);
    // The model's links (web and mail addresses only) open in the system's programs.
    chatView->setOpenExternalLinks(true);
    m_chatView = chatView;
    m_chatView->setObjectName(QStringLiteral("chatView"));
    m_chatView->setReadOnly(true);
    m_chatView->setFont(chatFont());
    new TranscriptPaletteWatcher(m_chatView);
    layout->addWidget(m_chatView);

    // The status has a line of its own above the buttons: whatever its length, the buttons stay
    // where the user last saw them, and a click meant for Stop never lands on Clear.
    m_statusLabel = new QLabel(this);
    m_statusLabel->setObjectName(QStringLiteral("statusLabel"));
    // Muted, in the theme's own muted text colour, which reads on its window.
    m_statusLabel->setStyleSheet(QStringLiteral("font-style: italic;"));
    m_statusLabel->setForegroundRole(QPalette::PlaceholderText);
    // A long status (an unreachable server and its reason) wraps instead of being cut at the
    // panel's edge; the transcript above gives up the room.
    m_statusLabel->setWordWrap(true);
    // Nor does a long word widen the panel.
    m_statusLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(m_statusLabel);

    auto *bottom = new QHBoxLayout();
    m_inputEdit = new QLineEdit(this);
    m_inputEdit->setObjectName(QStringLiteral("inputEdit"));
    m_inputEdit->setPlaceholderText(QStringLiteral("Ask about ECU data, jobs, tables..."));
    m_inputEdit->setFont(chatFont());
    bottom->addWidget(m_inputEdit);
    const auto addButton
        = [this, bottom](const QString &text, const char *name, const QString &tip) {
              auto *button = new QPushButton(text, this);
              button->setObjectName(QLatin1String(name));
              button->setToolTip(tip);
              button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
              bottom->addWidget(button);
              return button;
          };
    m_sendButton = addButton(QStringLiteral("Send"), "sendButton", QString());
    m_stopButton = addButton(QStringLiteral("Stop"), "stopButton",
        QStringLiteral(
            "Stops waiting for the answer (there is one to stop only while it is awaited)"));
    m_stopButton->setEnabled(false);
    m_clearButton = addButton(QStringLiteral("Clear"), "clearButton",
        QStringLiteral("Clear conversation history (frees context window)"));
    m_settingsButton = addButton(
        QStringLiteral("Settings"), "settingsButton", QStringLiteral("AI system prompt settings"));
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

    QString saved = AppSettings::instance().get(SettingsKeys::AiProvider);
    if (!m_providers.contains(saved))
        saved = QString(Ollama);
    const int index = qMax(0,
        m_providerCombo->findData(saved, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive));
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
    connect(client, &LLMClient::modelsReceived, this, &AIChatPanel::onModelsReceived);
    connect(client, &LLMClient::modelsError, this, &AIChatPanel::onModelsError);
}

void AIChatPanel::loadOpenAICompatibleProviders()
{
    const AiConfigFiles::Providers file = AiConfigFiles::readProviders(m_providers.keys());
    if (!file.found) {
        MLOG_DEBUG(AIChatPanelLog,
            QStringLiteral(
                "no config/ai_providers.json \u2014 skipping OpenAI-compatible providers"));
        return;
    }
    for (const QString &warning : file.warnings)
        MLOG_WARN(AIChatPanelLog, warning);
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
        const QString text
            = QStringLiteral("The API key of %1 cannot be read from the secret store: %2")
                  .arg(providerId, error);
        MLOG_WARN(AIChatPanelLog, text);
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
    showKeySaved(false);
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
    const QString saved = AppSettings::instance()
                              .value(QLatin1String(SettingsKeys::GroupAi),
                                  SettingsKeys::aiLastModelKey(m_currentProviderId), QString())
                              .toString();
    const QString previous = m_modelCombo->currentText();

    const QSignalBlocker blocker(m_modelCombo);
    m_modelCombo->clear();
    if (m_currentProviderId == Ollama) {
        for (const QString &name : models) {
            m_modelCombo->addItem(name, QString(LocalKind));
            markToolSupport(m_modelCombo->count() - 1);
        }
        if (models.isEmpty())
            m_modelCombo->addItem(QStringLiteral("(no local models \u2014 is Ollama running?)"),
                QString(PlaceholderKind));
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
        // A separator is no model to choose, and a cloud model is never chosen for the user: the
        // conversation would leave this computer without being asked to. With no local model the
        // placeholder stays, and the status says what to do.
        const QString kind = m_modelCombo->itemData(i).toString();
        if (!isSeparator(m_modelCombo, i) && kind != PlaceholderKind && kind != CloudKind) {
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
    if (m_currentProviderId != Ollama)
        return;
    // Each local model is described once, so that the list can say which of them take tools.
    for (const QString &model : models.mid(0, MaxProbedModels)) {
        if (!m_localToolSupport.contains(model))
            probeModelCapabilities(model);
    }
}

void AIChatPanel::onModelsError(const QString &error)
{
    populateModelCombo(QStringList());
    m_statusLabel->setText(m_currentProviderId == Ollama
            ? QStringLiteral("Ollama not reachable: %1 \u2014 type a model name manually, or "
                             "choose a cloud model (it runs on ollama.com).")
                  .arg(error)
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
    if (const std::optional<bool> tools = localToolSupport(name))
        onCapabilitiesProbed(name, *tools);
    else
        probeModelCapabilities(name);
}

void AIChatPanel::probeModelCapabilities(const QString &model)
{
    if (auto *ollama = qobject_cast<OllamaClient *>(currentClient())) {
        ollama->probeCapabilities(model);
        emit capabilityProbeAsked(model);
    }
}

void AIChatPanel::onCapabilitiesProbed(const QString &model, bool toolsSupported)
{
    m_localToolSupport.insert(model, toolsSupported);
    for (int i = 0; i < m_modelCombo->count(); ++i) {
        if (withoutCloudPrefix(m_modelCombo->itemText(i)) == model)
            markToolSupport(i);
    }
    // A model the panel chose itself gives way to a local one that can use the tools, as long as
    // the chosen one is not known to use them.
    if (m_currentProviderId == Ollama && m_modelByFallback && toolsSupported
        && currentModelName() != model && localToolSupport(currentModelName()) != true) {
        for (int i = 0; i < m_modelCombo->count(); ++i) {
            if (m_modelCombo->itemData(i).toString() == LocalKind
                && m_modelCombo->itemText(i) == model) {
                const QSignalBlocker blocker(m_modelCombo);
                m_modelCombo->setCurrentIndex(i);
                break;
            }
        }
    }
    if (m_currentProviderId != Ollama || currentModelName() != model)
        return;
    m_statusLabel->setText(toolsSupported
            ? QStringLiteral("%1: tools supported \u2713").arg(model)
            : QStringLiteral("\u26a0 %1 does not support tool calling \u2014 it chats without the "
                             "diagnostic tools.")
                  .arg(model));
}

void AIChatPanel::markToolSupport(int index)
{
    const std::optional<bool> tools
        = localToolSupport(withoutCloudPrefix(m_modelCombo->itemText(index)));
    if (!tools)
        return;
    m_modelCombo->setItemData(index,
        *tools ? QStringLiteral("Calls tools: the diagnostic tools are offered to it.")
               : QStringLiteral("No tool calling: it chats without the diagnostic tools."),
        Qt::ToolTipRole);
    m_modelCombo->setItemData(
        index, *tools ? QVariant() : QVariant(QColor(Qt::gray)), Qt::ForegroundRole);
    m_modelCombo->setItemData(index, *tools, ToolSupportRole);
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
    m_statusLabel->setText(
        key.isEmpty() ? QStringLiteral("API key cleared.") : QStringLiteral("API key saved."));
    // The status line moves on once the models arrive; the button keeps saying it until the key
    // is edited again.
    showKeySaved(true);
}

void AIChatPanel::showKeySaved(bool saved)
{
    m_saveKeyButton->setText(saved ? QStringLiteral("Saved \u2713") : QStringLiteral("Save"));
    m_saveKeyButton->setEnabled(!saved);
    m_saveKeyButton->setToolTip(
        saved ? QStringLiteral("The key is in the secret store.") : QString());
}

void AIChatPanel::loadSystemPrompt()
{
    m_systemPrompt = SystemPrompt::load();
    // The limit the prompt announces is the one the session keeps.
    m_session.setMaxToolSteps(AppSettings::instance().get(SettingsKeys::AiMaxToolCalls));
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
    const int from = m_chatView->document()->characterCount() - 1;
    m_chatView->append(html);
    makeTranscriptReadable(m_chatView, from);
    QScrollBar *bar = m_chatView->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void AIChatPanel::showStreamingReply(const QString &textSoFar)
{
    dropStreamingReply();
    m_streamingFrom = m_chatView->document()->characterCount() - 1;
    appendHtml(
        ChatTranscript::messageHtml(QStringLiteral("assistant"), textSoFar, QTime::currentTime()));
}

void AIChatPanel::dropStreamingReply()
{
    if (m_streamingFrom < 0)
        return;
    QTextCursor cursor(m_chatView->document());
    cursor.setPosition(qMin(m_streamingFrom, m_chatView->document()->characterCount() - 1));
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    m_streamingFrom = -1;
}

void AIChatPanel::appendMessage(const QString &role, const QString &text)
{
    // The final reply replaces the text streamed so far; anything else (Stop, an error) leaves it.
    if (role == QLatin1String("assistant"))
        dropStreamingReply();
    else
        m_streamingFrom = -1;
    appendHtml(ChatTranscript::messageHtml(role, text, QTime::currentTime()));
}

void AIChatPanel::appendToolCall(
    const QString &name, const QJsonObject &arguments, const QJsonObject &result)
{
    m_streamingFrom = -1;
    appendHtml(ChatTranscript::toolCallHtml(name, arguments, result));
}

void AIChatPanel::showWelcome()
{
    appendHtml(ChatTranscript::welcomeHtml(
        QGuiApplication::applicationDisplayName(), m_mcpAddress ? m_mcpAddress() : QString()));
}

// ---- The conversation ---------------------------------------------------------------------------

void AIChatPanel::connectSession()
{
    connect(&m_session, &ChatSession::messageAdded, this, &AIChatPanel::appendMessage);
    connect(&m_session, &ChatSession::replyStreaming, this, &AIChatPanel::showStreamingReply);
    connect(&m_session, &ChatSession::toolCallMade, this, &AIChatPanel::appendToolCall);
    connect(&m_session, &ChatSession::statusChanged, m_statusLabel, &QLabel::setText);
    connect(&m_session, &ChatSession::controlsChanged, this, [this](bool sending, bool stoppable) {
        m_sendButton->setEnabled(!sending);
        m_inputEdit->setEnabled(!sending);
        m_stopButton->setEnabled(stoppable);
    });
    connect(&m_session, &ChatSession::answered, this, [this] { m_inputEdit->setFocus(); });
    m_session.setPermissionAsker([this](const QString &name, const QJsonObject &arguments) {
        return confirmToolPermission(name, arguments);
    });
}

void AIChatPanel::onSendClicked()
{
    const QString text = m_inputEdit->text().trimmed();
    if (text.isEmpty() || m_session.isWaiting() || m_session.isRunningTools())
        return;
    LLMClient *client = currentClient();
    if (!client) {
        QMessageBox::warning(
            this, QStringLiteral("No provider"), QStringLiteral("No AI provider selected."));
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
    offerToolsFor(model);
    AppSettings::instance().setValue(QLatin1String(SettingsKeys::GroupAi),
        SettingsKeys::aiLastModelKey(m_currentProviderId), model);
    m_session.setClient(client);
    m_session.send(text);
}

void AIChatPanel::offerToolsFor(const QString &model)
{
    LLMClient *client = currentClient();
    if (!client)
        return;
    // A local server refuses a chat with tools for a model that cannot call them.
    const bool local = m_currentProviderId == Ollama;
    client->setTools(!local || localToolSupport(model).value_or(false) ? m_tools : QJsonArray());
}

std::optional<bool> AIChatPanel::localToolSupport(const QString &model) const
{
    const auto it = m_localToolSupport.constFind(model);
    return it == m_localToolSupport.constEnd() ? std::nullopt : std::optional<bool>(*it);
}

void AIChatPanel::onStopClicked()
{
    m_session.stop();
}

void AIChatPanel::onClearClicked()
{
    if (m_session.hasConversation()) {
        const QMessageBox::StandardButton answer
            = QMessageBox::question(this, QStringLiteral("Clear conversation"),
                QStringLiteral("Clear the whole conversation? The model forgets it and the "
                               "transcript is emptied."),
                QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return;
    }
    m_session.clear();
    m_chatView->clear();
    m_streamingFrom = -1;
    showWelcome();
    m_statusLabel->setText(QStringLiteral("History cleared."));
}

// ---- Tools --------------------------------------------------------------------------------------

bool AIChatPanel::confirmToolPermission(const QString &name, const QJsonObject &arguments)
{
    const AiToolExecutor::Question question = AiToolExecutor::permissionQuestion(
        name, arguments, m_allowEcuCheck->isChecked(), m_allowConfigCheck->isChecked());
    if (question.permission == AiToolExecutor::Permission::Free)
        return true;

    QMessageBox box(
        QMessageBox::Question, question.title, question.text, QMessageBox::NoButton, this);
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
        (question.permissionClass == AiToolExecutor::PermissionClass::Ecu ? m_allowEcuCheck
                                                                          : m_allowConfigCheck)
            ->setChecked(true);
        return true;
    }
    return answer == QMessageBox::Yes;
}
