/*
 * Checks a received line in three stages and fills in results only when all pass: isNumberLine()
 * judges its form, toFloat() its number, and isPossible() its size in the unit that unitOf()
 * gives. setAirFuelRatio() or setBoost() must come before the first line, as they set the names,
 * the bare reading's unit and m_wideband, which the later steps read. A line that fails is noted
 * in one of two counters and leaves valid as the caller passed it.
 */
#include "sources/aemdatahandler.h"

#include "core/morvalog.h"
#include "core/utf8.h"
#include "platform/checkedformat.h"

#include <QDateTime>

#include <cmath>
#include <cstdio>

namespace {
const char *const AEMDataHandlerLog = "qextrunnerthread";
} // namespace

AEMDataHandler::AEMDataHandler(QObject *parent)
    : QObject(parent)
{
    m_settings.baudRate = 9600;
    m_settings.dataBits = QSerialPort::Data8;
    m_settings.parity = QSerialPort::NoParity;
    m_settings.stopBits = QSerialPort::OneStop;
    m_settings.flowControl = QSerialPort::NoFlowControl;
}

AEMDataHandler::~AEMDataHandler()
{
    MLOG_DEBUG(AEMDataHandlerLog, "~AEMDAtahandler ");
}

void AEMDataHandler::setAirFuelRatio(Mixture bareReading)
{
    jobName = QStringLiteral("AEM_AFR");
    resultName = jobName + QStringLiteral("_VALUE");
    resultDisplayName = QStringLiteral("Air/fuel ratio");
    resultUnit = mixtureUnit(bareReading);
    m_wideband = true;
}

void AEMDataHandler::setBoost()
{
    jobName = QStringLiteral("AEM_BOOST");
    resultName = QStringLiteral("AEM_BOOST");
    resultDisplayName = QStringLiteral("AEM Boost");
    resultUnit.clear();
    // Keeps unitOf() on the empty unit, which isPossible() lets through whatever the value, so
    // boost readings are not range-checked.
    m_wideband = false;
}

// isPossible() compares units with these strings, so they serve as keys as well as labels.
QString AEMDataHandler::mixtureUnit(Mixture mixture)
{
    // The unit system's names, so that one conversion serves every sink.
    return mixture == Mixture::Lambda ? QStringLiteral("lambda") : QStringLiteral("AFR");
}

QString AEMDataHandler::unitOf(const QByteArray &line) const
{
    // The inline UEGO sends its lambda, then its state and its errors as words ("Ready",
    // "No-errors"), tab-separated; the gauges send a bare number in their display's unit. Only a
    // wideband's reading is a mixture.
    if (!m_wideband)
        return resultUnit;
    const QList<QByteArray> fields = line.split('\t');
    // The size test has to come before at(1) and the empty test before at(0). The fields 0.98,
    // Ready and No-errors give lambda even when the setting says AFR; a bare 14.7 is one field and
    // keeps resultUnit.
    const bool inlineUego = fields.size() >= 3 && !fields.at(1).isEmpty()
        && QChar::isLetter(uchar(fields.at(1).at(0)));
    return inlineUego ? mixtureUnit(Mixture::Lambda) : resultUnit;
}

void AEMDataHandler::describeJob(CJob &job)
{
    job.jobName = morva::toUtf8(jobName);
    job.ecuName = morva::toUtf8(ecuName);
    job.lastExecTime = QDateTime::currentMSecsSinceEpoch();
}

bool AEMDataHandler::isNumberLine(const QByteArray &line)
{
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    const qsizetype tab = line.indexOf('\t');
    const qsizetype firstEnd = tab < 0 ? line.size() : tab;
    for (qsizetype i = 0; i < firstEnd; ++i) {
        const char c = line.at(i);
        const bool numberChar
            = isDigit(c) || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E';
        if (!numberChar && c != ' ')
            return false;
    }
    // The fields after the reading are the gauge's words ("Ready", "No-errors"): printable text.
    for (qsizetype i = firstEnd; i < line.size(); ++i) {
        const char c = line.at(i);
        // Where char is signed, bytes above 0x7F are negative and fail the first test; where it is
        // unsigned, they fail the second.
        if (c != '\t' && (c < 0x20 || c > 0x7E))
            return false;
    }
    // 14.7 passes with its point at index 2; 147, .85 and "14." fail. 1.2.3 passes as well and is
    // left to toFloat() to refuse.
    const qsizetype point = line.indexOf('.');
    return point > 0 && point + 1 < firstEnd && isDigit(line.at(point - 1))
        && isDigit(line.at(point + 1));
}

bool AEMDataHandler::isPossible(double value, const QString &unit)
{
    // Both ranges include their ends, so 3.0 is accepted in either unit.
    if (unit == mixtureUnit(Mixture::Lambda))
        return value >= 0.3 && value <= 3.0;
    if (unit == mixtureUnit(Mixture::AirFuelRatio))
        return value >= 3.0 && value <= 40.0;
    return true;
}

void AEMDataHandler::onDataReceived(QByteArray &data, CJob &job, bool &valid)
{
    MLOG_DEBUG(AEMDataHandlerLog, QStringLiteral("onDataReceived, length:%1").arg(data.size()));
    describeJob(job);

    const qsizetype tab = data.indexOf('\t');
    const QString first = QString::fromUtf8(tab < 0 ? data : data.left(tab));
    bool ok = false;
    const float reading = isNumberLine(data) ? first.toFloat(&ok) : 0.0f;
    if (!ok || !std::isfinite(reading)) {
        m_rejects.note(jobName, data);
        return;
    }
    const QString unit = unitOf(data);
    if (!isPossible(double(reading), unit)) {
        m_impossible.note(
            QStringLiteral("%1 (%2 %3)").arg(jobName).arg(double(reading)).arg(unit), data);
        return;
    }

    CJobResult value;
    value.name = morva::toUtf8(resultName);
    value.displayName = morva::toUtf8(resultDisplayName);
    value.typeText = "real";
    value.format = CJobResult::FormatReal;
    value.unit = morva::toUtf8(unit);
    value.realValue = double(reading);
    char text[64];
    // A reading of 14.7 becomes the text 1.470000E+01.
    platform::formatInto(text, sizeof text, "%E", value.realValue);
    value.text = QString::fromLatin1(text);

    CJobResult raw;
    raw.name = "rawdata";
    raw.displayName = "rawdata";
    raw.typeText = "string";
    raw.format = CJobResult::FormatText;
    // Holds the whole line, status words included, not just the reading; a line of 14.7 alone
    // gives 31342e37.
    raw.text = QString::fromLatin1(data.toHex());

    job.results.reserve(2);
    job.results.push_back(std::move(value));
    job.results.push_back(std::move(raw));
    valid = true;
}
