#include "scripting/outsideactionlog.h"

#include "core/runtimelogcontroller.h"
#include "core/tsanannotations.h"
#include "platform/checkedformat.h"
#include "platform/secretvalues.h"
#include "scripting/scriptcommandtable.h"

#include <QDateTime>
#include <cstdio>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QCoreApplication>
#include <QSet>
#include <QTimer>

#include <algorithm>

namespace {

// A line on how many more failures of one kind there were stands for this many kinds at most at
// once; failures of further kinds within their span are counted together per caller and outcome.
constexpr int MaxBursts = 1024;
// How much of a text beyond its cut is searched for secret values: a secret the cut splits is
// masked whole before the cut, so no part of it stays.
constexpr int OutsideSecretSpan = 1024;
// The longest name kept beside an unknown operation.
constexpr int OutsideMaxUnknownName = 80;

// text masked by value, cut to max and masked by shape; whether it was cut.
QString outsideMaskedCut(const QString &text, int max, bool *cut = nullptr)
{
    QString masked = platform::SecretValues::mask(
        text.size() > max + OutsideSecretSpan ? text.left(max + OutsideSecretSpan) : text);
    const bool wasCut = masked.size() > max;
    if (wasCut)
        masked.truncate(max);
    if (cut)
        *cut = wasCut;
    return OutsideActionLog::maskText(masked);
}

bool outsideNameHoldsSecret(const QString &name)
{
    static const char *const secretWords[] = {"token", "password", "passwd", "secret", "apikey",
        "api_key", "api-key", "authorization", "credential", "bearer", "cookie", "private"};
    const QString lower = name.toLower();
    for (const char *word : secretWords) {
        if (lower.contains(QLatin1String(word)))
            return true;
    }
    // A key of some service ("openaiKey", "uploadKey", "crashupload/uploadKey", "upload_key");
    // "key" alone names a setting and "keyword" is none.
    if (name.size() > 3 && lower.endsWith(QLatin1String("key"))) {
        const QChar before = name.at(name.size() - 4);
        return name.at(name.size() - 3) == QLatin1Char('K') || before == QLatin1Char('_')
            || before == QLatin1Char('-') || before == QLatin1Char('/')
            || before == QLatin1Char('.');
    }
    return false;
}

QJsonValue outsideMaskValue(const QJsonValue &value);

QJsonObject outsideMaskObject(const QJsonObject &object)
{
    QJsonObject masked;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString name = OutsideActionLog::maskText(it.key());
        if (outsideNameHoldsSecret(it.key()))
            masked.insert(name, QStringLiteral("***"));
        else
            masked.insert(name, outsideMaskValue(it.value()));
    }
    // A setting or a stored secret named by its key: its value is the secret ({"key":
    // "crashupload/uploadKey", "value": ...}).
    for (const char *field : {"key", "name"}) {
        if (outsideNameHoldsSecret(object.value(QLatin1String(field)).toString())
            && masked.contains(QStringLiteral("value")))
            masked.insert(QStringLiteral("value"), QStringLiteral("***"));
    }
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
    if (!value.isString())
        return value;
    // A secret by its shape that the cut splits still has its start, which is masked.
    bool cut = false;
    const QString text
        = outsideMaskedCut(value.toString(), OutsideActionLog::MaxArgumentText, &cut);
    return cut ? text + QStringLiteral("\u2026 (cut)") : text;
}

// "yyyy-MM-ddThh:mm:ss.zzzZ" in UTC, written by hand: the locale machinery behind
// QDateTime::toString costs more than the rest of an entry.
QString outsideIsoTime(qint64 msSinceEpoch)
{
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(msSinceEpoch, Qt::UTC);
    const QDate date = when.date();
    const QTime time = when.time();
    char text[32];
    platform::formatInto(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", date.year(),
        date.month(), date.day(), time.hour(), time.minute(), time.second(), time.msec());
    return QString::fromLatin1(text);
}

const QStringList &outsideCallerNames()
{
    static const QStringList names = [] {
        QStringList all;
        for (CommandCaller caller : {CommandCaller::Console, CommandCaller::Mcp, CommandCaller::Ai,
                 CommandCaller::WebSocket, CommandCaller::RemoteScript})
            all << CommandSafety::callerName(caller);
        return all;
    }();
    return names;
}

} // namespace

QString OutsideActionLog::unknownOperation()
{
    return QStringLiteral("(unknown tool)");
}

QString OutsideActionLog::unreadableOperation()
{
    return QStringLiteral("(unreadable message)");
}

bool OutsideActionLog::isKnownOperation(const QString &name)
{
    static const QSet<QString> known = [] {
        QSet<QString> names{unknownOperation(), unreadableOperation()};
        for (const ScriptCommand &row : ScriptCommandTable::commands()) {
            for (const CommandFace *face :
                {&row.mcp, &row.ai, &row.script, &row.runner, &row.webSocket}) {
                if (!face->name.isEmpty())
                    names.insert(face->name);
            }
        }
        return names;
    }();
    return known.contains(name);
}

OutsideActionLog *OutsideActionLog::instance()
{
    static OutsideActionLog *const log = [] {
        auto *created = new OutsideActionLog(defaultFilePath());
        // Its flush timer runs where an event loop does, whichever thread asked first.
        if (QCoreApplication *app = QCoreApplication::instance()) {
            created->moveToThread(app->thread());
            // What waits for the flush timer at the end (and the count of failures of the last
            // second) is written before the program ends.
            QObject::connect(
                app, &QCoreApplication::aboutToQuit, created, &OutsideActionLog::flushAll);
        }
        return created;
    }();
    return log;
}

OutsideActionLog::OutsideActionLog(const QString &filePath, QObject *parent)
    : QObject(parent)
    , m_filePath(filePath)
    , m_now([] { return QDateTime::currentMSecsSinceEpoch(); })
{
    readBack();
}

OutsideActionLog::~OutsideActionLog()
{
    flushAll();
}

QString OutsideActionLog::defaultFilePath()
{
    return QFileInfo(RuntimeLogController::defaultLogFilePath())
        .absoluteDir()
        .filePath(QStringLiteral("morva-outside.jsonl"));
}

QString OutsideActionLog::callerFilePath(CommandCaller caller) const
{
    return callerFilePath(CommandSafety::callerName(caller));
}

QString OutsideActionLog::callerFilePath(const QString &callerName) const
{
    if (m_filePath.isEmpty())
        return QString();
    const QFileInfo record(m_filePath);
    const QString suffix = record.suffix();
    const QString stem = suffix.isEmpty() ? record.fileName() : record.completeBaseName();
    return record.dir().filePath(stem + QLatin1Char('-') + callerName
        + (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix));
}

void OutsideActionLog::setBounds(const Bounds &bounds)
{
    std::lock_guard<std::mutex> fileLock(m_fileLock);
    m_bounds = bounds;
    std::lock_guard<std::mutex> lock(m_lock);
    trimKept();
}

void OutsideActionLog::trimKept()
{
    const size_t bound = size_t(qMax(1, m_bounds.keptPerCaller));
    for (Kept &kept : m_kept) {
        for (std::deque<QJsonObject> *list : {&kept.succeeded, &kept.others}) {
            while (list->size() > bound)
                list->pop_front();
        }
    }
}

void OutsideActionLog::readBack()
{
    if (m_filePath.isEmpty())
        return;
    const size_t bound = size_t(qMax(1, m_bounds.keptPerCaller));
    qint64 lastSeq = 0;
    QHash<QString, Kept> kept;
    for (const QString &caller : outsideCallerNames()) {
        Kept &lists = kept[caller];
        // The newest file first, its newest line first, until both lists are full.
        const QString path = callerFilePath(caller);
        for (int n = 0; n <= m_bounds.keptFiles; ++n) {
            if (lists.succeeded.size() >= bound && lists.others.size() >= bound)
                break;
            QFile file(n == 0 ? path : path + QLatin1Char('.') + QString::number(n));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QList<QByteArray> lines = file.readAll().split('\n');
            for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
                if (line->isEmpty())
                    continue;
                const QJsonObject entry = QJsonDocument::fromJson(*line).object();
                const qint64 seq = entry.value(QStringLiteral("seq")).toInteger();
                if (seq <= 0 || entry.value(QStringLiteral("caller")).toString() != caller)
                    continue; // a line cut by a crash, or none of ours
                lastSeq = std::max(lastSeq, seq);
                std::deque<QJsonObject> &list
                    = entry.value(QStringLiteral("outcome")).toString() == QLatin1String("ok")
                    ? lists.succeeded
                    : lists.others;
                if (list.size() < bound)
                    list.push_front(entry);
            }
        }
        if (lists.succeeded.empty() && lists.others.empty())
            kept.remove(caller);
    }
    std::lock_guard<std::mutex> fileLock(m_fileLock);
    std::lock_guard<std::mutex> lock(m_lock);
    m_kept = std::move(kept);
    m_lastSeq = lastSeq;
}

void OutsideActionLog::setClock(std::function<qint64()> nowMs)
{
    m_now = std::move(nowMs);
}

QString OutsideActionLog::maskText(const QString &text)
{
    // Every secret the process holds, whatever its shape; then the shapes of others.
    QString masked = platform::SecretValues::mask(text);
    // Cheap refusal first: most texts are ECU and job names.
    static const QRegularExpression hint(
        QStringLiteral("bearer|basic|key|token|secret|pass|pwd|sk[-_]|gsk_|xai-|pplx-|hf_|r8_|"
                       "gh[opsu]_|github_pat_|glpat-|aiza|akia|xox"),
        QRegularExpression::CaseInsensitiveOption);
    if (masked.size() < 4 || !hint.match(masked).hasMatch())
        return masked;
    // An Authorization value: "Bearer <token>", "Basic <base64>".
    static const QRegularExpression scheme(
        QStringLiteral("\\b(bearer)(\\s+)[^\\s\"',;]+|\\b(basic)(\\s+)[A-Za-z0-9+/]{8,}=*"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression assignment(
        QStringLiteral("([A-Za-z0-9_.\\-]*(?:key|token|secret|password|passwd|pwd))"
                       "(\"?\\s*[=:]\\s*\"?)[^\\s&\"',;]+"),
        QRegularExpression::CaseInsensitiveOption);
    // The key shapes of language-model and code hosting providers, as they hand them out.
    static const QRegularExpression providerKey(
        QStringLiteral("(?<![A-Za-z0-9])(?:sk-|sk_|gsk_|xai-|pplx-|hf_|r8_|ghp_|gho_|ghs_|ghu_|"
                       "github_pat_|glpat-|AIza|AKIA|xox[abpr]-)[A-Za-z0-9_\\-]{3,}"));
    masked.replace(scheme, QStringLiteral("\\1\\3\\2\\4***"));
    masked.replace(assignment, QStringLiteral("\\1\\2***"));
    masked.replace(providerKey, QStringLiteral("***"));
    return masked;
}

QJsonObject OutsideActionLog::maskArguments(const QJsonObject &arguments)
{
    return outsideMaskObject(arguments);
}

void OutsideActionLog::record(CommandCaller caller, const QString &operation,
    const QJsonObject &arguments, const QString &outcome, qint64 durationMs,
    const std::optional<QStringList> &declared)
{
    // Only queued here: the entry is built, masked and written by the flush, off the caller's path.
    bool schedule = false;
    bool flushAtOnce = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_pending.append(
            PendingAction{m_now(), caller, operation, arguments, outcome, durationMs, declared});
        if (m_pending.size() > MaxKept)
            m_pending.removeFirst(); // only where nothing ever flushes; the newest are kept
        flushAtOnce = m_pending.size() >= FlushAtLines;
        schedule = !flushAtOnce && !m_flushScheduled;
        m_flushScheduled = m_flushScheduled || schedule;
    }
    if (flushAtOnce)
        flush();
    else if (schedule)
        scheduleFlush(FlushDelayMs);
}

void OutsideActionLog::scheduleFlush(int delayMs)
{
    // From a script's or a server's thread too: handed over where the thread sanitizer sees it.
    morva::tsan::postCall(
        this, [this, delayMs] { QTimer::singleShot(delayMs, this, &OutsideActionLog::flush); });
}

void OutsideActionLog::flush()
{
    flushNow(false);
}

void OutsideActionLog::flushAll()
{
    flushNow(true);
}

QJsonObject OutsideActionLog::entryOf(const PendingAction &action, bool known)
{
    QJsonObject arguments = action.arguments;
    QJsonArray undeclared;
    if (action.declared) {
        for (auto it = arguments.begin(); it != arguments.end();) {
            if (action.declared->contains(it.key())) {
                ++it;
                continue;
            }
            undeclared.append(outsideMaskedCut(it.key(), MaxArgumentText));
            it = arguments.erase(it);
        }
    }
    QJsonObject entry{
        {QStringLiteral("seq"), double(++m_lastSeq)},
        {QStringLiteral("time"), outsideIsoTime(action.timeMs)},
        {QStringLiteral("caller"), CommandSafety::callerName(action.caller)},
        {QStringLiteral("operation"), known ? action.operation : unknownOperation()},
        {QStringLiteral("arguments"), maskArguments(arguments)},
        {QStringLiteral("outcome"), outsideMaskedCut(action.outcome, MaxArgumentText)},
        {QStringLiteral("durationMs"), action.durationMs},
    };
    if (!known)
        entry.insert(
            QStringLiteral("name"), outsideMaskedCut(action.operation, OutsideMaxUnknownName));
    if (!undeclared.isEmpty())
        entry.insert(QStringLiteral("undeclared"), undeclared);
    return entry;
}

QJsonObject OutsideActionLog::summaryOf(const Burst &burst)
{
    return QJsonObject{
        {QStringLiteral("seq"), double(++m_lastSeq)},
        {QStringLiteral("time"), outsideIsoTime(burst.lastMs)},
        {QStringLiteral("caller"), burst.caller},
        {QStringLiteral("operation"), burst.operation},
        {QStringLiteral("arguments"), QJsonObject()},
        {QStringLiteral("outcome"), burst.outcome},
        {QStringLiteral("durationMs"), 0},
        {QStringLiteral("repeated"), burst.repeated},
    };
}

void OutsideActionLog::flushNow(bool final)
{
    std::lock_guard<std::mutex> fileLock(m_fileLock);
    QList<PendingAction> batch;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        batch.swap(m_pending);
        m_flushScheduled = false;
    }
    QList<QJsonObject> entries;
    entries.reserve(batch.size());
    for (const PendingAction &action : std::as_const(batch)) {
        // Every name a client makes up is one operation, so that their kinds stay few.
        const bool known = isKnownOperation(action.operation);
        if (action.outcome != QLatin1String("ok")) {
            const QString caller = CommandSafety::callerName(action.caller);
            const QString outcome = outsideMaskedCut(action.outcome, MaxArgumentText);
            QString operation = known ? action.operation : unknownOperation();
            QString key = caller + QLatin1Char('\n') + operation + QLatin1Char('\n') + outcome;
            if (!m_bursts.contains(key) && m_bursts.size() >= MaxBursts) {
                key = caller + QStringLiteral("\n\n") + outcome;
                operation = QStringLiteral("(several operations)");
            }
            const auto burst = m_bursts.find(key);
            if (burst != m_bursts.end() && action.timeMs - burst->firstMs < RepeatSpanMs) {
                ++burst->repeated;
                burst->lastMs = action.timeMs;
                continue;
            }
            if (burst != m_bursts.end()) {
                if (burst->repeated > 0)
                    entries.append(summaryOf(*burst));
                m_bursts.erase(burst);
            }
            m_bursts.insert(
                key, Burst{action.timeMs, action.timeMs, 0, caller, operation, outcome});
        }
        entries.append(entryOf(action, known));
    }
    // A span that is over is written; one still open waits for a later flush.
    const qint64 now = m_now();
    bool waiting = false;
    for (auto it = m_bursts.begin(); it != m_bursts.end();) {
        if (final || now - it->firstMs >= RepeatSpanMs) {
            if (it->repeated > 0)
                entries.append(summaryOf(*it));
            it = m_bursts.erase(it);
        } else {
            waiting = waiting || it->repeated > 0;
            ++it;
        }
    }
    if (waiting && !final) {
        bool schedule = false;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            schedule = !m_flushScheduled;
            m_flushScheduled = true;
        }
        if (schedule)
            scheduleFlush(int(RepeatSpanMs));
    }
    if (entries.isEmpty())
        return;

    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const QJsonObject &entry : std::as_const(entries)) {
            Kept &kept = m_kept[entry.value(QStringLiteral("caller")).toString()];
            std::deque<QJsonObject> &list
                = entry.value(QStringLiteral("outcome")).toString() == QLatin1String("ok")
                ? kept.succeeded
                : kept.others;
            list.push_back(entry);
            while (list.size() > size_t(qMax(1, m_bounds.keptPerCaller)))
                list.pop_front();
        }
    }
    if (!m_filePath.isEmpty()) {
        QHash<QString, QByteArray> lines;
        for (const QJsonObject &entry : std::as_const(entries)) {
            const QString caller = entry.value(QStringLiteral("caller")).toString();
            QByteArray &text = lines[caller];
            text += QJsonDocument(entry).toJson(QJsonDocument::Compact);
            text += '\n';
            // A file ends at a line's end, and rotates before it passes its bound.
            if (text.size() > m_bounds.fileBytes / 8) {
                write(caller, text);
                text.clear();
            }
        }
        for (auto it = lines.cbegin(); it != lines.cend(); ++it) {
            if (!it.value().isEmpty())
                write(it.key(), it.value());
        }
    }
    for (const QJsonObject &entry : std::as_const(entries))
        emit recorded(entry);
}

QList<QJsonObject> OutsideActionLog::recent() const
{
    QList<QJsonObject> all;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const Kept &kept : m_kept) {
            all.append(QList<QJsonObject>(kept.succeeded.begin(), kept.succeeded.end()));
            all.append(QList<QJsonObject>(kept.others.begin(), kept.others.end()));
        }
    }
    std::sort(all.begin(), all.end(), [](const QJsonObject &a, const QJsonObject &b) {
        return a.value(QStringLiteral("seq")).toInteger()
            < b.value(QStringLiteral("seq")).toInteger();
    });
    return all;
}

int OutsideActionLog::maxRecent() const
{
    return 2 * qMax(1, m_bounds.keptPerCaller) * int(outsideCallerNames().size());
}

namespace {
// The full file at path becomes ".1", every older one moves a number up, the oldest past kept goes.
void keepNumbered(const QString &path, int kept)
{
    if (kept < 1) {
        QFile::remove(path);
        return;
    }
    const auto numbered = [&path](int n) { return path + QLatin1Char('.') + QString::number(n); };
    QFile::remove(numbered(kept));
    for (int n = kept - 1; n >= 1; --n) {
        if (QFileInfo::exists(numbered(n)))
            QFile::rename(numbered(n), numbered(n + 1));
    }
    QFile::rename(path, numbered(1));
}
} // namespace

void OutsideActionLog::write(const QString &callerName, const QByteArray &lines)
{
    std::shared_ptr<CallerFile> &slot = m_files[callerName];
    if (!slot)
        slot = std::make_shared<CallerFile>();
    CallerFile &target = *slot;
    const QString path = callerFilePath(callerName);
    // Unbuffered, and the size kept here: one system call a batch. Only the user may read it.
    const auto open = [&target, &path] {
        target.file.setFileName(path);
        if (!target.file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered,
                QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            return false;
        target.bytes = target.file.size();
        return true;
    };
    if (!target.file.isOpen() && !open())
        return; // the window still shows the record
    if (target.bytes > 0 && target.bytes + lines.size() > m_bounds.fileBytes) {
        target.file.close();
        keepNumbered(path, m_bounds.keptFiles);
        if (!open())
            return;
    }
    const qint64 written = target.file.write(lines);
    if (written > 0)
        target.bytes += written;
}
