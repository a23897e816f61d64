// SPDX-License-Identifier: MIT
// A component that writes into the daemon's database through the address its
// ini file names, using nothing but the library's public interface, until it
// is told to stop. It goes round four kinds of call: a task insert, an audit
// entry with a progress row, a notification, the deletion of an
// application's monitor rules. Every call's outcome goes to a file, one line
// per call, so that the test can hold the rows against what each caller was
// told:
//
//   op <TAB> mark <TAB> outcome <TAB> start ms <TAB> end ms <TAB> message
//
// op is task, audit, progress, notification or rules; mark is what the row
// carries (EXTRA_DATA, AUDIT_KEY, the notification type, the application);
// outcome is ok, unknown (the library said the statement may or may not have
// been applied) or failed; the times are milliseconds since the epoch.
//
//   tnv_cluster_writer BASE_DIR DATA_DIR WRITER OUTCOME_FILE STOP_FILE FIRST_APP APPS
//
// WRITER is a small number that keeps the marks of the writers apart. Runs
// until STOP_FILE exists; exits 0, or 2 when the first connection fails.

#include "AppRule.h"
#include "TNVAuditItem.h"
#include "TNVAuditProgress.h"
#include "TNVAuditWriter.h"
#include "TNVDatabaseConfig.h"
#include "TNVTaskInserter.h"
#include "YDb.h"
#include "YDbConnection.h"
#include "YDebug.h"
#include "YException.h"
#include "YNotificationEntry.h"
#include "YorvDbInitData.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QLoggingCategory>

#include <cstdio>
#include <functional>

namespace {

// What the library said when it could not know whether a write landed.
const QString unknownOutcome = QStringLiteral("may or may not have been applied");

class OutcomeLog
{
public:
    explicit OutcomeLog(const QString &path)
        : m_file(path)
    {
        m_file.open(QIODevice::WriteOnly | QIODevice::Append);
        // The audit writer reports a failed write only in its log, at level 0.
        YDebug::setSink([this](YDebug::StreamId, int level, const QString &line) {
            if (level == 0)
                m_errors << line;
        });
    }

    /** Runs call and writes one line for it; the result is whether it succeeded. */
    bool record(const char *op, const QString &mark, const std::function<void()> &call)
    {
        const qint64 start = QDateTime::currentMSecsSinceEpoch();
        m_errors.clear();
        try {
            call();
        } catch (const YException &e) {
            m_errors << e.message();
        }
        const qint64 end = QDateTime::currentMSecsSinceEpoch();
        const QString message = m_errors.join(QLatin1Char(' ')).simplified();
        const char *outcome = message.isEmpty() ? "ok" : message.contains(unknownOutcome) ? "unknown" : "failed";
        m_file.write(QStringLiteral("%1\t%2\t%3\t%4\t%5\t%6\n")
                         .arg(QLatin1String(op), mark, QLatin1String(outcome))
                         .arg(start)
                         .arg(end)
                         .arg(message)
                         .toUtf8());
        m_file.flush();
        return message.isEmpty();
    }

private:
    QFile m_file;
    QStringList m_errors;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Qt warns of every statement tried on a closed connection: thousands
    // while the proxy is down. The outcome file says it all.
    QLoggingCategory::setFilterRules(QStringLiteral("default.warning=false"));
    const QStringList args = app.arguments();
    if (args.size() != 8) {
        std::fprintf(stderr, "usage: tnv_cluster_writer BASE_DIR DATA_DIR WRITER OUTCOME_FILE STOP_FILE FIRST_APP APPS\n");
        return 64;
    }
    const int writer = args[3].toInt();
    const QString stopFile = args[5];
    const int firstApp = args[6].toInt();
    const int apps = args[7].toInt();

    OutcomeLog log(args[4]);
    const YDebug::StreamId stream = YDebug::create(QStringLiteral("writer"), 0);
    const TNVDatabaseConfig config(stream, args[1], args[2]);
    const YorvDbInitData initData(&config);
    YDb db(&initData);
    YDbConnectionPtr connection;
    try {
        // One connection for the component's life, as a host keeps it.
        connection = db.getConnection();
    } catch (const YException &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }

    TNVAuditWriterIniData ini;
    ini.baseDir = args[1];
    ini.dataDir = args[2];
    ini.nodeId = 1;
    ini.nodeIp = QStringLiteral("127.0.0.1");
    TNVAuditWriter progressWriter(stream, ini);
    progressWriter.setDbConnection(connection);

    int deletedApps = 0;
    for (int call = 0; !QFile::exists(stopFile); ++call) {
        const QString mark = QStringLiteral("w%1-%2").arg(writer).arg(call);
        switch (call % 4) {
        case 0:
            log.record("task", mark, [&] {
                TNVTaskInserter task(stream);
                task.setNodeId(1);
                task.setExtraData(mark.toUtf8());
                task.insert(connection, false, 0);
            });
            break;
        case 1: {
            TNVAuditItem item(stream);
            item.setUsername(QStringLiteral("admin"));
            item.setKey(mark);
            if (log.record("audit", mark, [&] { item.save(connection); })) {
                log.record("progress", mark, [&] {
                    TNVAuditProgress progress(item.getAuditId(), 0, QString(), TNVAuditProgress::PROGRESS(1));
                    progress.setExtraData(mark);
                    progressWriter.write(progress);
                });
            }
            break;
        }
        case 2: {
            // A type of its own per call, so that each call is one new row.
            const int type = writer * 1000000 + call;
            log.record("notification", QString::number(type), [&] {
                YNotificationEntry entry(1, stream);
                entry.setType(type);
                entry.setExtraData(mark.toUtf8());
                entry.update(connection);
            });
            break;
        }
        default:
            if (deletedApps < apps) {
                const int appId = firstApp + deletedApps++;
                log.record("rules", QString::number(appId), [&] { AppRule::deleteByAppId(appId, connection); });
            }
        }
    }
    return 0;
}
