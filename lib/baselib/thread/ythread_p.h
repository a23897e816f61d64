// SPDX-License-Identifier: MIT
// Internal to TNVLib, not part of its API: may change or go without notice.
#ifndef TNVLIB_YTHREAD_P_H
#define TNVLIB_YTHREAD_P_H

#include <QString>

namespace TNVPrivate {

/** Gives the calling thread a name the operating system shows. */
void setCurrentThreadName(const QString &name);

} // namespace TNVPrivate

#endif
