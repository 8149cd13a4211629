/*
 * Loads a JSON script of prepared job outcomes and hands them out one call at a time. Loading
 * turns each entry of "jobs" into an upper-case ECU and job pattern with at least one run, and a
 * run into its states, error, delay and result sets. The first bad value stops the load with a
 * message, leaving the script empty. Asking for the next run picks the first matching entry and
 * advances that entry's counter, so the order of entries and of calls both matter.
 */
#include "platform/ediabas_sim/simscript.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace ediabassim {

namespace {

// Only value is upper-cased here; load has already done so for the pattern. An entry that leaves
// out "ecu" or "job" has an empty pattern and matches everything.
bool matches(const QByteArray &pattern, const QByteArray &value)
{
    return pattern.isEmpty() || pattern == "*" || pattern == value.toUpper();
}

bool parseResult(const QJsonValue &json, SimResultValue *out, QString *error)
{
    const QJsonObject o = json.toObject();
    const QByteArray name = o.value(QStringLiteral("name")).toString().toUtf8();
    if (name.isEmpty()) {
        *error = QStringLiteral("result without \"name\"");
        return false;
    }
    const QJsonValue value = o.value(QStringLiteral("value"));
    // Without a format, the JSON type decides: a number becomes Real, anything else Text.
    const int format = o.value(QStringLiteral("format"))
                           .toInt(value.isDouble() ? SimResultValue::Real : SimResultValue::Text);
    // These are the bounds of SimResultValue::Format; number() would store an unknown code
    // unchecked.
    if (format < 0 || format > 8) {
        *error = QStringLiteral("result %1: format must be 0 to 8").arg(QString::fromUtf8(name));
        return false;
    }
    if (format == SimResultValue::Text) {
        *out = SimResultValue::text(name,
            value.isDouble() ? QByteArray::number(value.toDouble()) : value.toString().toUtf8());
    } else if (format == SimResultValue::Binary) {
        // fromHex skips characters that are not hex digits, so "01 A0" may be written with blanks.
        const QByteArray hex = value.toString().toLatin1();
        *out = SimResultValue::binary(name, QByteArray::fromHex(hex));
    } else {
        // A number may also be given as a string, such as "12.5".
        bool ok = value.isDouble();
        double number = value.toDouble();
        if (!ok)
            number = value.toString().toDouble(&ok);
        if (!ok) {
            *error
                = QStringLiteral("result %1: numeric value expected").arg(QString::fromUtf8(name));
            return false;
        }
        *out = SimResultValue::number(name, format, number);
    }
    return true;
}

// Appends to the states and sets of run, so it must be given a fresh one; after a failure it may
// be partly filled.
bool parseRun(const QJsonObject &o, SimScript::Run *run, QString *error)
{
    run->errorCode = o.value(QStringLiteral("errorCode")).toInt(0);
    run->errorText = o.value(QStringLiteral("errorText")).toString().toUtf8();
    // Tells a variant given as empty from one not given at all.
    run->hasVariant = o.contains(QStringLiteral("variant"));
    run->variant = o.value(QStringLiteral("variant")).toString().toUtf8();
    run->ignoreBreak = o.value(QStringLiteral("ignoreBreak")).toBool(false);
    run->busyMs = o.value(QStringLiteral("busyMs")).toInt(0);
    if (run->busyMs < 0 || run->busyMs > 600000) {
        *error = QStringLiteral("busyMs must be 0 to 600000");
        return false;
    }
    for (const QJsonValue &state : o.value(QStringLiteral("states")).toArray()) {
        // An element that is no integer turns into -1 and is rejected by the range test.
        const int s = state.toInt(-1);
        if (s < 0 || s > 3) {
            *error = QStringLiteral("states must be 0 to 3");
            return false;
        }
        run->states.push_back(s);
    }
    // Guarantees at least one state: 3 for a run with an error code, 1 otherwise.
    if (run->states.empty())
        run->states.push_back(run->errorCode != 0 ? 3 : 1);
    for (const QJsonValue &set : o.value(QStringLiteral("sets")).toArray()) {
        std::vector<SimResultValue> results;
        for (const QJsonValue &result : set.toArray()) {
            SimResultValue value;
            if (!parseResult(result, &value, error))
                return false;
            results.push_back(value);
        }
        run->sets.push_back(results);
    }
    return true;
}

} // namespace

bool SimScript::load(const QString &path, QString *errorText)
{
    // Comes first, so a failed load leaves no script rather than the previous one.
    clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *errorText = QStringLiteral("cannot open script %1").arg(path);
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (!doc.isObject()) {
        *errorText = QStringLiteral("script %1: %2").arg(path, parseError.errorString());
        return false;
    }
    // Collected locally and stored only after everything has parsed, so half a script never takes
    // effect.
    std::vector<Entry> entries;
    for (const QJsonValue &value : doc.object().value(QStringLiteral("jobs")).toArray()) {
        const QJsonObject o = value.toObject();
        Entry entry;
        entry.ecu = o.value(QStringLiteral("ecu")).toString().toUtf8().toUpper();
        entry.job = o.value(QStringLiteral("job")).toString().toUtf8().toUpper();
        QString error;
        const QJsonArray runs = o.value(QStringLiteral("runs")).toArray();
        // Short form: without "runs", the job object itself is read as its only run. This also
        // ensures that no entry has an empty run list, which nextRun relies on.
        const QJsonArray single{o};
        for (const QJsonValue &runJson : runs.isEmpty() ? single : runs) {
            Run run;
            if (!parseRun(runJson.toObject(), &run, &error)) {
                *errorText = QStringLiteral("script %1, job %2: %3")
                                 .arg(path, QString::fromUtf8(entry.job), error);
                return false;
            }
            entry.runs.push_back(run);
        }
        entries.push_back(entry);
    }
    m_entries = entries;
    m_path = path;
    return true;
}

// Ends the life of the runs that nextRun returned pointers to.
void SimScript::clear()
{
    m_entries.clear();
    m_path.clear();
}

// The first match wins, so an entry for one job must stand before a wildcard that also covers it.
const SimScript::Run *SimScript::nextRun(const QByteArray &ecu, const QByteArray &job)
{
    for (Entry &entry : m_entries) {
        if (!matches(entry.ecu, ecu) || !matches(entry.job, job))
            continue;
        // The last run repeats: with two runs and a counter at 0, successive calls take runs 0, 1,
        // 1. An empty list would make size() - 1 wrap round.
        const size_t index = std::min(entry.used, entry.runs.size() - 1);
        ++entry.used;
        return &entry.runs[index];
    }
    return nullptr;
}

} // namespace ediabassim
