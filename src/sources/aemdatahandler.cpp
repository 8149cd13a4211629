#include "sources/aemdatahandler.h"

#include "core/morvalog.h"
#include "core/utf8.h"

#include <QDateTime>

#include <cmath>
#include <cstdio>

namespace {
const char *const Log = "qextrunnerthread";
constexpr qint64 RejectLogIntervalMs = 1000;
} // namespace

AEMDataHandler::AEMDataHandler(QObject *parent) : QObject(parent)
{
    m_settings.baudRate = 9600;
    m_settings.dataBits = QSerialPort::Data8;
    m_settings.parity = QSerialPort::NoParity;
    m_settings.stopBits = QSerialPort::OneStop;
    m_settings.flowControl = QSerialPort::NoFlowControl;
}

AEMDataHandler::~AEMDataHandler()
{
    MLOG_DEBUG(Log, "~AEMDAtahandler ");
}

void AEMDataHandler::setAirFuelRatio()
{
    jobName = QStringLiteral("AEM_AFR");
    resultName = jobName + QStringLiteral("_VALUE");
    resultDisplayName = QStringLiteral("Air/fuel ratio");
}

void AEMDataHandler::setBoost()
{
    jobName = QStringLiteral("AEM_BOOST");
    resultName = QStringLiteral("AEM_BOOST");
    resultDisplayName = QStringLiteral("AEM Boost");
}

void AEMDataHandler::onDataReceived(QByteArray &data, CJob &job, bool &valid)
{
    MLOG_DEBUG(Log, QStringLiteral("onDataReceived, length:%1").arg(data.size()));
    job.jobName = morva::toUtf8(jobName);
    job.ecuName = morva::toUtf8(ecuName);
    job.lastExecTime = QDateTime::currentMSecsSinceEpoch();

    const qsizetype tab = data.indexOf('\t');
    const QString first = QString::fromUtf8(tab < 0 ? data : data.left(tab));
    bool ok = false;
    const float reading = first.toFloat(&ok);
    if (!ok || !std::isfinite(reading)) {
        noteRejected(data);
        return;
    }

    CJobResult value;
    value.name = morva::toUtf8(resultName);
    value.displayName = morva::toUtf8(resultDisplayName);
    value.typeText = "real";
    value.format = CJobResult::FormatReal;
    value.realValue = double(reading);
    char text[64];
    std::snprintf(text, sizeof text, "%E", value.realValue);
    value.text = QString::fromLatin1(text);

    CJobResult raw;
    raw.name = "rawdata";
    raw.displayName = "rawdata";
    raw.typeText = "string";
    raw.format = CJobResult::FormatText;
    raw.text = QString::fromLatin1(data.toHex());

    job.results.reserve(2);
    job.results.push_back(std::move(value));
    job.results.push_back(std::move(raw));
    valid = true;
}

void AEMDataHandler::noteRejected(const QByteArray &line)
{
    ++m_rejected;
    ++m_rejectedSinceLog;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (now - m_lastRejectLogMs < RejectLogIntervalMs)
        return;
    MLOG_WARN(Log, QStringLiteral("%1: %2 line(s) without a reading skipped, the last: '%3'")
                       .arg(jobName)
                       .arg(m_rejectedSinceLog)
                       .arg(QString::fromLatin1(line.toHex())));
    m_rejectedSinceLog = 0;
    m_lastRejectLogMs = now;
}
