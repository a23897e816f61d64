// SPDX-License-Identifier: MIT
// Internal to TNVLib, not part of its API: may change or go without notice.
#ifndef TNVLIB_FORMENCODING_P_H
#define TNVLIB_FORMENCODING_P_H

#include <QByteArray>
#include <QList>
#include <QPair>

namespace TNVPrivate {

/**
 * The one encoder of form bodies (application/x-www-form-urlencoded). Every
 * byte except the unreserved A-Z a-z 0-9 - . _ ~ is percent-encoded, in keys
 * as in values: a decoder reads a raw "+" as a blank and splits at raw "&" and
 * "=", so only this strict form gives back exactly the pairs that went in.
 */
QByteArray encodeFormFields(const QList<QPair<QByteArray, QByteArray>> &fields);

} // namespace TNVPrivate

#endif
