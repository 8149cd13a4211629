// The stand-in's simulation hints (<ECU>.sim.json): the reader, and the values the simulation
// then makes of every hinted result and table row over time.

#include "fuzzsupport.h"
#include "platform/ediabas_sim/simhints.h"
#include "platform/ediabas_sim/simvaluegenerator.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::initialise(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace ediabassim;
    const QByteArray json = fuzz::bytes(data, size);
    const std::shared_ptr<const SimHints> hints
        = SimHints::parse(json, QStringLiteral("FUZZ.sim.json"));
    if (!hints)
        return 0;
    hints->variant();
    hints->faults();
    SimValueGenerator generator;
    const auto start = std::chrono::steady_clock::now();
    const QJsonObject ecu = QJsonDocument::fromJson(json).object();
    for (const QJsonValue &j : ecu.value(QStringLiteral("jobs")).toArray()) {
        const QByteArray job = j.toObject().value(QStringLiteral("name")).toString().toUtf8();
        hints->jobKind(job);
        hints->jobTable(job);
        for (const QJsonValue &r : j.toObject().value(QStringLiteral("results")).toArray()) {
            const QJsonObject result = r.toObject();
            SimField field{result.value(QStringLiteral("name")).toString().toUtf8(),
                result.value(QStringLiteral("type")).toString().toUtf8(), QByteArray()};
            const SimHints::Result *hint = hints->result(job, field.name);
            for (int step = 0; step < 4; ++step) {
                const SimResultValue value = generator.value("FUZZ", field,
                    start + std::chrono::seconds(step * 7), hint, hints->unit(job, field.name));
                QByteArray text;
                value.toText(QByteArray(), &text);
                double number = 0;
                value.toNumber(SimResultValue::Long, &number);
            }
        }
    }
    for (const QJsonValue &t : ecu.value(QStringLiteral("tables")).toArray()) {
        const QJsonObject table = t.toObject();
        const QByteArray name = table.value(QStringLiteral("name")).toString().toUtf8();
        hints->tableKeyColumn(name);
        const QJsonObject rows = table.value(QStringLiteral("sim")).toObject();
        for (auto it = rows.begin(); it != rows.end(); ++it) {
            if (const SimHints::Result *hint = hints->tableRow(name, it.key().toUtf8())) {
                const SimField field{"STAT_" + it.key().toUtf8(), "real", QByteArray()};
                generator.value("FUZZ", field, start, hint, QByteArray());
                generator.value("FUZZ", field, start + std::chrono::seconds(3), hint, QByteArray());
            }
        }
    }
    return 0;
}
