#pragma once
// The bytes of a CSV data log and of its ".info" column side file: file names, header, time
// column, number cells and the side-file XML. Pure functions over Qt Core, usable on any thread;
// the data logger writes with them and tests pin the format through them.

#include "core/cjobresultpair.h"
#include "logging/csvcodec.h"

#include <QByteArray>
#include <QChar>
#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>

class QXmlStreamWriter;

class CsvLogFormat
{
public:
    // "HH:mm:ss,zzz" with a decimal comma, else "HH:mm:ss.zzz".
    static QString timePattern(QChar decimalChar);

    // prefix + "yyyy-MM-dd" + "-" + "HHmmss" (with "/", ",", ":", "." in the date and time part
    // made "_"), then suffix (empty or "-<n>" to keep names unique), then ".csv".
    static QString logFileName(
        const QString &prefix, const QDateTime &start, const QString &suffix = QString());
    // Folder and name joined with the platform's separator.
    static QString joinPath(const QString &folder, const QString &name);

    // The text of the time column for one line, as the settings name its choice: 0 milliseconds
    // since the log's start, 1 seconds since the start ("3723.004", the decimal character of the
    // pattern), 2 the job's time of day in the pattern, 3 the job's time in milliseconds since
    // the epoch; any other code empty.
    static QString timeColumn(
        int timeformat, qint64 jobTimeMs, qint64 startMs, const QString &pattern);

    // A cell as written: a text that reads as a number (C locale) at full precision (integers
    // exactly, reals with the fewest digits that read back to the same double) with "." made the
    // decimal character; any other text unchanged. Latin-1, "?" for other characters.
    static QByteArray numberCell(const QString &text, char decimalChar);
    // The same, appended to out (no allocation when out has room).
    static void appendNumberCell(QByteArray &out, const QString &text, char decimalChar);
    // The same, in place of cell's bytes (no allocation when cell has room).
    static void setNumberCell(QByteArray &cell, const QString &text, char decimalChar);
    // Room that numberCellInto needs: no number cell is longer.
    static constexpr int NumberCellCapacity = 32;
    // The number cell of length UTF-16 units at text, written to out (NumberCellCapacity bytes);
    // returns its length, or 0 when the text is no number and its cell is its Latin-1 form.
    static int numberCellInto(const char16_t *text, qsizetype length, char decimalChar, char *out);
    // The text read as a number in the C locale; false (value 0) when it is not one.
    static bool readNumber(const QString &text, double *value);

    // The column's title: its result display name, or its result name when that is empty.
    static QString columnTitle(const CJobResultPair &column);
    // The column's header field. The compatible layout: its title, with " [unit]" when colUnits
    // and the unit is known. The standard layout: "<job>.<result>" (the job's virtual name when
    // it has one; result names as the job delivers them), with " [unit]" whenever the unit is
    // known, which tells apart results of the same name in different jobs.
    static QString columnHeader(const CJobResultPair &column, bool colUnits, bool compatible);

    // "time", the columns' header fields and "MARKER" when markers are on, joined by the
    // separator, ended by "\r\n", each field a text cell (appendTextCell). Compatible: Latin-1 as
    // the fields are. Standard: UTF-8, a field that repeats an earlier one gets " (2)", " (3)".
    static QByteArray headerLine(const QList<CJobResultPair> &columns, QChar separator,
        bool colUnits, bool enableMarkers, bool compatible = true);

    // One header field read back, of either layout: "name [unit]" gives the unit; a name
    // "<job>.<result>" whose job part holds no space and whose result part does not start with
    // one gives the job. The one reader of header fields.
    struct HeaderField
    {
        QString job; // empty when the field names none
        QString result;
        QString unit;
    };
    static HeaderField parseHeaderField(const QString &field);

    // A line that stands in the log for count rows it does not hold (what names them, for example
    // "jobs skipped by the feed"), which came between fromMs and toMs after the log's start:
    // "# <count> <what> from <fromMs> ms to <toMs> ms" ended by "\r\n". It holds no separator, so
    // the readers of the log, which take only lines with the header's number of fields, pass
    // over it.
    static QByteArray gapLine(quint64 count, const char *what, qint64 fromMs, qint64 toMs);

    // The ".info" XML document of a data log; with units, each column with a known unit also
    // holds it in a "unit" element. It names the log's encoding ("encoding", after the
    // separator): Latin-1 for the compatible layout, UTF-8 for the standard one.
    static QByteArray sideFile(qint64 startMs, int timeformat, QChar separator,
        const QList<CJobResultPair> &columns, bool withUnits = false,
        CsvCodec::Encoding encoding = CsvCodec::Encoding::Latin1);
    // The same document with columnCount "column" elements whose fields after "number" come
    // from writeFields(xml, index); other writers of ".info" files (plot exports) share it.
    static QByteArray sideFileDocument(qint64 startMs, int timeformat, QChar separator,
        CsvCodec::Encoding encoding, int columnCount,
        const std::function<void(QXmlStreamWriter &, int)> &writeFields);

    // Appends text as Latin-1 ("?" for characters outside it).
    static void appendLatin1(QByteArray &out, const QString &text);
    // The same into out (room for length bytes); returns the bytes written.
    static qsizetype latin1Into(const char16_t *text, qsizetype length, char *out);
    // Text as UTF-8 into out (room for 3 * length bytes); returns the bytes written. A lone
    // surrogate becomes U+FFFD.
    static qsizetype utf8Into(const char16_t *text, qsizetype length, char *out);
    // Text as the cell of a log, Latin-1 (compatible layout) or UTF-8, quoted where the codec
    // says it must be, so that a reader takes it as one cell.
    static void appendTextCell(QByteArray &out, const QString &text, bool utf8, char separator);
};
