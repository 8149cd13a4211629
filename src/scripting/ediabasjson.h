#pragma once
// The JSON forms of one EDIABAS job run as the scripting service and the objects that scripts see
// hand them out: the argument string made of a parameter map, the state names, the result sets of
// a finished job, and the faults of a fault-memory job. Pure functions, usable on any thread.

#include "execution/ediabasjobcall.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QVariantMap>

namespace EdiabasJson {

// The EDIABAS argument of a parameter map: the text of "_raw" unchanged when the map holds it
// (every other entry ignored), else "key=value" items in the map's key order joined by ",";
// a value without a text form (a list, an object) gives "key=". An empty map gives "".
QString argumentString(const QVariantMap &params);

// "APIBUSY", "APIREADY", "APIBREAK", "APIERROR", or "UNKNOWN_<n>" for any other state.
QString stateName(int state);

// {"name", "value", "unit": "", "type"}: the type text of the result's format, empty for an
// unknown format.
QJsonObject result(const CJobResult &result);

// One {"setNumber", "results"} per set, in ascending set number.
QJsonArray sets(const ResultList &sets);

// The fault object of one result set of a fault-memory job, from its result objects as sets()
// makes them: "code" (F_ORT_NR), "description" (F_ORT_TEXT), "frequency" (F_HFK), "readyStatus"
// (F_READY), "present" (F_VORHANDEN), each only when the set holds it, and every other result
// under "environment" by its name (a later one of the same name winning; no "environment" when
// there is none). Names are matched with their case. Empty for a set without results.
QJsonObject fault(const QJsonArray &results);

} // namespace EdiabasJson
