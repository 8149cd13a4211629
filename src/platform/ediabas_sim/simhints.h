#pragma once
// Simulation hints for one ECU, read from "<ECU>.sim.json" beside its description file when
// there is one (the JSON source the sample ECU set is written from): the variant, the initial
// fault memory, each job's kind and, per result, a fixed value or a range with a kind of motion.
// Built once per file, then read-only.

#include <QByteArray>
#include <QHash>
#include <QJsonValue>
#include <QString>
#include <memory>
#include <vector>

namespace ediabassim {

class SimHints
{
public:
    struct Result
    {
        QJsonValue value; // fixed value, when set
        std::vector<QJsonValue> values; // values to cycle through, when set
        double min = 0;
        double max = 100;
        double typical = 50;
        QByteArray motion; // "sine", "walk", "noise", "cycle" or empty
        double periodSeconds = 40;
        double step = 0;
        double noise = 0;
        int decimals = -1; // -1: as the generator likes
    };

    struct Fault
    {
        quint32 code = 0;
        int frequency = 1;
        qint64 mileageKm = 0;
        bool present = false;
    };

    // Null when the file does not exist or is not valid JSON. Numbers outside what the simulation
    // can use are clamped (or the fault they describe left out) with a warning naming the file.
    static std::shared_ptr<const SimHints> read(const QString &path);
    // The same from the file's bytes; path names the file in warnings.
    static std::shared_ptr<const SimHints> parse(const QByteArray &json, const QString &path);

    const QByteArray &variant() const { return m_variant; }
    bool hasFaults() const { return m_hasFaults; }
    const std::vector<Fault> &faults() const { return m_faults; }
    // "values", "faults_read", "faults_clear", "block", ... ; empty when unknown.
    QByteArray jobKind(const QByteArray &job) const { return m_jobKinds.value(job.toUpper()); }
    // The table a job works on ("table" of its sim), empty when none.
    QByteArray jobTable(const QByteArray &job) const { return m_jobTables.value(job.toUpper()); }
    const Result *result(const QByteArray &job, const QByteArray &result) const;
    // The unit a result is declared with ("unit" of the field), empty when none.
    QByteArray unit(const QByteArray &job, const QByteArray &result) const
    {
        return m_units.value(job.toUpper() + '/' + result.toUpper());
    }
    // The column whose value keys a table's row hints, and the hint of the row with that value.
    QByteArray tableKeyColumn(const QByteArray &table) const { return m_tableKeys.value(table); }
    const Result *tableRow(const QByteArray &table, const QByteArray &key) const;

private:
    QByteArray m_variant;
    bool m_hasFaults = false;
    std::vector<Fault> m_faults;
    QHash<QByteArray, QByteArray> m_jobKinds;
    QHash<QByteArray, Result> m_results; // "JOB/RESULT", upper case
    QHash<QByteArray, QByteArray> m_jobTables;
    QHash<QByteArray, QByteArray> m_units; // "JOB/RESULT", upper case
    QHash<QByteArray, QByteArray> m_tableKeys;
    QHash<QByteArray, Result> m_tableRows; // "TABLE/KEY" with the key upper case
};

} // namespace ediabassim
