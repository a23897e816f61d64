// Internal to TNVLib, not part of its API: may change or go without notice.
#ifndef TNVLIB_REPEATABLESTATEMENT_P_H
#define TNVLIB_REPEATABLESTATEMENT_P_H

#include <QString>

namespace TNVPrivate {

/**
 * Whether running the statement a second time leaves the database as one run
 * does: a SELECT, a DELETE, or an UPDATE whose SET clause assigns only bound
 * values and literals (REPEATS=:REPEATS, not REPEATS=REPEATS+1). Every other
 * statement, an INSERT or REPLACE above all, is not.
 */
bool isRepeatableStatement(const QString &statement);

} // namespace TNVPrivate

#endif
