// SPDX-License-Identifier: MIT
#ifndef TNVLIB_YEXCEPTION_H
#define TNVLIB_YEXCEPTION_H

#include "tnvlib_export.h"

#include <QByteArray>
#include <QString>
#include <exception>

/**
 * The one exception type of the library. Thrown by value, caught by reference.
 * what() holds the message as UTF-8.
 */
class TNVLIB_EXPORT YException : public std::exception
{
public:
    explicit YException(const QString &message);
    explicit YException(const char *message);
    ~YException() override;

    const char *what() const noexcept override;
    QString message() const;

private:
    QByteArray m_message;
};

#endif
