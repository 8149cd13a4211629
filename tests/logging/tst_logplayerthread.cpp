// A log player's thread as its window closes: an open still reading the log is cancelled and the
// thread stops at once; a read that does not look at the cancel holds the closing window no longer
// than LogPlayerThread::StopWaitMs, and its thread ends on its own later, deleting the player and
// the log with it. The logs here are fakes whose open blocks until the test lets it go.

#include "logging/playedlog.h"
#include "logging/ui/logplayerbar.h"
#include "logging/ui/logplayerthread.h"

#include "waitbound.h"

#include <QPointer>
#include <QSemaphore>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>

namespace {

// What the test sees of a fake log after the player (and the log with it) is gone.
struct Seen
{
    QSemaphore opening; // released when open() began
    QSemaphore release; // open() of a deaf log returns once this is released
    std::atomic<bool> sawCancel{false};
    std::atomic<bool> deleted{false};
};

// A log whose open reads "forever": until cancelled, or, deaf to the cancel, until released.
class BlockingLog : public PlayedLog
{
public:
    BlockingLog(std::shared_ptr<Seen> seen, bool deaf)
        : m_seen(std::move(seen))
        , m_deaf(deaf)
    {
    }
    ~BlockingLog() override { m_seen->deleted = true; }

    bool open(QString *error) override
    {
        m_seen->opening.release();
        if (m_deaf) {
            m_seen->release.acquire();
        } else {
            while (!isCancelled())
                QThread::yieldCurrentThread();
            m_seen->sawCancel = true;
        }
        if (error)
            *error = QStringLiteral("cancelled");
        return false;
    }
    QString timeBase() const override { return QStringLiteral("blocking.csv"); }
    int rowCount() override { return 0; }
    QList<CJob> rowJobs(int) override { return {}; }

private:
    std::shared_ptr<Seen> m_seen;
    bool m_deaf;
};

} // namespace

class TstLogPlayerThread : public QObject
{
    Q_OBJECT

private slots:
    void closingCancelsAnOpenStillReading()
    {
        auto seen = std::make_shared<Seen>();
        LogPlayerBar bar;
        auto *player = new LogPlayerThread(std::make_unique<BlockingLog>(seen, false), &bar);
        QVERIFY(seen->opening.tryAcquire(1, morvatest::waitBound(10000)));
        QThread *thread = player->thread();
        QPointer<QThread> watched(thread);
        delete player;
        QVERIFY(seen->sawCancel);
        // Stopped within the wait: the thread went with its owner, the player and the log with it.
        QVERIFY(watched.isNull());
        QVERIFY(seen->deleted);
    }

    void aReadDeafToTheCancelIsLeftToEndOnItsOwn()
    {
        auto seen = std::make_shared<Seen>();
        LogPlayerBar bar;
        auto *player = new LogPlayerThread(std::make_unique<BlockingLog>(seen, true), &bar);
        QVERIFY(seen->opening.tryAcquire(1, morvatest::waitBound(10000)));
        QPointer<QThread> thread(player->thread());
        // The owner goes while the log still reads: its wait ends at its bound, not with the read.
        delete player;
        QVERIFY(!seen->deleted);
        QVERIFY(thread);
        QVERIFY(thread->isRunning());
        QVERIFY(thread->parent() == nullptr);
        seen->release.release();
        QTRY_VERIFY_WITH_TIMEOUT(seen->deleted, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(thread.isNull(), 10000);
    }

    // The bar that owns the player goes first (a window closed): the same bounded end.
    void theBarGoingEndsThePlayer()
    {
        auto seen = std::make_shared<Seen>();
        auto bar = std::make_unique<LogPlayerBar>();
        new LogPlayerThread(std::make_unique<BlockingLog>(seen, false), bar.get());
        QVERIFY(seen->opening.tryAcquire(1, morvatest::waitBound(10000)));
        bar.reset();
        QVERIFY(seen->sawCancel);
        QVERIFY(seen->deleted);
    }
};

QTEST_MAIN(TstLogPlayerThread)
#include "tst_logplayerthread.moc"
