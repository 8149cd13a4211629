#pragma once
// One recorded execution of a session as the scripting service answers it: its time and either
// every value of the execution or the one value of a selected result. Pure functions, usable on
// any thread; the values text comes from a day file and may be anything.

#include <QHash>
#include <QJsonObject>
#include <QString>

namespace SessionSamples {

// {"timestamp": ts, "values": [...]}, the values text read as a JSON array (an empty array when it
// is none). When fieldName names one of the execution's values, {"timestamp", "value"} instead:
// value i is named by names[i] ("val_<i>" when no name has index i), for i below both the array's
// length and the number of names; of two values of the same name the later one counts. An empty
// fieldName or an empty names map selects nothing.
QJsonObject sample(qint64 ts, const QByteArray &vals, const QHash<qint64, QString> &names,
    const QString &fieldName);

} // namespace SessionSamples
