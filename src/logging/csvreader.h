#pragma once
// Random access by row number to the lines of a CSV data log without holding the file in memory:
// one scan records where every line ends, a row read is then a look into a window of the file
// (one read when the row lies outside it). Used by one thread at a time, the thread of its owning
// PlayBack.

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

class CSVReader
{
public:
    CSVReader();
    ~CSVReader();
    CSVReader(const CSVReader &) = delete;
    CSVReader &operator=(const CSVReader &) = delete;

    // Opens the file and records, for every line, the offset where the next line begins.
    bool load(const QString &path);
    // The same; gives up with false, the reader unchanged, as soon as cancelled() is true (asked
    // between blocks of the scan).
    bool load(const QString &path, const std::function<bool()> &cancelled);
    // The data line of the row (row 0 is the line after the header), without its line break.
    // The row after the last data line reads empty; a row outside the index is an error and
    // reads empty too.
    QString readLine(int row);
    // The same line as the file's bytes (UTF-8), valid until the next read.
    QByteArrayView readLineBytes(int row);
    int lineCount() const;
    // The byte of the file where the row's line begins; the file's size for a row past the end.
    qint64 lineOffset(int row) const;
    // The first line of the file (the header), read through a file of its own: as UTF-8 when it
    // is valid UTF-8, else as Latin-1, the encoding the data logger writes.
    static QString readFirstLine(const QString &path);

    QString path() const { return m_path; }

private:
    // Marks the entry of a last line that has no line break: there is nothing after it.
    static constexpr std::uint64_t NoOffset = ~std::uint64_t(0);

    // Reads the file from offset into the window, at least minimum bytes when the file has them.
    bool fillWindow(std::uint64_t offset, qint64 minimum);

    QString m_path;
    QFile m_file;
    // Bytes of the file from m_windowStart; m_windowAtEnd when they reach the end of the file.
    QByteArray m_window;
    std::uint64_t m_windowStart = 0;
    bool m_windowAtEnd = false;
    // 64-bit offsets so that logs beyond 4 GiB read correctly.
    std::vector<std::uint64_t> m_lineIndex;
};
