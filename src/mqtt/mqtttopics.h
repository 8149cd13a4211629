#pragma once
// The topic names the publisher uses: one per value, <prefix>/<vehicle>/<ecu or source>/<job>/
// <result>, the vehicle's status (the online/offline will) and Home Assistant's discovery topic of
// a value. Names come from ECU description files, job lists and the user; a level is made safe
// before it goes into a topic (see level()). Pure; any thread.

#include <QByteArray>
#include <QString>

class MqttTopics
{
public:
    // A level's longest form, in characters: a topic stays far below the protocol's 65535 bytes.
    static constexpr int MaxLevel = 128;

    // One topic level from a name. A subscriber's wildcards '+' and '#' and the level separator
    // '/' would change which topics a subscription matches (a result "A/B" would open a level of
    // its own), and NUL and other control characters are refused by brokers: each becomes '_'. A
    // leading '$' (topics the broker reserves) becomes '_' too, blanks at the ends go, an empty
    // name becomes "_" and a long one is cut at MaxLevel. A name changed so gets '~' and four hex
    // digits of a hash of the name as it was: "A/B" and "A_B" stay two topics.
    static QString level(const QString &name);

    static QByteArray valueTopic(const QString &prefix, const QString &vehicle,
        const QString &source, const QString &job, const QString &result);
    // A played value's topic: <prefix>/<vehicle>/played/<source>/<job>/<result>, a level deeper
    // than every value topic, so that a replay never shares a topic with the live runs (nor is
    // matched by a subscription to one).
    static QByteArray playedValueTopic(const QString &prefix, const QString &vehicle,
        const QString &source, const QString &job, const QString &result);
    // <prefix>/<vehicle>/status: "online" while connected, "offline" as the will and at a
    // clean end. Retained.
    static QByteArray statusTopic(const QString &prefix, const QString &vehicle);
    // <discoveryPrefix>/sensor/<uniqueId>/config.
    static QByteArray discoveryTopic(const QString &discoveryPrefix, const QString &uniqueId);
    // An id of letters, digits, '_' and '-' (what Home Assistant takes in a topic and an id),
    // stable for the value's topic: its readable part and a hash of the whole topic, so that two
    // topics that read alike once reduced to those characters still get two ids.
    static QString uniqueId(const QByteArray &valueTopic);
};
