// SPDX-License-Identifier: MIT
#ifndef TNVLIB_YTHREAD_H
#define TNVLIB_YTHREAD_H

#include "YEventHandler.h"

#include <QString>
#include <memory>

/**
 * A named thread that runs run(). The name shows in log lines and, cut to the
 * 15 bytes that the system keeps, in `ps -L` and debuggers.
 *
 * A derived class must join() in its own destructor (or earlier): by the time
 * ~YThread runs, the derived part that run() uses is gone. ~YThread still joins
 * a thread that is running, so that no thread outlives its object.
 */
class TNVLIB_EXPORT YThread : public YEventHandler
{
public:
    explicit YThread(const QString &name);
    ~YThread() override;

    /** Starts run() on a new thread. Starting a thread twice throws YException. */
    void start();
    /** Waits until run() has returned. Does nothing when the thread never started or was joined. */
    void join();
    /** True between start() and the return of run(). */
    bool isRunning() const;
    QString getName() const;

protected:
    virtual void run() = 0;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

#endif
