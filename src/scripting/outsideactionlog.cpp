#include "scripting/outsideactionlog.h"

#include "core/runtimelogcontroller.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

bool outsideNameHoldsSecret(const QString &name)
{
    static const char *const secretWords[] = {"token", "password", "passwd", "secret", "apikey", "api_key",
                                              "authorization", "credential", "bearer"};
    const QString lower = name.toLower();
    for (const char *word : secretWords) {
        if (lower.contains(QLatin1String(word)))
            return true;
    }
    return false;
}

QJsonValue outsideMaskValue(const QJsonValue &value);

QJsonObject outsideMaskObject(const QJsonObject &object)
{
    QJsonObject masked;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (outsideNameHoldsSecret(it.key()))
            masked.insert(it.key(), QStringLiteral("***"));
        else
            masked.insert(it.key(), outsideMaskValue(it.value()));
    }
    // A setting whose name says it holds a secret: its value is one ({"key": "Password", "value": ...}).
    if (outsideNameHoldsSecret(object.value(QStringLiteral("key")).toString()) && masked.contains(QStringLiteral("value")))
        masked.insert(QStringLiteral("value"), QStringLiteral("***"));
    return masked;
}

QJsonValue outsideMaskValue(const QJsonValue &value)
{
    if (value.isObject())
        return outsideMaskObject(value.toObject());
    if (value.isArray()) {
        QJsonArray masked;
        for (const QJsonValue &item : value.toArray())
            masked.append(outsideMaskValue(item));
        return masked;
    }
    if (value.isString() && value.toString().size() > OutsideActionLog::MaxArgumentText)
        return value.toString().left(OutsideActionLog::MaxArgumentText) + QStringLiteral("\u2026 (cut)");
    return value;
}

} // namespace

OutsideActionLog *OutsideActionLog::instance()
{
    static OutsideActionLog *const log = new OutsideActionLog(defaultFilePath());
    return log;
}

OutsideActionLog::OutsideActionLog(const QString &filePath, QObject *parent)
    : QObject(parent)
    , m_filePath(filePath)
{
}

OutsideActionLog::~OutsideActionLog() = default;

QString OutsideActionLog::defaultFilePath()
{
    return QFileInfo(RuntimeLogController::defaultLogFilePath()).absoluteDir().filePath(QStringLiteral("morva-outside.jsonl"));
}

QJsonObject OutsideActionLog::maskArguments(const QJsonObject &arguments)
{
    return outsideMaskObject(arguments);
}

void OutsideActionLog::record(CommandCaller caller, const QString &operation, const QJsonObject &arguments,
                              const QString &outcome, qint64 durationMs)
{
    const QJsonObject entry{
        {QStringLiteral("time"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
        {QStringLiteral("caller"), CommandSafety::callerName(caller)},
        {QStringLiteral("operation"), operation.left(MaxArgumentText)},
        {QStringLiteral("arguments"), maskArguments(arguments)},
        {QStringLiteral("outcome"), outcome},
        {QStringLiteral("durationMs"), durationMs},
    };
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_recent.append(entry);
        if (m_recent.size() > MaxKept)
            m_recent.removeFirst();
        if (!m_filePath.isEmpty())
            writeLine(QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n');
    }
    emit recorded(entry);
}

QList<QJsonObject> OutsideActionLog::recent() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_recent;
}

void OutsideActionLog::writeLine(const QByteArray &line)
{
    const auto open = [this] {
        m_file.setFileName(m_filePath);
        return m_file.open(QIODevice::WriteOnly | QIODevice::Append);
    };
    if (!m_file.isOpen() && !open())
        return; // the window still shows the record
    if (m_file.size() > 0 && m_file.size() + line.size() > MaxFileBytes) {
        m_file.close();
        RuntimeLogController::keepPreviousLog(m_filePath, KeptFiles);
        if (!open())
            return;
    }
    m_file.write(line);
    m_file.flush();
}
