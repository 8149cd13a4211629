#pragma once
// Reads a CSV data log forward once, a line at a time, in large blocks: each line without its line
// break, with the byte of the file where it begins. It reads no further than the size the file had
// when it was opened (a log still being written is read as it was then); the part after the last
// line feed is a last line of its own. Used by one thread at a time, in the application a CSV
// loader's worker.

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QString>

class CsvLineStream
{
public:
    // False for a folder or a file that cannot be opened (error() then says why).
    bool open(const QString &path);
    // The next line without "\n" or "\r\n" and the byte where it begins; valid until the next
    // call. False at the end, or when a read failed (error() then says why).
    bool next(QByteArrayView *line, qint64 *offset);
    // The bytes taken so far: where the next line begins.
    qint64 position() const { return m_position; }
    // The file's size when it was opened: what the stream reads.
    qint64 size() const { return m_size; }
    QString error() const { return m_error; }

    // The bytes one read asks for.
    static constexpr qint64 BlockSize = 1 << 20;

private:
    // Moves the rest of the block to its start and reads on; false when nothing more came.
    bool refill();

    QFile m_file;
    QByteArray m_block;
    qsizetype m_begin = 0; // the next line's first byte in m_block
    qsizetype m_end = 0; // the block's bytes read so far
    qint64 m_position = 0;
    qint64 m_size = 0;
    qint64 m_read = 0; // bytes of the file read into blocks
    QString m_error;
};
