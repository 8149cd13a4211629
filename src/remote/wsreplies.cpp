/*
 * Builds what WebSocket clients are sent: greeting, time, acknowledgements, errors, job lists and
 * job results. Most replies are objects that toText turns into compact text. The job push exists
 * twice, as an object in jobPush and as directly written text in jobPushText, and a change to the
 * keys of one has to be made in the other. answer turns the command bus's envelope into the
 * acknowledgement or error of the command that was sent.
 */
#include "remote/wsreplies.h"

#include "core/translationmgr.h"
#include "core/unitscale.h"
#include "core/utf8.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>

#include <algorithm>

using morva::fromUtf8;

namespace {

QJsonObject withRequestId(QJsonObject object, const QString &requestId)
{
    // An empty id leaves the key out, so a client that sent none sees none. object is a copy; the
    // caller's stays as it was.
    if (!requestId.isEmpty())
        object.insert(QStringLiteral("requestId"), requestId);
    return object;
}

// A result of a unit in the range table also carries the range a page draws it in and the
// decimals it is read with ("decimals", "min", "max"); a text result says so ("isText").
QJsonObject resultObject(const CJobResult &result)
{
    QJsonObject object{{QStringLiteral("name"), fromUtf8(result.name)},
        {QStringLiteral("displayName"), fromUtf8(result.displayName)},
        {QStringLiteral("unit"), fromUtf8(result.unit)}, {QStringLiteral("value"), result.text}};
    // A text that happens to read as a number (hex bytes "1234", a code "0x1A") is still text: the
    // pages draw no bar for it.
    if (result.format == CJobResult::FormatText || result.format == CJobResult::FormatBinary)
        object.insert(QStringLiteral("isText"), true);
    const UnitScale scale = UnitScale::of(fromUtf8(result.unit));
    // For a unit outside the table the three keys are missing altogether, not zero.
    if (scale.known) {
        object.insert(QStringLiteral("decimals"), scale.decimals);
        object.insert(QStringLiteral("min"), scale.minimum);
        object.insert(QStringLiteral("max"), scale.maximum);
    }
    return object;
}

// Appends text as a JSON string, quotes included, as the JSON writer writes it. Only text that
// needs no escape is written here; anything else is left to the writer itself.
void appendJsonString(QString &out, const QString &text)
{
    // Surrogates go to the writer as well, since half a pair has no UTF-8 form and cannot be
    // copied as it stands. Empty text counts as plain and gives two quotes.
    const bool plain = std::all_of(text.cbegin(), text.cend(),
        [](QChar c) { return c.unicode() >= 0x20 && c != u'"' && c != u'\\' && !c.isSurrogate(); });
    if (plain) {
        out += u'"';
        out += text;
        out += u'"';
        return;
    }
    // A QJsonDocument holds an array or an object, not a bare string, so the text is wrapped in an
    // array and the brackets are cut off: a"b becomes ["a\"b"], of which "a\"b" is kept.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    out += QString::fromUtf8(array.mid(1, array.size() - 2));
}

void appendJsonString(QString &out, const std::string &utf8)
{
    appendJsonString(out, fromUtf8(utf8));
}

} // namespace

QString WsReplies::toText(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QJsonObject WsReplies::greeting(quint64 socketId)
{
    // QJsonValue has no unsigned 64-bit form, so the id goes out as a double, exact up to 2^53.
    return QJsonObject{
        {QStringLiteral("connected"), true}, {QStringLiteral("socketId"), double(socketId)}};
}

QJsonObject WsReplies::time(const QDateTime &now)
{
    // The format has no zone or offset: the client gets the date and time as now holds them.
    return QJsonObject{
        {QStringLiteral("time"), now.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"))}};
}

QJsonObject WsReplies::jobPush(const CJob &job, int resultCode, bool played)
{
    // One of the three names is enough for a full push. With none, the reply is this fixed form,
    // which has no resultCode and no requestorId.
    if (job.ecuName.empty() && job.jobName.empty() && job.virtualName.empty()) {
        return QJsonObject{{QStringLiteral("ecu"), QStringLiteral("unknown")},
            {QStringLiteral("jobname"), QStringLiteral("unknown")},
            {QStringLiteral("results"), QJsonArray()}};
    }
    QJsonArray results;
    for (const CJobResult &result : job.results)
        results.append(resultObject(result));
    QJsonObject push{{QStringLiteral("ecu"), fromUtf8(job.ecuName)},
        {QStringLiteral("jobname"), job.getName()},
        {QStringLiteral("requestorId"), fromUtf8(job.requestorId)},
        {QStringLiteral("results"), results}, {QStringLiteral("resultCode"), resultCode}};
    // Either sign of failure is enough: a job with code 0 but an error text still gets an "error"
    // object, with code 0 in it.
    if (resultCode != 0 || !job.errorText.empty()) {
        push.insert(QStringLiteral("error"),
            QJsonObject{{QStringLiteral("code"), resultCode},
                {QStringLiteral("text"), fromUtf8(job.errorText)}});
    }
    // Present only when true; a page has to read a missing "played" as false.
    if (played)
        push.insert(QStringLiteral("played"), true);
    return push;
}

QString WsReplies::jobPushText(
    const CJob &job, int resultCode, const TranslationMgr *translator, bool played)
{
    // The same fixed form as in jobPush, spelled out in the writer's key order.
    if (job.ecuName.empty() && job.jobName.empty() && job.virtualName.empty())
        return QStringLiteral("{\"ecu\":\"unknown\",\"jobname\":\"unknown\",\"results\":[]}");
    QString out;
    // An estimate that saves reallocations, not a limit: 10 results reserve 1360 characters, and
    // longer texts still grow the string.
    out.reserve(160 + qsizetype(job.results.size()) * 120);
    out += QLatin1String("{\"ecu\":");
    appendJsonString(out, job.ecuName);
    // QJsonObject keeps its keys sorted, and this text follows that order: ecu, error, jobname,
    // played, requestorId, resultCode, results. A new key has to go in at its sorted place to keep
    // the match with jobPush.
    if (resultCode != 0 || !job.errorText.empty()) {
        out += QLatin1String(",\"error\":{\"code\":") + QString::number(resultCode)
            + QLatin1String(",\"text\":");
        appendJsonString(out, job.errorText);
        out += u'}';
    }
    out += QLatin1String(",\"jobname\":");
    appendJsonString(out, job.getName());
    if (played)
        out += QLatin1String(",\"played\":true");
    out += QLatin1String(",\"requestorId\":");
    appendJsonString(out, job.requestorId);
    out += QLatin1String(",\"resultCode\":") + QString::number(resultCode)
        + QLatin1String(",\"results\":[");
    bool first = true;
    for (const CJobResult &result : job.results) {
        // Keys in the JSON writer's order: the range fields fall around "displayName" and
        // "isText".
        const UnitScale scale
            = result.unit.empty() ? UnitScale() : UnitScale::of(fromUtf8(result.unit));
        // The separating comma is written before each entry but the first, so the list needs no
        // trimming at its end.
        out += QLatin1String(first ? "{" : ",{");
        first = false;
        if (scale.known)
            out += QLatin1String("\"decimals\":") + QString::number(scale.decimals) + u',';
        out += QLatin1String("\"displayName\":");
        // With a translator the display name is made from the result's name and the stored one is
        // ignored; without one the stored name is sent, as jobPush does.
        appendJsonString(
            out, translator ? translator->translateResult(result.name) : result.displayName);
        if (result.format == CJobResult::FormatText || result.format == CJobResult::FormatBinary)
            out += QLatin1String(",\"isText\":true");
        if (scale.known) {
            // The table's ends are short decimals: written as the JSON writer writes them.
            out += QLatin1String(",\"max\":")
                + QString::number(scale.maximum, 'g', QLocale::FloatingPointShortest);
            out += QLatin1String(",\"min\":")
                + QString::number(scale.minimum, 'g', QLocale::FloatingPointShortest);
        }
        out += QLatin1String(",\"name\":");
        appendJsonString(out, result.name);
        out += QLatin1String(",\"unit\":");
        appendJsonString(out, result.unit);
        out += QLatin1String(",\"value\":");
        // Sent as a quoted string whatever the format, numbers included, as in resultObject.
        appendJsonString(out, result.text);
        out += u'}';
    }
    out += QLatin1String("]}");
    return out;
}

QJsonObject WsReplies::ack(const QString &name, const QString &requestId, const QJsonObject &extra)
{
    // extra goes in first, so an "ack" or, with a non-empty id, a "requestId" in it is
    // overwritten.
    QJsonObject object = extra;
    object.insert(QStringLiteral("ack"), name);
    return withRequestId(object, requestId);
}

QJsonObject WsReplies::jobAck(
    const QString &name, const QString &prg, const QString &job, const QString &requestId)
{
    return ack(
        name, requestId, QJsonObject{{QStringLiteral("prg"), prg}, {QStringLiteral("job"), job}});
}

QJsonObject WsReplies::error(const QString &code, const QString &message, const QString &requestId)
{
    // Here "error" is the value true with code and message beside it, while in a job push "error"
    // is an object holding code and text. A page has to tell the two apart.
    return withRequestId(QJsonObject{{QStringLiteral("error"), true},
                             {QStringLiteral("code"), code}, {QStringLiteral("message"), message}},
        requestId);
}

QJsonObject WsReplies::pong(const QString &requestId)
{
    return withRequestId(QJsonObject{{QStringLiteral("pong"), true}}, requestId);
}

QJsonArray WsReplies::jobEntries(const QList<CJob> &jobs)
{
    QJsonArray entries;
    for (const CJob &job : jobs) {
        entries.append(QJsonObject{{QStringLiteral("prg"), fromUtf8(job.ecuName)},
            {QStringLiteral("job"), fromUtf8(job.jobName)},
            {QStringLiteral("virtualName"), fromUtf8(job.virtualName)},
            {QStringLiteral("argument"), fromUtf8(job.argument)},
            {QStringLiteral("requestorId"), fromUtf8(job.requestorId)}});
    }
    return entries;
}

QJsonObject WsReplies::jobList(const QList<CJob> &jobs, const QString &requestId)
{
    return jobListOf(jobEntries(jobs), requestId);
}

QJsonObject WsReplies::jobListOf(const QJsonArray &entries, const QString &requestId)
{
    // Takes entries already in JSON form, so that jobList and answer share one reply: the first
    // converts its jobs, the second passes on the array from the envelope. "count" is taken from
    // that same array.
    return ack(QStringLiteral("listJobs"), requestId,
        QJsonObject{{QStringLiteral("jobs"), entries}, {QStringLiteral("count"), entries.size()}});
}

QJsonObject WsReplies::answer(const QString &command, const QJsonObject &envelope,
    const QJsonObject &arguments, const QString &requestId)
{
    // A missing "ok" reads as false, so an incomplete envelope becomes an error, with empty code
    // and message if it has no "error" object.
    if (!envelope.value(QStringLiteral("ok")).toBool()) {
        const QJsonObject error = envelope.value(QStringLiteral("error")).toObject();
        const QString code = error.value(QStringLiteral("code")).toString();
        // A job the settings do not let these clients start: the words the pages know.
        if (code == QLatin1String("PERMISSION_DENIED"))
            return WsReplies::error(
                QLatin1String(JobNotAllowed), QLatin1String(JobNotAllowedMessage), requestId);
        return WsReplies::error(code, error.value(QStringLiteral("message")).toString(), requestId);
    }
    // Taken from the client's own arguments, not from the envelope: the acknowledgement repeats
    // the names as they were sent, and a missing one comes back empty.
    const QString prg = arguments.value(QStringLiteral("prg")).toString();
    const QString job = arguments.value(QStringLiteral("job")).toString();
    // command has to be in lower case, as WsMessage::word is. The acknowledgement uses the
    // mixed-case name: "startjob" is answered with "startJob".
    if (command == QLatin1String("startjob"))
        return jobAck(QStringLiteral("startJob"), prg, job, requestId);
    if (command == QLatin1String("stopjob"))
        return jobAck(QStringLiteral("stopJob"), prg, job, requestId);
    if (command == QLatin1String("runjobonce"))
        return jobAck(QStringLiteral("runJobOnce"), prg, job, requestId);
    if (command == QLatin1String("listjobs"))
        return jobListOf(envelope.value(QStringLiteral("result"))
                             .toObject()
                             .value(QStringLiteral("jobs"))
                             .toArray(),
            requestId);
    // Whatever matched no branch above ends here, ping among them, so a new command needs its own
    // branch or it is answered with a pong.
    return pong(requestId);
}

QJsonObject WsReplies::oneShotResult(const CJob &job, int result, const QString &requestId)
{
    QJsonArray results;
    for (const CJobResult &value : job.results) {
        // The same fields as in a push, with the type added as text and as number.
        QJsonObject entry = resultObject(value);
        entry.insert(QStringLiteral("type"), fromUtf8(value.typeText));
        entry.insert(QStringLiteral("typeInt"), value.format);
        results.append(entry);
    }
    return withRequestId(
        QJsonObject{{QStringLiteral("ack"), QStringLiteral("runJobOnceResult")},
            {QStringLiteral("ecu"), fromUtf8(job.ecuName)},
            {QStringLiteral("jobname"), job.getName()}, {QStringLiteral("result"), result},
            {QStringLiteral("resultName"),
                result == 0 ? QStringLiteral("OK") : QStringLiteral("ERROR_%1").arg(result)},
            {QStringLiteral("results"), results}, {QStringLiteral("resultCount"), results.size()}},
        requestId);
}
