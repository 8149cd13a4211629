#pragma once
// The cells and records of a CSV data log, quoted as RFC 4180 quotes them with the log's
// separator: a cell that holds the separator, a quote, CR or LF is written between quotes with
// its quotes doubled, and a quote opens a quoted cell only at the start of a cell (elsewhere it is
// text, as older logs wrote it). The logger's cell writer and every reader of a log go through
// this one codec, so that what one writes the others read back whole, in the log's one encoding. Pure functions and small
// value objects over Qt Core; an instance is used by one thread at a time.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <vector>

class QIODevice;

class CsvCodec
{
public:
    // Why a record does not split into cells.
    enum class Fault { None, UnterminatedQuote, TextAfterQuote };

    explicit CsvCodec(const QString &separator = QStringLiteral(";"));
    // An empty separator counts as ";".
    void setSeparator(const QString &separator);
    QString separator() const { return m_separator; }

    // The cells of a record (without its line end), unquoted; the views point into the record or
    // into this codec and hold until the next split. fields holds what was read when the record
    // has a fault.
    Fault split(QByteArrayView record, std::vector<QByteArrayView> &fields);
    Fault split(QStringView record, std::vector<QStringView> &fields);
    // The same into strings, for a header or another single record.
    Fault split(QStringView record, QStringList *fields);

    // The text encodings of a log. A log has one, decided for the whole file: the standard layout
    // writes UTF-8, the compatible layout Latin-1, and the side file names it ("encoding"); a log
    // whose side file does not is UTF-8 when every byte of it is, else Latin-1 (Utf8Scan).
    enum class Encoding { Utf8, Latin1 };
    // Bytes of a log as text in its encoding; a sequence that is not UTF-8 in a UTF-8 log reads
    // as U+FFFD.
    static QString decodeText(QByteArrayView bytes, Encoding encoding);
    // The name a side file gives the encoding ("UTF-8", "ISO-8859-1"), and back: false for a
    // name that is neither (case and "_" for "-" aside; "Latin-1" is ISO-8859-1).
    static QString encodingName(Encoding encoding);
    static bool encodingNamed(QStringView name, Encoding *encoding);
    // The first character of text, as a string, that the encoding cannot hold (a character
    // beyond Latin-1; for UTF-8 half a surrogate pair); empty when it holds them all.
    static QString unencodable(QStringView text, Encoding encoding);

    // Whether bytes handed over in order, a whole file a block at a time, are UTF-8: strict, as
    // Python reads it (no overlong form, no surrogate, nothing past U+10FFFF, no sequence cut by
    // the end). Plain ASCII goes sixteen bytes a step.
    class Utf8Scan
    {
    public:
        // The next bytes of the input; offset is where they begin in it (bytes seen before are
        // passed over, so a block read again costs nothing).
        void feed(const char *bytes, qsizetype size, qint64 offset);
        // The input ended: a sequence it cut short breaks UTF-8.
        void finish();
        bool valid() const { return m_firstInvalid < 0; }
        // Where the first byte that breaks UTF-8 lies; -1 when none does.
        qint64 firstInvalid() const { return m_firstInvalid; }
        // A character of more than one byte was read as UTF-8 somewhere: beside an invalid byte,
        // the input mixes UTF-8 with another encoding (or is Latin-1 text whose bytes read as
        // UTF-8 by chance: "Ã¤" is the bytes of "ä").
        bool sawMultibyte() const { return m_multibyte; }

    private:
        void breakAt(qint64 offset);
        qint64 m_seen = 0; // bytes of the input scanned
        qint64 m_firstInvalid = -1;
        qint64 m_sequenceStart = 0; // of the sequence still open
        int m_need = 0; // continuation bytes the open sequence still needs
        uchar m_low = 0x80; // the range its next byte must lie in
        uchar m_high = 0xBF;
        bool m_multibyte = false;
    };

    // A fault in the words the windows show ("an unterminated quote").
    static QString faultText(Fault fault);

    // True when a cell holding this text has to be quoted with this separator.
    static bool needsQuotes(const char16_t *text, qsizetype length, char separator);
    static bool needsQuotes(QByteArrayView cell, char separator);
    // Appends an encoded cell (UTF-8 or Latin-1: its quote, CR and LF are single bytes), quoted
    // where it has to be.
    static void appendCell(QByteArray &out, QByteArrayView cell, char separator);

    // The records of a file (or any device) from an offset on, one at a time: a record ends at
    // the first line feed outside quotes, so a quoted cell may hold line breaks. A quote that
    // stays open past MaxQuotedRecord bytes and a line break is taken as a fault, not as a cell
    // swallowing the rest of the log: its record ends at its first line break (and fails to
    // split), and reading goes on from there. Reads in blocks and finds the record ends with
    // memchr for the line feed and the quote.
    class RecordReader
    {
    public:
        static constexpr qint64 MaxQuotedRecord = qint64(4) << 20;

        struct Record
        {
            QByteArrayView bytes; // without the line end (LF, or CR LF)
            qint64 offset = 0; // of its first byte in the device
            qint64 next = 0; // where the next record begins
            int lineBreaks = 0; // line feeds inside its quoted cells
            bool ended = false; // it ended with a line feed (else: at the end of the input)
        };

        // What a record hands out: its bytes, or only where it lies (an index of a log has no
        // use for the bytes, and a record of gigabytes without a line break is then never held).
        enum class Keep { Bytes, OffsetsOnly };

        // Reads device from its current position, which is taken as offset; blockSize bytes a
        // read to start with. A record that is cut (see above) has to read its rest again: with
        // OffsetsOnly the device must then be able to seek. scan, when given, sees every byte
        // read, once and in order.
        RecordReader(QIODevice &device, qint64 offset, const QString &separator,
            qint64 blockSize = qint64(1) << 20, Keep keep = Keep::Bytes,
            Utf8Scan *scan = nullptr);
        // The next record, valid until the next call; false at the end of the input or when a
        // read failed (failed() says which). With OffsetsOnly its bytes may be empty.
        bool next(Record &record);
        bool failed() const { return m_failed; }

    private:
        void fill();
        bool atCellStart(const char *quote) const;
        void restartAt(qint64 at);

        QIODevice &m_device;
        Utf8Scan *m_scanText = nullptr;
        QByteArray m_separator;
        bool m_keepBytes = true;
        QByteArray m_buffer;
        qsizetype m_length = 0; // bytes of m_buffer that hold input
        qint64 m_bufferOffset = 0; // of m_buffer's first byte in the device
        qint64 m_recordStart = 0; // of the record being read, in the device
        qsizetype m_scan = 0; // where the scan of it goes on, in m_buffer
        qint64 m_firstBreak = -1; // its first line feed inside quotes, in the device
        int m_breaks = 0;
        bool m_inQuotes = false;
        bool m_atEnd = false;
        bool m_failed = false;
    };

private:
    QString m_separator;
    QByteArray m_separatorUtf8;
    // Unquoted cells of the record being split; reserved to the record's size before the first
    // cell goes in, so that it never moves while views point into it.
    QByteArray m_bytes;
    QString m_text;
};
