#include "scripting/scriptcallrecorder.h"

#include "scripting/scriptcommandtable.h"
#include "scripting/scriptingservice.h"

#include <QJsonValue>
#include <QMetaMethod>

#include <cmath>

const QString ScriptCallRecorder::WrapperScript = QStringLiteral(
    "(function(recorder) {"
    "  var service = scripting;"
    "  scripting = new Proxy(service, { get: function(target, name) {"
    "    var member = target[name];"
    "    if (typeof member !== 'function') return member;"
    "    return function() {"
    "      var args = Array.prototype.slice.call(arguments);"
    "      var started = Date.now();"
    "      var answer;"
    "      try { answer = member.apply(target, args); }"
    "      catch (e) { recorder.record(String(name), args, null, Date.now() - started); throw e; }"
    "      recorder.record(String(name), args, answer, Date.now() - started);"
    "      return answer;"
    "    };"
    "  }});"
    "})(_scriptCallRecorder)");

void ScriptCallRecorder::record(const QString &operation, const QVariantList &arguments,
    const QVariant &answer, double durationMs)
{
    const QString outcome = answer.isValid() && !answer.isNull()
        ? ScriptCommandTable::outcome(QJsonObject::fromVariantMap(answer.toMap()))
        : QStringLiteral("exception");
    ScriptCommandTable::recordCall(CommandCaller::RemoteScript,
        QStringLiteral("scripting.") + operation, namedArguments(operation, arguments), outcome,
        std::isfinite(durationMs) ? qint64(durationMs) : 0);
}

QJsonObject ScriptCallRecorder::namedArguments(
    const QString &operation, const QVariantList &arguments)
{
    // The declaration with the most parameters: moc lists one method per default argument left out.
    const QMetaObject &service = ScriptingService::staticMetaObject;
    const QByteArray name = operation.toUtf8();
    QList<QByteArray> names;
    for (int i = service.methodOffset(); i < service.methodCount(); ++i) {
        const QMetaMethod method = service.method(i);
        if (method.name() == name && method.parameterCount() > names.size())
            names = method.parameterNames();
    }
    QJsonObject named;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString key = i < names.size() ? QString::fromUtf8(names.at(i))
                                             : QStringLiteral("argument%1").arg(i + 1);
        named.insert(key, QJsonValue::fromVariant(arguments.at(i)));
    }
    return named;
}
