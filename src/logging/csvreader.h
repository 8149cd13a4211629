#pragma once
// Random access by row number to the records of a CSV data log without holding the file in memory:
// one scan records where every record ends (a record is a line unless a quoted cell holds a line
// break), a row read is then a look into a window of the file (one read when the row lies outside
// it). Used by one thread at a time, the thread of its owning PlayBack.

#include "logging/csvcodec.h"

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

    // Opens the file and records, for every record, the offset where the next one begins. The
    // separator tells where a quoted cell may start.
    bool load(const QString &path, const QString &separator = QStringLiteral(";"));
    // The same; gives up with false, the reader unchanged, as soon as cancelled() is true (asked
    // between blocks of the scan).
    bool load(const QString &path, const std::function<bool()> &cancelled,
        const QString &separator = QStringLiteral(";"));
    // The data record of the row (row 0 is the record after the header), without its line end,
    // as text in the file's encoding. The row after the last data record reads empty; a row
    // outside the index is an error and reads empty too.
    QString readLine(int row);
    // The same record as the file's bytes, valid until the next read.
    QByteArrayView readLineBytes(int row);
    // The header record (the file's first), as text in the file's encoding.
    QString readHeader();

    // What the load found of the file's bytes, for deciding its encoding: whether every one is
    // UTF-8, the first that is not, and whether some read as UTF-8 characters of several bytes.
    struct TextFound
    {
        bool utf8 = true;
        qint64 firstInvalid = -1; // byte offset; -1 when every byte is UTF-8
        bool multibyte = false;
    };
    const TextFound &textFound() const { return m_textFound; }
    // The encoding the text of the file is read in: after a load UTF-8 when every byte of it is,
    // else Latin-1, until the owner decides otherwise (its side file may name one).
    void setEncoding(CsvCodec::Encoding encoding) { m_encoding = encoding; }
    CsvCodec::Encoding encoding() const { return m_encoding; }
    // The records, the header included.
    int lineCount() const;
    // The byte of the file where the row's record begins; the file's size for a row past the end.
    qint64 lineOffset(int row) const;
    // The file's line (counted from 1, the header's first line being 1) where the row's record
    // begins: the row plus 2, plus the line breaks of the quoted cells before it.
    qint64 lineNumber(int row) const;
    // The file's line where the record that holds the byte at offset begins.
    qint64 lineNumberAt(qint64 offset) const;
    // The first record of a file (its header) alone, read through a file of its own, before a
    // load: as UTF-8 when its bytes are UTF-8, else as Latin-1. Enough to find the separator; a
    // loaded file's header reads in the file's encoding (readHeader).
    static QString readFirstLine(const QString &path, const QString &separator = QStringLiteral(";"));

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
    std::uint64_t m_fileSize = 0; // as the load found it
    // 64-bit offsets so that logs beyond 4 GiB read correctly.
    std::vector<std::uint64_t> m_lineIndex;
    // The records that hold line breaks in quoted cells (few or none): the record's number (the
    // header is 0) and the line breaks of it and all records before it.
    struct ExtraLines
    {
        int record;
        qint64 lines;
    };
    std::vector<ExtraLines> m_extraLines;
    TextFound m_textFound;
    CsvCodec::Encoding m_encoding = CsvCodec::Encoding::Utf8;
};
