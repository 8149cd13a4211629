#pragma once
// Runs work that the GUI thread must do itself (recorded rows handed to the plots of a window
// that is shown) in pieces cut by their cost, one piece a pass of the event loop, so that timers,
// input and frames are served between any two: each piece takes as many units (rows) as fit the
// budget at the cost a unit had so far. The cost is learned from the pieces as they run, timed
// by the thread's processor time (what a piece cost the thread, not what the rest of a busy
// machine took meanwhile), or by a clock the owner sets (a test's fake one): a dearer piece makes the
// next one smaller at once, and a cheaper one lets the next grow, at most twofold a piece, so
// that one cheap piece does not buy a dear one. What is learned carries over from one batch of
// work to the next. The first piece of all, with no cost known yet, takes ProbeUnits. A piece
// whose pass drew a frame already (GuiPass) waits for the next pass (a few at most).
//
// One batch at a time: start() while one runs replaces it. Lives on the thread whose work it
// runs, which needs an event loop.

#include <QObject>
#include <QTimer>

#include <functional>

class ChunkScheduler : public QObject
{
    Q_OBJECT

public:
    // A clock in nanoseconds.
    using Clock = std::function<qint64()>;
    // Does units [from, from + count) of the batch.
    using Work = std::function<void(qint64 from, qint64 count)>;

    // The units the first piece takes, when nothing is known of their cost.
    static constexpr qint64 ProbeUnits = 16;

    // budgetNs: the time a piece should take at most.
    explicit ChunkScheduler(qint64 budgetNs, QObject *parent = nullptr);

    void setClock(Clock clock);
    qint64 budgetNs() const { return m_budgetNs; }

    // Runs units 0 .. total - 1 of a batch in pieces, the first in the next pass of the event loop
    // (or at once with runPiece), then done. A batch of no units is done at its first piece.
    void start(qint64 total, Work work, std::function<void()> done);
    // Forgets the batch under way: no piece of it runs any more, and its done is not called.
    void cancel();
    bool isRunning() const { return m_running; }

    // The units the next piece takes.
    qint64 nextPieceUnits() const;
    // The cost of a unit learned so far, in ns; 0 before any piece ran.
    double unitCostNs() const { return m_unitCostNs; }
    // Pieces run so far, over every batch.
    int piecesRun() const { return m_pieces; }

    // Runs the next piece of the batch now.
    void runPiece();
    // What the scheduler's own timer calls once a pass: the next piece, unless other heavy work
    // was done in this pass (GuiPass); then the piece waits for the next pass, a few at most.
    void runPieceOfThisPass();
    // The passes the next piece has waited so far.
    int passesWaited() const { return m_passesWaited; }

private:
    void learn(qint64 units, qint64 ns);
    // The size the cost allows the next piece, its growth bounded; ProbeUnits with no cost
    // known.
    qint64 plannedUnits() const;

    const qint64 m_budgetNs;
    Clock m_clock;
    QTimer m_timer;
    Work m_work;
    std::function<void()> m_done;
    qint64 m_total = 0;
    qint64 m_next = 0;
    qint64 m_planned = 0; // the size the last piece was allowed (0: none yet)
    quint64 m_batch = 0; // counts start() and cancel(), so a piece sees its batch replaced
    double m_unitCostNs = 0.0;
    int m_pieces = 0;
    bool m_running = false;
    int m_passesWaited = 0; // by the next piece, for frames drawn in them
};
