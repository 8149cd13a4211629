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

class PlayBack : public QObject
{
    Q_OBJECT

public:
    enum Op { None = 0, Reset = 1, Next = 2, Previous = 3, GoTo = 4 };
    Q_ENUM(Op)
    enum FileStatus { Closed = 0, Loaded = 1, Failed = 2 };
    Q_ENUM(FileStatus)

    explicit PlayBack(QObject *parent = nullptr);
    ~PlayBack() override;

    bool load(const QString &path);
    bool atEnd() const;
    CSVJobParser &jobParser() { return m_parser; }
    uint position() const { return m_position; }

    // Names made unique by appending "_" to the first repeated name, scanning again from the
    // second name after each change: "A;A;A" becomes "A__", "A_", "A".
    static QStringList uniqueNames(QStringList names);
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
    void columnsFromHeader(const QString &header);

    uint m_position = 0;
    CSVReader m_reader;
    CSVJobParser m_parser;
    bool m_loaded = false;
};

