// SPDX-License-Identifier: MIT
#ifndef TNV_TESTS_FORMDECODE_H
#define TNV_TESTS_FORMDECODE_H

#include <QByteArray>
#include <QList>
#include <QPair>

/**
 * A standard application/x-www-form-urlencoded decoder, written apart from the
 * library's encoder: "&" splits pairs, the first "=" splits key and value, "+"
 * reads as a blank, %XX as that byte.
 */
inline QList<QPair<QByteArray, QByteArray>> decodeForm(const QByteArray &body)
{
    auto decode = [](QByteArray part) {
        part.replace('+', ' ');
        return QByteArray::fromPercentEncoding(part);
    };
    QList<QPair<QByteArray, QByteArray>> pairs;
    if (body.isEmpty())
        return pairs;
    for (const QByteArray &pair : body.split('&')) {
        const qsizetype equals = pair.indexOf('=');
        if (equals < 0)
            pairs.append({decode(pair), QByteArray()});
        else
            pairs.append({decode(pair.left(equals)), decode(pair.mid(equals + 1))});
    }
    return pairs;
}

#endif
