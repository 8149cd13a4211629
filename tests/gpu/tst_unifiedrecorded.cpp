// The unified line plot fed a recorded run by column, without a display: a row of several jobs
// whose results share a name feeds one line for each (each with its own values, in time order),
// and lines that grow in step past the run's point limit halve in turn, a few a batch, never all
// in the same one, each within the limit.

#include "core/recordedrows.h"
#include "gpu/ui/line.h"
#include "gpu/ui/unifiedlineplot.h"

#include "settingsfolder.h"

#include <QtTest>

#include <algorithm>
#include <functional>
#include <map>
#include <string>

namespace {

constexpr qint64 Origin = 1714557600000;

// rows rows from first on, 10 ms apart, of columns results named by name(i); column i of row r
// holds value(i, r).
RecordedRows recordedRows(int columns, int first, int rows,
    const std::function<std::string(int)> &name, const std::function<double(int, int)> &value)
{
    RecordedRows out;
    CJob shape("DME", "ROW");
    for (int i = 0; i < columns; ++i) {
        CJobResult result;
        result.name = name(i);
        result.format = CJobResult::FormatReal;
        shape.addResult(result);
    }
    out.reset(shape, std::vector<bool>(std::size_t(columns), true), std::size_t(rows));
    for (int r = first; r < first + rows; ++r) {
        out.times.push_back(Origin + 10 * r);
        for (int i = 0; i < columns; ++i)
            out.columns[std::size_t(i)].push_back(value(i, r));
    }
    return out;
}

} // namespace

class TstUnifiedRecorded : public QObject
{
    Q_OBJECT

private slots:
    void repeatedNamesFeedALineEach()
    {
        UnifiedLinePlot plot;
        plot.setLiveMode(false);
        plot.processor().skipUnitMerge = true;
        plot.setStartTime(Origin);
        // Two jobs of a log, each with STAT_WERT_0 and STAT_WERT_1.
        const auto name = [](int i) { return "STAT_WERT_" + std::to_string(i % 2); };
        const auto value = [](int i, int r) { return double(100 * i + r % 7); };
        plot.onNewJob(recordedRows(4, 0, 1, name, value).shape);
        for (int batch = 0; batch < 3; ++batch)
            plot.handleRecordedRows(recordedRows(4, batch * 50, 50, name, value));
        QCOMPARE(plot.lines().size(), 4);
        const QStringList keys{QStringLiteral("WERT_0"), QStringLiteral("WERT_1"),
            QStringLiteral("WERT_0 (2)"), QStringLiteral("WERT_1 (2)")};
        for (int i = 0; i < 4; ++i) {
            const auto entry = plot.lines().constFind(keys.at(i));
            QVERIFY2(entry != plot.lines().cend(), qPrintable(keys.at(i)));
            const LineVertexStore &points = entry->line->points();
            QCOMPARE(points.size(), std::size_t(150));
            for (std::size_t r = 0; r < points.size(); ++r) {
                QCOMPARE(points[r].y, float(value(i, int(r))));
                if (r > 0)
                    QVERIFY(points[r].x > points[r - 1].x);
            }
        }
    }

    void linesHalveInTurn()
    {
        constexpr int Lines = 32;
        constexpr int Limit = 4000;
        UnifiedLinePlot plot;
        plot.setLiveMode(false);
        plot.processor().skipUnitMerge = true;
        plot.setStartTime(Origin);
        plot.setMaxPointsPerLine(Limit);
        plot.setRecordedRunPoints(std::size_t(Limit) * Lines);
        const auto name = [](int i) { return "STAT_SENSOR_" + std::to_string(i) + "_WERT"; };
        const auto value = [](int i, int r) { return double((r * (i + 3)) % 101); };
        plot.onNewJob(recordedRows(Lines, 0, 1, name, value).shape);
        QCOMPARE(plot.lines().size(), Lines);
        const std::size_t limit = plot.wholeRunLimit();
        QVERIFY(limit > 0 && limit <= std::size_t(Limit));

        std::map<const Line *, int> halvings;
        int mostInABatch = 0;
        int batches = 0;
        for (int first = 0; first < 60000; first += 100, ++batches) {
            plot.handleRecordedRows(recordedRows(Lines, first, 100, name, value));
            int halved = 0;
            for (const UnifiedLinePlot::LineEntry &entry : plot.lines()) {
                const Line *line = entry.line.get();
                QVERIFY(line->pointCount() <= limit);
                if (line->halvings() != halvings[line])
                    ++halved;
                halvings[line] = line->halvings();
            }
            mostInABatch = std::max(mostInABatch, halved);
        }
        int total = 0;
        for (const auto &[line, count] : halvings)
            total += count;
        QVERIFY2(total >= 2 * Lines, qPrintable(QString::number(total)));
        QVERIFY2(mostInABatch <= Lines / 4,
            qPrintable(
                QStringLiteral("%1 of %2 lines halved in one batch").arg(mostInABatch).arg(Lines)));
    }

private:
    SettingsFolder m_settings;
};

QTEST_MAIN(TstUnifiedRecorded)
#include "tst_unifiedrecorded.moc"
