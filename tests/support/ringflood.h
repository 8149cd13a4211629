#pragma once
// Overruns a reader of a result ring: publishers threads each publish perPublisher jobs, made by
// make(publisher, i), as fast as they can, and the call returns when all of them are done. Called
// on the thread whose event loop drives the reader, it holds that reader for the whole flood.

#include "core/cjob.h"
#include "core/jobresultring.h"

#include <functional>
#include <thread>
#include <vector>

namespace morvatest {

// Publishers of a device-rich car: sixteen sources at once.
constexpr int FloodPublishers = 16;

inline quint64 floodRing(JobResultRing &ring, int publishers, int perPublisher,
    const std::function<JobPtr(int publisher, int i)> &make)
{
    std::vector<std::thread> threads;
    threads.reserve(size_t(publishers));
    for (int p = 0; p < publishers; ++p) {
        threads.emplace_back([&ring, &make, p, perPublisher] {
            for (int i = 0; i < perPublisher; ++i)
                ring.publish(make(p, i), 0);
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    return quint64(publishers) * quint64(perPublisher);
}

} // namespace morvatest
