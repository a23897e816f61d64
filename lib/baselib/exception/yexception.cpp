// SPDX-License-Identifier: MIT
#include "YException.h"

YException::YException(const QString &message)
    : m_message(message.toUtf8())
{
}

// A null pointer gives an empty message instead of being read as a string.
YException::YException(const char *message)
    : m_message(message ? QByteArray(message) : QByteArray())
{
}

YException::~YException() = default;

// The pointer refers into m_message, so it is valid only while this exception lives.
const char *YException::what() const noexcept
{
    return m_message.constData();
}

QString YException::message() const
{
    // The text was stored as UTF-8, so converting back returns it unchanged.
    return QString::fromUtf8(m_message);
}
