#pragma once
// Turns a hang into a clear failure: if the guarded scope has not ended after a generous grace
// period, prints what was being tried and aborts, instead of leaving CTest to time out silently.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

class DeadlockGuard
{
public:
    explicit DeadlockGuard(std::string what, std::chrono::seconds grace = std::chrono::seconds(45))
        : m_what(std::move(what))
        , m_watcher([this, grace] {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (!m_done.wait_for(lock, grace, [this] { return m_finished; })) {
                std::fprintf(stderr, "DEADLOCK: %s did not return\n", m_what.c_str());
                std::fflush(stderr);
                std::abort();
            }
        })
    {
    }

    ~DeadlockGuard()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_all();
        m_watcher.join();
    }

    DeadlockGuard(const DeadlockGuard &) = delete;
    DeadlockGuard &operator=(const DeadlockGuard &) = delete;

private:
    std::string m_what;
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    std::thread m_watcher;
};
