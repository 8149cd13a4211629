// Throughput of the job queue's add/next/remove cycle, alone and with four threads contending
// for its mutex. Each cycle is four operations: addJob, getNextJob, getJob, removeJob. The queue
// also holds a standing set of jobs so that getNextJob really rotates.
//
// usage: queue_bench [cycles per thread, default 200000]

#include "core/jobqueue.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <log4cplus/logger.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kStandingJobs = 64;

double runCycles(JobQueue *queue, int threads, long cyclesPerThread)
{
    QElapsedTimer timer;
    timer.start();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([queue, t, cyclesPerThread] {
            CJob job("BENCH", "STATUS_T" + std::to_string(t));
            job.argument = "1;2;3";
            for (long i = 0; i < cyclesPerThread; ++i) {
                queue->addJob(job);
                const QString key = queue->getNextJob();
                const CJob copy = queue->getJob(key);
                queue->removeJob(job);
            }
        });
    }
    for (std::thread &worker : workers)
        worker.join();
    return double(timer.nsecsElapsed()) / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const long cycles = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 200000;
    if (cycles <= 0) {
        std::fprintf(stderr, "usage: %s [cycles per thread > 0]\n", argv[0]);
        return 2;
    }
    // Measure the queue, not the formatting of debug lines that nobody would read.
    log4cplus::Logger::getRoot().setLogLevel(log4cplus::WARN_LOG_LEVEL);

    JobQueue *queue = JobQueue::instance();
    for (int i = 0; i < kStandingJobs; ++i) {
        CJob standing("ECU", "STANDING_" + std::to_string(i));
        queue->addJob(standing);
    }

    std::printf("job queue: add/next/get/remove, %d standing jobs, %ld cycles per thread\n",
        kStandingJobs, cycles);
    for (int threads : {1, 4}) {
        runCycles(queue, threads, cycles / 10); // warm-up
        const double seconds = runCycles(queue, threads, cycles);
        const double ops = 4.0 * double(cycles) * threads;
        std::printf("%d thread(s): %.3f s, %.0f ops/s (%.0f cycles/s)\n", threads, seconds,
            ops / seconds, ops / 4.0 / seconds);
    }

    JobQueue::destroy();
    return 0;
}
