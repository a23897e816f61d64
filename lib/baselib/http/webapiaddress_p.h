// SPDX-License-Identifier: MIT
// Internal to TNVLib, not part of its API: may change or go without notice.
#ifndef TNVLIB_WEBAPIADDRESS_P_H
#define TNVLIB_WEBAPIADDRESS_P_H

#include <QString>

namespace TNVPrivate {

/** The address with "http://" in front when it names no scheme (IP:PORT). */
QString webApiUrlText(const QString &address);

/**
 * The address as a log line or an error text may show it: without the user
 * name and password an address may carry, which are credentials.
 */
QString webApiAddressForLog(const QString &address);

} // namespace TNVPrivate

#endif
