#pragma once
// The rows of a CSV data log: the value each column last received, held in its cell as the log
// writes it (a number with the log's decimal character, converted to the log's units when it
// converts, a text in the log's encoding, quoted through CsvCodec where the separator asks for it),
// and the bytes of a row: the time column, the cells and the marker. DataLogger stores each logged
// job run here and writes the rows it is given; the file, its clock and its rules stay the
// logger's. Used on the logger's thread only.
//
// A job's results come in the same order run after run, so the slot found for each position is
// remembered and confirmed by comparing the name, which is cheaper than hashing it; short texts
// and cells, which is every number, live in the slot itself: storing one is a copy, with no call
// and no allocation.

#include "core/cjob.h"
#include "core/cjobresultpair.h"
#include "core/unitsystem.h"
#include "logging/csvcodec.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

class CsvRowFormatter
{
public:
    struct Column
    {
        CJobResultPair pair;
        int slot = -1;
        bool binary = false;
    };
    // The slots of one job name, found once per run by slotsOf.
    struct JobSlots
    {
        std::unordered_map<std::string, int> byResult;
        std::vector<std::string> seenNames; // result name at each position in the last run
        std::vector<int> seenSlots; // its slot, -1 when no column shows it
    };

    // Configuration; the cell format and the units apply from the next setCellFormat and
    // prepareUnits.
    void setFillAllColumns(bool fill) { m_fillAllColumns = fill; }
    bool fillAllColumns() const { return m_fillAllColumns; }
    void setMarkersEnabled(bool enabled) { m_enableMarkers = enabled; }
    bool markersEnabled() const { return m_enableMarkers; }
    // The time column's choice (CsvLogFormat::timeColumn).
    void setTimeFormat(int timeformat) { m_timeformat = timeformat; }
    int timeFormat() const { return m_timeformat; }
    void setUnitChoice(const UnitSystem::Choice &choice);

    // The columns: each shows one result of one job (its virtual name, else its name).
    void addColumn(const CJobResultPair &column);
    void clearColumns();
    const std::vector<Column> &columns() const { return m_columns; }
    // The columns as they were added, and as the open log names them (units converted).
    const QList<CJobResultPair> &pairs() const { return m_pairs; }
    const QList<CJobResultPair> &loggedPairs() const { return m_loggedPairs; }
    // A column of the open log is converted.
    bool converts() const { return m_openConverts; }

    // The cells of the log about to open: its decimal character, separator and encoding, each a
    // Latin-1 character (else "." and ";"); a decimal comma with the separator "," would split
    // every number, and takes ";". The time column's pattern follows the decimal character. A
    // change makes every held cell anew.
    void setCellFormat(QChar decimalChar, QChar separatorChar, bool utf8);
    char separator() const { return m_sep; }
    bool utf8() const { return m_utf8; }
    CsvCodec::Encoding encoding() const
    {
        return m_utf8 ? CsvCodec::Encoding::Utf8 : CsvCodec::Encoding::Latin1;
    }
    // Cells that stand a "?" (U+FFFD in UTF-8) for a character the log's encoding cannot hold
    // ("€" in Latin-1): how many columns' values do now.
    int replacedCells() const { return m_replacedSlots; }
    // The columns whose cell in the row just made holds such a character (held: a row of the
    // fixed rate, where every column shows its value), each with the first such character.
    std::vector<std::pair<const Column *, QString>> replacedInRow(bool held) const;
    // The units of the log about to open (or of the one a value rule may open): which slots
    // convert, and the header's columns. unitsChanged: the choice or the columns changed since.
    void prepareUnits();
    bool unitsChanged() const { return m_unitsChanged; }

    // The rows' times in the log about to open: with an interval (ms) a row every interval ms of
    // the log's clock, from the first logged run on, each holding every column's last value;
    // without one (0) a row per logged run.
    void setRowInterval(qint64 intervalMs);
    bool onGrid() const { return m_rowInterval > 0; }
    // The grid has its first point: a run was logged since the log started.
    bool gridStarted() const { return m_nextRowMs >= 0; }
    // A run at runMs was logged: the grid starts at its first point (counted from startMs) at or
    // after the first run.
    void placeRun(qint64 runMs, qint64 startMs);
    // The time of the next row of the grid before untilMs, taken; -1 when none is due. The
    // taken-th row after a long silence is not made: the grid moves on past the silence.
    qint64 takeHeldRow(qint64 untilMs, qint64 taken);

    // The slots of a job name that a column shows, or null.
    JobSlots *slotsOf(const std::string &jobName);
    // Stores a run of that job: each shown result's value, in the open log's units. A result that
    // comes in another unit than its column's (a device switched from °C to °F while the log
    // runs) is restated in the column's unit where the unit system can; where it cannot, its cell
    // is left empty rather than hold a number of another unit, and a note says so.
    void store(const CJob &job, const std::string &jobName, JobSlots &known);

    // What the runs stored since the last take said of their units: a column whose values came
    // in another unit (restated, or left out) or came back in its own.
    struct UnitNote
    {
        QString column; // "<job>.<result>"
        QString unit; // the unit the values came in
        QString loggedUnit; // the column's unit in the open log
        enum class What { Restated, LeftOut, Back } what = What::Restated;
    };
    bool hasUnitNotes() const { return !m_unitNotes.empty(); }
    std::vector<UnitNote> takeUnitNotes();
    // The value a column holds, as it came.
    QString textOf(const Column &column) const;

    // The row of the run just stored, in one pass: the time column (timeMs counted from
    // startMs), each column's cell (empty for a column the run did not set unless every column
    // is filled), the marker number when markers are on, and "\r\n".
    const QByteArray &runRow(qint64 timeMs, qint64 startMs, int marker);
    // The same cells and marker, built column by column with beforeCell (when given) called
    // before each: a value rule may start or stop the log there, which changes the cell format
    // for the cells after it. held: every column shows the value it holds (a row of the fixed
    // rate). Valid until the next cells().
    const QByteArray &cells(
        bool held, int marker, const std::function<void(const Column &)> &beforeCell);
    // A row of cells() behind its time column, ended by "\r\n".
    const QByteArray &row(qint64 timeMs, qint64 startMs, const QByteArray &cells);

private:
    struct Slot
    {
        static constexpr int ShortText = 24;
        static constexpr int ShortCell = 32;
        // The text as UTF-16 code units, copied rather than shared: storing 50 values a run
        // would otherwise cost two atomic reference-count changes each.
        char16_t shortText[ShortText] = {};
        std::u16string longText; // a text longer than ShortText
        qsizetype textSize = 0;
        const char16_t *textData() const
        {
            return textSize <= ShortText ? shortText : longText.data();
        }
        QString textView() const
        {
            return QString::fromRawData(reinterpret_cast<const QChar *>(textData()), textSize);
        }
        QByteArray raw; // Latin-1 text
        QByteArray longCell; // a cell longer than ShortCell
        qsizetype cellSize = 0; // as a number cell, or raw when the text is no number
        bool needsRaw = false; // a binary column shows it
        bool replaced = false; // its cell stands "?" for a character the encoding lacks
        // The open log writes its numbers converted from measuredUnit (the unit its columns
        // were chosen with); the header names the unit the conversion returns.
        bool converts = false;
        QString measuredUnit;
        // The column's unit as chosen (UTF-8; empty when it names none) and as the open log
        // writes it: a run's value of another unit is restated from that unit, whose restatement
        // is kept while the run's unit stays.
        std::string columnUnit;
        QString loggedUnit;
        QString title; // "<job>.<result>", for the notes
        // A unit text ("STAT_X_EINH") in a log that converts: it names the unit its value is
        // written in.
        bool unitText = false;
        std::string otherUnit; // the unit the last runs came in, when not the column's
        double otherRatio = 0.0;
        UnitSystem::Linear otherToLogged;
        quint64 run = 0; // the job run that stored it last
        char shortCell[ShortCell] = {};
        const char *cellData() const
        {
            return cellSize <= ShortCell ? shortCell : longCell.constData();
        }
    };

    int slotFor(const std::string &jobName, const std::string &resultName);
    void storeValue(Slot &slot, const QString &text);
    // The result's number in the open log's unit, stored.
    void storeConverted(Slot &slot, const CJobResult &result);
    // The same for a result whose unit is not the column's.
    void storeInOtherUnit(Slot &slot, const CJobResult &result);
    // A run in the column's own unit after runs in another: noted, and the other one forgotten.
    void backInColumnUnit(Slot &slot);
    void setCell(Slot &slot);
    // The bytes a column shows in the current run; null when it shows none.
    const char *cellOf(const Column &column, qsizetype *size) const;
    // The time column of a row at timeMs (ms since the epoch).
    void appendTimeColumn(QByteArray &out, qint64 timeMs, qint64 startMs) const;
    void appendMarker(QByteArray &out, int marker) const;

    QList<CJobResultPair> m_pairs;
    // m_pairs with the units the open log writes: what its header and side file name.
    QList<CJobResultPair> m_loggedPairs;
    bool m_openConverts = false; // a column of the open log is converted
    std::vector<Column> m_columns;
    std::vector<Slot> m_slots;
    int m_longCells = 0; // slots whose cell is longer than a short cell
    int m_replacedSlots = 0; // slots whose cell is replaced
    int m_binaryColumns = 0; // columns that show a raw text
    // job name -> result name -> slot; only column keys have a slot.
    std::unordered_map<std::string, JobSlots> m_slotIndex;
    std::unordered_set<std::string> m_columnJobs;
    std::vector<UnitNote> m_unitNotes;
    quint64 m_run = 0;
    bool m_fillAllColumns = true;
    bool m_enableMarkers = false;
    const QByteArray m_markerPrefix = QByteArrayLiteral("Marker.");
    int m_timeformat = 1;
    QString m_timePattern = QStringLiteral("HH:mm:ss.zzz");
    char m_sep = ';'; // the separator of the open log
    char m_decimal = '.'; // the decimal character of the open log
    bool m_utf8 = false; // the open log's: standard layout
    UnitSystem::Choice m_unitChoice; // configured
    UnitSystem::Choice m_openUnits; // the open log's
    bool m_unitsChanged = false; // the choice or the columns changed since prepareUnits
    qint64 m_rowInterval = 0; // the open log's
    qint64 m_nextRowMs = -1; // the next held row's time; -1 before the first logged run
    QByteArray m_cellBuffer; // reused for every line
    QByteArray m_lineBuffer;
};
