#include "platform/versionresource.h"

#include <QList>
#include <QStringList>

#include <cstring>

namespace platform {

namespace {

// The value of the first entry whose path equals subBlock without regard to case.
bool findEntry(const QByteArray &block, const QString &subBlock, QString *value)
{
    const QString text = QString::fromUtf8(block);
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (QString line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0)
            continue;
        if (line.left(equals).compare(subBlock, Qt::CaseInsensitive) == 0) {
            *value = line.mid(equals + 1);
            return true;
        }
    }
    return false;
}

} // namespace

bool VersionResource::fixedFileVersion(
    const QByteArray &block, quint32 *mostSignificant, quint32 *leastSignificant)
{
    QString text;
    if (!findEntry(block, QStringLiteral("\\"), &text))
        return false;
    const QStringList parts = text.trimmed().split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    quint32 words[4] = {};
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        const uint word = parts.at(i).toUInt(&ok, 10);
        if (!ok || word > 0xFFFF)
            return false;
        words[i] = word;
    }
    *mostSignificant = (words[0] << 16) | words[1];
    *leastSignificant = (words[2] << 16) | words[3];
    return true;
}

QByteArray VersionResource::translationTable(const QByteArray &block)
{
    QString text;
    if (!findEntry(block, QStringLiteral("\\VarFileInfo\\Translation"), &text))
        return QByteArray();
    QByteArray table;
    const QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString &wordText : words) {
        bool ok = false;
        const uint word = wordText.toUInt(&ok, 16);
        if (!ok || word > 0xFFFF || wordText.size() != 4)
            break;
        const quint16 value = quint16(word);
        char bytes[sizeof value];
        std::memcpy(bytes, &value, sizeof value);
        table.append(bytes, sizeof value);
    }
    return table;
}

bool VersionResource::stringValue(const QByteArray &block, const QString &subBlock, QString *value)
{
    return findEntry(block, subBlock, value);
}

} // namespace platform
