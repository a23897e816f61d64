// SPDX-License-Identifier: MIT
#include "sqlitefile.h"

#include <QSqlDriver>
#include <QVariant>

#include <cstring>

SqliteFile::SqliteFile(const QByteArray &path, const QByteArray &journalMode)
{
    // Opens read-write and creates the file when it is missing.
    sqlite3_open_v2(path.constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // Another connection's lock is waited out for up to 5 s before a statement fails as busy.
    sqlite3_busy_timeout(m_db, 5000);
    exec(QByteArray("PRAGMA journal_mode=" + journalMode).constData());
}

SqliteFile::~SqliteFile()
{
    sqlite3_close(m_db);
}

bool SqliteFile::exec(const char *sql)
{
    return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

int SqliteFile::count(const char *sql)
{
    sqlite3_stmt *statement = nullptr;
    int value = -1;
    // value stays -1 when preparing fails or no row comes back. sqlite3_finalize runs either way,
    // and it accepts a null statement.
    if (sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW)
        value = sqlite3_column_int(statement, 0);
    sqlite3_finalize(statement);
    return value;
}

StatementCounter::StatementCounter(const QSqlDatabase &db, const char *prefix)
    : m_db(*static_cast<sqlite3 *const *>(db.driver()->handle().constData()))
    , m_prefix(prefix)
{
    // SQLITE_TRACE_STMT calls traced with each statement's text as it starts. This replaces any
    // trace already set on the connection, and the destructor removes it.
    sqlite3_trace_v2(m_db, SQLITE_TRACE_STMT, &StatementCounter::traced, this);
}

StatementCounter::~StatementCounter()
{
    sqlite3_trace_v2(m_db, 0, nullptr, nullptr);
}

int StatementCounter::traced(unsigned, void *context, void *, void *sql)
{
    auto *self = static_cast<StatementCounter *>(context);
    // Only the prefix's length is compared, so statements that continue past it (a WHERE clause)
    // are counted too. Case matters.
    if (std::strncmp(static_cast<const char *>(sql), self->m_prefix.constData(), size_t(self->m_prefix.size())) == 0)
        ++self->m_count;
    return 0;
}

BusyNeighbour::BusyNeighbour(std::function<void()> step)
    : m_thread([this, step = std::move(step)] {
        // m_stop is checked before each step, and a step is counted only after it returns. The
        // destructor's join therefore waits for a running step to finish.
        while (!m_stop) {
            step();
            ++m_steps;
        }
    })
{
}

BusyNeighbour::~BusyNeighbour()
{
    m_stop = true;
    m_thread.join();
}
