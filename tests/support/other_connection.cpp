// SPDX-License-Identifier: MIT
#include "other_connection.h"

#include "QSafeSqlQuery.h"
#include "YDb.h"
#include "YDbConnection.h"
#include "YException.h"

// m_thread is the last member, so the mutex, the condition and the counters exist before the
// thread starts using them.
OtherConnection::OtherConnection(const TestDbInitData &initData, std::vector<Step> steps)
    : m_thread(&OtherConnection::run, this, initData, std::move(steps))
{
}

OtherConnection::~OtherConnection()
{
    // Joins the thread, which must happen before a std::thread is destroyed.
    finish();
}

void OtherConnection::run(TestDbInitData initData, std::vector<Step> steps)
{
    QString error;
    try {
        // Qt connections belong to the thread that opens them.
        YDb db(&initData);
        const YDbConnectionPtr connection = db.getTemporaryConnection();
        for (const Step &step : steps) {
            // Each delay counts from the end of the previous step, or from the start for the first
            // step.
            std::this_thread::sleep_for(step.after);
            QSafeSqlQuery query(connection->getDatabase());
            query.prepare(step.sql);
            query.exec();
            const std::lock_guard<std::mutex> lock(m_mutex);
            ++m_done;
            m_changed.notify_all();
        }
    } catch (const YException &e) {
        error = e.message();
    }
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_error = error;
    // m_over is set on both paths, so waitForSteps(3) returns even when step 1 failed and later
    // steps never ran.
    m_over = true;
    m_changed.notify_all();
}

void OtherConnection::waitForSteps(int count)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] { return m_over || m_done >= count; });
}

QString OtherConnection::finish()
{
    // The joinable check lets the destructor call finish() again after a test has called it;
    // m_error is read only after the join.
    if (m_thread.joinable())
        m_thread.join();
    return m_error;
}
