// The plots of a stored run on a real X display (Xvfb, Mesa's software renderer) fed a burst of
// pieces as a loader hands them over: a piece only marks the plots for a frame, and the frames
// follow the pacer's clock (the test's): 30 pieces within one frame interval get at most two
// frames, the one the first piece may have at once and the one an interval later.
// The frame then draws every piece, each line from its level of detail within its share of the
// frame's vertices.

#include "core/jobmetatypes.h"
#include "core/recordedrows.h"
#include "gpu/ui/gpulinewindow.h"
#include "gpu/ui/gpurepaintpacer.h"
#include "gpu/ui/line.h"
#include "gpu/ui/linestripwindow.h"
#include "gpu/ui/unifiedlineplot.h"
#include "shell/ui/storedrunplots.h"

#include <QMainWindow>
#include <QtTest>

#include <algorithm>

namespace {

constexpr int Results = 40;
constexpr int RowsPerPiece = 200;
constexpr qint64 Origin = 1767225600000; // 2026-01-01, ms since the epoch

CJob shape()
{
    CJob job("D_MOTOR", "STATUS_MESSWERTE");
    for (int c = 0; c < Results; ++c) {
        CJobResult result;
        result.name = QStringLiteral("STAT_WERT_%1").arg(c).toStdString();
        result.format = CJobResult::FormatReal;
        job.addResult(result);
    }
    job.lastExecTime = Origin;
    return job;
}

// Piece `index` of the run: RowsPerPiece rows 10 ms apart after those of the pieces before.
RecordedRows piece(int index)
{
    RecordedRows rows;
    rows.reset(shape(), std::vector<bool>(Results, true), RowsPerPiece);
    for (int r = 0; r < RowsPerPiece; ++r) {
        const qint64 n = qint64(index) * RowsPerPiece + r;
        rows.times.push_back(Origin + 10 * n);
        for (int c = 0; c < Results; ++c)
            rows.columns[std::size_t(c)].push_back(double((n * 7 + c * 13) % 600));
    }
    return rows;
}

// Lets the event loop serve what is due now, without waiting for anything to come.
void serveEvents()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

} // namespace

class TstStoredRunPacingGl : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        registerJobMetaTypes();
        // A window's update request is served in the next pass of the event loop, so that a frame
        // asked for outside the pacer would show within the burst.
        qputenv("QT_QPA_UPDATE_IDLE_TIME", "0");
    }

    void burstOfPiecesDrawsOneFrameAnInterval()
    {
        QMainWindow host;
        host.resize(1200, 800);
        StoredRunPlots plots(&host, shape(), Origin, RecordedDataServices::PlotTitles());
        qint64 now = 1000000;
        const QList<GpuLineWindow *> windows{plots.lineStrip(), plots.unifiedPlot()};
        for (GpuLineWindow *window : windows) {
            window->pacer()->setClock([&now] { return now; });
            window->pacer()->setSoftware(true);
        }
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        plots.feed(piece(0), 0);
        // The first frames and whatever the docks' layout asks, the clock moving on until neither
        // window has a frame planned.
        const auto settled = [&] {
            serveEvents();
            for (GpuLineWindow *window : windows) {
                if (!window->isExposed() || window->framesPainted() == 0
                    || window->pacer()->plannedDelayMs() >= 0) {
                    now += GpuRepaintPacer::SlowestIntervalMs;
                    return false;
                }
            }
            return true;
        };
        QTRY_VERIFY_WITH_TIMEOUT(settled(), 30000);
        QList<int> painted;
        for (GpuLineWindow *window : windows)
            painted << window->framesPainted();

        // The burst, the clock standing still: at most the first piece is drawn at once, the
        // rest wait for the frame the pacer plans an interval on.
        constexpr int Pieces = 30;
        for (int i = 1; i <= Pieces; ++i) {
            plots.feed(piece(i), i);
            serveEvents();
        }
        for (int w = 0; w < windows.size(); ++w) {
            QVERIFY2(windows.at(w)->framesPainted() <= painted.at(w) + 1,
                qPrintable(QStringLiteral("%1 frames for %2 pieces")
                               .arg(windows.at(w)->framesPainted() - painted.at(w))
                               .arg(Pieces)));
            QVERIFY(windows.at(w)->pacer()->plannedDelayMs() >= 0);
        }

        // The interval over: one more frame each, with every piece in it, and none planned.
        now += std::max(windows.at(0)->pacer()->intervalMs(), windows.at(1)->pacer()->intervalMs());
        for (int w = 0; w < windows.size(); ++w) {
            QTRY_VERIFY_WITH_TIMEOUT(windows.at(w)->pacer()->plannedDelayMs() < 0
                    && windows.at(w)->framesPainted() > painted.at(w),
                20000);
        }
        serveEvents();
        for (int w = 0; w < windows.size(); ++w) {
            QVERIFY(windows.at(w)->framesPainted() <= painted.at(w) + 2);
            QVERIFY(windows.at(w)->pacer()->plannedDelayMs() < 0);
        }
        const std::size_t rows = std::size_t(Pieces + 1) * RowsPerPiece;
        QCOMPARE(plots.lineStrip()->line(0)->pointCount(), rows);
        // Each line drawn from its level of detail, within its share of the frame's vertices.
        int drawn = 0;
        for (const UnifiedLinePlot::LineEntry &entry : plots.unifiedPlot()->lines()) {
            QCOMPARE(entry.line->pointCount(), rows);
            QVERIFY(entry.line->drewLevelOfDetail());
            QCOMPARE(entry.line->drawBudget(), GpuLineWindow::SoftwareFrameVertices / Results);
            QVERIFY(entry.line->drawnVertexCount() > 0);
            QVERIFY(entry.line->drawnVertexCount() <= entry.line->drawBudget());
            drawn += entry.line->drawnVertexCount();
        }
        QVERIFY2(drawn <= GpuLineWindow::SoftwareFrameVertices, qPrintable(QString::number(drawn)));
    }
};

QTEST_MAIN(TstStoredRunPacingGl)
#include "tst_storedrunpacing_gl.moc"
