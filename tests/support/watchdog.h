// SPDX-License-Identifier: MIT
#ifndef TNV_TESTS_SUPPORT_WATCHDOG_H
#define TNV_TESTS_SUPPORT_WATCHDOG_H

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

/**
 * Bounds a call that takes no time-out (a task wait without limit): when the
 * watchdog still lives after its limit, it says what was awaited and aborts
 * the test binary, so that the test fails with that message at once instead of
 * hanging until ctest's time-out ends it without one.
 */
class Watchdog
{
public:
    Watchdog(std::chrono::seconds limit, std::string what)
        : m_thread([this, limit, what = std::move(what)] {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_changed.wait_for(lock, limit, [this] { return m_over; }))
                return;
            std::fprintf(stderr, "Watchdog: %s did not end within %lld s; aborting the test.\n", what.c_str(),
                         static_cast<long long>(limit.count()));
            std::fflush(stderr);
            std::abort();
        })
    {
    }
    ~Watchdog()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_over = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_over = false;
    std::thread m_thread;
};

#endif
