// SPDX-License-Identifier: MIT
// Internal to TNVLib, not part of its API: may change or go without notice.
#ifndef TNVLIB_QUERYFAILURE_P_H
#define TNVLIB_QUERYFAILURE_P_H

class YException;

namespace TNVPrivate {

/**
 * Whether a failure that QSafeSqlQuery threw says the database is locked: its
 * whole message, statement included, holds "locked" (the test of the
 * retrying exec).
 */
bool saysLocked(const YException &failure);

} // namespace TNVPrivate

#endif
