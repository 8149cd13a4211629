#pragma once
// A script's call as the script host's calls are served: object.method(arguments...) by position
// through the command table's face of that method, as the user's own console script makes it
// (decided and not recorded as such), on a thread of its own as the script's thread serves it. What
// the program runs for every call a script makes, without the host process around it. The test's
// thread waits as the script's does: it handles no events meanwhile.

#include "scripting/commandbus.h"
#include "scripting/scriptcommandtable.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

#include <thread>

namespace scriptdoor {

// The envelope the table answers ({"ok", "result"} or {"ok": false, "error"}); a `jobRunner`
// call's plain value is its "result". runner serves `jobRunner`; a NOT_FOUND envelope for a method
// no row offers.
inline QJsonObject call(ScriptingService &service, const QString &object, const QString &method,
    const QJsonArray &arguments = QJsonArray(), JobRunner *runner = nullptr)
{
    const ScriptCommand *command = ScriptCommandTable::findScript(object, method);
    if (!command) {
        qWarning("%s.%s is not a script method", qPrintable(object), qPrintable(method));
        return ScriptCommandTable::errorEnvelope(QStringLiteral("NOT_FOUND"), method);
    }
    const CommandFace &face = ScriptCommandTable::scriptFace(*command, object);
    CommandBus::Call served;
    served.command = command;
    served.face = &face;
    served.arguments = ScriptCommandTable::positionalArguments(face, arguments);
    served.caller = CommandCaller::Console;
    served.grants = CommandGrants();
    served.service = &service;
    // The window's thread runs no row itself.
    QJsonObject answer;
    std::thread serving([&answer, &served, runner] { answer = CommandBus::runHere(served, runner); });
    serving.join();
    return answer;
}

// A call of the script's `scripting` object.
inline QJsonObject scripting(
    ScriptingService &service, const char *method, const QJsonArray &arguments = QJsonArray())
{
    return call(service, QStringLiteral("scripting"), QLatin1String(method), arguments);
}

} // namespace scriptdoor
