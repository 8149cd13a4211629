#pragma once
// What a widgets bench adds to benchprocess.h (which needs Qt Core alone) to see its GUI-thread
// work piece by piece. Header-only.

#include "benchprocess.h"

#include <QApplication>
#include <QThread>

#include <cstdio>
#include <ctime>

namespace benchprocess {

// The application of a bench whose GUI-thread work is to be seen piece by piece: with
// MORVA_BENCH_PIECES_MS=N in the environment, every event the GUI thread's loop dispatches while a
// GuiGapWatch watches that costs the thread more than N ms of its own processor time is said on
// stderr, with its receiver's class and name (a timer's: its parent's class) and the event's type
// (what made a long gap, where GuiGapWatch only says how long it was). Without it, a plain
// QApplication.
class ChunkWatchApplication : public QApplication
{
public:
    ChunkWatchApplication(int &argc, char **argv)
        : QApplication(argc, argv)
        , m_thresholdNs(qint64(qEnvironmentVariableIntValue("MORVA_BENCH_PIECES_MS")) * 1000000)
    {
    }

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (m_thresholdNs <= 0 || m_depth > 0 || gapWatches() == 0
            || QThread::currentThread() != thread())
            return QApplication::notify(receiver, event);
        const char *className = receiver->metaObject()->className();
        QString name = receiver->objectName();
        // A timer says whose it is.
        if (name.isEmpty() && receiver->parent())
            name = QString::fromLatin1(receiver->parent()->metaObject()->className());
        const int type = int(event->type());
        ++m_depth;
        timespec start{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
        const bool result = QApplication::notify(receiver, event);
        timespec end{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
        --m_depth;
        const qint64 ns
            = (qint64(end.tv_sec) - start.tv_sec) * 1000000000 + end.tv_nsec - start.tv_nsec;
        if (ns > m_thresholdNs)
            std::fprintf(stderr, "piece %.1f ms: %s \"%s\" event %d\n", ns / 1e6, className,
                qPrintable(name), type);
        return result;
    }

private:
    const qint64 m_thresholdNs;
    int m_depth = 0;
};

} // namespace benchprocess
