#pragma once
// A row of the command table called through the process's command bus as a door calls it, its
// answer taken back on the test's thread, which keeps delivering its events meanwhile. Header
// only; the test's thread.

#include "offthread.h"
#include "trytimeout.h"

#include "scripting/commandbus.h"
#include "scripting/scriptcommandtable.h"

#include <QJsonObject>

#include <memory>
#include <optional>
#include <utility>

namespace morvatest {

inline CommandBus::Call busCall(const ScriptCommand &command, const CommandFace &face,
    const QJsonObject &arguments, CommandCaller caller, std::optional<CommandGrants> grants,
    ScriptingService &service)
{
    CommandBus::Call call;
    call.command = &command;
    call.face = &face;
    call.arguments = arguments;
    call.caller = caller;
    call.grants = std::move(grants);
    call.service = &service;
    call.answerOnCallingThread = true;
    return call;
}

// The answer handed to done on this thread, later.
inline void busRunLater(const ScriptCommand &command, const CommandFace &face,
    const QJsonObject &arguments, CommandCaller caller, std::optional<CommandGrants> grants,
    ScriptingService &service, CommandBus::Answer done)
{
    CommandBus::instance()->call(
        busCall(command, face, arguments, caller, std::move(grants), service), std::move(done));
}

// The answer, waited for (an empty object when none came). A face served by runner (a script's
// `jobRunner`) is answered as the script's thread answers it, on a thread of its own.
inline QJsonObject busRun(const ScriptCommand &command, const CommandFace &face,
    const QJsonObject &arguments, CommandCaller caller, std::optional<CommandGrants> grants,
    ScriptingService &service, JobRunner *runner = nullptr, int ms = 120000)
{
    CommandBus::Call call = busCall(command, face, arguments, caller, std::move(grants), service);
    if (runner)
        return answerOffThread([&call, runner] { return CommandBus::runHere(call, runner); }, ms);
    auto answer = std::make_shared<std::optional<QJsonObject>>();
    CommandBus::instance()->call(
        std::move(call), [answer](const QJsonObject &envelope) { *answer = envelope; });
    if (!waitUntil([&answer] { return answer->has_value(); }, ms))
        qWarning("no answer from %s", qPrintable(face.name));
    return answer->value_or(QJsonObject());
}

// A call the user already allowed (the AI's question answered Yes).
inline QJsonObject busRunAllowed(const ScriptCommand &command, const CommandFace &face,
    const QJsonObject &arguments, CommandCaller caller, ScriptingService &service)
{
    return busRun(command, face, arguments, caller, std::nullopt, service);
}

} // namespace morvatest
