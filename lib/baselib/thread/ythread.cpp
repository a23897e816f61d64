// SPDX-License-Identifier: MIT
#include "YThread.h"

#include "YDebug.h"
#include "YException.h"
#include "ythread_p.h"

#include <atomic>
#include <thread>

// Runs the subclass's run() on a std::thread held in d, naming it for the operating system and for
// YDebug first. Any exception from run() is caught and logged, so the process does not end.
// start() throws while a started thread is still unjoined; join() waits except when called from
// that thread itself, and the destructor joins.
YEventHandlerBase::YEventHandlerBase() = default;
YEventHandlerBase::~YEventHandlerBase() = default;
YEventHandler::YEventHandler() = default;
YEventHandler::~YEventHandler() = default;

struct YThread::Private
{
    QString name;
    std::thread thread;
    std::atomic<bool> running{false};
};

YThread::YThread(const QString &name)
    : d(new Private)
{
    d->name = name;
}

YThread::~YThread()
{
    join();
}

void YThread::start()
{
    if (d->thread.joinable())
        throw YException(QStringLiteral("YThread::start: thread \"%1\" already started").arg(d->name));
    d->running = true;
    d->thread = std::thread([this] {
        TNVPrivate::setCurrentThreadName(d->name);
        YDebug::setThreadName(d->name);
        // An exception must not end the process from a thread nobody joins yet.
        try {
            run();
        } catch (const std::exception &e) {
            YDEBUG(YDebug::STDERR, 0) << "Thread" << d->name << "ended by an exception:" << e.what() << yflush;
        } catch (...) {
            YDEBUG(YDebug::STDERR, 0) << "Thread" << d->name << "ended by an unknown exception" << yflush;
        }
        // Cleared after the handlers, so isRunning() turns false even when run() threw.
        d->running = false;
    });
}

void YThread::join()
{
    // A thread cannot join itself (std::thread::join would throw), so a call from within run()
    // returns at once.
    if (d->thread.joinable() && d->thread.get_id() != std::this_thread::get_id())
        d->thread.join();
}

bool YThread::isRunning() const
{
    return d->running;
}

QString YThread::getName() const
{
    return d->name;
}
