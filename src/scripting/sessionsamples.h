#pragma once
// One recorded execution of a session as the scripting service answers it: its time and either
// every value of the execution or the one value of a selected result. Pure functions, usable on
// any thread; the values text comes from a day file and may be anything.

#include <QHash>
#include <QJsonObject>
#include <QString>

namespace SessionSamples {

// The largest values text of one execution that is read: a job's results fill a few kilobytes,
// a large binary result a few hundred.
constexpr qsizetype MaxValuesBytes = 4 * 1024 * 1024;

// {"timestamp": ts, "values": [...]}, the values text read as a JSON array. When fieldName names
// one of the execution's values, {"timestamp", "value"} instead: value i is named by names[i]
// ("val_<i>" when no name has index i), for i below both the array's length and the number of
// names; of two values of the same name the later one counts. An empty fieldName or an empty
// names map selects nothing. A values text that cannot be read (longer than MaxValuesBytes, or
// not a JSON array) gives an empty "values" array and an "error" that says why.
QJsonObject sample(qint64 ts, const QByteArray &vals, const QHash<qint64, QString> &names,
    const QString &fieldName);

} // namespace SessionSamples
