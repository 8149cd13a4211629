#pragma once
// Random access by row number to the lines of a CSV data log without holding the file in memory:
// one scan records where every line ends, a row read is then one seek and one line read. Used by
// one thread at a time, the thread of its owning PlayBack.

#include <QString>

#include <cstdint>
#include <fstream>
#include <string>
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
    // The data line of the row (row 0 is the line after the header), without its line break.
    // The row after the last data line reads empty; a row outside the index is an error and
    // reads empty too.
    QString readLine(int row);
    int lineCount() const;
    // The first line of the file, read through a stream of its own.
    static QString readFirstLine(const QString &path);

    QString path() const { return m_path; }

private:
    // Marks the entry of a last line that has no line break: there is nothing after it.
    static constexpr std::uint64_t NoOffset = ~std::uint64_t(0);

    QString m_path;
    std::ifstream m_stream;
    // Where the stream stands; NoOffset when not known (after a read that met the end).
    std::uint64_t m_streamPos = NoOffset;
    // 64-bit offsets so that logs beyond 4 GiB read correctly.
    std::vector<std::uint64_t> m_lineIndex;
    std::string m_lineBuffer;
};
