/*
 * Cuts the byte stream of a serial port into fixed-size packets and publishes each as a job
 * holding one text result. After start() has opened the port, arriving bytes collect in m_pending,
 * and each full packet passes through onDataRead() to the shared result ring. Packet boundaries
 * are counted from the first byte received after the start.
 */
#include "sources/extcsvreader.h"

#include "core/cjob.h"
#include "core/jobresultring.h"
#include "core/morvalog.h"
#include "core/utf8.h"

#include <QDateTime>

namespace {
const char *const ExtCSVReaderLog = "extcsvreader";
} // namespace

ExtCSVReader::ExtCSVReader(const QString &name, const ComSettings &settings, QObject *parent)
    : QObject(parent)
    , m_name(name)
    , m_port(this)
    , m_settings(settings)
{
    connect(&m_port, &QSerialPort::readyRead, this, &ExtCSVReader::onReadyRead);
}

ExtCSVReader::~ExtCSVReader() = default;

void ExtCSVReader::start()
{
    if (m_port.isOpen())
        m_port.close();
    // Bytes left from an earlier run would shift every later packet.
    m_pending.clear();
    m_port.setPortName(m_settings.portName);
    if (!m_port.open(QIODevice::ReadWrite)) {
        MLOG_DEBUG(ExtCSVReaderLog,
            QStringLiteral("ExtCsvReader: open port %1 failed: %2")
                .arg(m_settings.portName, m_port.errorString()));
        return;
    }
    MLOG_DEBUG(ExtCSVReaderLog, "ExtCsvReader: open port OK");
    m_settings.applyTo(m_port);
}

void ExtCSVReader::stop() { }

void ExtCSVReader::onReadyRead()
{
    // The port hands over whatever arrived; packets are cut at their fixed size.
    m_pending += m_port.readAll();
    // With 50 bytes pending, two packets go out and 8 bytes wait for the next read.
    while (m_pending.size() >= PacketBytes) {
        onDataRead(m_pending.left(PacketBytes));
        m_pending.remove(0, PacketBytes);
    }
}

void ExtCSVReader::onDataRead(QByteArray responseData)
{
    MLOG_DEBUG(ExtCSVReaderLog,
        QStringLiteral("read msg: '%1'").arg(QString::fromLatin1(responseData.toHex())));
    // onReadyRead() passes exact packets, but the slot can also be called directly with another
    // size.
    if (responseData.size() != PacketBytes)
        return;
    CJob job;
    job.jobName = morva::toUtf8(m_name);
    job.lastExecTime = QDateTime::currentMSecsSinceEpoch();
    const qint64 started = job.lastExecTime;

    CJobResult result;
    result.name = "RAWDATA_AS_HEX";
    result.displayName = "RAWDATA_AS_HEX";
    result.typeText = "string";
    result.format = CJobResult::FormatText;
    // Two digits per byte, so a packet becomes 42 characters.
    result.text = QString::fromLatin1(responseData.toHex());
    job.addResult(result);

    // Covers only building the result, not the wait for the bytes.
    job.runningTime = quint64(QDateTime::currentMSecsSinceEpoch() - started);
    JobResultRing::instance().publish(JobPtr(new CJob(std::move(job))), 0);
}
