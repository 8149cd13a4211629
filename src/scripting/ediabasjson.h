#pragma once
// The JSON forms of one EDIABAS job run as the scripting service and the objects that scripts see
// hand them out: the argument string made of a parameter map, the state names, the result sets of
// a finished job with each number in the user's unit system, and the faults of a fault-memory job.
// Pure functions, usable on any thread.

#include "core/unitsystem.h"
#include "execution/ediabasjobcall.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QVariantMap>

#include <string>
#include <unordered_map>

namespace EdiabasJson {

// The EDIABAS argument of a parameter map: the text of "_raw" unchanged when the map holds it
// (every other entry ignored), else "key=value" items in the map's key order joined by ",";
// a value without a text form (a list, an object) gives "key=". An empty map gives "".
QString argumentString(const QVariantMap &params);

// "APIBUSY", "APIREADY", "APIBREAK", "APIERROR", or "UNKNOWN_<n>" for any other state.
QString stateName(int state);

// Result name -> unit (UTF-8), for results whose run does not name their unit.
using Units = std::unordered_map<std::string, std::string>;

// Puts "value" and "unit" of a result into row as the user's unit system shows them: a number
// converted by the choice (a JSON number, or its text when asText), a text, binary or unknown
// result as it came. A converted number also keeps "measured": {"value", "unit"} as measured
// (the value as the result's text when asText). measured is the result's number.
void putValue(QJsonObject &row, const CJobResult &result, double measured, const QString &unit,
    const UnitSystem::Choice &choice, bool asText);

// {"name", "value", "unit", "type"} (and "measured", see putValue): the type text of the result's
// format, empty for an unknown format; the value as text.
QJsonObject result(const CJobResult &result, const QString &unit = QString(),
    const UnitSystem::Choice &choice = UnitSystem::Choice());

// One {"setNumber", "results"} per set, in ascending set number. A result's unit is its "_WERT"
// name's "_EINH" partner in the same set, else the one units gives for its name, else its own;
// its number is in the choice's unit system.
QJsonArray sets(const ResultList &sets, const Units &units = Units(),
    const UnitSystem::Choice &choice = UnitSystem::Choice());

// The fault object of one result set of a fault-memory job, from its result objects as sets()
// makes them: "code" (F_ORT_NR), "description" (F_ORT_TEXT), "frequency" (F_HFK), "readyStatus"
// (F_READY), "present" (F_VORHANDEN), each only when the set holds it, and every other result
// under "environment" by its name (a later one of the same name winning; no "environment" when
// there is none). Names are matched with their case. Empty for a set without results.
QJsonObject fault(const QJsonArray &results);

} // namespace EdiabasJson
