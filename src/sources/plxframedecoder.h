#pragma once
// Turns a complete PLX frame into job results: one result per 5-byte sensor record, named after
// the sensor kind and instance, converted by the unit its configuration chooses. Reads the
// definitions and configurations of the manager it is given (which must outlive it) and never
// changes them. Used on the thread that owns that manager (the source's reader thread).
//
// A frame is judged by its framing alone: start and stop byte, whole records, every record byte
// with 6 bits, at least one record. Within it, a record of a known sensor kind (one the conversion
// table or the definitions file names) is decoded at once. A kind this program does not know (a
// newer module's, as the health and reaction records of a current wideband) is published
// unconverted under its generic name once the next frame repeats the same sensor: a chain sends
// its records every 100 ms, line noise that happens to form a frame does not repeat it. Such
// sensors are said once each in the log and bounded in number, so the results prepared per sensor
// stay within the known kinds times the 64 instances a record can carry, plus MaxUnknownSensors.

#include "sources/plxsensorconf.h"
#include "core/cjobresult.h"
#include "sources/plxsensordefinition.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <utility>

class CJob;
class PLXSensorConfigManager;

class PLXFrameDecoder
{
public:
    struct Record
    {
        int address = 0;
        int instance = 0;
        int raw = 0;
    };

    static constexpr int RecordSize = 5;
    static constexpr int MaxDefinedAddress = 20;
    // The instance is one 6-bit record byte.
    static constexpr int MaxInstances = 64;
    // Sensors of unknown kinds published at most; further ones are skipped and said once.
    static constexpr int MaxUnknownSensors = 64;

    enum class FrameCheck { Valid, NotFramed, NoRecord, PartialRecord, BadByte };

    explicit PLXFrameDecoder(const PLXSensorConfigManager *manager);

    // Address, instance and raw value of the 5 record bytes at bytes.
    static Record record(const char *bytes);
    // The raw 12-bit value in the unit the index selects. Where no conversion is defined (a unit
    // index the sensor kind does not have, an unknown address) the raw value is returned as it is.
    static double convertSensorValue(int address, int unitIndex, int raw);
    // The unit convertSensorValue gives for the address and unit index, as the unit system spells
    // it ("°C", "psi", "lambda", "AFR"); empty where the unit system has no such unit, and the
    // definitions file's name for the unit stands.
    static QString unitOfSensor(int address, int unitIndex);
    // "STAT_AFR_0"; addresses without a prefix (1, and above 20) as "STAT_SENSOR_1_0".
    static QString resultNameForSensor(int address, int instance);
    // The definition's name (or "Sensor_" and the address), " #" and the instance.
    static QString sensorDisplayName(
        const QHash<int, PLXSensorDefinition *> &definitions, int address, int instance);
    QString sensorDisplayName(int address, int instance) const;

    // Whether address is a sensor kind this program knows: the conversion table's, or one the
    // definitions file names.
    bool isKnownAddress(int address) const;
    // Whether frame (start byte to stop byte) has the form a chain sends.
    FrameCheck check(const QByteArray &frame) const;
    static const char *checkText(FrameCheck check);

    // Fills one result from the 5 record bytes at recordBytes.
    void fillJobResult(const char *recordBytes, CJobResult &result) const;
    // Appends one result per published record of a frame that passes check(), in frame order, and
    // returns their number (0 when its only records are of unknown kinds not yet repeated); a frame
    // that does not pass adds nothing and returns -1. When seen is given, every published record's
    // address and instance is appended to it with unit 0.
    int decodeFrame(const QByteArray &frame, CJob &job, QList<PLXSensorConf> *seen = nullptr);
    // The same for a frame that check() has passed already.
    int decodeValidFrame(const QByteArray &frame, CJob &job, QList<PLXSensorConf> *seen = nullptr);

    // Sensors whose result is prepared, and the most there can be with the present definitions.
    int preparedCount() const { return int(m_prepared.size()); }
    int preparedBound() const;

    // Sensors of unknown kinds published so far.
    int unknownSensorCount() const { return int(m_unknownPublished.size()); }

private:
    // Whether the record of an unknown kind is published: its sensor was in the frame before.
    bool publishUnknown(int address, int instance);

    // Everything of a sensor's result but its value, built once per sensor and manager generation.
    const CJobResult &preparedResult(int address, int instance, int &unitIndex) const;

    const PLXSensorConfigManager *m_manager;
    mutable QHash<quint32, std::pair<CJobResult, int>>
        m_prepared; // (address, instance) -> (result, unit)
    mutable quint64 m_preparedGeneration = ~quint64(0);
    // Unknown-kind sensors ((address, instance) keys) of the last frame and of the one being read.
    QList<quint32> m_unknownLastFrame;
    QList<quint32> m_unknownThisFrame;
    QSet<quint32> m_unknownPublished;
    // Addresses said in the log as skipped for being beyond MaxUnknownSensors (12 bits at most).
    QSet<int> m_unknownSkippedSaid;
};
