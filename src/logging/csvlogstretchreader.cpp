#include "logging/csvlogstretchreader.h"

#include "core/rowbuckets.h"
#include "logging/csvcodec.h"

#include <QFile>

#include <vector>

namespace {

bool failWith(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

constexpr qint64 ReadBlock = 1 << 20;
constexpr std::size_t BatchRows = 1024;

} // namespace

CsvLogStretchReader::CsvLogStretchReader(const QString &path, const CSVJobParser &parser)
    : m_path(path)
    , m_parser(parser)
{
}

bool CsvLogStretchReader::read(qint64 offset, qint64 fromMs, qint64 toMs, std::size_t maxRows,
    std::size_t buckets, RecordedRows *rows, QString *error,
    const std::function<bool()> &cancelled) const
{
    CSVJobParser parser = m_parser;
    std::vector<bool> numeric;
    const CJob shape = parser.rowShape(&numeric);
    rows->reset(shape, numeric, 0);
    // Lines are parsed into a small batch that goes into the buckets, so a long stretch never
    // lies here whole.
    RowBuckets gathered(fromMs, toMs, maxRows, buckets, rows);
    RecordedRows batch;
    batch.reset(shape, numeric, BatchRows);
    bool first = true;
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return failWith(error, file.errorString());
    if (offset < 0 || offset > file.size() || !file.seek(offset))
        return failWith(error, QStringLiteral("offset %1 is not in %2").arg(offset).arg(m_path));
    // Takes one whole record; false once the stretch is complete.
    const auto take = [&](QByteArrayView line, qint64 at) {
        if (line.isEmpty())
            return true;
        const std::size_t before = batch.rowCount();
        if (!parser.parseRowInto(line, batch))
            return true;
        const qint64 time = batch.times.back();
        if (time < fromMs || time > toMs) {
            // Not the stretch's: the row goes again.
            batch.times.pop_back();
            for (std::vector<double> &column : batch.columns) {
                if (column.size() > before)
                    column.pop_back();
            }
            return time < fromMs;
        }
        if (first)
            rows->firstKey = at;
        first = false;
        if (batch.rowCount() >= BatchRows)
            gathered.take(batch);
        return true;
    };
    // Records, not lines: a quoted text cell may hold a line break.
    CsvCodec::RecordReader records(file, offset, parser.separator(), ReadBlock);
    CsvCodec::RecordReader::Record record;
    qint64 nextCheck = offset;
    while (records.next(record)) {
        if (record.offset >= nextCheck) {
            if (cancelled && cancelled())
                return failWith(error, QStringLiteral("cancelled"));
            nextCheck = record.offset + ReadBlock;
        }
        if (!take(record.bytes, record.offset))
            break;
    }
    if (records.failed())
        return failWith(error, file.errorString());
    gathered.take(batch);
    gathered.finish();
    return true;
}
