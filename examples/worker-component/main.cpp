// SPDX-License-Identifier: MIT
// A component that does slow database work without holding up the daemon.
//
// The library reads the daemon's pipe on one thread and calls
// doHandleCommand() there: while a handler runs, the daemon's status requests
// (its heartbeat) wait unread, and the daemon gives up on each after 3
// seconds. Database work can take far longer: a statement that meets a lock
// waits up to 15 seconds, and a task wait lasts until the daemon has consumed
// the task. So this component's handler only queues the job and answers at
// once; a worker thread of its own does the job, with a database connection
// of its own.
//
//   tnv_example_worker_component DATA_DIR [PIPE]   PIPE defaults to "example-worker"
//
// DATA_DIR holds the daemon's database, DATA_DIR/db/tnv.db (`tnvctl db init`
// creates it). Besides status requests it answers one command:
//
//   {"type":100,"task":7,"data":"rebuild"}
//       records an audit entry with the key "task-7", hands task 7 with the
//       data to the daemon and waits up to 30 s for the daemon to consume it.
//       The reply comes at once: a status reply with customStatusCode the
//       number of jobs not finished yet and customStatusString "queued".
//
// Its status is STATUS_OK; customStatusCode is the number of jobs not
// finished yet, customStatusString what the worker does or last did.

#include <TNVAuditItem.h>
#include <TNVIpcProtocol.h>
#include <TNVIpcServer.h>
#include <TNVTaskInserter.h>
#include <YDebug.h>
#include <YException.h>
#include <YJSONElement.h>
#include <YJSONRoot.h>
#include <YNamedPipe.h>
#include <YorvDbSQliteInfo.h>
#include <tnv.h>

#include "example_main.h"

#include <QCoreApplication>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace {

// Command and task numbers are agreed between the daemon and its components.
constexpr qint32 CommandQueueTask = 100;
constexpr int TaskWaitSeconds = 30;

struct Job
{
    tnv::TaskType task;
    QByteArray data;
};

/** Does jobs one after the other on a thread of its own. */
class Worker
{
public:
    Worker(YDebug::StreamId stream, const QString &dataDir)
        : m_stream(stream)
        , m_dataDir(dataDir)
        , m_thread(&Worker::run, this)
    {
    }
    /** Lets the current job finish; jobs not started yet are dropped. */
    ~Worker()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }
    Worker(const Worker &) = delete;
    Worker &operator=(const Worker &) = delete;

    /** Returns the number of jobs not finished yet, this one included. */
    int queue(Job job)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_jobs.push_back(std::move(job));
        m_wake.notify_one();
        return ++m_unfinished;
    }

    /** The number of jobs not finished yet, and what the worker does or last did. */
    std::pair<int, QString> state() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return {m_unfinished, m_activity};
    }

private:
    void run()
    {
        YDebug::setThreadName(QStringLiteral("worker"));
        for (;;) {
            Job job;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
                if (m_stopping) {
                    if (!m_jobs.empty())
                        YDEBUG(m_stream, 3) << "Dropping" << int(m_jobs.size()) << "jobs not started" << yflush;
                    return;
                }
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
                m_activity = QStringLiteral("working on task %1").arg(int(job.task));
            }
            const QString outcome = doJob(job);
            std::lock_guard<std::mutex> lock(m_mutex);
            --m_unfinished;
            m_activity = outcome;
        }
    }

    // Runs on the worker thread, without the mutex: the server thread keeps
    // answering status requests from state() meanwhile.
    QString doJob(const Job &job)
    {
        try {
            // Opened here, because a Qt connection belongs to the thread that opened it.
            const YDbConnectionPtr connection =
                YorvDbSQliteInfo::get(m_dataDir).connection(YorvDbSQliteInfo::DAEMON_TYPE);
            TNVAuditItem audit(m_stream);
            audit.setUsername(QStringLiteral("example-worker"));
            audit.setKey(QStringLiteral("task-%1").arg(int(job.task)));
            audit.setExtraData(QString::fromUtf8(job.data));
            audit.save(connection);

            TNVTaskInserter inserter(m_stream);
            inserter.setTaskType(job.task);
            inserter.setExtraData(job.data);
            inserter.insert(connection, true, TaskWaitSeconds);
            const QString outcome = inserter.isTimedOut()
                ? QStringLiteral("task %1 (key %2) not consumed within %3 s")
                      .arg(int(job.task))
                      .arg(inserter.getSequenceKey())
                      .arg(TaskWaitSeconds)
                : QStringLiteral("task %1 (key %2) done").arg(int(job.task)).arg(inserter.getSequenceKey());
            YDEBUG(m_stream, 3) << outcome << yflush;
            return outcome;
        } catch (const YException &e) {
            YDEBUG(m_stream, 0) << QStringLiteral("task %1 failed: %2").arg(int(job.task)).arg(e.message()) << yflush;
            return QStringLiteral("task %1 failed").arg(int(job.task));
        }
    }

    const YDebug::StreamId m_stream;
    const QString m_dataDir;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    int m_unfinished = 0;
    QString m_activity = QStringLiteral("idle");
    bool m_stopping = false;
    std::thread m_thread;   // last: it starts once the members above exist
};

class WorkerComponent : public TNVIpcServer
{
public:
    WorkerComponent(YDebug::StreamId stream, const QString &dataDir)
        : TNVIpcServer(stream)
        , m_worker(stream, dataDir)
        , m_replies(stream)
    {
    }
    // The server thread calls into this object until it has stopped: stop it
    // while the worker and the reply object still exist.
    ~WorkerComponent() override { stopServer(); }

    TNVDaemonStatus getDaemonStatus() override
    {
        const auto [unfinished, activity] = m_worker.state();
        TNVDaemonStatus status;
        status.statusCode = tnv::STATUS_OK;
        status.customStatusCode = unfinished;
        status.customStatusString = activity;
        return status;
    }

protected:
    // On the server thread: no database, no waiting; queue and answer.
    bool doHandleCommand(YNamedPipe *connection, const YJSONRoot &message) override
    {
        const YJSONElement request = message.toElement();
        if (request.namedObject(QStringLiteral("type")).toInt() != CommandQueueTask)
            return false;
        Job job{tnv::TaskType(request.namedObject(QStringLiteral("task")).toInt()),
                request.namedObject(QStringLiteral("data")).toString().toUtf8()};
        TNVDaemonStatus reply;
        reply.statusCode = tnv::STATUS_OK;
        reply.customStatusCode = m_worker.queue(std::move(job));
        reply.customStatusString = QStringLiteral("queued");
        // The connection is valid only during this call: the reply is written now,
        // never later from the worker.
        m_replies.sendResponse(connection, reply);
        return true;
    }

private:
    Worker m_worker;
    TNVIpcProtocol m_replies;   // used on the server thread only
};

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DATA_DIR [PIPE]\n", argv[0]);
        return 64;
    }
    const QString dataDir = QString::fromLocal8Bit(argv[1]);
    const QByteArray pipe = argc > 2 ? QByteArray(argv[2]) : QByteArrayLiteral("example-worker");

    const StopSignals stopSignals;   // before the worker and server threads start

    // Qt's database drivers are plugins, found through the application object.
    QCoreApplication application(argc, argv);
    const YDebug::StreamId stream = YDebug::create(QStringLiteral("example-worker"), 3);

    WorkerComponent component(stream, dataDir);
    if (!startServing(component, pipe))
        return 1;
    stopSignals.wait();
    std::printf("stopping\n");
    return 0;   // ~WorkerComponent stops the server thread, then the worker finishes its job
}
