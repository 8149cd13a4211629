// No code of Morva: Qt's QThreadPool alone, as the command bus and QtConcurrent use it, with tasks
// that do nothing. Built as the ThreadSanitizer tree builds everything, it shows the report the
// thread tree's tests meet inside Qt: two threads of the pool write one small block of the heap
// with memmove, both from libQt6Core, the block allocated there by QArrayData::allocate. It is
// the pool's own list of its idle threads: each thread appends itself when it runs out of work
// and is taken off it by start(), all under the pool's mutex, a futex lock of Qt's that the
// sanitizer cannot see (Qt is not built with it). Kept as the proof that the report is Qt's own.
// Run by CTest in the thread tree, which expects the report.

#include <QCoreApplication>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QThreadPool pool;
    pool.setMaxThreadCount(4);
    QSemaphore done;
    // Rounds of a few tasks: between rounds the threads run out of work and join the list of
    // idle threads, and each round's start() takes them off it again.
    for (int round = 0; round < 4000; ++round) {
        const int tasks = 1 + round % 4;
        for (int task = 0; task < tasks; ++task)
            pool.start([&done] { done.release(); });
        done.acquire(tasks);
        while (pool.activeThreadCount() > 0)
            QThread::yieldCurrentThread();
    }
    return 0;
}
