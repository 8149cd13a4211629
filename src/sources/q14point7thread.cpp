/*
 * Turns the frames a Q14Point7Reader collects from the controller into jobs for the result ring.
 * The constructor wires the reader's signals and hands it port and timing settings, but opens
 * nothing; start does that. Each reply then enters onDataRead, where the layout is checked before
 * anything is converted, and publish passes the finished job on. Reader errors come in through
 * onReaderError and publishFailure and end in the same publish. The pump current and boost
 * conversions keep no state; only the AFR depends on a setting, m_lambda2afr.
 */
#include "sources/q14point7thread.h"

#include "core/appsettings.h"
#include "core/boundedsetting.h"
#include "core/exponenttext.h"
#include "core/jobresultring.h"
#include "core/morvalog.h"
#include "sources/q14point7reader.h"
#include "sources/serialportwatch.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// The same logger name as in qextrunnerthread.cpp, so the messages of both sources go to one
// logger.
const char *const Q14Point7ThreadLog = "qextrunnerthread";

} // namespace

// The reader is created as a child of this object, so QObject frees it and it stays on this
// object's thread. The ring starts as the process-wide one and can be replaced through setRing
// before the first job.
Q14Point7Thread::Q14Point7Thread(const QString &name, QObject *parent)
    : QObject(parent)
    , m_name(name)
    , m_reader(new Q14Point7Reader(this))
    , m_ring(&JobResultRing::instance())
{
    MLOG_DEBUG(Q14Point7ThreadLog, "Q14Point7 started");
    // Queued connections can carry the timing struct only once its type is registered under this
    // name.
    qRegisterMetaType<Q14point7TimingSettings>("Q14point7TimingSettings");
    connect(m_reader, &Q14Point7Reader::dataRead, this, &Q14Point7Thread::onDataRead);
    connect(m_reader, &Q14Point7Reader::error, this, &Q14Point7Thread::onReaderError);

    // Line settings to start with; setComSettings replaces them as a whole, port name included.
    ComSettings settings;
    settings.portName = QStringLiteral("COM1");
    settings.baudRate = 14400;
    settings.dataBits = QSerialPort::Data8;
    settings.parity = QSerialPort::NoParity;
    settings.stopBits = QSerialPort::OneStop;
    settings.flowControl = QSerialPort::NoFlowControl;
    m_reader->setComSettings(settings);

    // A value that is no number or lies outside its working range (a read time-out of 0 would
    // stop the poll cycle at the first lost reply) is replaced, and that is logged once.
    const AppSettings &store = AppSettings::instance();
    m_pauseInit = BoundedSetting::readInt(store, SettingsKeys::Point7PauseInit, 0, MaxPauseInitMs);
    MLOG_DEBUG(Q14Point7ThreadLog, QStringLiteral("pause between init bytes:%1").arg(m_pauseInit));
    m_timing.dataPause = BoundedSetting::readInt(store, SettingsKeys::Point7PauseData,
        Q14point7TimingSettings::MinDataPause, Q14point7TimingSettings::MaxDataPause);
    MLOG_DEBUG(Q14Point7ThreadLog,
        QStringLiteral("pause between data request:%1").arg(m_timing.dataPause));
    m_timing.readTimeout = BoundedSetting::readInt(store, SettingsKeys::Point7ReadTimeout,
        Q14point7TimingSettings::MinReadTimeout, Q14point7TimingSettings::MaxReadTimeout);
    MLOG_DEBUG(Q14Point7ThreadLog, QStringLiteral("read timeout:%1").arg(m_timing.readTimeout));
    m_lambda2afr = BoundedSetting::readReal(
        store, SettingsKeys::Point7Lambda2Afr, MinLambda2Afr, MaxLambda2Afr);
    MLOG_DEBUG(Q14Point7ThreadLog,
        QStringLiteral("lambda2afr conversion:%1").arg(m_lambda2afr, 0, 'f', 6));

    // The reader has defaults of its own, so the values read above count only once they are handed
    // over here.
    m_reader->setDataPause(m_timing.dataPause);
    m_reader->setReadTimeout(m_timing.readTimeout);
}

Q14Point7Thread::~Q14Point7Thread()
{
    MLOG_DEBUG(Q14Point7ThreadLog, "~Q14Point7()");
}

ComSettings Q14Point7Thread::comSettings() const
{
    return m_reader->comSettings();
}

void Q14Point7Thread::setComSettings(ComSettings settings)
{
    m_reader->setComSettings(std::move(settings));
}

// Returns no result: a port that cannot be opened is reported through the reader's error signal,
// which arrives in onReaderError.
void Q14Point7Thread::start()
{
    m_reader->start();
}

void Q14Point7Thread::stop()
{
    m_reader->stop();
}

// Reassembles the big-endian bits and copies them into a float, because reading the bytes through
// a float pointer would break the aliasing rules. Bytes 41 20 00 00 give 0x41200000, which is
// 10.0. Fewer than four bytes give NaN.
float Q14Point7Thread::pumpCurrent(const QByteArray &frame)
{
    if (frame.size() < 4)
        return std::numeric_limits<float>::quiet_NaN();
    const quint32 bits = qFromBigEndian<quint32>(frame.constData());
    float ip;
    std::memcpy(&ip, &bits, sizeof ip);
    return ip;
}

double Q14Point7Thread::lambdaForPumpCurrent(float ip)
{
    // The clamp is taken in single precision; a NaN passes it unchanged.
    const float clamped = ip < -57.0f ? -57.0f : ip;
    const double x = clamped;
    if (x > 0) {
        // O2 at most 0.209 keeps the denominator at 0.00516 or more.
        const double o2 = std::min(0.209, 0.002976 * x - 3.59e-6 * x * x - 0.0001117);
        // For a pump current of 10, o2 is 0.02976 - 0.000359 - 0.0001117 = 0.02929, and lambda is
        // 1.00976 / 0.86058, about 1.173.
        return (o2 / 3.0 + 1.0) / (1.0 - 4.76 * o2);
    }
    // Zero and negative currents (rich mixtures) use this curve: 0 gives 0.9966, and the clamp
    // value -57 gives about 0.692. A NaN also lands here, since its comparison with 0 is false,
    // and comes out as NaN.
    return 2.692e-5 * x * x + 0.006872 * x + 0.9966;
}

// The end points are -14.5 for 0 and about 58.0 for 255; a raw value of 51 is almost exactly 0.
float Q14Point7Thread::boostForRaw(quint8 raw)
{
    return float(double(raw) * 0.28431 - 14.5);
}

// The size is checked first, so the byte loop and pumpCurrent never reach past the end of a short
// reply.
bool Q14Point7Thread::isFrame(const QByteArray &frame)
{
    if (frame.size() != Q14Point7Reader::FrameSize)
        return false;
    // The controller sends bytes 4-16 as zero: 104 bits that noise cut into a frame almost never
    // matches, where a plausible pump current alone is half of all bit patterns.
    for (int i = FixedZeroFrom; i <= FixedZeroTo; ++i) {
        if (frame.at(i) != 0)
            return false;
    }
    const float ip = pumpCurrent(frame);
    return std::isfinite(ip) && std::fabs(ip) <= MaxPumpCurrent;
}

// Fills a numeric result with the value both as a double and as text, so the two must be set from
// the same number. The name also serves as the display name.
CJobResult Q14Point7Thread::realResult(const char *name, double value, const char *unit)
{
    CJobResult result;
    result.name = name;
    result.unit = unit;
    result.displayName = name;
    result.typeText = "real";
    result.format = CJobResult::FormatReal;
    result.realValue = value;
    result.text = morva::exponentText(value);
    return result;
}

// Does not check the layout itself: a frame shorter than four bytes gives a NaN result. With a
// pump current of 0 and a ratio of 14.7, the result is 0.9966 * 14.7, about 14.65.
CJobResult Q14Point7Thread::getAFR(const QByteArray &frame) const
{
    const float ip = pumpCurrent(frame);
    const double afr = lambdaForPumpCurrent(ip) * m_lambda2afr;
    MLOG_DEBUG(Q14Point7ThreadLog,
        QStringLiteral("AFR bytes converted to float:%1").arg(double(ip), 0, 'f', 3));
    MLOG_DEBUG(Q14Point7ThreadLog, QStringLiteral("AFR actual:%1").arg(afr, 0, 'f', 2));
    // Lambda times the fuel's stoichiometric ratio: an air-fuel ratio, shown as such.
    return realResult("AFR", afr, "AFR");
}

// A frame without byte 17 counts as raw 0 and so reads -14.5 psi; onDataRead calls this only for
// full frames.
CJobResult Q14Point7Thread::getBoost(const QByteArray &frame) const
{
    const quint8 raw = frame.size() > 17 ? quint8(frame.at(17)) : 0;
    const float boost = boostForRaw(raw);
    MLOG_DEBUG(Q14Point7ThreadLog, QStringLiteral("boost byte (17) as unsigned char:%1").arg(raw));
    MLOG_DEBUG(Q14Point7ThreadLog, QStringLiteral("boost val:%1").arg(double(boost), 0, 'f', 2));
    // One count is 0.28431 psi above -14.5 psi (vacuum at the bottom of the scale).
    return realResult("BOOST", double(boost), "psi");
}

// Drops replies of another length silently, counts full-length ones that fail isFrame, and
// publishes one job with status 0 for each that passes.
void Q14Point7Thread::onDataRead(QByteArray data)
{
    MLOG_DEBUG(Q14Point7ThreadLog,
        QStringLiteral("read msg: '%1'").arg(QString::fromLatin1(data.toHex())));
    // The handshake's short replies are no frames and no rejects either.
    if (data.size() != Q14Point7Reader::FrameSize)
        return;
    if (!isFrame(data)) {
        m_rejects.note(m_name, data);
        return;
    }
    // The running time covers only the building of the job, not the wait for the reply.
    QElapsedTimer building;
    building.start();
    CJob job;
    job.ecuName = EcuName;
    job.jobName = m_name.toStdString();
    job.lastExecTime = QDateTime::currentMSecsSinceEpoch();

    CJobResult raw;
    raw.name = "RAWDATA_AS_HEX";
    raw.displayName = raw.name;
    raw.typeText = "string";
    raw.format = CJobResult::FormatText;
    raw.text = QString::fromLatin1(data.toHex());
    job.addResult(raw);
    job.addResult(getBoost(data));
    job.addResult(getAFR(data));
    job.runningTime = quint64(building.elapsed());
    publish(job, 0);
}

// Clamps the request before using it: a read time-out of 0 becomes 20 ms, a pause of 9000 ms
// becomes 5000 ms. Only the clamped values are kept in m_timing and given to the reader, so
// timing() shows what is in use.
void Q14Point7Thread::onTimingSettingsChanged(Q14point7TimingSettings asked)
{
    const Q14point7TimingSettings timing = asked.bounded();
    if (timing.dataPause != asked.dataPause || timing.readTimeout != asked.readTimeout) {
        MLOG_WARN(Q14Point7ThreadLog,
            QStringLiteral(
                "14Point7 timing outside its working range (pause %1 ms, read time-out %2 ms); "
                "using %3 ms and %4 ms")
                .arg(asked.dataPause)
                .arg(asked.readTimeout)
                .arg(timing.dataPause)
                .arg(timing.readTimeout));
    }
    MLOG_DEBUG(Q14Point7ThreadLog,
        QStringLiteral("Timingsettings changed: dataPause:%1, readTimeout:%2")
            .arg(timing.dataPause)
            .arg(timing.readTimeout));
    m_timing = timing;
    m_reader->setDataPause(timing.dataPause);
    m_reader->setReadTimeout(timing.readTimeout);
}

// The order of the checks decides the text. A lost port comes first. Silence also needs a
// lost-port text, because a failed second start can report an error while the controller happens
// to be silent, and that must not be published as a new silence.
void Q14Point7Thread::onReaderError(const QString &text)
{
    // Like the sources on reader threads: one job tells the consumers that the port did not open
    // or went away.
    if (m_reader->isLost()) {
        publishFailure("port lost");
        return;
    }
    if (m_reader->isSilent() && SerialPortWatch::isLostText(text)) {
        publishFailure("silent");
        return;
    }
    if (m_reader->isOpen())
        return; // a second start of a running source: the poll cycle goes on
    publishFailure("failed to open port");
}

// The job carries no results, only the error text, under the same ECU and job name as the good
// replies.
void Q14Point7Thread::publishFailure(const char *errorText)
{
    CJob job;
    job.ecuName = EcuName;
    job.jobName = m_name.toStdString();
    job.lastExecTime = QDateTime::currentMSecsSinceEpoch();
    job.errorText = errorText;
    publish(job, PortOpenFailedStatus);
}

// The one way into the ring, so setRing redirects failures as well as readings. The ring gets a
// heap copy, as the caller's job is a local.
void Q14Point7Thread::publish(const CJob &job, int status)
{
    m_ring->publish(JobPtr(new CJob(job)), status);
}
