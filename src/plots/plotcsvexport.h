#pragma once
// How a job window writes a plotted result out: the CSV text of one curve (a header "Time;<result>"
// and one "time;value" line per measured sample, in the locale's decimal point), the names of the
// CSV and screenshot files built from the date, the job's display name and the result's name, and
// writing a CSV file with a reason when that fails. Pure functions, any thread; the curve they
// read belongs to the GUI thread.

#include <QByteArray>
#include <QChar>
#include <QDateTime>
#include <QString>

class CustomQwtCurveData;

class PlotCsvExport
{
public:
    // "hh:mm:ss" from the first hour on, else "00:mm:ss.fff", of ms truncated to whole ms; every
    // "." then becomes decimalPoint.
    static QString timeText(double ms, QChar decimalPoint);
    // y with up to six significant digits, with decimalPoint for ".".
    static QString valueText(double y, QChar decimalPoint);

    // text with every "/", ",", ":" and "." made "_", so it names a file in the current folder.
    static QString safeName(const QString &text);
    // "<yyyy-MM-dd>-<HHmmsszzz>_<job>_<result>" made safe, then ".csv".
    static QString csvFileName(
        const QDateTime &now, const QString &jobDisplayName, const QString &resultName);
    // "<job>_<yyyy-MM-dd>-<HHmmsszzz>" made safe, then ".png".
    static QString screenshotFileName(const QDateTime &now, const QString &jobDisplayName);

    // The whole file: the header line, then a line per sample from the first measured one (the
    // curve's placeholder start sample is not data), y with the curve's display factor; "\n"
    // after every line. The header names the values' unit, "Time;<result> [<unit>]", when the
    // curve has one: the values are in the unit the user's unit system shows, not always the
    // unit they were measured in.
    static QByteArray csvText(const QString &resultName, const CustomQwtCurveData &data,
        QChar decimalPoint, const QString &unit = QString());
    // Writes csvText to path, replacing the file; false with the reason in error.
    static bool writeCsv(const QString &path, const QString &resultName,
        const CustomQwtCurveData &data, QChar decimalPoint, QString *error,
        const QString &unit = QString());
};
