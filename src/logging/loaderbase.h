#pragma once
// What the loaders of recorded data share (the job history list, the executions of a stored job
// and the two CSV log readers): a worker thread of their own that runs each requested load in
// turn, cancel, resume and isRunning, and the hand-over of heap-allocated chunks that the receiver
// owns, parking after each until the receiver resumes the load. A loader lives on the thread that
// creates it; its loads run on the worker, and its signals arrive on the creating thread.

#include "logging/loaderthread.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <limits>
#include <memory>
#include <utility>

class LoaderBase : public QObject
{
    Q_OBJECT

public:
    // Cancels every load and waits a bounded time for the worker; never terminates it.
    ~LoaderBase() override;

    // Any thread: stops every load requested so far at its next row, line or wait.
    void cancel();
    // After each hand-over has been taken: the parked load goes on.
    void resume();
    // True from a request until the last requested load has ended.
    bool isRunning() const;
    // True while a load waits for the receiver to take its last hand-over (resume, or cancel).
    bool isWaitingForResume() const;

protected:
    // name names the worker thread and the warning given when it does not stop in time.
    LoaderBase(const QString &name, QObject *parent);

    // Queues a load behind any running one.
    void startLoad(LoaderThread::Body body);
    // The job types the executions loaders hand over, for queued connections to their signals.
    static void registerJobChunkTypes();

    // Fills chunks of up to `size` items on the worker and hands each over by handOver(chunk,
    // index) on the owner's thread, which emits the loader's signal; the receiver then owns the
    // chunk. A chunk whose hand-over never
    // arrives (the owner went) is freed.
    // Chunk is a QList of items or RecordedRows (rows by column); both have size, isEmpty and
    // reserve.
    template <typename Chunk> class ChunkSenderOf
    {
    public:
        using HandOver = std::function<void(Chunk *chunk, int index)>;

        ChunkSenderOf(LoaderThread::Task &task, int size, HandOver handOver)
            : m_task(task)
            , m_size(size > 0 ? size : 1)
            , m_handOver(std::move(handOver))
        {
            renew();
        }

        Chunk &items() { return *m_current->chunk; }
        // The size of the chunk being filled and of those after it.
        void resize(int size)
        {
            m_size = size > 0 ? size : 1;
            m_current->chunk->reserve(m_size);
        }
        bool isFull() const { return qsizetype(m_current->chunk->size()) >= m_size; }
        int sentItems() const { return m_sentItems; }

        // Hands the chunk over when it holds anything, then parks until the receiver resumes the
        // load. False when the load was cancelled: a cancel drops the chunk being filled rather
        // than send it to a receiver that left, and nothing more should be read.
        bool send()
        {
            if (m_task.isCancelled())
                return false;
            return !handOverCurrent() || m_task.waitForResume();
        }

        // The same, but the worker goes on filling the next chunk while the receiver takes this
        // one: it waits for the receiver only before it hands over the next (or in finish()), so
        // still at most one chunk is with the receiver. False when the load was cancelled.
        bool sendAndGoOn()
        {
            if (m_task.isCancelled() || !finish())
                return false;
            m_awaitingReceiver = handOverCurrent();
            return true;
        }
        // Waits until the receiver has taken the chunk handed over by sendAndGoOn, if any; false
        // when the load was cancelled meanwhile.
        bool finish()
        {
            if (!m_awaitingReceiver)
                return !m_task.isCancelled();
            m_awaitingReceiver = false;
            return m_task.waitForResume();
        }

    private:
        // Hands the chunk being filled to the receiver and starts a new one; false (nothing
        // handed over) when it is empty.
        bool handOverCurrent()
        {
            if (m_current->chunk->isEmpty())
                return false;
            m_sentItems += int(m_current->chunk->size());
            const int index = m_sentChunks++;
            std::shared_ptr<Holder> full = std::move(m_current);
            renew();
            m_task.deliver([full, index, handOver = m_handOver] { handOver(full->take(), index); });
            return true;
        }

        struct Holder
        {
            ~Holder() { delete chunk; }
            Chunk *take() { return std::exchange(chunk, nullptr); }
            Chunk *chunk = new Chunk;
        };

        void renew()
        {
            m_current = std::make_shared<Holder>();
            m_current->chunk->reserve(m_size);
        }

        LoaderThread::Task &m_task;
        int m_size;
        HandOver m_handOver;
        std::shared_ptr<Holder> m_current;
        int m_sentItems = 0;
        int m_sentChunks = 0;
        bool m_awaitingReceiver = false;
    };
    template <typename T> using ChunkSender = ChunkSenderOf<QList<T>>;

    // Lines of a recorded log that did not fit its columns: counted, and the first one's line
    // number (the header is line 1) and why it did not fit kept for the report. Notes of the log
    // (lines starting with "#", such as the logger's mark of rows it does not hold) are no rows
    // and are counted apart.
    struct SkippedLines
    {
        int count = 0;
        int firstLine = 0;
        QString firstReason;
        int notes = 0;
        void note(qint64 fileLine, const QString &reason = QString())
        {
            if (count++ == 0) {
                firstLine = int(qMin<qint64>(fileLine, std::numeric_limits<int>::max()));
                firstReason = reason;
            }
        }
        // A warning naming the loader and the file; nothing when no line was skipped.
        void warn(const char *loader, const QString &path) const;
    };

private:
    LoaderThread m_worker;
};
