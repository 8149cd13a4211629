#include "ediabas_setup/serialportranking.h"

#include "core/morvalog.h"

#include <QStringView>

#include <algorithm>
#include <climits>
#include <initializer_list>

namespace {

const char *const SerialPortRankingLog = "portpicker";

bool containsAny(const QString &text, std::initializer_list<const char *> needles)
{
    return std::any_of(needles.begin(), needles.end(),
        [&text](const char *needle) { return text.contains(QLatin1String(needle)); });
}

int manufacturerBase(const QString &manufacturer)
{
    if (containsAny(manufacturer, {"ftdi"}))
        return 100;
    if (containsAny(manufacturer, {"silicon", "silabs", "cp210"}))
        return 80;
    if (containsAny(manufacturer, {"prolific", "pl2303"}))
        return 60;
    if (containsAny(manufacturer, {"wch", "qinheng", "ch340", "ch341"}))
        return 50;
    if (containsAny(manufacturer, {"microchip", "mcp2200"}))
        return 40;
    if (containsAny(manufacturer, {"texas instruments", "ti "}))
        return 30;
    return 0;
}

int descriptionBonus(const QString &description)
{
    if (containsAny(description, {"ft232", "ft2232", "ftdi"}))
        return 50;
    if (containsAny(description, {"usb uart", "usb serial"}))
        return 30;
    if (containsAny(description, {"serial"}))
        return 10;
    return 0;
}

int vendorBonus(const SerialPortRanking::PortInfo &port)
{
    if (!port.hasIds)
        return 0;
    switch (port.vendorId) {
    case 0x0403: // FTDI
        return 50;
    case 0x067B: // Prolific
        return 30;
    case 0x10C4: // Silicon Labs
        return 40;
    case 0x1A86: // WCH
        return 20;
    default:
        return 0;
    }
}

int penalties(const QString &manufacturer, const QString &description)
{
    int penalty = 0;
    const bool microsoft = manufacturer.contains(QLatin1String("microsoft"));
    const bool bluetooth = description.contains(QLatin1String("bluetooth"));
    const bool emulator = description.contains(QLatin1String("emulator"));
    if (microsoft)
        penalty -= bluetooth ? 200 : 100;
    if (manufacturer.contains(QLatin1String("intel"))
        && description.contains(QLatin1String("management")))
        penalty -= 200;
    // The com0com null-modem driver names its author as the manufacturer of its virtual ports.
    if (containsAny(manufacturer, {"vyacheslav", "frolov"})
        || description.contains(QLatin1String("com0com")) || emulator)
        penalty -= 300;
    if (bluetooth)
        penalty -= 150;
    if (emulator)
        penalty -= 150;
    return penalty;
}

// Natural comparison: runs of digits by their value, everything else character by character.
int naturalCompare(const QString &a, const QString &b)
{
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (a.at(i).isDigit() && b.at(j).isDigit()) {
            qsizetype endA = i;
            while (endA < a.size() && a.at(endA).isDigit())
                ++endA;
            qsizetype endB = j;
            while (endB < b.size() && b.at(endB).isDigit())
                ++endB;
            // Leading zeros do not count; then the longer run is the larger number.
            QStringView runA = QStringView(a).mid(i, endA - i);
            QStringView runB = QStringView(b).mid(j, endB - j);
            while (runA.size() > 1 && runA.front() == QLatin1Char('0'))
                runA = runA.mid(1);
            while (runB.size() > 1 && runB.front() == QLatin1Char('0'))
                runB = runB.mid(1);
            if (runA.size() != runB.size())
                return runA.size() < runB.size() ? -1 : 1;
            const int digits = runA.compare(runB);
            if (digits != 0)
                return digits;
            i = endA;
            j = endB;
            continue;
        }
        if (a.at(i) != b.at(j))
            return a.at(i) < b.at(j) ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size())
        return 1;
    if (j < b.size())
        return -1;
    return a.compare(b); // "ttyS01" and "ttyS1": any fixed order
}

} // namespace

int SerialPortRanking::comPortNumber(const QString &name)
{
    if (!name.startsWith(QLatin1String("COM"), Qt::CaseInsensitive))
        return INT_MAX;
    bool ok = false;
    const int number = name.mid(3).toInt(&ok, 10);
    return ok ? number : INT_MAX;
}

bool SerialPortRanking::portNameLess(const QString &a, const QString &b)
{
    const int numberA = comPortNumber(a);
    const int numberB = comPortNumber(b);
    if (numberA != numberB)
        return numberA < numberB;
    return naturalCompare(a, b) < 0;
}

QList<SerialPortRanking::PortInfo> SerialPortRanking::scanPorts()
{
    QList<PortInfo> ports = platform::SerialPortLister::instance().availablePorts();
    std::stable_sort(ports.begin(), ports.end(),
        [](const PortInfo &a, const PortInfo &b) { return portNameLess(a.portName, b.portName); });
    return ports;
}

int SerialPortRanking::scorePort(const PortInfo &port)
{
    const QString manufacturer = port.manufacturer.toLower();
    const QString description = port.description.toLower();
    const int score = manufacturerBase(manufacturer) + descriptionBonus(description)
        + vendorBonus(port) + penalties(manufacturer, description);
    MLOG_DEBUG(SerialPortRankingLog,
        QStringLiteral("scorePort: %1 | mfr=%2 | desc=%3 | vid=%4 | pid=%5 | score=%6")
            .arg(port.portName, port.manufacturer, port.description)
            .arg(port.hasIds ? port.vendorId : 0)
            .arg(port.hasIds ? port.productId : 0)
            .arg(score));
    return score;
}

QList<SerialPortRanking::RankedPort> SerialPortRanking::rankPorts(const QList<PortInfo> &ports)
{
    QList<RankedPort> ranked;
    ranked.reserve(ports.size());
    for (const PortInfo &port : ports)
        ranked << RankedPort{scorePort(port), port};
    std::stable_sort(ranked.begin(), ranked.end(),
        [](const RankedPort &a, const RankedPort &b) { return a.score > b.score; });
    return ranked;
}

QList<SerialPortRanking::RankedPort> SerialPortRanking::rankPorts()
{
    return rankPorts(scanPorts());
}

QString SerialPortRanking::pickAdapter(const QList<RankedPort> &ranked)
{
    if (ranked.isEmpty()) {
        MLOG_DEBUG(SerialPortRankingLog, "tryAutoDetect: no ports found");
        return QString();
    }
    const RankedPort &first = ranked.constFirst();
    if (ranked.size() == 1 && first.score >= 1) {
        MLOG_DEBUG(SerialPortRankingLog,
            QStringLiteral("tryAutoDetect: single candidate -> %1").arg(first.port.portName));
        return first.port.portName;
    }
    if (first.score <= 0) {
        MLOG_DEBUG(SerialPortRankingLog, "tryAutoDetect: top score <= 0, no real adapter");
        return QString();
    }
    // Two ports at least from here on: a single one was decided above.
    const int second = ranked.at(1).score;
    MLOG_DEBUG(SerialPortRankingLog,
        QStringLiteral("tryAutoDetect: topScore=%1 secondScore=%2").arg(first.score).arg(second));
    if (second <= 0 || second < first.score / 2) {
        MLOG_DEBUG(SerialPortRankingLog,
            QStringLiteral("tryAutoDetect: selected -> %1").arg(first.port.portName));
        return first.port.portName;
    }
    MLOG_DEBUG(SerialPortRankingLog,
        QStringLiteral("tryAutoDetect: ambiguous — two plausible candidates"));
    return QString();
}

QString SerialPortRanking::tryAutoDetect()
{
    MLOG_DEBUG(SerialPortRankingLog, "tryAutoDetect: starting port scan");
    const QList<RankedPort> ranked = rankPorts();
    MLOG_DEBUG(
        SerialPortRankingLog, QStringLiteral("tryAutoDetect: found %1 ports").arg(ranked.size()));
    for (const RankedPort &entry : ranked)
        MLOG_DEBUG(SerialPortRankingLog,
            QStringLiteral("  ranked: %1 score=%2 mfr=%3 desc=%4")
                .arg(entry.port.portName)
                .arg(entry.score)
                .arg(entry.port.manufacturer, entry.port.description));
    return pickAdapter(ranked);
}

SerialPortRanking::PortCheck SerialPortRanking::checkConfiguredPort(const QString &configured)
{
    PortCheck check;
    if (!configured.isEmpty()) {
        check.verdict = PortCheck::Missing;
        const QList<RankedPort> ranked = rankPorts();
        for (const RankedPort &entry : ranked) {
            if (entry.port.portName.compare(configured, Qt::CaseInsensitive) == 0) {
                check.score = entry.score;
                check.verdict = entry.score > 0 ? PortCheck::Plausible : PortCheck::BadScore;
                break;
            }
        }
    }
    if (check.detectionRan())
        check.detectedPort = tryAutoDetect();
    return check;
}
