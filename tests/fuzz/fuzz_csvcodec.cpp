// The CSV log's codec: the records of any bytes, read in small and in large blocks alike, each
// split the same as bytes and as text, and every record that splits written again by the codec's
// cell writer reads back as the same cells, one record; the scan for the encoding judges the bytes
// as Qt's strict UTF-8 decoder does, however they are cut into blocks. The first byte chooses the
// separator.

#include "fuzzsupport.h"
#include "logging/csvcodec.h"

#include <QBuffer>
#include <QStringDecoder>

#include <vector>

namespace {

// The records of the input as "<bytes>@<offset>+<line breaks>" (without the bytes when only
// offsets are kept).
QList<QByteArray> recordsOf(const QByteArray &input, const QString &separator, qint64 block,
    CsvCodec::RecordReader::Keep keep = CsvCodec::RecordReader::Keep::Bytes)
{
    QBuffer buffer;
    buffer.setData(input);
    buffer.open(QIODevice::ReadOnly);
    CsvCodec::RecordReader reader(buffer, 0, separator, block, keep);
    CsvCodec::RecordReader::Record record;
    QList<QByteArray> out;
    qint64 expectedOffset = 0;
    while (reader.next(record)) {
        fuzz::check(record.offset == expectedOffset);
        fuzz::check(record.next > record.offset || (!record.ended && record.next == input.size()));
        expectedOffset = record.next;
        const QByteArray where = '@' + QByteArray::number(record.offset) + '+'
            + QByteArray::number(record.lineBreaks);
        if (keep == CsvCodec::RecordReader::Keep::OffsetsOnly) {
            out << where;
            continue;
        }
        fuzz::check(record.lineBreaks <= record.bytes.count('\n'));
        out << record.bytes.toByteArray() + where;
    }
    fuzz::check(!reader.failed());
    fuzz::check(expectedOffset == input.size());
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::initialise(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    static const char *const separators[] = {";", ",", "\t", "::"};
    const QString separator = QString::fromLatin1(separators[data[0] % 4]);
    const QByteArray input = fuzz::bytes(data + 1, size - 1);

    // The scan for the encoding: Qt's strict decoder's verdict, whole and in blocks of any size.
    {
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString decoded = utf8.decode(input); // decodes when made a string
        CsvCodec::Utf8Scan whole;
        whole.feed(input.constData(), input.size(), 0);
        whole.finish();
        fuzz::check(whole.valid() == !utf8.hasError());
        const qsizetype block = 1 + data[0] % 7;
        CsvCodec::Utf8Scan blocks;
        for (qsizetype at = 0; at < input.size(); at += block)
            blocks.feed(input.constData() + at, qMin(block, input.size() - at), at);
        blocks.finish();
        fuzz::check(blocks.firstInvalid() == whole.firstInvalid());
        fuzz::check(blocks.sawMultibyte() == whole.sawMultibyte());
    }

    const QList<QByteArray> records = recordsOf(input, separator, 4096);
    fuzz::check(records == recordsOf(input, separator, 1 << 20));
    // An index's reader, which keeps no bytes, finds the same records.
    const QList<QByteArray> offsets
        = recordsOf(input, separator, 4096, CsvCodec::RecordReader::Keep::OffsetsOnly);
    fuzz::check(offsets.size() == records.size());
    for (qsizetype r = 0; r < records.size() && r < offsets.size(); ++r)
        fuzz::check(records.at(r).mid(records.at(r).lastIndexOf('@')) == offsets.at(r));

    CsvCodec codec(separator);
    std::vector<QByteArrayView> bytes;
    std::vector<QStringView> texts;
    for (qsizetype r = 0; r < records.size() && r < 64; ++r) {
        const QByteArray &record = records.at(r).left(records.at(r).lastIndexOf('@'));
        const CsvCodec::Fault fault = codec.split(QByteArrayView(record), bytes);
        QList<QByteArray> cells;
        for (const QByteArrayView cell : bytes)
            cells << cell.toByteArray();
        // Latin-1 keeps one character a byte, so the text form splits at the same places.
        const QString text = QString::fromLatin1(record);
        fuzz::check(codec.split(QStringView(text), texts) == fault);
        fuzz::check(texts.size() == std::size_t(cells.size()));
        for (std::size_t i = 0; i < texts.size() && i < std::size_t(cells.size()); ++i)
            fuzz::check(texts[i].toLatin1() == cells.at(qsizetype(i)));
        if (fault != CsvCodec::Fault::None || separator.size() != 1)
            continue;

        const char sep = separator.at(0).toLatin1();
        QByteArray written;
        for (qsizetype i = 0; i < cells.size(); ++i) {
            if (i > 0)
                written += sep;
            CsvCodec::appendCell(written, cells.at(i), sep);
        }
        const QList<QByteArray> again = recordsOf(written + "\r\n", separator, 4096);
        fuzz::check(again.size() == 1 && again.first().startsWith(written + "@0+"));
        fuzz::check(codec.split(QByteArrayView(written), bytes) == CsvCodec::Fault::None);
        fuzz::check(bytes.size() == std::size_t(cells.size()));
        for (std::size_t i = 0; i < bytes.size() && i < std::size_t(cells.size()); ++i)
            fuzz::check(bytes[i] == cells.at(qsizetype(i)));
    }
    return 0;
}
