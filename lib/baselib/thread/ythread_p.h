#ifndef TNVLIB_YTHREAD_P_H
#define TNVLIB_YTHREAD_P_H

#include <QString>

namespace tnvplatform {
/** Gives the calling thread a name the operating system shows. */
void setCurrentThreadName(const QString &name);
}

#endif
