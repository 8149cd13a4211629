#pragma once
// One conversation with a language model, without any window: the history, the exchange of one
// user message (the model's reply, its tool calls run through the tool executor and their results
// sent back, up to maxToolSteps tool steps, then a request for a summary), Stop and Clear, and the
// generations that keep a dropped request's late answer out. Before a tool that touches the vehicle
// or the configuration runs, the permission callback is asked. What the user should see is
// signalled (messages, tool calls, the status line, the waiting state). GUI thread, like the
// clients it talks to.

#include "ai/aitoolexecutor.h"
#include "ai/llmclient.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class ChatSession : public QObject
{
    Q_OBJECT

public:
    // Limit notices sent for one user message; a model that still asks for tools after the last
    // one ends the exchange with an error.
    static constexpr int MaxLimitNotices = 2;

    // Whether the call may run. It may wait for the user (events keep flowing meanwhile, so Stop
    // and Clear can come in between). None: every call may run.
    using PermissionAsker = std::function<bool(const QString &name, const QJsonObject &arguments)>;

    explicit ChatSession(QObject *parent = nullptr);

    // The client the next request goes to; answers of another client are not taken.
    void setClient(LLMClient *client);
    LLMClient *client() const { return m_client; }
    void setPermissionAsker(PermissionAsker asker) { m_askPermission = std::move(asker); }
    // Where the tools' operations go (tests); none: the process-wide scripting service.
    void setScriptingService(ScriptingService *service)
    {
        m_toolExecutor = AiToolExecutor(service);
    }
    // Tool steps run for one user message before the model is asked to summarise (at least one);
    // the number the settings give (ai/maxToolCalls) unless set.
    void setMaxToolSteps(int steps) { m_maxToolSteps = qMax(1, steps); }
    int maxToolSteps() const { return m_maxToolSteps; }

    QList<LLMMessage> history() const { return m_history; }
    // There is something Clear would throw away.
    bool hasConversation() const { return !m_history.isEmpty(); }
    // A request is on its way and its answer awaited.
    bool isWaiting() const { return m_waiting; }
    // A tool step runs (its tool may be waiting for EDIABAS or for the user's permission).
    bool isRunningTools() const { return m_runningTools; }

    // Starts an exchange with text as the user's message; false (and nothing sent) when text is
    // empty, an exchange runs, or there is no client.
    bool send(const QString &text);
    // Drops the request in flight: its answer is never taken. A tool that runs finishes first.
    void stop();
    // Forgets the history and drops the request in flight.
    void clear();

    // Runs one tool call after the permission question its class needs; done gets, on this
    // thread and later for a call that ran, the operation's envelope, PERMISSION_DENIED (with a
    // system message) or UNKNOWN_TOOL. Nothing is waited for here.
    void executeTool(const QString &name, const QJsonObject &arguments,
        std::function<void(const QJsonObject &result)> done);

signals:
    // A bubble of the transcript: role is "user", "assistant", "system" or "error".
    void messageAdded(const QString &role, const QString &text);
    // The text of the awaited reply so far, while it streams in; the reply itself follows as an
    // "assistant" message (or Stop, Clear or an error ends it, the text so far staying shown).
    void replyStreaming(const QString &textSoFar);
    void toolCallMade(const QString &name, const QJsonObject &arguments, const QJsonObject &result);
    // The status line; empty: nothing to say.
    void statusChanged(const QString &status);
    // Send and the input are usable when sending is false; Stop when stoppable is true.
    void controlsChanged(bool sending, bool stoppable);
    // An exchange ended with the model's final answer (not by Stop, Clear or an error).
    void answered();

private:
    void onResponseReceived(const LLMAssistantReply &reply);
    void onError(const QString &error);
    void onTextReceived(const QString &text);
    // Sends the history to the client and waits for its answer, the status line reading status.
    void sendToLLM(const QString &status);
    // True when an answer from sender is the one awaited: the request it answers is the last one
    // sent, and neither Stop nor Clear came after it. Consumes the awaited request.
    bool takeAwaitedAnswer(QObject *sender);
    bool isAwaited(QObject *sender) const;
    // The tool calls of one reply, run one after the other; a call answers later (the command bus
    // runs it off this thread), and the next one starts when it has.
    struct ToolStep
    {
        QJsonArray calls;
        qsizetype next = 0;
        quint64 generation = 0;
        quint64 clears = 0;
        bool waiting = false; // the call's answer has not come yet
        bool handing = false; // inside the call: an answer now goes on in the loop
        bool cleared = false; // Clear came while a call ran
        bool saidWhatDenialMeans = false; // the line after the first No was shown
    };
    void runToolStep(const LLMAssistantReply &reply);
    void continueToolStep(const std::shared_ptr<ToolStep> &step);
    // Keeps the answer of one call in the history; false when Clear came while it ran.
    bool takeToolResult(ToolStep &step, const QJsonObject &call, const QString &name,
        const QJsonObject &arguments, const QJsonObject &result);
    void endToolStep(const ToolStep &step);
    // The limit is reached: ask for a summary, or end the exchange after the last notice.
    void onToolLimitReached(const LLMAssistantReply &reply);
    // Answers tool calls of the last reply that were not run, so the history every provider is
    // sent stays whole: each call the model made has its result.
    void answerUnrunCalls(
        const QJsonArray &calls, qsizetype from, const QString &code, const QString &message);
    // Back to idle: sending possible, nothing to stop, the status line emptied.
    void endExchange();
    void dropRequestInFlight();

    QPointer<LLMClient> m_client;
    PermissionAsker m_askPermission;
    AiToolExecutor m_toolExecutor;
    QList<LLMMessage> m_history;
    int m_maxToolSteps;
    bool m_waiting = false;
    int m_toolStep = 0;
    int m_limitNotices = 0;
    // Every request, Stop and Clear counts one up; an answer is taken only for the request whose
    // count is awaited, from the client it was sent to.
    quint64 m_generation = 0;
    quint64 m_awaitedGeneration = 0;
    QPointer<LLMClient> m_awaitedClient;
    QString m_streamedText; // of the awaited request
    // A tool step runs; Clear counts m_clears up so the step knows its history is gone.
    bool m_runningTools = false;
    quint64 m_clears = 0;
};
