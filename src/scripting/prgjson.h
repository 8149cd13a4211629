#pragma once
// The JSON forms of what an ECU description file holds, as the scripting service and the objects
// that scripts see hand them out: a job description, and one data line of a table as an object
// keyed by the header. Pure functions, usable on any thread.

#include "catalog/prgjobdescription.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace PrgJson {

// {"name", "comments", "args", "results"}; every key present, arguments and results as
// {"name", "type", "comment"} in file order.
QJsonObject jobDescription(const PRGJobDescription &description);

// True when the lower-cased keyword occurs in the job's name, a comment line, or the name or
// comment of an argument or result (types are not searched).
bool describesKeyword(const PRGJobDescription &description, const QString &lowerKeyword);

// The header's column positions in the order of their texts, so that the keys of a row object go
// in already sorted (a JSON object keeps its keys sorted; appending at the end is cheapest). Of
// equal texts the later column comes later.
QList<qsizetype> keyOrder(const QStringList &header);

// The object of one data line: header[j] -> fields[j] for every position both have; of two equal
// header texts the later column's value stays. order is keyOrder(header).
QJsonObject rowObject(
    const QStringList &header, const QList<qsizetype> &order, const QStringList &fields);

} // namespace PrgJson
