// The scheduler that feeds recorded rows to shown plots a piece a pass: pieces cut by the cost a
// unit had so far, timed by a fake clock that each piece's work moves on by what its units cost.
// Every unit is done once and in order, a piece is within the budget once a cost is known, a
// dearer cost shrinks the next piece at once, a cheaper one lets it grow at most twofold, and a
// batch cancelled or replaced from its own work runs no further.

#include "core/guipass.h"
#include "logging/chunkscheduler.h"

#include <QtTest>

#include <vector>

namespace {

constexpr qint64 Budget = 8000000; // 8 ms

// A batch whose units cost what cost(unit) says, on a clock of its own.
struct Costed
{
    qint64 now = 0;
    std::function<qint64(qint64)> cost = [](qint64) { return qint64(1000); };
    std::vector<qint64> done; // every unit, in the order it was done
    std::vector<qint64> pieceUnits;
    std::vector<qint64> pieceNs;

    ChunkScheduler::Work work()
    {
        return [this](qint64 from, qint64 count) {
            qint64 ns = 0;
            for (qint64 u = from; u < from + count; ++u) {
                done.push_back(u);
                ns += cost(u);
            }
            now += ns;
            pieceUnits.push_back(count);
            pieceNs.push_back(ns);
        };
    }
};

// Runs the batch under way to its end a piece at a time, as the scheduler's timer would.
void runOut(ChunkScheduler &scheduler)
{
    for (int guard = 0; scheduler.isRunning() && guard < 1000000; ++guard)
        scheduler.runPiece();
}

} // namespace

class TstChunkScheduler : public QObject
{
    Q_OBJECT

private slots:
    void piecesFitTheBudgetAtTheLearnedCost_data()
    {
        QTest::addColumn<qint64>("unitNs");
        QTest::addColumn<qint64>("units");
        QTest::newRow("cheap rows") << qint64(2000) << qint64(50000);
        QTest::newRow("rows of many columns") << qint64(400000) << qint64(3000);
        QTest::newRow("a row dearer than the budget") << qint64(20000000) << qint64(7);
    }

    // The first piece of all is a probe of a few units (no cost is known); from then on every
    // piece keeps within the budget, and every unit is done once, in order.
    void piecesFitTheBudgetAtTheLearnedCost()
    {
        QFETCH(qint64, unitNs);
        QFETCH(qint64, units);
        Costed batch;
        batch.cost = [unitNs](qint64) { return unitNs; };
        ChunkScheduler scheduler(Budget);
        scheduler.setClock([&batch] { return batch.now; });
        int done = 0;
        scheduler.start(units, batch.work(), [&done] { ++done; });
        QCOMPARE(scheduler.nextPieceUnits(), std::min(units, ChunkScheduler::ProbeUnits));
        scheduler.runPiece();
        QCOMPARE(scheduler.unitCostNs(), double(unitNs));
        runOut(scheduler);
        QCOMPARE(done, 1);
        QCOMPARE(qint64(batch.done.size()), units);
        for (qint64 u = 0; u < units; ++u)
            QCOMPARE(batch.done[std::size_t(u)], u);
        for (std::size_t p = 1; p < batch.pieceNs.size(); ++p)
            QVERIFY2(batch.pieceNs[p] <= std::max(Budget, unitNs),
                qPrintable(QString::number(batch.pieceNs[p])));
    }

    // Rows that turn dear mid-batch (lines halving, a window's first frame between): the piece in
    // which they turned overshoots, and the one after it at most (its cost learned from a piece
    // of cheap and dear rows); from then on pieces are cut to the budget at the new cost.
    void aDearerCostShrinksTheNextPieceAtOnce()
    {
        Costed batch;
        batch.cost = [](qint64 unit) { return unit < 40000 ? qint64(1000) : qint64(50000); };
        ChunkScheduler scheduler(Budget);
        scheduler.setClock([&batch] { return batch.now; });
        scheduler.start(10, batch.work(), {});
        runOut(scheduler);
        scheduler.start(60000, batch.work(), {});
        runOut(scheduler);
        std::vector<std::size_t> over;
        for (std::size_t p = 1; p < batch.pieceNs.size(); ++p) {
            if (batch.pieceNs[p] > Budget)
                over.push_back(p);
        }
        QVERIFY(!over.empty() && over.size() <= 2);
        QVERIFY(over.size() == 1 || over[1] == over[0] + 1);
        QCOMPARE(batch.pieceUnits.back() <= Budget / 50000, true);
    }

    // Rows that turn cheap: pieces grow, but no piece is allowed more than twice the last one.
    void aCheaperCostGrowsThePiecesAtMostTwofold()
    {
        Costed batch;
        batch.cost = [](qint64 unit) { return unit < 2000 ? qint64(400000) : qint64(100); };
        ChunkScheduler scheduler(Budget);
        scheduler.setClock([&batch] { return batch.now; });
        scheduler.start(1, batch.work(), {});
        runOut(scheduler);
        scheduler.start(400000, batch.work(), {});
        runOut(scheduler);
        QVERIFY(batch.pieceUnits.size() > 4);
        bool grew = false;
        for (std::size_t p = 2; p < batch.pieceUnits.size(); ++p) {
            QVERIFY2(batch.pieceUnits[p] <= 2 * batch.pieceUnits[p - 1],
                qPrintable(QStringLiteral("piece %1: %2 after %3")
                               .arg(p)
                               .arg(batch.pieceUnits[p])
                               .arg(batch.pieceUnits[p - 1])));
            grew = grew || batch.pieceUnits[p] > batch.pieceUnits[p - 1];
        }
        QVERIFY(grew);
        // The learned cost comes down towards the new one, and pieces reach the budget's size.
        QVERIFY(scheduler.unitCostNs() < 1000.0);
        QVERIFY(*std::max_element(batch.pieceUnits.begin(), batch.pieceUnits.end()) > 10000);
    }

    // A piece's work may end its batch or start the next (a window closed, a new load): nothing
    // more of the old batch runs and its done is not called.
    void workThatCancelsOrReplacesItsBatchEndsIt()
    {
        Costed batch;
        ChunkScheduler scheduler(Budget);
        scheduler.setClock([&batch] { return batch.now; });
        scheduler.start(3, batch.work(), {});
        runOut(scheduler);

        bool oldDone = false;
        int pieces = 0;
        scheduler.start(
            100000,
            [&](qint64, qint64) {
                ++pieces;
                batch.now += 1000000;
                scheduler.cancel();
            },
            [&oldDone] { oldDone = true; });
        runOut(scheduler);
        QCOMPARE(pieces, 1);
        QVERIFY(!oldDone);
        QVERIFY(!scheduler.isRunning());

        int newDone = 0;
        scheduler.start(
            100000,
            [&](qint64, qint64) {
                batch.now += 1000000;
                scheduler.start(4, batch.work(), [&newDone] { ++newDone; });
            },
            [&oldDone] { oldDone = true; });
        batch.done.clear();
        runOut(scheduler);
        QVERIFY(!oldDone);
        QCOMPARE(newDone, 1);
        QCOMPARE(batch.done, (std::vector<qint64>{0, 1, 2, 3}));
    }

    // Started, a batch waits for the event loop: nothing of it runs inside start(), and a batch of
    // no units is done at its first piece. The event loop then runs the batch to its end.
    void theEventLoopRunsTheBatch()
    {
        Costed batch;
        ChunkScheduler scheduler(Budget);
        scheduler.setClock([&batch] { return batch.now; });
        int done = 0;
        scheduler.start(0, batch.work(), [&done] { ++done; });
        QCOMPARE(done, 0);
        QTRY_COMPARE(done, 1);
        QVERIFY(batch.done.empty());

        scheduler.start(5, batch.work(), [&done] { ++done; });
        QTRY_COMPARE(done, 2);
        batch.done.clear();
        scheduler.start(30000, batch.work(), [&done] { ++done; });
        QVERIFY(batch.done.empty());
        QTRY_COMPARE(done, 3);
        QCOMPARE(batch.done.size(), std::size_t(30000));
        // 30000 units of 1 µs in pieces of at most 8 ms: four at least, after the first batch's.
        QVERIFY2(scheduler.piecesRun() >= 5, qPrintable(QString::number(scheduler.piecesRun())));
    }

    // A piece due in a pass where other heavy work (a frame) was done waits for a later pass, a
    // few at most, so that the two never hold the thread back to back and a window drawing pass
    // after pass cannot hold the load. Its own earlier piece is no reason to wait. Each call is a
    // pass of the scheduler's timer; the pass's notes stay until the test ends it.
    void aPieceWaitsForAPassWithoutAFrame_data()
    {
        QTest::addColumn<int>("noted"); // 0: nothing, 1: a frame, 2: the scheduler's own piece
        QTest::addColumn<int>("passesToThePiece");
        QTest::newRow("nothing else in the pass") << 0 << 1;
        QTest::newRow("a frame in every pass") << 1 << GuiPass::MaxPassesWaited + 1;
        QTest::newRow("its own piece in the pass") << 2 << 1;
    }

    void aPieceWaitsForAPassWithoutAFrame()
    {
        QFETCH(int, noted);
        QFETCH(int, passesToThePiece);
        Costed batch;
        ChunkScheduler scheduler(Budget);
        scheduler.setClock([&batch] { return batch.now; });
        scheduler.start(1000, batch.work(), [] {});
        const int frame = 0;
        GuiPass::endPass();
        if (noted == 1)
            GuiPass::noteHeavyWork(&frame);
        else if (noted == 2)
            GuiPass::noteHeavyWork(&scheduler);
        int passes = 0;
        while (scheduler.piecesRun() == 0 && passes < 10 * GuiPass::MaxPassesWaited) {
            scheduler.runPieceOfThisPass();
            ++passes;
        }
        QCOMPARE(passes, passesToThePiece);
        QCOMPARE(scheduler.passesWaited(), 0);
        // The piece noted itself: a frame due in the same pass waits in its turn.
        QVERIFY(GuiPass::heavyWorkByOthers(&frame));
        QVERIFY(!GuiPass::heavyWorkByOthers(&scheduler) || noted == 1);

        // Once the pass ends, the next piece runs in the next pass.
        GuiPass::endPass();
        scheduler.runPieceOfThisPass();
        QCOMPARE(scheduler.piecesRun(), 2);
        GuiPass::endPass();
    }
};

QTEST_GUILESS_MAIN(TstChunkScheduler)
#include "tst_chunkscheduler.moc"
