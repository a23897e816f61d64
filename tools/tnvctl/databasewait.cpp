// SPDX-License-Identifier: MIT
#include "databasewait.h"

#include <chrono>

#include <unistd.h>

SlowDatabaseNotice::SlowDatabaseNotice(const CommandContext &ctx, const QString &label)
{
    if (ctx.globals.quiet)
        return;
    // Composed now: the timer thread touches nothing of the command's.
    const QByteArray line = QStringLiteral("tnvctl: still waiting for %1 after 1 s, most likely for a lock that "
                                           "another connection holds on it\n")
                                .arg(label)
                                .toLocal8Bit();
    m_timer = std::thread([this, line] {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_finished.wait_for(lock, std::chrono::seconds(1), [this] { return m_done; }))
            return;
        // Straight to the descriptor: the command's own stream is not the timer's to use.
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.constData(), size_t(line.size()));
    });
}

SlowDatabaseNotice::~SlowDatabaseNotice()
{
    if (!m_timer.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_done = true;
    }
    m_finished.notify_one();
    m_timer.join();
}

YException namingDatabase(const QString &label, const YException &e)
{
    const QString message = e.message();
    return YException(message.contains(label) ? message : QStringLiteral("%1: %2").arg(label, message));
}
