#pragma once
// The payload of one published value, a JSON object with the value and its unit side by side:
//   {"value":98.6,"unit":"°F","time":"2026-12-18T08:15:02.125Z","ms":1797581702125,"status":"ok"}
// A number is converted by the unit system's one conversion, which returns the unit with it; a
// text result keeps its text and unit. time is the run's end in UTC (ISO 8601 with
// milliseconds) and ms the same instant since the epoch; status is "ok", or "error" with the
// run's "code" and "error" text. A value a log player plays carries "played":true, so that a
// reader never takes an old drive for the car now; a live value has no such field. Pure; any
// thread.

#include "core/cjob.h"
#include "core/unitsystem.h"

#include <QByteArray>
#include <QString>

class MqttValueMessage
{
public:
    // The value as published: what the payload holds and the unit a discovery config names.
    struct Shown
    {
        bool number = true;
        double value = 0.0;
        QString text; // a text result's value
        QString unit;
    };

    static Shown shown(const CJobResult &result, const UnitSystem::Choice &choice);
    // status: the run's code as the result ring carries it (0: the run succeeded).
    static QByteArray payload(const Shown &value, qint64 timeMs, int status,
        const QString &errorText, bool played);
};
