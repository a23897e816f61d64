// SPDX-License-Identifier: MIT
#ifndef TNVCTL_DATABASEWAIT_H
#define TNVCTL_DATABASEWAIT_H

// A statement that meets a locked SQLite file waits up to 15 s in silence,
// and the library's error then names the statement, not the file. The
// commands run their database work through onNamedDatabase so that the
// operator hears after a second what the tool waits for, and an error says
// which database it came from.

#include "cli.h"

#include "YException.h"

#include <condition_variable>
#include <mutex>
#include <thread>

/** Says once on stderr, a second after construction, that the tool still waits for label; nothing if destroyed before. */
class SlowDatabaseNotice
{
public:
    SlowDatabaseNotice(const CommandContext &ctx, const QString &label);
    ~SlowDatabaseNotice();
    SlowDatabaseNotice(const SlowDatabaseNotice &) = delete;
    SlowDatabaseNotice &operator=(const SlowDatabaseNotice &) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_finished;
    bool m_done = false;
    std::thread m_timer;
};

/** "label: message", unless the message names label already. */
YException namingDatabase(const QString &label, const YException &e);

/** Runs action on the database named label, with the notice; a YException from it is thrown again naming label. */
template<typename Action>
auto onNamedDatabase(const CommandContext &ctx, const QString &label, Action action) -> decltype(action())
{
    SlowDatabaseNotice notice(ctx, label);
    try {
        return action();
    } catch (const YException &e) {
        throw namingDatabase(label, e);
    }
}

#endif
