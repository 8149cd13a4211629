// Cost of the statistics record path: TimingMetric::record, GaugeMetric::set and a PerfTimer
// scope, each with nobody watching (the usual case) and with a watcher, on 1 and 4 threads.
// Prints nanoseconds per record; asserts nothing.

#include "core/gaugemetric.h"
#include "core/perftimer.h"
#include "core/statsregistry.h"
#include "core/timingmetric.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <log4cplus/logger.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int kIterations = 2000000;

// Runs body(i) kIterations times on each of threadCount threads at once; returns the wall time
// divided by the calls of one thread (so contention shows as a higher figure).
double measure(int threadCount, const std::function<void(int)> &body)
{
    std::vector<std::unique_ptr<QThread>> threads;
    QElapsedTimer clock;
    clock.start();
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back(QThread::create([&body] {
            for (int i = 0; i < kIterations; ++i)
                body(i);
        }));
        threads.back()->start();
    }
    for (auto &thread : threads)
        thread->wait();
    return double(clock.nsecsElapsed()) / double(kIterations);
}

void report(const char *what, bool watched, int threads, double nsPerRecord)
{
    std::printf("%-28s %-10s %d thread%s  %8.1f ns/record\n", what,
        watched ? "watched" : "unwatched", threads, threads == 1 ? " " : "s", nsPerRecord);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    log4cplus::Logger::getInstance("perf").setLogLevel(log4cplus::WARN_LOG_LEVEL);
    morva::TimingMetric timing(QStringLiteral("bench.timing"));
    morva::GaugeMetric gauge(QStringLiteral("bench.gauge"), QStringLiteral("items"));
    // The log summary is formatted only when "perf" is at INFO; it is not here, as by default.
    PerfTimer perf(QStringLiteral("bench.perf"), 2000);

    morva::StatsRegistry *registry = morva::StatsRegistry::instance();
    for (bool watched : {false, true}) {
        if (watched)
            registry->acquire();
        for (int threads : {1, 4}) {
            report("TimingMetric::record", watched, threads,
                measure(threads, [&](int i) { timing.record(1000 + i); }));
            report("GaugeMetric::set", watched, threads,
                measure(threads, [&](int i) { gauge.set(double(i)); }));
            report("PerfTimer::Scope", watched, threads,
                measure(threads, [&](int) { PerfTimer::Scope scope(perf); }));
        }
        if (watched)
            registry->release();
    }
    return 0;
}
