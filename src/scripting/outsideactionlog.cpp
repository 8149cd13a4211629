#include "scripting/outsideactionlog.h"

#include "core/runtimelogcontroller.h"
#include "core/tsanannotations.h"

#include <QDateTime>
#include <cstdio>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QCoreApplication>
#include <QTimer>

namespace {

bool outsideNameHoldsSecret(const QString &name)
{
    static const char *const secretWords[] = {"token", "password", "passwd", "secret", "apikey",
        "api_key", "authorization", "credential", "bearer"};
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
    if (outsideNameHoldsSecret(object.value(QStringLiteral("key")).toString())
        && masked.contains(QStringLiteral("value")))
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
        return value.toString().left(OutsideActionLog::MaxArgumentText)
            + QStringLiteral("\u2026 (cut)");
    return value;
}

// "yyyy-MM-ddThh:mm:ss.zzzZ" in UTC, written by hand: the locale machinery behind
// QDateTime::toString costs more than the rest of an entry.
QString outsideIsoTime(qint64 msSinceEpoch)
{
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(msSinceEpoch, Qt::UTC);
    const QDate date = when.date();
    const QTime time = when.time();
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", date.year(),
        date.month(), date.day(), time.hour(), time.minute(), time.second(), time.msec());
    return QString::fromLatin1(text);
}

} // namespace

OutsideActionLog *OutsideActionLog::instance()
{
    static OutsideActionLog *const log = [] {
        auto *created = new OutsideActionLog(defaultFilePath());
        // Its flush timer runs where an event loop does, whichever thread asked first.
        if (QCoreApplication *app = QCoreApplication::instance()) {
            created->moveToThread(app->thread());
            // What waits for the flush timer at the end is written before the program ends.
            QObject::connect(
                app, &QCoreApplication::aboutToQuit, created, &OutsideActionLog::flush);
        }
        return created;
    }();
    return log;
}

OutsideActionLog::OutsideActionLog(const QString &filePath, QObject *parent)
    : QObject(parent)
    , m_filePath(filePath)
{
}

OutsideActionLog::~OutsideActionLog()
{
    flush();
}

QString OutsideActionLog::defaultFilePath()
{
    return QFileInfo(RuntimeLogController::defaultLogFilePath())
        .absoluteDir()
        .filePath(QStringLiteral("morva-outside.jsonl"));
}

QJsonObject OutsideActionLog::maskArguments(const QJsonObject &arguments)
{
    return outsideMaskObject(arguments);
}

void OutsideActionLog::record(CommandCaller caller, const QString &operation,
    const QJsonObject &arguments, const QString &outcome, qint64 durationMs)
{
    // Only queued here: the entry is built, masked and written by the flush, off the caller's path.
    bool schedule = false;
    bool flushNow = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_pending.append(PendingAction{QDateTime::currentMSecsSinceEpoch(), caller, operation,
            arguments, outcome, durationMs});
        if (m_pending.size() > MaxKept)
            m_pending.removeFirst(); // only where nothing ever flushes; the newest are kept
        flushNow = m_pending.size() >= FlushAtLines;
        schedule = !flushNow && !m_flushScheduled;
        m_flushScheduled = m_flushScheduled || schedule;
    }
    if (flushNow)
        flush();
    else if (schedule)
        // From a script's or a server's thread: the call's own slot object is freed by whichever
        // of the two threads drops it last, ordered only by Qt's reference count.
        morva::tsan::QueuedPost::around([this] {
            QMetaObject::invokeMethod(this, &OutsideActionLog::scheduleFlush, Qt::QueuedConnection);
        });
}

void OutsideActionLog::scheduleFlush()
{
    QTimer::singleShot(FlushDelayMs, this, &OutsideActionLog::flush);
}

void OutsideActionLog::flush()
{
    std::lock_guard<std::mutex> fileLock(m_fileLock);
    QList<PendingAction> batch;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        batch.swap(m_pending);
        m_flushScheduled = false;
    }
    if (batch.isEmpty())
        return;
    QList<QJsonObject> entries;
    entries.reserve(batch.size());
    for (const PendingAction &action : std::as_const(batch)) {
        entries.append(QJsonObject{
            {QStringLiteral("seq"), double(++m_lastSeq)},
            {QStringLiteral("time"), outsideIsoTime(action.timeMs)},
            {QStringLiteral("caller"), CommandSafety::callerName(action.caller)},
            {QStringLiteral("operation"), action.operation.left(MaxArgumentText)},
            {QStringLiteral("arguments"), maskArguments(action.arguments)},
            {QStringLiteral("outcome"), action.outcome},
            {QStringLiteral("durationMs"), action.durationMs},
        });
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_recent.append(entries);
        if (m_recent.size() > MaxKept)
            m_recent.remove(0, m_recent.size() - MaxKept);
    }
    if (!m_filePath.isEmpty()) {
        QByteArray lines;
        for (const QJsonObject &entry : std::as_const(entries)) {
            lines += QJsonDocument(entry).toJson(QJsonDocument::Compact);
            lines += '\n';
            // A file ends at a line's end, and rotates before it passes its bound.
            if (lines.size() > MaxFileBytes / 8) {
                writeLine(lines);
                lines.clear();
            }
        }
        if (!lines.isEmpty())
            writeLine(lines);
    }
    for (const QJsonObject &entry : std::as_const(entries))
        emit recorded(entry);
}

QList<QJsonObject> OutsideActionLog::recent() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_recent;
}

void OutsideActionLog::writeLine(const QByteArray &line)
{
    // Unbuffered, and the size kept here: one system call a record.
    const auto open = [this] {
        m_file.setFileName(m_filePath);
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
            return false;
        m_fileBytes = m_file.size();
        return true;
    };
    if (!m_file.isOpen() && !open())
        return; // the window still shows the record
    if (m_fileBytes > 0 && m_fileBytes + line.size() > MaxFileBytes) {
        m_file.close();
        RuntimeLogController::keepPreviousLog(m_filePath, KeptFiles);
        if (!open())
            return;
    }
    const qint64 written = m_file.write(line);
    if (written > 0)
        m_fileBytes += written;
}
