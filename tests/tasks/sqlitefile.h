// SPDX-License-Identifier: MIT
#ifndef TNV_TESTS_TASKS_SQLITEFILE_H
#define TNV_TESTS_TASKS_SQLITEFILE_H

// The daemon's side of the task tests on the sqlite3 C API itself, so that a
// test chooses the connection's journal mode, and what else writes beside the
// database while a task is awaited.

#include <QByteArray>
#include <QSqlDatabase>

#include <sqlite3.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

/** A connection of its own to an SQLite file, with a busy time-out of 5 s. */
class SqliteFile
{
public:
    SqliteFile(const QByteArray &path, const QByteArray &journalMode);
    ~SqliteFile();
    SqliteFile(const SqliteFile &) = delete;
    SqliteFile &operator=(const SqliteFile &) = delete;

    /** Runs sql; false when it fails. */
    bool exec(const char *sql);
    /** The first column of the first row of sql as an integer; -1 when it fails. */
    int count(const char *sql);

private:
    sqlite3 *m_db = nullptr;
};

/** Counts the statements a Qt connection to SQLite runs that start with prefix, from construction on. */
class StatementCounter
{
public:
    StatementCounter(const QSqlDatabase &db, const char *prefix);
    ~StatementCounter();
    StatementCounter(const StatementCounter &) = delete;
    StatementCounter &operator=(const StatementCounter &) = delete;

    int count() const { return m_count; }

private:
    static int traced(unsigned type, void *context, void *statement, void *sql);

    sqlite3 *m_db;
    QByteArray m_prefix;
    std::atomic<int> m_count{0};
};

/** Runs step over and over on a thread of its own until destroyed: a busy neighbour. */
class BusyNeighbour
{
public:
    explicit BusyNeighbour(std::function<void()> step);
    ~BusyNeighbour();
    BusyNeighbour(const BusyNeighbour &) = delete;
    BusyNeighbour &operator=(const BusyNeighbour &) = delete;

    /** Steps run so far. */
    int steps() const { return m_steps; }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_steps{0};
    std::thread m_thread;
};

#endif
