/*
 * Builds topic names and ids out of free text. The names in a value or status topic pass through
 * level() one by one before the separators go between them, so no name can add a level of its own.
 * The id is derived from a finished value topic, and the discovery topic is built around that id.
 */
#include "mqtt/mqtttopics.h"

#include <QCryptographicHash>

QString MqttTopics::level(const QString &name)
{
    const QString trimmed = name.trimmed();
    QString out = trimmed.left(MaxLevel);
    for (QChar &c : out) {
        if (c == u'+' || c == u'#' || c == u'/' || c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = u'_';
    }
    if (out.startsWith(u'$'))
        out[0] = u'_';
    if (out.isEmpty())
        out = QStringLiteral("_");
    // Compared with the trimmed name, so losing only outer blanks adds no hash. A name of 200
    // characters differs by the cut and comes out 128 + 1 + 4 = 133 long.
    if (out == trimmed)
        return out;
    const QByteArray hash
        = QCryptographicHash::hash(trimmed.toUtf8(), QCryptographicHash::Sha1).toHex().left(4);
    return out + u'~' + QString::fromLatin1(hash);
}

QByteArray MqttTopics::valueTopic(const QString &prefix, const QString &vehicle,
    const QString &source, const QString &job, const QString &result)
{
    return (level(prefix) + u'/' + level(vehicle) + u'/' + level(source) + u'/' + level(job) + u'/'
        + level(result))
        .toUtf8();
}

QByteArray MqttTopics::playedValueTopic(const QString &prefix, const QString &vehicle,
    const QString &source, const QString &job, const QString &result)
{
    return (level(prefix) + u'/' + level(vehicle) + QStringLiteral("/played/") + level(source)
        + u'/' + level(job) + u'/' + level(result))
        .toUtf8();
}

QByteArray MqttTopics::statusTopic(const QString &prefix, const QString &vehicle)
{
    return (level(prefix) + u'/' + level(vehicle) + QStringLiteral("/status")).toUtf8();
}

QByteArray MqttTopics::discoveryTopic(const QString &discoveryPrefix, const QString &uniqueId)
{
    // The id goes in as it is, without level(), so the caller must pass one made by uniqueId(); a
    // '/' in it would open another level.
    return (
        level(discoveryPrefix) + QStringLiteral("/sensor/") + uniqueId + QStringLiteral("/config"))
        .toUtf8();
}

QString MqttTopics::uniqueId(const QByteArray &valueTopic)
{
    QString readable;
    // Works on UTF-8 bytes, so a letter such as 'ü' becomes two '_'. At most 96 + 1 + 8 = 105
    // characters come out.
    for (const char c : valueTopic) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')
            || (c >= '0' && c <= '9') || c == '-';
        readable += plain ? QChar::fromLatin1(c) : QChar(u'_');
    }
    const QByteArray hash
        = QCryptographicHash::hash(valueTopic, QCryptographicHash::Sha1).toHex().left(8);
    return readable.left(96) + u'_' + QString::fromLatin1(hash);
}
