#pragma once
// The user's unit system: the units values are shown in, metric or imperial, and mixture as lambda
// or as the air/fuel ratio of the fuel's stoichiometric ratio. One conversion table serves every
// display; logs and the session database keep the values as measured, with their units. Pure
// functions over a choice; the process's choice is read and set from any thread.

#include "core/cjob.h"

#include <QString>

class UnitSystem
{
public:
    enum class System { AsMeasured = 0, Metric = 1, Imperial = 2 };
    enum class Mixture { AsMeasured = 0, Lambda = 1, AirFuelRatio = 2 };

    struct Choice
    {
        System system = System::AsMeasured;
        Mixture mixture = Mixture::AsMeasured;
        double stoichRatio = 14.7; // of the fuel burnt: petrol 14.7, diesel 14.5, E85 9.8, ...
        bool asMeasured() const
        {
            return system == System::AsMeasured && mixture == Mixture::AsMeasured;
        }
        bool operator==(const Choice &other) const
        {
            return system == other.system && mixture == other.mixture
                && stoichRatio == other.stoichRatio;
        }
    };

    struct Value
    {
        double value = 0.0;
        QString unit;
        bool converted = false;
    };
    // The value in the unit the choice shows it in; unchanged (converted false) for a unit the
    // table does not convert under the choice. Lambda and the air/fuel ratio convert by ownRatio,
    // the fuel ratio the reading's device measured for, when it is given (above 0), else by the
    // choice's.
    static Value convert(
        double value, const QString &unit, const Choice &choice, double ownRatio = 0.0);
    // The same for a result: its number, its unit and its device's fuel ratio.
    static Value convert(const CJobResult &result, const Choice &choice);
    // The fuel ratio a result's mixture converts by: its device's, else the choice's.
    static double ratioOf(const CJobResult &result, const Choice &choice)
    {
        return result.stoichRatio > 0.0 ? result.stoichRatio : choice.stoichRatio;
    }
    // A converted value as text: plain decimals, seven significant digits, no trailing zeros.
    static QString text(double value);

    // How a value in unit from becomes the same quantity in unit to: to = factor * from + offset.
    // known is false for units of different quantities or a unit the table does not know; the
    // same unit maps by identity. Lambda and the air/fuel ratio map through stoichRatio. A window
    // holding values of one unit restates them with this when its results arrive in another.
    struct Linear
    {
        double factor = 1.0;
        double offset = 0.0;
        bool known = false;
        double apply(double value) const { return factor * value + offset; }
    };
    static Linear between(const QString &from, const QString &to, double stoichRatio);

    // The job as shown: its numeric results converted (value, text and unit). The same pointer
    // when nothing changes, so an as-measured choice costs nothing.
    static JobPtr shown(const JobPtr &job, const Choice &choice);
    static JobPtr shown(const JobPtr &job);
    // The same on a job in hand; true when a result changed. The text of a value's unit result
    // ("STAT_X_EINH" beside "STAT_X_WERT") names the unit the value is shown in.
    static bool convertJob(CJob &job, const Choice &choice);
    // The text of a unit result as shown under the choice: the unit its value result is converted
    // to, when the choice converts that value and the text names the value's own unit; empty when
    // the value is converted and the text names something else (never a unit text beside a
    // number it does not describe); the text as it came otherwise, and for a result that is no
    // unit result.
    static QString unitTextShown(
        const CJob &job, const CJobResult &unitResult, const Choice &choice);
    // The name of the value result a unit result belongs to ("STAT_X_EINH": "STAT_X_WERT"); empty
    // for a result that is no unit result.
    static std::string valueNameOf(const std::string &unitResultName);

    // The process's choice: as measured until set (start-up sets it from the settings).
    static Choice current();
    static void setCurrent(const Choice &choice);
    // Counts the choices set: a reader that saw one number and now sees another knows the units
    // of what it shows may have changed since. Any thread, no lock.
    static quint64 generation();
    static Choice fromSettings();
    static void saveToSettings(const Choice &choice);
};
