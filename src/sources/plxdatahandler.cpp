#include "sources/plxdatahandler.h"

#include "core/cjobresult.h"
#include "core/jobresultring.h"
#include "core/morvalog.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>

namespace {

const char *const PLXDataHandlerLog = "plx";

bool configReadable(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly | QIODevice::Text);
}

QString hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

} // namespace

const char *const PLXDataHandler::EcuName = "PLX";
const char *const PLXDataHandler::JobName = "PLX_SERIAL_REALTIME";
const char *const PLXDataHandler::DisplayName = "PLX real-time";

PLXDataHandler::PLXDataHandler(QObject *parent)
    : QObject(parent)
    , m_decoder(&m_manager)
    , m_ring(&JobResultRing::instance())
{
    m_comSettings.baudRate = 19200;
    m_comSettings.dataBits = QSerialPort::Data8;
    m_comSettings.parity = QSerialPort::NoParity;
    m_comSettings.stopBits = QSerialPort::OneStop;
    m_comSettings.flowControl = QSerialPort::NoFlowControl;
    m_manager.reload();
    m_watcher.addPath(m_manager.configFilePath());
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &PLXDataHandler::fileChanged);
    if (!configReadable(m_manager.configFilePath()))
        m_configMissing = true;
}

PLXDataHandler::~PLXDataHandler() = default;

void PLXDataHandler::initJob(CJob &job) const
{
    job.ecuName = EcuName;
    job.jobName = JobName;
    job.displayName = DisplayName;
}

void PLXDataHandler::setComSettings(const ComSettings &settings)
{
    m_comSettings = settings;
}

void PLXDataHandler::fileChanged(const QString &path)
{
    Q_UNUSED(path)
    m_configChanged = true;
    if (!QFile::exists(m_manager.configFilePath()) && !configReadable(m_manager.configFilePath()))
        m_configMissing = true;
    else
        watchConfigFile(); // a file replaced by renaming is no longer watched
}

void PLXDataHandler::watchConfigFile()
{
    const QString path = m_manager.configFilePath();
    if (!m_watcher.files().contains(path))
        m_watcher.addPath(path);
}

void PLXDataHandler::startJob(CJob &job) const
{
    job.ecuName = EcuName;
    job.jobName = JobName;
    job.lastExecTime = QDateTime::currentMSecsSinceEpoch();
}

void PLXDataHandler::onDataReceived(QByteArray &data, CJob &job, bool &valid)
{
    QElapsedTimer elapsed;
    elapsed.start();
    MLOG_DEBUG(PLXDataHandlerLog,
        QStringLiteral("onDataReceived, length:%1 '%2'").arg(data.size()).arg(hex(data)));
    // Cleared before the reload: a change reported while reloading is read at the next block.
    if (m_configChanged.exchange(false))
        m_manager.reload();
    startJob(job);

    m_frames.clear();
    const quint64 abandonedBefore = m_assembler.abandonedFrames();
    m_assembler.feed(data, m_frames);
    for (quint64 i = abandonedBefore; i < m_assembler.abandonedFrames(); ++i)
        m_rejects.note(QLatin1String(JobName), data);
    // Frames that a chain cannot have sent (noise that happens to hold a start and a stop byte)
    // are counted and dropped; what stays is published in order.
    qsizetype kept = 0;
    for (qsizetype i = 0; i < m_frames.size(); ++i) {
        const PLXFrameDecoder::FrameCheck check = m_decoder.check(m_frames[i]);
        if (check != PLXFrameDecoder::FrameCheck::Valid) {
            MLOG_DEBUG(PLXDataHandlerLog,
                QStringLiteral("not a PLX frame (%1): '%2'")
                    .arg(QLatin1String(PLXFrameDecoder::checkText(check)), hex(m_frames[i])));
            m_rejects.note(QLatin1String(JobName), m_frames[i]);
            continue;
        }
        if (kept != i)
            m_frames[kept] = m_frames[i];
        ++kept;
    }
    m_frames.resize(kept);
    // Every frame but the last with a reading goes out from here, in order, before the reader
    // publishes the last. A frame of nothing but sensors not yet repeated (PLXFrameDecoder) has no
    // reading and no job.
    bool decoded = false;
    for (qsizetype i = 0; i < m_frames.size(); ++i) {
        if (decoded) {
            job.runningTime = quint64(elapsed.elapsed());
            m_ring->publish(JobPtr(new CJob(std::move(job))), 0);
            job = CJob();
            startJob(job);
            decoded = false;
        }
        if (decodeFrame(m_frames[i], job) > 0) {
            decoded = true;
            data = m_frames[i];
        }
    }
    if (!decoded) {
        data = m_assembler.partial();
        MLOG_DEBUG(PLXDataHandlerLog, QStringLiteral("curBuf data:'%1'").arg(hex(data)));
        MLOG_DEBUG(PLXDataHandlerLog, QStringLiteral("data NOT valid:'%1'").arg(hex(data)));
        valid = false;
        return;
    }
    valid = true;
}

int PLXDataHandler::decodeFrame(const QByteArray &frame, CJob &job)
{
    MLOG_DEBUG(PLXDataHandlerLog, QStringLiteral("data valid:'%1'").arg(hex(frame)));
    const bool missing = m_configMissing.load();
    const int results
        = m_decoder.decodeValidFrame(frame, job, missing ? &m_pendingConfigs : nullptr);
    if (missing && results > 0)
        writeMissingConfig();
    return results;
}

void PLXDataHandler::writeMissingConfig()
{
    m_manager.writeConfig(m_pendingConfigs);
    // Forgotten once written: a file deleted later is written from the sensors seen then.
    m_pendingConfigs.clear();
    m_configMissing = false;
    m_manager.reload();
    // The watcher lives on the handler's thread; a path that did not exist was not watched.
    QMetaObject::invokeMethod(this, &PLXDataHandler::watchConfigFile, Qt::QueuedConnection);
}
