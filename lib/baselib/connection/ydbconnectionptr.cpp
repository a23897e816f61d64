// SPDX-License-Identifier: MIT
#include "YDbConnectionPtr.h"

#include "YDbConnection.h"

YDbConnectionPtr::YDbConnectionPtr() = default;

// The empty deleter is what makes this handle a non-owning one: the connection
// stays with whoever handed out the raw pointer.
YDbConnectionPtr::YDbConnectionPtr(YDbConnection *raw)
    : m_connection(raw, [](YDbConnection *) {})
{
}

YDbConnectionPtr::YDbConnectionPtr(std::shared_ptr<YDbConnection> connection)
    : m_connection(std::move(connection))
{
}

YDbConnectionPtr::~YDbConnectionPtr() = default;
YDbConnectionPtr::YDbConnectionPtr(const YDbConnectionPtr &other) = default;
YDbConnectionPtr &YDbConnectionPtr::operator=(const YDbConnectionPtr &other) = default;

bool YDbConnectionPtr::operator!() const
{
    return !m_connection;
}

YDbConnectionPtr::operator bool() const
{
    return bool(m_connection);
}

YDbConnection *YDbConnectionPtr::operator->() const
{
    return m_connection.get();
}

YDbConnection &YDbConnectionPtr::operator*() const
{
    return *m_connection;
}

YDbConnection *YDbConnectionPtr::Get() const
{
    return m_connection.get();
}
