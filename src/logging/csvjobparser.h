#pragma once
// Turns the lines of a CSV data log back into finished jobs: learns the columns from the log's
// ".info" side file (or from its owner), builds one template job per ECU, job and virtual name and
// fills copies of them with each line's time and values. Used by one thread at a time.

#include "core/cjob.h"
#include "core/recordedrows.h"
#include "logging/csvcolumninfo.h"
#include "logging/csvcolumnmapping.h"
#include "logging/csvcodec.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringView>

#include <vector>

class TranslationMgr;

class CSVJobParser
{
public:
    CSVJobParser();

    // Reads the separator and the columns of a side file; false only when it cannot be opened.
    bool loadJobsInfoFromFile(const QString &infoPath);
    void setColumns(const QHash<int, CSVColumnInfo> &columns);
    const QHash<int, CSVColumnInfo> &columns() const { return m_columns; }

    QString separator() const { return m_separator; }
    // The time format the side file names (the logging option "timeformat"); -1 when the side
    // file names none or there was no side file.
    int timeFormat() const { return m_timeFormat; }
    // For a log read without side file, whose separator the owner found in the header.
    void setSeparator(const QString &separator);
    // The encoding the side file names for the log ("encoding"); false when it names none (or
    // there was no side file): the owner then decides from the log's bytes.
    bool namedEncoding(CsvCodec::Encoding *encoding) const;
    // The encoding the log's bytes are read in (UTF-8 until set): one for the whole file.
    void setEncoding(CsvCodec::Encoding encoding);
    CsvCodec::Encoding encoding() const { return m_encoding; }

    // A log written with markers carries one more field per line, after the value columns,
    // holding "Marker.<n>"; it is accepted and not turned into a result.
    void setMarkerColumn(bool present);
    bool hasMarkerColumn() const { return m_markerColumn; }

    // The jobs of one data line, or an empty list when the line does not fit the columns.
    QList<CJob> parseRow(const QString &line);
    // The same from the line's bytes as the file holds them, in the log's encoding: split as
    // bytes, its numbers read without building a string, its text decoded cell by cell, each
    // cell read exactly as parseRow reads it.
    QList<CJob> parseRowBytes(QByteArrayView line);
    // A line's results as one job, the jobs' results one after another (as a line's jobs are
    // merged into a row): names, units and formats. numeric, when given, says for each result
    // whether it is read as a number (not a text column).
    CJob rowShape(std::vector<bool> *numeric = nullptr);
    // Appends the line's time and numbers to rows, whose columns follow rowShape: no job is
    // built. An empty cell gives NaN, no number (as a job it reads 0). False (rows unchanged)
    // when the line does not fit the columns.
    bool parseRowInto(QByteArrayView line, RecordedRows &rows);
    // Milliseconds of a time field: a number of milliseconds (of seconds for the side file's
    // time format 1, and for a number with a decimal mark when the format is unknown, -1), or a
    // clock time "HH:mm:ss,zzz" or "HH:mm:ss.zzz" as milliseconds from midnight; 0 when
    // unreadable.
    static qint64 parseTime(QStringView field, int timeFormat = 0);
    // A value field as a number; "." and "," both count as decimal point. 0 when unreadable.
    static double parseValue(QStringView field);
    // The clock time of the log's first row, in ms from midnight (-1, the default: unknown). A log
    // of clock times that runs past midnight goes on counting: a row more than an hour before
    // its first row is on the next day, 24 h later. Such a log may hold up to 23 hours.
    void setFirstClockTime(qint64 ms) { m_firstClockMs = ms; }
    qint64 firstClockTime() const { return m_firstClockMs; }

    // Why the last line given to parseRow, parseRowUtf8 or parseRowInto did not fit, in the
    // words a window shows ("an unterminated quote", "3 cells where 4 are expected"); empty when
    // it fitted or was a note.
    QString lastFault() const { return m_lastFault; }
    // The last line was a note of the log (a line starting with "#", such as the logger's mark
    // of rows it does not hold), not a row.
    bool lastWasNote() const { return m_lastWasNote; }

    // The columns that held text and never a number in the lines parsed so far (with those set
    // by setTextColumns): a status word, a unit, bytes in hex.
    QSet<int> textColumns() const;
    // From now on the results of these columns are text (format 6) holding the field as written,
    // not a number: the plots leave them out instead of drawing them as 0.
    void setTextColumns(const QSet<int> &columns);
    // While set, a word in a column of numbers reads as that word, a text result for that row,
    // instead of as 0 (a log player sends a played "OK" as "OK"). Off by default: a loader's rows
    // keep one shape.
    void setWordsAsText(bool words) { m_wordsAsText = words; }

    void buildJobs();

private:
    QHash<int, CSVColumnInfo> m_columns;
    int m_columnCount = 0;
    QString m_separator = QStringLiteral(";");
    int m_timeFormat = -1;
    int m_namedEncoding = -1; // a CsvCodec::Encoding the side file names, -1 for none
    CsvCodec::Encoding m_encoding = CsvCodec::Encoding::Utf8;
    qint64 m_firstClockMs = -1;
    TranslationMgr *m_translator = nullptr;
    bool m_prepared = false;
    bool m_markerColumn = false;
    QList<CJob> m_templates;
    QList<CSVColumnMapping> m_mappings;
    QList<int> m_resultsPerTemplate;

    // What every line needs, made once per column table: each template with its results already
    // named, the result each mapping fills, the separator as bytes, and per mapping the text of
    // the last value read (a column that keeps its value shares one string).
    struct Slot
    {
        int column = 0;
        int job = 0;
        int result = 0;
        int rowResult = 0; // the result's place in rowShape
        double lastValue = 0;
        QString lastText;
        bool text = false; // a text column: the field is kept as written
        bool sawNumber = false; // of the lines parsed: a field that is a number
        bool sawText = false; // of the lines parsed: a field that is something else
    };
    QSet<int> m_textColumns;
    bool m_wordsAsText = false;
    QList<CJob> m_rowTemplates;
    std::vector<Slot> m_slots;
    CsvCodec m_codec;
    bool m_asciiSeparator = true; // lines are split as bytes
    QString m_lastFault;
    bool m_lastWasNote = false;
    std::vector<QByteArrayView> m_fields; // the fields of the line being read, reused
    // Splits an ASCII line into m_fields; false when it does not have the columns' fields.
    bool splitAscii(QByteArrayView line);
    // False (lastFault says why) when there are no columns to fill.
    bool hasColumns();
    // Splits a line into fields; false (lastFault says why) when it does not have the columns'
    // fields.
    template <typename View> bool fits(View line, std::vector<View> &fields);
    template <typename Field> QList<CJob> buildRow(qint64 time, const std::vector<Field> &fields);
    // A value field's number into value (0 when none), noting in the slot whether it held one or
    // text; false when the field is blank, holding no value at all.
    template <typename View> bool readValue(View field, Slot &slot, double *value) const;
    // The same by column: NaN for a blank field.
    template <typename View> double columnValue(View field, Slot &slot) const;
    // The time of a row from its first field.
    template <typename View> qint64 rowTime(View field) const;
    QString textOf(QStringView field) const { return field.toString(); }
    QString textOf(QByteArrayView field) const { return CsvCodec::decodeText(field, m_encoding); }
    std::vector<QStringView> m_textFields;
};
