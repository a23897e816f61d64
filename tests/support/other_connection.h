// SPDX-License-Identifier: MIT
#ifndef TNV_TESTS_SUPPORT_OTHER_CONNECTION_H
#define TNV_TESTS_SUPPORT_OTHER_CONNECTION_H

#include "test_db.h"

#include <QString>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

/**
 * Another party on the same database, such as the daemon consuming a task or a
 * process holding a lock: its own connection on its own thread, running
 * statements one after another, each a given time after the previous one.
 * Starts at construction; the destructor waits until every step has run.
 */
class OtherConnection
{
public:
    struct Step
    {
        std::chrono::milliseconds after;
        QString sql;
    };

    OtherConnection(const TestDbInitData &initData, std::vector<Step> steps);
    ~OtherConnection();
    OtherConnection(const OtherConnection &) = delete;
    OtherConnection &operator=(const OtherConnection &) = delete;

    /** Blocks until the first count steps have run (or one failed). */
    void waitForSteps(int count);
    /** Waits for the end; the text of the first failure, empty when every step ran. */
    QString finish();

private:
    void run(TestDbInitData initData, std::vector<Step> steps);

    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_done = 0;
    bool m_over = false;
    QString m_error;
    std::thread m_thread;
};

#endif
