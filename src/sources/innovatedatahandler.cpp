#include "sources/innovatedatahandler.h"

#include "core/cjob.h"
#include "core/exponenttext.h"
#include "core/jobresultring.h"
#include "core/morvalog.h"
#include "sources/innovatemtsextconfig.h"

#include <QDateTime>

#include <algorithm>

static constexpr char InnovateDataHandlerLog[] = "innovate";
static constexpr char EcuName[] = "INNOVATE";

namespace {

CJobResult realResult(
    const QString &name, const QString &displayName, double value, const QString &unit)
{
    CJobResult result;
    result.name = name.toStdString();
    result.displayName = displayName.toStdString();
    result.typeText = "real";
    result.format = CJobResult::FormatReal;
    result.realValue = value;
    result.text = morva::exponentText(value);
    result.unit = unit.toStdString();
    return result;
}

CJobResult statusResult(const QString &name, uint8_t function, const QString &text)
{
    CJobResult result;
    result.name = name.toStdString();
    result.displayName = result.name;
    result.typeText = "string";
    result.format = CJobResult::FormatText;
    result.realValue = function;
    result.text = text;
    return result;
}

// The function codes of a lambda word (Innovate's MTS serial protocol as its OT-2 SDK manual
// describes the lambda/AFR channel): only LambdaValid carries lambda, in thousandths above 0.5.
// O2Level carries the oxygen level in tenths of a percent, WarmingUp the sensor's temperature in
// tenths of a percent of its working temperature, HeaterCalibration a countdown, ErrorCode the
// device's error number; the calibration states carry nothing.
enum LambdaFunction : uint8_t {
    LambdaValid = 0,
    O2Level = 1,
    FreeAirCalibrating = 2,
    FreeAirCalibrationNeeded = 3,
    WarmingUp = 4,
    HeaterCalibration = 5,
    ErrorCode = 6,
    Reserved = 7,
};

QString lambdaStatusText(const MtsWord &entry)
{
    switch (entry.function) {
    case LambdaValid:
        return QStringLiteral("lambda");
    case O2Level:
        return QStringLiteral("O2 level");
    case FreeAirCalibrating:
        return QStringLiteral("free air calibration");
    case FreeAirCalibrationNeeded:
        return QStringLiteral("free air calibration needed");
    case WarmingUp:
        return QStringLiteral("warming up");
    case HeaterCalibration:
        return QStringLiteral("heater calibration");
    case ErrorCode:
        return QStringLiteral("error %1").arg(entry.value);
    default:
        return QStringLiteral("status %1").arg(entry.function);
    }
}

float clamped(float value, float min, float max)
{
    if (value > max)
        value = max;
    if (value < min)
        value = min;
    return value;
}

} // namespace

InnovateDataHandler::InnovateDataHandler(const QString &name, QObject *parent)
    : QObject(parent)
    , m_name(name)
    , m_config(InnovateMTSExtConfig::instance())
{
    MLOG_DEBUG(InnovateDataHandlerLog, "Innovate started");
    m_config->load();
    connect(
        m_config, SIGNAL(inputConfigChanged()), this, SLOT(configChanged()), Qt::DirectConnection);
    connect(&m_stream, SIGNAL(MTSPacketRead(InnovateMTSPacket)), this,
        SLOT(onMTSPacketRead(InnovateMTSPacket)), Qt::DirectConnection);
    // An open that failed, a lost port or USB device: no more queries until the port is back.
    connect(&m_stream, &InnovateStreamHandler::error, this, [this](const QString &text) {
        m_streamOpen = false;
        if (m_stream.isLost())
            publishFailure("port lost");
        else if (m_stream.isSilent() && SerialPortWatch::isLostText(text))
            publishFailure("silent");
    });
    connect(
        &m_stream, &InnovateStreamHandler::reconnected, this, &InnovateDataHandler::resumeQueries);

    ComSettings settings; // 8 data bits, no parity, one stop bit, no flow control
    settings.portName = QStringLiteral("COM1");
    settings.baudRate = 19200;
    m_stream.setComSettings(settings);

    m_queryTimer.setSingleShot(true);
    connect(&m_queryTimer, &QTimer::timeout, this, &InnovateDataHandler::queryTimer);
    m_queryTimer.start(FirstQueryMs);

    for (char c = 'a'; c <= 'n'; ++c)
        m_suffixes << QChar::fromLatin1(c);
}

InnovateDataHandler::~InnovateDataHandler()
{
    MLOG_DEBUG(InnovateDataHandlerLog, "~Innovate");
}

ComSettings InnovateDataHandler::comSettings() const
{
    return m_stream.comSettings();
}

void InnovateDataHandler::setComSettings(const ComSettings &settings)
{
    m_stream.setComSettings(settings);
}

void InnovateDataHandler::start()
{
    m_streamOpen = true;
    m_stream.start(); // an open failure clears m_streamOpen through the error signal
    if (m_streamOpen)
        resumeQueries();
}

void InnovateDataHandler::resumeQueries()
{
    m_streamOpen = true;
    // Queries that stopped with the stream (or were due before it opened) go on from here.
    if (!repliesComplete() && !m_queryTimer.isActive()) {
        m_namesQuerySent = !m_deviceNames.isEmpty();
        m_typesQuerySent = !m_deviceTypes.isEmpty();
        m_queryTimer.start(FirstQueryMs);
    }
}

void InnovateDataHandler::publishFailure(const char *errorText)
{
    CJob job(EcuName, m_name.toStdString());
    job.lastExecTime = QDateTime::currentMSecsSinceEpoch();
    job.errorText = errorText;
    JobResultRing::instance().publish(JobPtr(new CJob(std::move(job))), PortFailedStatus);
}

void InnovateDataHandler::stop()
{
    m_streamOpen = false;
    m_stream.stop();
}

void InnovateDataHandler::setUSB(bool USB)
{
    if (USB)
        m_stream.setIsUSB(true);
}

void InnovateDataHandler::configChanged()
{
    m_configStale = true;
    // The file changed: a configuration that could not be made may be made now.
    m_configNotMade.clear();
}

void InnovateDataHandler::queryTimer()
{
    MLOG_DEBUG(InnovateDataHandlerLog, ">queryTimer");
    if (!m_streamOpen) {
        // Nothing could carry the query; start() asks once the stream is open.
        MLOG_DEBUG(InnovateDataHandlerLog, "stream not open; device queries wait for start");
        return;
    }
    if (!m_namesQuerySent) {
        sendQuery(0xCE);
        m_namesQuerySent = true;
        return;
    }
    if (!m_typesQuerySent) {
        sendQuery(0xF3);
        m_typesQuerySent = true;
        return;
    }
    if (repliesComplete())
        return;
    // A chain powered after the port opened, or a reply lost on the line, would otherwise leave
    // the source silent for good: every data packet is dropped until both lists are known.
    MLOG_INFO(InnovateDataHandlerLog,
        QStringLiteral("no reply yet to the device %1 query; asking again in %2 s")
            .arg(m_deviceNames.isEmpty() && m_deviceTypes.isEmpty()
                    ? QStringLiteral("name and type")
                    : (m_deviceNames.isEmpty() ? QStringLiteral("name") : QStringLiteral("type")))
            .arg(QueryRetryMs / 1000));
    m_namesQuerySent = !m_deviceNames.isEmpty();
    m_typesQuerySent = !m_deviceTypes.isEmpty();
    m_queryTimer.start(QueryRetryMs);
}

void InnovateDataHandler::sendQuery(uint8_t command)
{
    m_stream.write(QByteArray(1, char(command)));
    MLOG_DEBUG(InnovateDataHandlerLog, QStringLiteral("%1 Sent").arg(command, 0, 16).toUpper());
    m_queryTimer.start(QueryStepMs);
}

void InnovateDataHandler::readReply(const InnovateMTSPacket &packet)
{
    MLOG_DEBUG(
        InnovateDataHandlerLog, QStringLiteral("Query response:%1").arg(packet.replyCode, 0, 16));
    const int length = std::min<int>(packet.replyLength, InnovateMTSPacket::MaxReplyBytes);
    if (packet.replyCode == 0xCE || packet.replyCode == 0xF3) {
        // A device writes its name and type in printable characters padded with NUL: noise that
        // happened to form a reply would otherwise announce devices that are not there.
        for (int i = 0; i < (length / 8) * 8; ++i) {
            const uint8_t c = packet.reply[i];
            if (c != 0 && (c < 0x20 || c > 0x7e)) {
                MLOG_DEBUG(InnovateDataHandlerLog,
                    "reply with bytes no device writes in a name or type: ignored");
                return;
            }
        }
    }
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(packet.reply), length);
    const int count = packet.replyLength / 8;
    if (packet.replyCode == 0xCE) {
        m_deviceNames.clear();
        MLOG_DEBUG(InnovateDataHandlerLog, QStringLiteral("devCount:%1").arg(count));
        for (int i = 0; i < count; ++i) {
            QString name = text.mid(8 * i, 8);
            name.remove(QChar(0));
            m_deviceNames << name;
            MLOG_DEBUG(InnovateDataHandlerLog, QStringLiteral("devname added:'%1'").arg(name));
        }
        // Repeated names get the suffixes a, b, ... in order, so every device has its own key
        // into the input configurations. Each walk sees the names the walks before it made.
        QStringList distinct = m_deviceNames;
        distinct.removeDuplicates();
        for (const QString &name : std::as_const(distinct)) {
            int occurrence = 0;
            for (QString &current : m_deviceNames) {
                if (current != name)
                    continue;
                if (occurrence > 0) {
                    const int k = occurrence - 1;
                    // Past the fourteenth repeat the letters run out; a number keeps names apart.
                    current += k < m_suffixes.size() ? QString(m_suffixes.at(k))
                                                     : QString::number(occurrence + 1);
                }
                ++occurrence;
            }
        }
    } else if (packet.replyCode == 0xF3) {
        m_deviceTypes.clear();
        MLOG_DEBUG(InnovateDataHandlerLog, QStringLiteral("devCount:%1").arg(count));
        for (int i = 0; i < count; ++i) {
            const QString type = text.mid(8 * i + 2, 4);
            m_deviceTypes << type;
            MLOG_DEBUG(InnovateDataHandlerLog, QStringLiteral("devtype added:'%1'").arg(type));
        }
    }
}

int InnovateDataHandler::definedEntries(const QString &type) const
{
    const DeviceDef *def = m_config->deviceDef(type);
    return def ? int(def->defaultFuncs.size()) : 0;
}

void InnovateDataHandler::onMTSPacketRead(InnovateMTSPacket packet)
{
    if (m_configStale) {
        m_config->load();
        m_configStale = false;
    }
    if (packet.replyCode != 0) {
        readReply(packet);
        return;
    }
    MLOG_DEBUG(InnovateDataHandlerLog,
        QStringLiteral("devTypes count:%1, devNames count:%2")
            .arg(m_deviceTypes.size())
            .arg(m_deviceNames.size()));
    if (m_deviceTypes.size() != m_deviceNames.size() || m_deviceTypes.isEmpty())
        return;
    MLOG_DEBUG(InnovateDataHandlerLog, QStringLiteral("inputs count:%1").arg(packet.wordCount));
    CJob job(EcuName, m_name.toStdString());
    int packetInd = 0;
    for (int i = 0; i < m_deviceTypes.size(); ++i) {
        const QString type = m_deviceTypes.at(i);
        const QString name = m_deviceNames.at(i);
        MLOG_DEBUG(InnovateDataHandlerLog, QStringLiteral("devType:'%1'").arg(type));
        // What the device sends by its definition, read before a reload invalidates the records.
        const int entries = definedEntries(type);
        if (!m_config->hasInputConfig(name) && m_config->deviceDef(type)
            && !m_config->isUnusable(name) && !m_configNotMade.contains(name)) {
            MLOG_DEBUG(InnovateDataHandlerLog, QStringLiteral("add new config for:%1").arg(name));
            if (m_config->addNewConfig(name, type)) {
                // Read at once, so this very packet has the new device's values.
                m_config->load();
                m_configStale = false;
            } else {
                // Nothing was written: trying again with every packet would fail the same way
                // (a file that does not parse or cannot be written) and say so every time.
                m_configNotMade.insert(name);
                const QString text
                    = QStringLiteral("the input configuration of %1 cannot be made in %2; "
                                     "its values are not published")
                          .arg(name, m_config->inputConfigsPath());
                MLOG_ERROR(InnovateDataHandlerLog, text);
                emit configurationError(text);
            }
        }
        if (m_config->hasInputConfig(name)) {
            MLOG_DEBUG(InnovateDataHandlerLog,
                QStringLiteral("inputConfig exists:%1, packetInd:%2").arg(name).arg(packetInd));
            fillJobResultsForDevice(job, name, packet, packetInd, entries);
            continue;
        }
        MLOG_DEBUG(InnovateDataHandlerLog,
            QStringLiteral("inputConfig does not exists, packetInd:%1").arg(packetInd));
        if (m_config->deviceDef(type)) {
            if (m_config->isUnusable(name) && !m_unusableReported.contains(name)) {
                // In the file already with nothing usable: another copy would change nothing.
                m_unusableReported.insert(name);
                MLOG_WARN(InnovateDataHandlerLog,
                    QStringLiteral(
                        "input config of %1 has no usable input; its values are not published")
                        .arg(name));
            }
        } else {
            job.addResult(realResult(QStringLiteral("STAT_UNKNOWN"),
                type + QStringLiteral(" NOT DEFINED"), 0.0, QString()));
        }
        // The device still sent its entries: the devices after it read their own.
        packetInd += entries;
    }
    if (job.results.empty()) {
        // Nothing of this packet can be shown; an empty job would only reach every consumer as one.
        MLOG_DEBUG(InnovateDataHandlerLog, "packet without a usable value: not published");
        return;
    }
    job.lastExecTime = QDateTime::currentMSecsSinceEpoch();
    job.runningTime = uint64_t(std::max<int64_t>(0, packet.elapsedMs));
    MLOG_DEBUG(InnovateDataHandlerLog, "emit job");
    JobResultRing::instance().publish(JobPtr(new CJob(std::move(job))), 0);
}

void InnovateDataHandler::fillJobResultsForDevice(CJob &job, const QString &deviceName,
    const InnovateMTSPacket &packet, int &packetInd, int entries)
{
    const InputConfig *config = m_config->inputConfig(deviceName);
    const int base = packetInd;
    // Inputs are matched to entries by number; a number the file lacks still has its entry, and
    // the device's definition says how many it sends even when fewer inputs are configured.
    int span = entries;
    if (config && !config->inputs.isEmpty())
        span = std::max(span, config->inputs.lastKey());
    packetInd = base + span;
    if (!config)
        return;
    const int filled = std::min<int>(packet.wordCount, InnovateMTSPacket::MaxWords);
    for (auto it = config->inputs.cbegin(); it != config->inputs.cend(); ++it) {
        const int number = it.key();
        const int e = base + number - 1;
        if (number < 1 || !it.value())
            continue;
        MLOG_DEBUG(InnovateDataHandlerLog,
            QStringLiteral("SensorFunction name:%1,packetInd:%2").arg(it.value()->name).arg(e));
        if (e >= filled) {
            // The packet has no entry for this input; an unfilled slot would read as a value.
            MLOG_DEBUG(InnovateDataHandlerLog,
                QStringLiteral("input %1 of %2 beyond the packet's %3 entries")
                    .arg(number)
                    .arg(deviceName)
                    .arg(filled));
            continue;
        }
        const SensorDef &input = *it.value();
        if (input.name == QLatin1String("LAMBDA")
            && !addLambdaStatus(job, deviceName, number, packet.words[e]))
            continue;
        job.addResult(inputResult(deviceName, number, input, packet, e));
    }
}

bool InnovateDataHandler::addLambdaStatus(
    CJob &job, const QString &deviceName, int number, const MtsWord &entry)
{
    if (entry.function > Reserved)
        return true; // an auxiliary word read as lambda by its configuration: as before
    const QString n = QString::number(number);
    const QString statusName = deviceName + QStringLiteral("_STATUS_") + n;
    // Said while the sensor is not measuring lambda, and once more when it is again, so the
    // window never keeps a state that is over.
    if (entry.function != LambdaValid)
        m_statusShown.insert(statusName);
    if (entry.function != LambdaValid || m_statusShown.remove(statusName))
        job.addResult(statusResult(statusName, entry.function, lambdaStatusText(entry)));
    if (entry.function == O2Level) {
        const QString o2 = deviceName + QStringLiteral("_O2_") + n;
        job.addResult(realResult(o2, o2, double(float(entry.value) / 10.0f), QStringLiteral("%")));
    }
    if (entry.function != LambdaValid) {
        MLOG_DEBUG(InnovateDataHandlerLog,
            QStringLiteral("%1 input %2: %3, no lambda")
                .arg(deviceName)
                .arg(number)
                .arg(lambdaStatusText(entry)));
    }
    return entry.function == LambdaValid;
}

uint16_t InnovateDataHandler::multiplierOf(const InnovateMTSPacket &packet, int e)
{
    // Each device of a chain sends its own fuel's ratio with its lambda. An auxiliary word read as
    // lambda by its configuration carries none: the packet's first one stands in.
    const uint16_t own = packet.words[e].afrMultiplier;
    return own != MtsWord::NoMultiplier ? own : packet.afrMultiplier;
}

float InnovateDataHandler::lambdaValue(
    const MtsWord &entry, uint16_t afrMultiplier, float min, float max)
{
    const float multiplier = float(int16_t(afrMultiplier));
    const float value = (float(entry.value) / 1000.0f + 0.5f) * multiplier / 10.0f;
    return clamped(value, min, max);
}

float InnovateDataHandler::auxValue(const MtsWord &entry, float min, float max)
{
    const float value = float(entry.value) * ((max - min) / 1023.0f) + min;
    return clamped(value, min, max);
}

CJobResult InnovateDataHandler::inputResult(const QString &deviceName, int number,
    const SensorDef &input, const InnovateMTSPacket &packet, int e) const
{
    const MtsWord &entry = packet.words[e];
    float value = 0.0f;
    if (input.name == QLatin1String("LAMBDA")) {
        if (entry.function == 0)
            MLOG_DEBUG(InnovateDataHandlerLog, "func== LAMBDA");
        else
            MLOG_WARN(InnovateDataHandlerLog, "func NOT LAMBDA");
        MLOG_DEBUG(InnovateDataHandlerLog, "input type set to LAMBDA");
        value = lambdaValue(entry, multiplierOf(packet, e), input.min, input.max);
        logLambdaVals(packet, double(value), e);
    } else {
        value = auxValue(entry, input.min, input.max);
        MLOG_DEBUG(InnovateDataHandlerLog,
            QStringLiteral("SensorFunction AUX,unit:%1,name:'%2', value:%3,raw:%4")
                .arg(input.unit, input.name)
                .arg(double(value), 0, 'f', 6)
                .arg(double(entry.value), 0, 'f', 6));
    }

    QString unit = input.unit;
    const SensorDef *def = m_config->sensorDef(input.name);
    if (def && !def->unit.isEmpty() && def->unit != input.unit) {
        if (m_converter.canConvert(def->unitNum, input.unitNum)) {
            value = float(m_converter.convert(def->unitNum, input.unitNum, value));
        } else {
            // No rule for the pair (lambda as AFR has no unit number at all): the value stays as
            // measured and says so, rather than turning into the converter's -999 marker.
            MLOG_DEBUG(InnovateDataHandlerLog,
                QStringLiteral("no conversion from %1 to unit %2; %3 published in %1")
                    .arg(def->unit)
                    .arg(input.unitNum)
                    .arg(input.name));
            unit = def->unit;
        }
    }
    const QString n = QString::number(number);
    CJobResult result = realResult(deviceName + QLatin1Char('_') + n,
        deviceName + QLatin1Char('_') + input.name + QLatin1Char('_') + n, double(value), unit);
    if (input.name == QLatin1String("LAMBDA")) {
        // The device measures lambda and sends the fuel ratio it was set to: its AFR is lambda
        // times that ratio, and its lambda is its AFR over that ratio, whatever fuel the user's
        // unit system assumes for readings that do not say theirs.
        const int16_t multiplier = int16_t(multiplierOf(packet, e));
        if (multiplier > 0)
            result.stoichRatio = double(multiplier) / 10.0;
    }
    return result;
}

void InnovateDataHandler::logLambdaVals(
    const InnovateMTSPacket &packet, double afr, int packetInd) const
{
    if (!MLOG_ENABLED(InnovateDataHandlerLog, log4cplus::DEBUG_LOG_LEVEL))
        return;
    const MtsWord &entry = packet.words[packetInd];
    MLOG_DEBUG(InnovateDataHandlerLog,
        QStringLiteral("lambda func:%1,lambda raw:%2,lambda afrmult:%3, afr:%4")
            .arg(entry.function)
            .arg(entry.value)
            .arg(int16_t(multiplierOf(packet, packetInd)))
            .arg(afr));
}
