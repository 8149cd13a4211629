#include "sources/plxframedecoder.h"

#include "core/cjob.h"
#include "core/cjobresult.h"
#include "core/exponenttext.h"
#include "core/morvalog.h"
#include "core/utf8.h"
#include "sources/plxsensorconfigmanager.h"

namespace {

const char *const PLXFrameDecoderLog = "plx";

// Result name prefixes by sensor address; null where the generic name is used.
const char *const kPrefixes[PLXFrameDecoder::MaxDefinedAddress + 1] = {
    "STAT_AFR_",
    nullptr,
    "STAT_FLUID_TEMP_",
    "STAT_VACUUM_",
    "STAT_BOOST_",
    "STAT_AIR_INTAKE_",
    "STAT_RPM_",
    "STAT_VEHICLE_SPEED_",
    "STAT_THROTTLE_POSITION_",
    "STAT_ENGINE_LOAD_",
    "STAT_FLUID_PRESSURE_",
    "STAT_TIMING_",
    "STAT_MAP_",
    "STAT_MAF_",
    "STAT_STFT_",
    "STAT_LTFT_",
    "STAT_NARROWBAND_",
    "STAT_FUEL_LEVEL_",
    "STAT_VOLT_METER_",
    "STAT_KNOCK_",
    "STAT_DUTY_CYCLE_",
};

double celsiusOrFahrenheit(int unit, double r)
{
    return (unit == 1 || unit == 3) ? r / 0.555 + 32 : r;
}

} // namespace

PLXFrameDecoder::PLXFrameDecoder(const PLXSensorConfigManager *manager)
    : m_manager(manager)
{
}

PLXFrameDecoder::Record PLXFrameDecoder::record(const char *bytes)
{
    // Signed bytes, as the modules' 6-bit payload never sets the top bit.
    const auto b = [bytes](int i) { return int(qint8(bytes[i])); };
    Record rec;
    rec.address = b(0) * 64 | b(1);
    rec.instance = b(2);
    rec.raw = b(3) * 64 | b(4);
    return rec;
}

double PLXFrameDecoder::convertSensorValue(int address, int unitIndex, int raw)
{
    const double r = raw;
    const int u = unitIndex;
    switch (address) {
    case 0: // wideband air/fuel: lambda, then the fuels' ratios
        switch (u) {
        case 0:
            return (r / 3.75 + 68) / 100;
        case 1:
            return (r / 2.55 + 100) / 10;
        case 2:
            return (r / 2.58 + 100) / 10;
        case 3:
            return (r / 5.856 + 43.5) / 10;
        case 4:
            return (r / 4.167 + 61.7) / 10;
        case 5:
            return (r / 2.417 + 105.6) / 10;
        case 6:
            return (r / 2.18 + 117) / 10;
        default:
            break;
        }
        break;
    case 1: // exhaust gas temperature
    case 5: // intake air temperature
        if (u == 0 || u == 1)
            return celsiusOrFahrenheit(u, r);
        break;
    case 2: // water or oil temperature, Celsius or Fahrenheit each
        if (u >= 0 && u <= 3)
            return celsiusOrFahrenheit(u, r);
        break;
    case 3:
        if (u == 0)
            return -(r / 11.39 - 29.93);
        if (u == 1)
            return -(r * 2.23 + 760.4);
        break;
    case 4: // boost: even units PSI, odd units bar
        if (u >= 0 && u <= 5)
            return (u % 2 == 0) ? r / 22.73 : r / 329.47;
        break;
    case 6:
        return r * 19.55;
    case 7:
        if (u == 0)
            return r / 6.39;
        if (u == 1)
            return r / 3.97;
        break;
    case 8:
    case 9:
    case 17:
        return r;
    case 10: // fuel and oil pressure in PSI, bar, kg/cm2
        if (u >= 0 && u <= 5) {
            static const double divisors[3] = {5.115, 72.73, 74.22};
            return r / divisors[u % 3];
        }
        break;
    case 11:
        return r - 64;
    case 12:
        if (u == 0)
            return r;
        if (u == 1)
            return r / 3.386;
        break;
    case 13:
        if (u == 0)
            return r;
        if (u == 1)
            return r / 7.54;
        break;
    case 14:
    case 15:
        return r - 100;
    case 16:
        if (u == 0)
            return r;
        if (u == 1)
            return r / 78.43;
        break;
    case 18:
        return r / 51.15;
    case 19:
        return r / 204.6;
    case 20:
        if (u == 0)
            return r / 10.23;
        if (u == 1)
            return 100 - r / 10.23;
        break;
    default:
        break;
    }
    return r;
}

bool PLXFrameDecoder::isKnownAddress(int address) const
{
    return (address >= 0 && address <= MaxDefinedAddress)
        || m_manager->definitions().contains(address);
}

int PLXFrameDecoder::preparedBound() const
{
    int kinds = MaxDefinedAddress + 1;
    const QHash<int, PLXSensorDefinition *> &definitions = m_manager->definitions();
    for (auto it = definitions.cbegin(); it != definitions.cend(); ++it) {
        if (it.key() < 0 || it.key() > MaxDefinedAddress)
            ++kinds;
    }
    return kinds * MaxInstances + MaxUnknownSensors;
}

PLXFrameDecoder::FrameCheck PLXFrameDecoder::check(const QByteArray &frame) const
{
    if (frame.size() < 2 || frame.front() != char(0x80) || frame.back() != char(0x40))
        return FrameCheck::NotFramed;
    const qsizetype body = frame.size() - 2;
    if (body == 0)
        return FrameCheck::NoRecord;
    if (body % RecordSize != 0)
        return FrameCheck::PartialRecord;
    for (qsizetype i = 1; i <= body; ++i) {
        if ((uchar(frame.at(i)) & 0xC0) != 0)
            return FrameCheck::BadByte;
    }
    return FrameCheck::Valid;
}

const char *PLXFrameDecoder::checkText(FrameCheck check)
{
    switch (check) {
    case FrameCheck::Valid:
        return "a PLX frame";
    case FrameCheck::NotFramed:
        return "no start or stop byte";
    case FrameCheck::NoRecord:
        return "no sensor record";
    case FrameCheck::PartialRecord:
        return "a record cut short";
    case FrameCheck::BadByte:
        return "a byte with more than 6 bits";
    }
    return "";
}

QString PLXFrameDecoder::unitOfSensor(int address, int unitIndex)
{
    // The units the conversion table gives, spelt as the unit system names them (the definitions
    // file names them for people: "Water Celsius", "Gasoline 14.7", "PSI (range 2)").
    const int u = unitIndex;
    switch (address) {
    case 0: // lambda, then the air/fuel ratio of the fuel the user picked
        if (u == 0)
            return QStringLiteral("lambda");
        if (u >= 1 && u <= 6)
            return QStringLiteral("AFR");
        break;
    case 1:
    case 5:
        if (u == 0 || u == 1)
            return u == 1 ? QStringLiteral("°F") : QStringLiteral("°C");
        break;
    case 2:
        if (u >= 0 && u <= 3)
            return (u == 1 || u == 3) ? QStringLiteral("°F") : QStringLiteral("°C");
        break;
    case 3: // vacuum
        if (u == 0)
            return QStringLiteral("inHg");
        if (u == 1)
            return QStringLiteral("mmHg");
        break;
    case 4:
        if (u >= 0 && u <= 5)
            return u % 2 == 0 ? QStringLiteral("psi") : QStringLiteral("bar");
        break;
    case 7:
        if (u == 0)
            return QStringLiteral("mph");
        if (u == 1)
            return QStringLiteral("km/h");
        break;
    case 10:
        if (u == 0 || u == 3)
            return QStringLiteral("psi");
        if (u == 2 || u == 5)
            return QStringLiteral("bar");
        if (u == 1 || u == 4)
            return QStringLiteral("kg/cm²");
        break;
    case 12:
        if (u == 0)
            return QStringLiteral("kPa");
        if (u == 1)
            return QStringLiteral("inHg");
        break;
    default:
        break;
    }
    return QString();
}

QString PLXFrameDecoder::resultNameForSensor(int address, int instance)
{
    if (address >= 0 && address <= MaxDefinedAddress && kPrefixes[address])
        return QLatin1String(kPrefixes[address]) + QString::number(instance);
    return QStringLiteral("STAT_SENSOR_%1_%2").arg(address).arg(instance);
}

QString PLXFrameDecoder::sensorDisplayName(
    const QHash<int, PLXSensorDefinition *> &definitions, int address, int instance)
{
    const PLXSensorDefinition *def = definitions.value(address);
    const QString name
        = (def && !def->name.isEmpty()) ? def->name : QStringLiteral("Sensor_%1").arg(address);
    return name + QStringLiteral(" #") + QString::number(instance);
}

QString PLXFrameDecoder::sensorDisplayName(int address, int instance) const
{
    return sensorDisplayName(m_manager->definitions(), address, instance);
}

const CJobResult &PLXFrameDecoder::preparedResult(int address, int instance, int &unitIndex) const
{
    if (m_preparedGeneration != m_manager->generation()) {
        m_prepared.clear();
        m_preparedGeneration = m_manager->generation();
    }
    const quint32 key = (quint32(address) << 16) ^ quint32(instance & 0xFFFF);
    auto it = m_prepared.find(key);
    if (it == m_prepared.end()) {
        // Frames decode known kinds and a bounded number of unknown sensors only, so only a direct
        // caller of fillJobResult with sensors of every kind gets here full.
        if (m_prepared.size() >= preparedBound())
            m_prepared.clear();
        std::pair<CJobResult, int> entry;
        CJobResult &result = entry.first;
        entry.second = 0;
        QString unitName;
        if (const PLXSensorConf *conf = m_manager->findConfig(address, instance)) {
            entry.second = conf->unitNum;
            unitName = conf->unitName;
        } else {
            MLOG_DEBUG(PLXFrameDecoderLog,
                QStringLiteral("could not find conf for address:%1").arg(address));
            // Unconfigured, the value is converted in the sensor's first unit: it is named so.
            const PLXSensorDefinition *definition = m_manager->definitions().value(address);
            if (definition && !definition->units.isEmpty())
                unitName = definition->units.first().first;
        }
        // A value and its unit travel together: the unit the value was converted to, by its
        // common name wherever the unit system can convert it further.
        const QString common = unitOfSensor(address, entry.second);
        if (!common.isEmpty())
            unitName = common;
        const std::string display = morva::toUtf8(sensorDisplayName(address, instance));
        result.name = morva::toUtf8(resultNameForSensor(address, instance));
        result.displayName = display;
        result.comment = display;
        result.typeText = "real";
        result.format = CJobResult::FormatReal;
        result.unit = morva::toUtf8(unitName);
        it = m_prepared.insert(key, std::move(entry));
    }
    unitIndex = it->second;
    return it->first;
}

void PLXFrameDecoder::fillJobResult(const char *recordBytes, CJobResult &result) const
{
    const Record rec = record(recordBytes);
    int unitIndex = 0;
    result = preparedResult(rec.address, rec.instance, unitIndex);
    const double value = convertSensorValue(rec.address, unitIndex, rec.raw);
    result.realValue = value;
    result.text = morva::exponentText(value);
    MLOG_DEBUG(PLXFrameDecoderLog,
        QStringLiteral("addr:%1,instance:%2,data:%3, dataval:%4,unitName:%5")
            .arg(rec.address)
            .arg(rec.instance)
            .arg(rec.raw)
            .arg(value, 0, 'f', 6)
            .arg(QString::fromStdString(result.unit)));
}

int PLXFrameDecoder::decodeFrame(const QByteArray &frame, CJob &job, QList<PLXSensorConf> *seen)
{
    return check(frame) == FrameCheck::Valid ? decodeValidFrame(frame, job, seen) : -1;
}

bool PLXFrameDecoder::publishUnknown(int address, int instance)
{
    const quint32 key = (quint32(address) << 16) ^ quint32(instance & 0xFFFF);
    m_unknownThisFrame.append(key);
    if (m_unknownPublished.contains(key))
        return true;
    if (!m_unknownLastFrame.contains(key))
        return false;
    if (m_unknownPublished.size() >= MaxUnknownSensors) {
        if (!m_unknownSkippedSaid.contains(address)) {
            m_unknownSkippedSaid.insert(address);
            MLOG_WARN(PLXFrameDecoderLog,
                QStringLiteral("sensor address %1 is unknown and %2 unknown sensors are published "
                               "already: its records are skipped")
                    .arg(address)
                    .arg(MaxUnknownSensors));
        }
        return false;
    }
    m_unknownPublished.insert(key);
    MLOG_INFO(PLXFrameDecoderLog,
        QStringLiteral("sensor address %1 (instance %2) has no definition: its raw value is "
                       "published as %3")
            .arg(address)
            .arg(instance)
            .arg(resultNameForSensor(address, instance)));
    return true;
}

int PLXFrameDecoder::decodeValidFrame(
    const QByteArray &frame, CJob &job, QList<PLXSensorConf> *seen)
{
    int count = 0;
    m_unknownThisFrame.clear();
    job.results.reserve(job.results.size() + size_t((frame.size() - 2) / RecordSize));
    for (qsizetype index = 1; frame.size() > index + RecordSize; index += RecordSize) {
        const char *bytes = frame.constData() + index;
        MLOG_DEBUG(PLXFrameDecoderLog,
            QStringLiteral("raw sensor data:'%1'")
                .arg(QString::fromLatin1(QByteArray(bytes, RecordSize).toHex())));
        const Record rec = record(bytes);
        if (!isKnownAddress(rec.address) && !publishUnknown(rec.address, rec.instance))
            continue;
        // Filled where it stays: a result is copied once, from its prepared form.
        job.results.emplace_back();
        fillJobResult(bytes, job.results.back());
        if (seen)
            seen->append(PLXSensorConf(rec.address, rec.instance, 0));
        ++count;
    }
    m_unknownLastFrame.swap(m_unknownThisFrame);
    return count;
}
