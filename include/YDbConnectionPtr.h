// SPDX-License-Identifier: MIT
#ifndef TNVLIB_YDBCONNECTIONPTR_H
#define TNVLIB_YDBCONNECTIONPTR_H

#include "tnvlib_export.h"

#include <memory>

class YDbConnection;

/**
 * A shared handle to a YDbConnection. The connection closes when the last
 * owning handle goes. A handle made from a raw pointer does not own it.
 *
 * Copies may be handed around, but the connection itself belongs to the
 * thread that opened it: use it, and let its last owning handle go, there.
 */
class TNVLIB_EXPORT YDbConnectionPtr
{
public:
    /** A null handle. */
    YDbConnectionPtr();
    /** A handle that does not own raw (which may be null). */
    explicit YDbConnectionPtr(YDbConnection *raw);
    /** A handle that shares ownership of connection. */
    explicit YDbConnectionPtr(std::shared_ptr<YDbConnection> connection);
    ~YDbConnectionPtr();
    YDbConnectionPtr(const YDbConnectionPtr &other);
    YDbConnectionPtr &operator=(const YDbConnectionPtr &other);

    bool operator!() const;
    explicit operator bool() const;
    YDbConnection *operator->() const;
    YDbConnection &operator*() const;
    YDbConnection *Get() const;

private:
    std::shared_ptr<YDbConnection> m_connection;
};

#endif
