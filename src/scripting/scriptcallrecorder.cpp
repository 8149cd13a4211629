#include "scripting/scriptcallrecorder.h"

#include "scripting/scriptcommandtable.h"
#include "scripting/scriptingservice.h"

#include <QJsonValue>
#include <QMetaMethod>

#include <cmath>

void ScriptCallRecorder::recordHostCall(const QString &object, const QString &method,
    const QJsonArray &arguments, const QJsonObject &answer, const QString &refusal,
    double durationMs)
{
    const bool isService = object == QLatin1String("scripting");
    QString outcome = refusal;
    if (!outcome.isEmpty()) {
        // Refused by the table: its decision is the outcome.
    } else if (answer.contains(QLatin1String("error"))) {
        outcome = QStringLiteral("refused");
    } else if (isService) {
        const QJsonObject envelope = answer.value(QLatin1String("value")).toObject();
        outcome = envelope.value(QLatin1String("ok")).toBool()
            ? QStringLiteral("ok")
            : envelope.value(QLatin1String("error"))
                  .toObject()
                  .value(QLatin1String("code"))
                  .toString();
    } else {
        // jobRunner answers plain values; a failed job run carries its error inside.
        const QJsonValue value = answer.value(QLatin1String("value"));
        outcome = value.isObject() && value.toObject().contains(QLatin1String("error"))
            ? QStringLiteral("error")
            : QStringLiteral("ok");
    }
    ScriptCommandTable::recordCall(CommandCaller::RemoteScript, object + QLatin1Char('.') + method,
        isService ? namedArguments(method, arguments.toVariantList())
                  : QJsonObject{{QStringLiteral("arguments"), arguments}},
        outcome, std::isfinite(durationMs) ? qint64(durationMs) : 0);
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
