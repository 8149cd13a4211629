#pragma once
// A cursor over a recorded CSV data log: loads the log with its ".info" side file (or derives the
// columns from the header line when there is none) and hands out each data line as the jobs it
// records. Created, loaded and read on one thread, in the application a CSV loader's worker.

#include "core/cjob.h"
#include "logging/csvjobparser.h"
#include "logging/csvreader.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class PlayBack : public QObject
{
    Q_OBJECT

public:
    // Of a fixed underlying type: callers may pass any number, and every other one does nothing.
    enum Op : int { None = 0, Reset = 1, Next = 2, Previous = 3, GoTo = 4 };
    Q_ENUM(Op)
    enum FileStatus { Closed = 0, Loaded = 1, Failed = 2 };
    Q_ENUM(FileStatus)

    explicit PlayBack(QObject *parent = nullptr);
    ~PlayBack() override;

    bool load(const QString &path);
    // The same; gives up with false as soon as cancelled() is true (asked while the file is
    // indexed and while repeated header names are made unique), and the playback is then not
    // loaded.
    bool load(const QString &path, const std::function<bool()> &cancelled);
    bool atEnd() const;
    CSVJobParser &jobParser() { return m_parser; }
    uint position() const { return m_position; }
    // The byte of the log where the data row's line begins; the log's size past the last row.
    qint64 rowOffset(int row) const { return m_reader.lineOffset(row); }
    // A column of text (a status word, a unit, bytes in hex) is read as text, not as a number 0:
    // the first rows (at most sampleRows) tell which columns hold no number at all.
    void settleTextColumns(int sampleRows, const std::function<bool()> &cancelled = {});
    // The data row's record as the log's bytes, valid until the next read.
    QByteArrayView rowBytes(int row) { return m_reader.readLineBytes(row); }
    // The line of the log where the data row begins (the header is line 1).
    qint64 rowLine(int row) const { return m_reader.lineNumber(row); }
    // The one encoding the log is read in, decided when it loads: the one its side file names,
    // else UTF-8 when all its bytes are UTF-8, else Latin-1.
    CsvCodec::Encoding encoding() const { return m_reader.encoding(); }
    // What a user should know of that decision, in the words a window shows: bytes that are not
    // UTF-8 in a UTF-8 log, or a log that mixes UTF-8 with Latin-1; empty when nothing is amiss.
    QString encodingNote() const { return m_encodingNote; }

    // Names made unique by appending "_" to the first repeated name, scanning again from the
    // second name after each change: "time;A;A;A" becomes "time", "A__", "A_", "A". Worked out in
    // time linear in the names and the underscores added, not by repeating the scans.
    static QStringList uniqueNames(QStringList names);
    // The same in place; false (names unchanged) when cancelled() became true, or when the names
    // would need more than maxAdded underscores in all (a header that repeats one name thousands
    // of times).
    static bool uniqueNames(
        QStringList &names, const std::function<bool()> &cancelled, qint64 maxAdded);
    // The most underscores load adds to a header's names.
    static constexpr qint64 MaxAddedUnderscores = 16 * 1024 * 1024;
    // The separator of a header line: the character after a leading "time" when it is one of
    // ";", "," and tab, else the first of ";", tab and "," that occurs; ";" when none does.
    static QString headerSeparator(const QString &header);

public slots:
    uint rowCount();
    QList<CJob> current();
    QList<CJob> seek(int sampleIndex);
    void execOp(PlayBack::Op operation, uint pos);

signals:
    void jobExecuted(CJob *job);
    void fileStatusChanged(PlayBack::FileStatus status);

private:
    bool inRange(quint64 position) const;
    // Tells the parser the clock time of the first row, when the log is one of clock times.
    void noteFirstClockTime();
    void decideEncoding();
    bool columnsFromHeader(const QString &header, const QString &separator,
        const std::function<bool()> &cancelled);

    uint m_position = 0;
    CSVReader m_reader;
    CSVJobParser m_parser;
    QString m_encodingNote;
    bool m_loaded = false;
};
