#pragma once
// A script's call as the script host's calls are served: object.method(arguments...) by position
// through the command table's face of that method, as the user's own console script makes it
// (decided and not recorded as such). What the program runs for every call a script makes,
// without the host process around it.

#include "scripting/scriptcommandtable.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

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
    const CommandGrants grants;
    return ScriptCommandTable::run(*command, face,
        ScriptCommandTable::positionalArguments(face, arguments), CommandCaller::Console, grants,
        service, runner);
}

// A call of the script's `scripting` object.
inline QJsonObject scripting(
    ScriptingService &service, const char *method, const QJsonArray &arguments = QJsonArray())
{
    return call(service, QStringLiteral("scripting"), QLatin1String(method), arguments);
}

} // namespace scriptdoor
