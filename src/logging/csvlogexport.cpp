#include "logging/csvlogexport.h"

#include "core/morvalog.h"
#include "core/recordedrows.h"
#include "logging/playback.h"
#include "logging/storedrunexport.h"

#include <QSaveFile>

#include <algorithm>
#include <cmath>
#include <vector>

namespace CsvLogExport {

namespace {

constexpr int RowsAtATime = 4096;
const char *const CsvLogExportLog = "csvlogexport";

bool failWith(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

} // namespace

bool write(const QString &logPath, qint64 originMs, const QString &path, qint64 *rows,
    QString *error, const std::function<bool()> &cancelled)
{
    PlayBack playback;
    if (!playback.load(logPath, cancelled))
        return failWith(error,
            cancelled && cancelled() ? QStringLiteral("cancelled")
                                     : QStringLiteral("cannot read the log %1").arg(logPath));
    playback.settleTextColumns(RowsAtATime, cancelled);
    CSVJobParser &parser = playback.jobParser();
    std::vector<bool> numeric;
    const CJob shape = parser.rowShape(&numeric);
    std::vector<std::size_t> written;
    // The export is written with the log's own separator, as the log's other exports are.
    const QString logSeparator = parser.separator();
    const char separator = logSeparator.size() == 1 && logSeparator.at(0).toLatin1()
        ? logSeparator.at(0).toLatin1()
        : ',';
    QByteArray out("time_s");
    for (std::size_t i = 0; i < shape.results.size(); ++i) {
        if (!numeric[i])
            continue;
        written.push_back(i);
        // The log's numbers are written as the log holds them: the unit it names is theirs.
        out += separator
            + StoredRunExport::nameCell(
                StoredRunExport::headerName(QString::fromStdString(shape.results[i].name),
                    QString::fromStdString(shape.results[i].unit)),
                separator);
    }
    out += '\n';

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return failWith(error, file.errorString());
    const int total = int(playback.rowCount());
    qint64 count = 0;
    // Rows the log's reader cannot read are left out of the export as out of the plots, and said.
    qint64 skipped = 0;
    QString firstSkipped;
    RecordedRows chunk;
    for (int row = 0; row < total;) {
        if (cancelled && cancelled()) {
            file.cancelWriting();
            return failWith(error, QStringLiteral("cancelled"));
        }
        chunk.reset(shape, numeric, RowsAtATime);
        for (const int end = std::min(total, row + RowsAtATime); row < end; ++row) {
            if (!parser.parseRowInto(playback.rowBytes(row), chunk) && !parser.lastWasNote()
                && skipped++ == 0)
                firstSkipped = QStringLiteral("line %1: %2")
                                   .arg(playback.rowLine(row))
                                   .arg(parser.lastFault());
        }
        for (std::size_t r = 0; r < chunk.rowCount(); ++r) {
            out += QByteArray::number(double(chunk.times[r] - originMs) / 1000.0, 'g', 15);
            for (const std::size_t i : written) {
                out += separator;
                // A cell the log holds empty stays empty.
                const double value = chunk.columns[i][r];
                if (!std::isnan(value))
                    out += QByteArray::number(value, 'g', 15);
            }
            out += '\n';
        }
        count += qint64(chunk.rowCount());
        if (out.size() >= 1 << 20) {
            if (file.write(out) != out.size())
                return failWith(error, file.errorString());
            out.clear();
        }
    }
    if (file.write(out) != out.size() || !file.commit())
        return failWith(error, file.errorString());
    if (skipped > 0)
        MLOG_WARN(CsvLogExportLog,
            QStringLiteral("%1 rows of %2 could not be read and are not exported (the first at %3)")
                .arg(skipped)
                .arg(logPath, firstSkipped));
    if (rows)
        *rows = count;
    return true;
}

} // namespace CsvLogExport
