#include "platform/ediabas_sim/simhints.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <utility>

namespace ediabassim {

namespace {

SimHints::Result parseHint(const QJsonObject &sim)
{
    SimHints::Result hint;
    hint.value = sim.value(QStringLiteral("value"));
    for (const QJsonValue &v : sim.value(QStringLiteral("values")).toArray())
        hint.values.push_back(v);
    hint.min = sim.value(QStringLiteral("min")).toDouble(0);
    hint.max = sim.value(QStringLiteral("max")).toDouble(100);
    if (hint.max < hint.min)
        std::swap(hint.min, hint.max);
    hint.typical = sim.value(QStringLiteral("typical")).toDouble((hint.min + hint.max) / 2);
    hint.motion = sim.value(QStringLiteral("motion")).toString().toUtf8();
    hint.periodSeconds = qMax(0.1, sim.value(QStringLiteral("period_s")).toDouble(40));
    hint.step = sim.value(QStringLiteral("step")).toDouble(0);
    hint.noise = sim.value(QStringLiteral("noise")).toDouble(0);
    hint.decimals = sim.value(QStringLiteral("decimals")).toInt(-1);
    return hint;
}

} // namespace

std::shared_ptr<const SimHints> SimHints::read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    if (!doc.isObject())
        return nullptr;
    auto hints = std::make_shared<SimHints>();
    const QJsonObject ecu = doc.object();
    const QJsonObject ecuSim = ecu.value(QStringLiteral("sim")).toObject();
    hints->m_variant = ecuSim.value(QStringLiteral("variant")).toString().toUtf8();
    hints->m_hasFaults = ecuSim.contains(QStringLiteral("faults"));
    for (const QJsonValue &f : ecuSim.value(QStringLiteral("faults")).toArray()) {
        const QJsonObject o = f.toObject();
        Fault fault;
        const QJsonValue code = o.value(QStringLiteral("code"));
        fault.code = code.isDouble() ? quint32(code.toDouble()) : code.toString().toUInt(nullptr, 0);
        fault.frequency = o.value(QStringLiteral("frequency")).toInt(1);
        fault.mileageKm = qint64(o.value(QStringLiteral("mileage_km")).toDouble());
        fault.present = o.value(QStringLiteral("present")).toBool();
        hints->m_faults.push_back(fault);
    }
    for (const QJsonValue &j : ecu.value(QStringLiteral("jobs")).toArray()) {
        const QJsonObject job = j.toObject();
        const QByteArray jobName = job.value(QStringLiteral("name")).toString().toUtf8().toUpper();
        const QJsonObject jobSim = job.value(QStringLiteral("sim")).toObject();
        hints->m_jobKinds.insert(jobName, jobSim.value(QStringLiteral("kind")).toString().toUtf8());
        hints->m_jobTables.insert(jobName, jobSim.value(QStringLiteral("table")).toString().toUtf8());
        for (const QJsonValue &r : job.value(QStringLiteral("results")).toArray()) {
            const QJsonObject result = r.toObject();
            const QByteArray key = jobName + '/' + result.value(QStringLiteral("name")).toString().toUtf8().toUpper();
            const QString unit = result.value(QStringLiteral("unit")).toString();
            if (!unit.isEmpty())
                hints->m_units.insert(key, unit.toUtf8());
            const QJsonObject sim = result.value(QStringLiteral("sim")).toObject();
            if (!sim.isEmpty())
                hints->m_results.insert(key, parseHint(sim));
        }
    }
    for (const QJsonValue &t : ecu.value(QStringLiteral("tables")).toArray()) {
        const QJsonObject table = t.toObject();
        const QByteArray name = table.value(QStringLiteral("name")).toString().toUtf8();
        const QJsonObject sim = table.value(QStringLiteral("sim")).toObject();
        if (sim.isEmpty())
            continue;
        hints->m_tableKeys.insert(name, table.value(QStringLiteral("simKey")).toString().toUtf8());
        for (auto it = sim.begin(); it != sim.end(); ++it)
            hints->m_tableRows.insert(name + '/' + it.key().toUtf8().toUpper(), parseHint(it.value().toObject()));
    }
    return hints;
}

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
