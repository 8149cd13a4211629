#pragma once
// The units of a job's results as its ECU description file states them: a line "Unit: <unit>"
// (or "Einheit: <unit>") in a result's comment. Installed as the process's ResultUnitSource;
// reads the file anew on each call, from any thread (PRGUtils).

#include "core/resultunitsource.h"

#include <QString>

class PRGJobField;

class PrgResultUnits : public ResultUnitSource
{
public:
    std::unordered_map<std::string, std::string> unitsOf(
        const std::string &ecu, const std::string &job) const override;

    // The unit a result's comment states; empty when it states none.
    static QString unitOfComment(const QString &comment);
};
