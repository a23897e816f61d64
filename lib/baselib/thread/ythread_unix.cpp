// SPDX-License-Identifier: MIT
#include "ythread_p.h"

#include <pthread.h>

namespace TNVPrivate {

void setCurrentThreadName(const QString &name)
{
    // The kernel keeps 15 bytes and a terminating zero.
    const QByteArray bytes = name.toLocal8Bit().left(15);
    pthread_setname_np(pthread_self(), bytes.constData());
}

} // namespace TNVPrivate
