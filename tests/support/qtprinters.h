// SPDX-License-Identifier: MIT
#ifndef TNV_TESTS_QTPRINTERS_H
#define TNV_TESTS_QTPRINTERS_H

#include <QByteArray>
#include <QString>

#include <ostream>

// GoogleTest finds these by argument-dependent lookup, so failures show Qt
// strings as text instead of lists of characters.
inline void PrintTo(const QByteArray &bytes, std::ostream *os)
{
    *os << '"' << bytes.toStdString() << '"';
}

inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

#endif
