/*
 * Turns the JSON of a hints file into a SimHints object that is filled completely before it is
 * handed out as const. Reading a file only loads its bytes; parse then walks the ECU's own "sim"
 * object, the jobs with their results, and the tables, storing what it finds under joined keys
 * such as "JOB/RESULT". JSON members that are absent or of the wrong type become empty values or
 * defaults, so parsing itself gives up only when the top level is not an object. The lookups at
 * the end rebuild the same keys, so both sides must change together.
 */
#include "platform/ediabas_sim/simhints.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <utility>

namespace ediabassim {

namespace {

// Hint values are kept within this magnitude, so that the generator's arithmetic (values in
// thousandths as 64-bit integers) stays defined.
constexpr double MaxMagnitude = 1e15;
constexpr double MaxMileageKm = 99999999;

// The number of key in object, or fallback when it is not there; a number outside [low, high] is
// clamped to it with a warning naming the file.
double boundedNumber(const QJsonObject &object, const char *key, double fallback, double low,
    double high, const QString &path)
{
    // A member that is there but not a JSON number also yields the fallback: "min": "5" gives 0,
    // without a warning.
    const double value = object.value(QLatin1String(key)).toDouble(fallback);
    if (value >= low && value <= high)
        return value;
    const double clamped = value < low ? low : high;
    qWarning("EDIABAS stand-in: %s: \"%s\" %g is outside %g..%g and is taken as %g",
        qPrintable(path), key, value, low, high, clamped);
    return clamped;
}

// The order matters: min and max must be settled and swapped before the default of typical is
// taken as their midpoint.
SimHints::Result parseHint(const QJsonObject &sim, const QString &path)
{
    SimHints::Result hint;
    hint.value = sim.value(QStringLiteral("value"));
    for (const QJsonValue &v : sim.value(QStringLiteral("values")).toArray())
        hint.values.push_back(v);
    hint.min = boundedNumber(sim, "min", 0, -MaxMagnitude, MaxMagnitude, path);
    hint.max = boundedNumber(sim, "max", 100, -MaxMagnitude, MaxMagnitude, path);
    // Also needed when only one bound is given: "min": 150 alone meets the default max of 100,
    // becomes 100..150 and gets 125 as its typical value.
    if (hint.max < hint.min)
        std::swap(hint.min, hint.max);
    hint.typical = boundedNumber(
        sim, "typical", (hint.min + hint.max) / 2, -MaxMagnitude, MaxMagnitude, path);
    hint.motion = sim.value(QStringLiteral("motion")).toString().toUtf8();
    // The low bound keeps the period above zero: a period_s of 0 or -5 becomes 0.1.
    hint.periodSeconds = boundedNumber(sim, "period_s", 40, 0.1, MaxMagnitude, path);
    hint.step = boundedNumber(sim, "step", 0, -MaxMagnitude, MaxMagnitude, path);
    hint.noise = boundedNumber(sim, "noise", 0, -MaxMagnitude, MaxMagnitude, path);
    // A fraction such as 2.5 is no integer for toInt, so it gives -1 like an absent member.
    hint.decimals = sim.value(QStringLiteral("decimals")).toInt(-1);
    if (hint.decimals < -1 || hint.decimals > 15) {
        qWarning("EDIABAS stand-in: %s: \"decimals\" %d is outside -1..15 and is taken as %d",
            qPrintable(path), hint.decimals, qBound(-1, hint.decimals, 15));
        hint.decimals = qBound(-1, hint.decimals, 15);
    }
    return hint;
}

} // namespace

std::shared_ptr<const SimHints> SimHints::read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    return parse(file.readAll(), path);
}

std::shared_ptr<const SimHints> SimHints::parse(const QByteArray &json, const QString &path)
{
    const QJsonDocument doc = QJsonDocument::fromJson(json);
    if (!doc.isObject())
        return nullptr;
    auto hints = std::make_shared<SimHints>();
    const QJsonObject ecu = doc.object();
    const QJsonObject ecuSim = ecu.value(QStringLiteral("sim")).toObject();
    hints->m_variant = ecuSim.value(QStringLiteral("variant")).toString().toUtf8();
    // Kept apart from the list itself, so that an explicitly empty "faults" array differs from
    // having none.
    hints->m_hasFaults = ecuSim.contains(QStringLiteral("faults"));
    for (const QJsonValue &f : ecuSim.value(QStringLiteral("faults")).toArray()) {
        const QJsonObject o = f.toObject();
        Fault fault;
        const QJsonValue code = o.value(QStringLiteral("code"));
        if (code.isDouble()) {
            const double number = code.toDouble();
            // Must come before the cast below, as converting a double outside the range of quint32
            // is undefined.
            if (!(number >= 0 && number <= 4294967295.0)) {
                qWarning("EDIABAS stand-in: %s: fault code %g is outside 0..0xFFFFFFFF; the fault "
                         "is left out",
                    qPrintable(path), number);
                continue;
            }
            fault.code = quint32(number);
        } else {
            // Base 0 lets the prefix choose the notation: "0x2774" gives 10100, and a leading zero
            // means octal.
            fault.code = code.toString().toUInt(nullptr, 0);
        }
        fault.frequency = o.value(QStringLiteral("frequency")).toInt(1);
        fault.mileageKm = qint64(boundedNumber(o, "mileage_km", 0, 0, MaxMileageKm, path));
        fault.present = o.value(QStringLiteral("present")).toBool();
        hints->m_faults.push_back(fault);
    }
    for (const QJsonValue &j : ecu.value(QStringLiteral("jobs")).toArray()) {
        const QJsonObject job = j.toObject();
        // Upper-cased here because the lookups upper-case the names they are given.
        const QByteArray jobName = job.value(QStringLiteral("name")).toString().toUtf8().toUpper();
        const QJsonObject jobSim = job.value(QStringLiteral("sim")).toObject();
        hints->m_jobKinds.insert(jobName, jobSim.value(QStringLiteral("kind")).toString().toUtf8());
        hints->m_jobTables.insert(
            jobName, jobSim.value(QStringLiteral("table")).toString().toUtf8());
        for (const QJsonValue &r : job.value(QStringLiteral("results")).toArray()) {
            const QJsonObject result = r.toObject();
            // Job "status" with result "temp" is stored under "STATUS/TEMP".
            const QByteArray key = jobName + '/'
                + result.value(QStringLiteral("name")).toString().toUtf8().toUpper();
            const QString unit = result.value(QStringLiteral("unit")).toString();
            if (!unit.isEmpty())
                hints->m_units.insert(key, unit.toUtf8());
            const QJsonObject sim = result.value(QStringLiteral("sim")).toObject();
            // Without a "sim" object no entry is made, so result() returns null instead of a hint
            // made of defaults.
            if (!sim.isEmpty())
                hints->m_results.insert(key, parseHint(sim, path));
        }
    }
    for (const QJsonValue &t : ecu.value(QStringLiteral("tables")).toArray()) {
        const QJsonObject table = t.toObject();
        const QByteArray name = table.value(QStringLiteral("name")).toString().toUtf8();
        const QJsonObject sim = table.value(QStringLiteral("sim")).toObject();
        if (sim.isEmpty())
            continue;
        // The table name keeps its letter case and must be asked for exactly so; only the row key
        // is upper-cased.
        hints->m_tableKeys.insert(name, table.value(QStringLiteral("simKey")).toString().toUtf8());
        for (auto it = sim.begin(); it != sim.end(); ++it)
            hints->m_tableRows.insert(
                name + '/' + it.key().toUtf8().toUpper(), parseHint(it.value().toObject(), path));
    }
    return hints;
}

// The key is trimmed and upper-cased, so a table cell padded with blanks still finds its row. The
// pointer leads into this object and must not outlive it.
const SimHints::Result *SimHints::tableRow(const QByteArray &table, const QByteArray &key) const
{
    const auto it = m_tableRows.constFind(table + '/' + key.trimmed().toUpper());
    return it == m_tableRows.constEnd() ? nullptr : &it.value();
}

const SimHints::Result *SimHints::result(const QByteArray &job, const QByteArray &result) const
{
    const auto it = m_results.constFind(job.toUpper() + '/' + result.toUpper());
    return it == m_results.constEnd() ? nullptr : &it.value();
}

} // namespace ediabassim
