#include "ai/chatsession.h"

#include "core/appsettings.h"
#include "core/guistallwatch.h"
#include "core/morvalog.h"
#include "scripting/scriptcommandtable.h"

#include <QJsonDocument>

namespace {

const char *const SessionLog = "ai.chatpanel";

const QString LimitNotice = QStringLiteral(
    "[SYSTEM: Tool call limit reached. Summarize your findings so far and provide your answer "
    "based on what you already know. Do NOT call any more tools.]");

LLMMessage historyEntry(const QString &role, const QString &content)
{
    LLMMessage message;
    message.role = role;
    message.content = content;
    return message;
}

QString compactToolResult(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

bool isDenied(const QJsonObject &result)
{
    return result.value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toString()
        == QLatin1String("PERMISSION_DENIED");
}

// The calls from index on that have a name (the others are skipped, never asked).
qsizetype namedCalls(const QJsonArray &calls, qsizetype from)
{
    qsizetype count = 0;
    for (qsizetype i = from; i < calls.size(); ++i) {
        if (!calls.at(i).toObject().value(QStringLiteral("name")).toString().trimmed().isEmpty())
            ++count;
    }
    return count;
}

} // namespace

ChatSession::ChatSession(QObject *parent)
    : QObject(parent)
    , m_maxToolSteps(SettingsKeys::AiMaxToolCalls.defaultValue)
{
}

void ChatSession::setClient(LLMClient *client)
{
    m_client = client;
    if (!client)
        return;
    // Each client is heard once, also after another was chosen: a late answer of the one before
    // is recognised by its sender and dropped.
    connect(client, &LLMClient::responseReceived, this, &ChatSession::onResponseReceived,
        Qt::UniqueConnection);
    connect(client, &LLMClient::errorOccurred, this, &ChatSession::onError, Qt::UniqueConnection);
    connect(
        client, &LLMClient::textReceived, this, &ChatSession::onTextReceived, Qt::UniqueConnection);
}

bool ChatSession::send(const QString &text)
{
    if (text.isEmpty() || m_waiting || m_runningTools || !m_client)
        return false;
    m_history.append(historyEntry(QStringLiteral("user"), text));
    emit messageAdded(QStringLiteral("user"), text);
    m_toolStep = 0;
    m_limitNotices = 0;
    sendToLLM(QStringLiteral("Waiting for LLM..."));
    return true;
}

void ChatSession::sendToLLM(const QString &status)
{
    LLMClient *client = m_client;
    if (!client) {
        endExchange();
        return;
    }
    m_waiting = true;
    emit controlsChanged(true, true);
    emit statusChanged(status);
    m_awaitedClient = client;
    m_awaitedGeneration = ++m_generation;
    m_streamedText.clear();
    // A refused precondition (no key) answers before chat returns; it is the awaited answer.
    client->chat(m_history);
}

bool ChatSession::isAwaited(QObject *sender) const
{
    return m_waiting && m_awaitedGeneration != 0 && m_awaitedGeneration == m_generation
        && sender == m_awaitedClient;
}

bool ChatSession::takeAwaitedAnswer(QObject *sender)
{
    if (!isAwaited(sender))
        return false;
    m_awaitedGeneration = 0;
    return true;
}

void ChatSession::onResponseReceived(const LLMAssistantReply &reply)
{
    if (!takeAwaitedAnswer(sender())) {
        MLOG_DEBUG(SessionLog,
            QStringLiteral("a reply that is no longer awaited (after Stop or Clear) was dropped"));
        return;
    }
    LLMMessage answer = historyEntry(QStringLiteral("assistant"), reply.content);
    answer.toolCalls = reply.toolCalls;
    m_history.append(answer);

    if (reply.toolCalls.isEmpty()) {
        emit messageAdded(QStringLiteral("assistant"),
            reply.content.isEmpty() ? QStringLiteral("(empty response)") : reply.content);
        endExchange();
        emit answered();
        return;
    }
    if (m_toolStep < m_maxToolSteps)
        runToolStep(reply);
    else
        onToolLimitReached(reply);
}

void ChatSession::onTextReceived(const QString &text)
{
    // Only the awaited request's text is shown; the answer is not consumed by it.
    if (!isAwaited(sender()))
        return;
    m_streamedText += text;
    emit replyStreaming(m_streamedText);
}

void ChatSession::runToolStep(const LLMAssistantReply &reply)
{
    ++m_toolStep;
    if (!reply.content.isEmpty())
        emit messageAdded(QStringLiteral("assistant"), reply.content);

    auto step = std::make_shared<ToolStep>();
    step->calls = reply.toolCalls;
    step->generation = m_generation;
    step->clears = m_clears;
    m_runningTools = true;
    continueToolStep(step);
}

void ChatSession::continueToolStep(const std::shared_ptr<ToolStep> &step)
{
    for (; step->next < step->calls.size() && m_generation == step->generation; ++step->next) {
        const QJsonObject call = step->calls.at(step->next).toObject();
        const QString name = call.value(QStringLiteral("name")).toString().trimmed();
        if (name.isEmpty()) {
            MLOG_WARN(SessionLog, QStringLiteral("Skipping tool call with empty name"));
            continue;
        }
        emit statusChanged(QStringLiteral("Executing: %1() [step %2]").arg(name).arg(m_toolStep));
        MLOG_INFO(SessionLog, QStringLiteral("Tool call: ") + morva::escapeForLog(name));
        const QJsonObject arguments
            = LLMClient::argumentsObject(call.value(QStringLiteral("arguments")));
        const QPointer<ChatSession> alive(this);
        // The permission question may let events through while the user answers.
        const bool allowed = !m_askPermission || m_askPermission(name, arguments);
        if (!alive)
            return;
        step->waiting = true;
        step->handing = true;
        const auto answer = [this, alive, step, call, name, arguments](const QJsonObject &result) {
            if (!alive)
                return; // the session went while the tool ran
            step->waiting = false;
            if (!takeToolResult(*step, call, name, arguments, result)) {
                step->next = step->calls.size();
                step->cleared = true;
            }
            if (!step->handing) {
                ++step->next;
                continueToolStep(step);
            }
        };
        if (allowed) {
            const GuiStallWatch::Activity doing("running an AI chat tool");
            m_toolExecutor.dispatchLater(name, arguments, this, answer);
        } else {
            emit messageAdded(QStringLiteral("system"),
                QStringLiteral("Denied: %1() \u2014 not permitted").arg(name));
            answer(AiToolExecutor::deniedResult(name, arguments));
        }
        if (!alive)
            return;
        step->handing = false;
        if (step->waiting)
            return; // the answer goes on with the step
        if (step->cleared)
            break;
    }
    endToolStep(*step);
}

bool ChatSession::takeToolResult(ToolStep &step, const QJsonObject &call, const QString &name,
    const QJsonObject &arguments, const QJsonObject &result)
{
    if (m_clears != step.clears)
        return false; // the history this result belonged to is gone
    emit toolCallMade(name, arguments, result);
    if (!step.saidWhatDenialMeans && isDenied(result)) {
        // A No refuses that one call; the reply's other calls are each still asked.
        const qsizetype more = namedCalls(step.calls, step.next + 1);
        if (more > 0) {
            emit messageAdded(QStringLiteral("system"),
                QStringLiteral("The reply asks for %1 more tool call(s); each is asked on its "
                               "own, and a No refuses only that one.")
                    .arg(more));
            step.saidWhatDenialMeans = true;
        }
    }
    LLMMessage toolEntry = historyEntry(QStringLiteral("tool"), compactToolResult(result));
    toolEntry.toolCallId = call.value(QStringLiteral("id")).toString();
    toolEntry.name = name;
    m_history.append(toolEntry);
    return true;
}

void ChatSession::endToolStep(const ToolStep &step)
{
    m_runningTools = false;

    if (m_clears != step.clears) {
        // Cleared while a tool ran: nothing of this step is kept, and the session is idle again.
        emit controlsChanged(false, false);
        return;
    }
    if (m_generation != step.generation) {
        // Stopped while a tool ran: the tools that ran keep their results, the others are
        // answered as not run.
        answerUnrunCalls(step.calls, step.next, QStringLiteral("STOPPED"),
            QStringLiteral("Not run: the user stopped the exchange."));
        endExchange();
        return;
    }
    sendToLLM(QStringLiteral("Waiting for LLM... [step %1]").arg(m_toolStep + 1));
}

void ChatSession::onToolLimitReached(const LLMAssistantReply &reply)
{
    if (!reply.content.isEmpty())
        emit messageAdded(QStringLiteral("assistant"), reply.content);
    answerUnrunCalls(reply.toolCalls, 0, QStringLiteral("TOOL_LIMIT_REACHED"),
        QStringLiteral("Not run: the tool-call limit of this message is reached."));
    if (m_limitNotices >= MaxLimitNotices) {
        const QString text
            = QStringLiteral("The model still asked for tools after %1 requests for a summary; the "
                             "exchange was ended. Send a new message to go on.")
                  .arg(MaxLimitNotices);
        MLOG_WARN(SessionLog, text);
        emit messageAdded(QStringLiteral("error"), text);
        endExchange();
        return;
    }
    ++m_limitNotices;
    emit messageAdded(QStringLiteral("system"),
        QStringLiteral("Tool call limit reached \u2014 requesting summary..."));
    m_history.append(historyEntry(QStringLiteral("user"), LimitNotice));
    sendToLLM(QStringLiteral("Requesting final summary..."));
}

void ChatSession::answerUnrunCalls(
    const QJsonArray &calls, qsizetype from, const QString &code, const QString &message)
{
    const QJsonObject result{{QStringLiteral("ok"), false},
        {QStringLiteral("error"),
            QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}}}};
    for (qsizetype i = from; i < calls.size(); ++i) {
        const QJsonObject call = calls.at(i).toObject();
        const QString name = call.value(QStringLiteral("name")).toString().trimmed();
        if (name.isEmpty())
            continue;
        // Asked for and not run: the record says so, with what the model asked for.
        ScriptCommandTable::answerUnrun(CommandCaller::Ai, name,
            LLMClient::argumentsObject(call.value(QStringLiteral("arguments"))), result);
        LLMMessage toolEntry = historyEntry(QStringLiteral("tool"), compactToolResult(result));
        toolEntry.toolCallId = call.value(QStringLiteral("id")).toString();
        toolEntry.name = name;
        m_history.append(toolEntry);
    }
}

void ChatSession::onError(const QString &error)
{
    // Every error is shown; only the one that answers the awaited request ends the exchange (an
    // earlier request's error must not free the input while a later one is outstanding).
    const bool awaited = takeAwaitedAnswer(sender());
    emit messageAdded(QStringLiteral("error"), error);
    if (awaited)
        endExchange();
}

void ChatSession::endExchange()
{
    m_waiting = false;
    emit controlsChanged(false, false);
    emit statusChanged(QString());
}

void ChatSession::dropRequestInFlight()
{
    ++m_generation;
    if (m_awaitedGeneration != 0 && m_awaitedClient)
        m_awaitedClient->cancel();
    m_awaitedGeneration = 0;
}

void ChatSession::stop()
{
    dropRequestInFlight();
    m_waiting = false;
    // While a tool runs the step ends first; it frees the input when its tool returns.
    emit controlsChanged(m_runningTools, false);
    emit statusChanged(QString());
    emit messageAdded(QStringLiteral("system"), QStringLiteral("Stopped."));
}

void ChatSession::clear()
{
    // The request in flight belongs to the history that goes: its answer is dropped and the
    // session is idle again.
    if (m_waiting) {
        dropRequestInFlight();
        m_waiting = false;
        emit controlsChanged(m_runningTools, false);
    }
    ++m_clears;
    m_history.clear();
    m_toolStep = 0;
    m_limitNotices = 0;
}

void ChatSession::executeTool(const QString &name, const QJsonObject &arguments,
    std::function<void(const QJsonObject &result)> done)
{
    const QPointer<ChatSession> alive(this);
    // The permission question may let events through while the user answers.
    if (m_askPermission && !m_askPermission(name, arguments)) {
        if (!alive)
            return;
        emit messageAdded(QStringLiteral("system"),
            QStringLiteral("Denied: %1() \u2014 not permitted").arg(name));
        done(AiToolExecutor::deniedResult(name, arguments));
        return;
    }
    if (alive)
        m_toolExecutor.dispatchLater(name, arguments, this, std::move(done));
}
