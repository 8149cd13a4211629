/*
 * Loads a recorded CSV log in open, which settles its row count, column shape and separator, then
 * parses it row by row in forEachBatch. The batches share one buffer, handed to the callback each
 * time it fills. forEachBatch works from what open stored, so open must succeed first.
 */
#include "logging/csvscattersource.h"

#include "logging/csvjobexecutionsloader.h"

CsvScatterSource::CsvScatterSource(const QString &path)
    : m_path(path)
{
}

bool CsvScatterSource::open(QString *error, const std::function<bool()> &cancelled)
{
    // A cancelled load also returns false, so cancelled is asked again to pick the message.
    if (!m_playback.load(m_path, cancelled)) {
        if (error)
            *error = cancelled && cancelled() ? QStringLiteral("cancelled")
                                              : QStringLiteral("Failed to load CSV: %1").arg(m_path);
        return false;
    }
    m_rows = int(m_playback.rowCount());
    if (m_rows <= 0) {
        if (error)
            *error = QStringLiteral("CSV has no data rows: %1").arg(m_path);
        return false;
    }
    // The same columns of text as the log viewer finds, so both read the same numbers.
    m_playback.settleTextColumns(CsvJobExecutionsLoader::ChunkSize, cancelled);
    m_shape = m_playback.jobParser().rowShape(&m_numeric);
    const QString separator = m_playback.jobParser().separator();
    // toLatin1 gives 0 for a character outside Latin-1; the default ';' then stays.
    if (separator.size() == 1 && separator.at(0).toLatin1())
        m_separator = separator.at(0).toLatin1();
    return !(cancelled && cancelled());
}

bool CsvScatterSource::forEachBatch(
    const Batch &batch, QString *error, const std::function<bool()> &cancelled)
{
    m_skipped = 0;
    RecordedRows rows;
    rows.reset(m_shape, m_numeric, BatchRows);
    CSVJobParser &parser = m_playback.jobParser();
    const double totalBytes = double(std::max<qint64>(m_playback.rowOffset(m_rows), 1));
    // The buffer is emptied once the callback returns, so the callback must copy what it keeps.
    // Progress is the share of bytes, not rows.
    const auto handOver = [&](int nextRow) {
        batch(rows, double(m_playback.rowOffset(nextRow)) / totalBytes);
        rows.times.clear();
        for (std::vector<double> &column : rows.columns)
            column.clear();
    };
    for (int row = 0; row < m_rows; ++row) {
        if (!parser.parseRowInto(m_playback.rowBytes(row), rows) && !parser.lastWasNote())
            ++m_skipped;
        if (rows.rowCount() >= BatchRows) {
            handOver(row + 1);
            if (cancelled && cancelled()) {
                if (error)
                    *error = QStringLiteral("cancelled");
                return false;
            }
        }
    }
    // Hands over the remainder, which is empty when the last full batch ended on the last row.
    handOver(m_rows);
    return true;
}

