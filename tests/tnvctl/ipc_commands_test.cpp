// SPDX-License-Identifier: MIT
// tnvctl status, directives, serve and watch as a user runs them: separate
// processes meeting on a real pipe.

#include "tnvctl_runner.h"

#include "YNamedPipeClient.h"
#include "YJSONRoot.h"
#include "YNamedPipeConnectionsServer.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QtEndian>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace {

/** A tnvctl command left running, e.g. serve or a long watch. */
class BackgroundTnvctl
{
public:
    // EXPECT rather than ASSERT, since gtest's ASSERT macros can only be used in functions
    // returning void, which a constructor is not.
    explicit BackgroundTnvctl(const QStringList &args)
    {
        m_process.start(QStringLiteral(TNVCTL_PATH), args);
        EXPECT_TRUE(m_process.waitForStarted(5000));
    }
    // A process still running when the test ends, for instance after a failed check, is killed and
    // waited for, so it does not outlive the test.
    ~BackgroundTnvctl()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    /** Sends the signal and returns the exit code, -1 when it crashed or hung. */
    int stop(int signal = SIGTERM)
    {
        ::kill(pid_t(m_process.processId()), signal);
        // Returns -1 when the process has not ended within 10 s or ended by a crash. Otherwise it
        // returns the exit code after the signal.
        if (!m_process.waitForFinished(10000) || m_process.exitStatus() != QProcess::NormalExit)
            return -1;
        return m_process.exitCode();
    }
    /** Waits for the process to end by itself; returns its exit code, -1 when it did not. */
    int finish(int timeoutMs = 30000)
    {
        if (!m_process.waitForFinished(timeoutMs) || m_process.exitStatus() != QProcess::NormalExit)
            return -1;
        return m_process.exitCode();
    }
    /** Waits up to timeoutMs for the next line of standard output. */
    QString readLine(int timeoutMs = 10000)
    {
        // Each round of waiting may take up to a full `timeoutMs`, so the whole wait can be
        // longer. When no complete line comes, whatever has been read so far is returned, possibly
        // empty.
        while (!m_process.canReadLine() && m_process.waitForReadyRead(timeoutMs)) {
        }
        return QString::fromLocal8Bit(m_process.readLine()).trimmed();
    }
    // `out` and `err` take everything buffered so far; a second call returns only what came after.
    QString out() { return QString::fromLocal8Bit(m_process.readAllStandardOutput()); }
    QString err() { return QString::fromLocal8Bit(m_process.readAllStandardError()); }

private:
    QProcess m_process;
};

class IpcCommandsTest : public ::testing::Test
{
protected:
    // Socket path inside this test's own temporary directory, so tests do not share a pipe.
    QString pipe() const { return m_dir.filePath(QStringLiteral("component.sock")); }

    /** Starts tnvctl serve on the pipe with the given options and waits until it listens. */
    std::unique_ptr<BackgroundTnvctl> serve(const QStringList &options = {})
    {
        // Polls for the socket file up to 500 times, 10 ms apart, so about 5 s. The socket file's
        // existence is taken to mean the server listens.
        auto server = std::make_unique<BackgroundTnvctl>(QStringList{QStringLiteral("serve"), pipe()} + options);
        for (int i = 0; i < 500 && !QFile::exists(pipe()); ++i)
            QThread::msleep(10);
        EXPECT_TRUE(QFile::exists(pipe())) << server->err().toStdString();
        return server;
    }

    QTemporaryDir m_dir;
};

// ISO 8601 with the zone: the offset of local time, or Z with --utc.
const QRegularExpression timestamped(
    QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(Z|[+-]\\d\\d:\\d\\d) "));

} // namespace

TEST_F(IpcCommandsTest, StatusPrintsOneLineAndExitsByHealth)
{
    struct Case
    {
        QString status;
        QString line;
        int exitCode;
    };
    // A status can be given by name or by number. Number 6 is printed as DAEMON_OFFLINE and the
    // unknown 99 as STATUS_UNKNOWN. The custom string is quoted, with its inner quotes escaped.
    // Only the starting-up case exits with 0.
    const Case cases[] = {
        {QStringLiteral("STATUS_STARTING_UP"), QStringLiteral("STATUS_STARTING_UP (8) custom=3 \"warming \\\"up\\\"\""), 0},
        {QStringLiteral("6"), QStringLiteral("DAEMON_OFFLINE (6) custom=3 \"warming \\\"up\\\"\""), 1},
        {QStringLiteral("99"), QStringLiteral("STATUS_UNKNOWN (99) custom=3 \"warming \\\"up\\\"\""), 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status.toStdString());
        // A fresh server for each case, stopped by SIGTERM, which must give exit code 0.
        auto server = serve({QStringLiteral("--status"), c.status, QStringLiteral("--custom-code"), QStringLiteral("3"),
                             QStringLiteral("--custom-string"), QStringLiteral("warming \"up\"")});
        const TnvctlResult r = runTnvctl({QStringLiteral("status"), pipe()});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err.toStdString();
        EXPECT_EQ(r.out, c.line + QLatin1Char('\n'));
        EXPECT_EQ(server->stop(), 0);
    }
}

TEST_F(IpcCommandsTest, StatusAsJsonIsOneObjectWithCodeNameAndCustomParts)
{
    auto server = serve({QStringLiteral("--status"), QStringLiteral("STATUS_RELOADING"), QStringLiteral("--custom-string"),
                         QString::fromUtf8("lädt")});
    const TnvctlResult r = runTnvctl({QStringLiteral("status"), pipe(), QStringLiteral("--json")});
    EXPECT_EQ(r.exitCode, 1);
    // The object must have exactly four keys. `toInt(-1)` makes a missing customStatusCode fail,
    // rather than passing as 0. The non-ASCII string must come back unchanged.
    const QJsonObject object = QJsonDocument::fromJson(r.out.toUtf8()).object();
    EXPECT_EQ(object.keys().size(), 4) << r.out.toStdString();
    EXPECT_EQ(object.value(QStringLiteral("statusCode")).toInt(), 13);
    EXPECT_EQ(object.value(QStringLiteral("statusName")).toString(), QStringLiteral("STATUS_RELOADING"));
    EXPECT_EQ(object.value(QStringLiteral("customStatusCode")).toInt(-1), 0);
    EXPECT_EQ(object.value(QStringLiteral("customStatusString")).toString(), QString::fromUtf8("lädt"));
}

TEST_F(IpcCommandsTest, StatusOfAComponentThatIsGoneOrAnswersBadlyExitsWithTwo)
{
    // With nothing listening, the command exits with 2, names the pipe on stderr and prints
    // nothing on stdout.
    const TnvctlResult gone = runTnvctl({QStringLiteral("status"), pipe()});
    EXPECT_EQ(gone.exitCode, 2);
    EXPECT_TRUE(gone.err.contains(QStringLiteral("cannot connect to ") + pipe())) << gone.err.toStdString();
    EXPECT_TRUE(gone.out.isEmpty());

    // A peer that answers a status request with something other than a status reply.
    YNamedPipeConnectionsServer server(QFile::encodeName(pipe()));
    // The peer reads one request, answers with bytes that are not a status reply, then keeps the
    // connection open.
    std::thread peer([&server] {
        const auto connection = server.waitForNewConnection(10000);
        QByteArray request;
        if (connection && connection->readMsg(request, 14, 5000)) {
            qint64 written = 0;
            connection->write(QByteArray("\x02\x00\x00\x00[]", 6), written, 1000);
            char byte;
            connection->read(&byte, 1, 5000);   // until tnvctl hangs up
        }
    });
    const TnvctlResult bad = runTnvctl({QStringLiteral("status"), pipe()});
    // The thread is joined only after tnvctl has returned, since the peer blocks until tnvctl
    // hangs up.
    peer.join();
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_TRUE(bad.err.contains(QStringLiteral("invalid status reply"))) << bad.err.toStdString();
}

TEST_F(IpcCommandsTest, DirectivesPrintsTheHeldOnesInAscendingOrder)
{
    auto server = serve({QStringLiteral("--directive"), QStringLiteral("port=8080"), QStringLiteral("--directive"),
                         QStringLiteral("name=web=1"), QStringLiteral("--directive"), QStringLiteral("empty=")});
    // A name the server does not hold ("missing") is left out. The rest are printed sorted by
    // name, whatever order they were asked in. An empty value prints as "empty=", and a value may
    // itself contain '='.
    const TnvctlResult lines = runTnvctl(
        {QStringLiteral("directives"), pipe(), QStringLiteral("port"), QStringLiteral("missing"), QStringLiteral("name"),
         QStringLiteral("empty")});
    EXPECT_EQ(lines.exitCode, 0) << lines.err.toStdString();
    EXPECT_EQ(lines.out, QStringLiteral("empty=\nname=web=1\nport=8080\n"));

    const TnvctlResult json = runTnvctl({QStringLiteral("directives"), pipe(), QStringLiteral("port"),
                                         QStringLiteral("name"), QStringLiteral("--json")});
    EXPECT_EQ(json.exitCode, 0);
    // JSON output has its keys in ascending order too.
    EXPECT_EQ(json.out, QStringLiteral("{\"name\":\"web=1\",\"port\":\"8080\"}\n"));

    EXPECT_EQ(server->stop(), 0);
    // Once the server has stopped, the same query exits with 2.
    const TnvctlResult gone = runTnvctl({QStringLiteral("directives"), pipe(), QStringLiteral("port")});
    EXPECT_EQ(gone.exitCode, 2);
}

// The component is there and answers, but not in JSON: an error, not a
// component that holds none of the names.
TEST_F(IpcCommandsTest, DirectivesOfAComponentThatAnswersWithoutJsonExitsWithTwo)
{
    // Valid JSON followed by a stray 'x', which makes the whole reply invalid JSON.
    const QByteArray reply("[{\"name\":\"port\",\"value\":\"8080\"}]x");
    YNamedPipeConnectionsServer server(QFile::encodeName(pipe()));
    std::thread peer([&server, &reply] {
        const auto connection = server.waitForNewConnection(10000);
        QByteArray header;
        QByteArray request;
        // Reads a 4-byte little-endian length, then a request of that length, and frames the reply
        // the same way.
        if (connection && connection->readMsg(header, 4, 5000)
            && connection->readMsg(request, qFromLittleEndian<quint32>(header.constData()), 5000)) {
            QByteArray frame(4, Qt::Uninitialized);
            qToLittleEndian<quint32>(quint32(reply.size()), frame.data());
            qint64 written = 0;
            connection->write(frame + reply, written, 1000);
            char byte;
            connection->read(&byte, 1, 5000);   // until tnvctl hangs up
        }
    });
    const TnvctlResult bad = runTnvctl({QStringLiteral("directives"), pipe(), QStringLiteral("port")});
    peer.join();
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_TRUE(bad.out.isEmpty()) << bad.out.toStdString();
    // The message must carry the error YJSONRoot itself gives for the same bytes.
    EXPECT_TRUE(bad.err.contains(QStringLiteral("Directives reply from %1 is not valid JSON: %2")
                                     .arg(pipe(), YJSONRoot(reply).errorString())))
        << bad.err.toStdString();
}

TEST_F(IpcCommandsTest, ServeSaysWhereItListensAndStopsCleanlyOnEitherSignal)
{
    // SIGINT and SIGTERM must each end serve with exit code 0. Its stdout must start with
    // "listening on" and the pipe, stderr must stay empty, and the socket file must be removed.
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        auto server = serve();
        EXPECT_EQ(server->stop(signal), 0);
        EXPECT_TRUE(server->out().startsWith(QStringLiteral("listening on ") + pipe())) << server->out().toStdString();
        EXPECT_TRUE(server->err().isEmpty());
        EXPECT_FALSE(QFile::exists(pipe())) << "the socket file is left behind";
    }
    auto json = serve({QStringLiteral("--json")});
    EXPECT_EQ(json->stop(), 0);
    // With `--json`, the first line is an object whose "listening" value is the pipe.
    const QJsonObject said = QJsonDocument::fromJson(json->out().section(QLatin1Char('\n'), 0, 0).toUtf8()).object();
    EXPECT_EQ(said.value(QStringLiteral("listening")).toString(), pipe());
}

TEST_F(IpcCommandsTest, ServeRefusesWrongOptions)
{
    // Usage errors, exit code 64: no pipe, an unknown status name, a custom code that is not a
    // number, and a directive without '='.
    const QStringList wrong[] = {
        {QStringLiteral("serve")},
        {QStringLiteral("serve"), pipe(), QStringLiteral("--status"), QStringLiteral("STATUS_FINE")},
        {QStringLiteral("serve"), pipe(), QStringLiteral("--custom-code"), QStringLiteral("x")},
        {QStringLiteral("serve"), pipe(), QStringLiteral("--directive"), QStringLiteral("no-value")},
    };
    for (const QStringList &args : wrong) {
        const TnvctlResult r = runTnvctl(args);
        EXPECT_EQ(r.exitCode, 64) << args.join(QLatin1Char(' ')).toStdString();
        EXPECT_FALSE(r.err.isEmpty());
    }
    // A socket in a directory that does not exist is a run-time failure (2), not a usage error.
    const TnvctlResult unusable = runTnvctl({QStringLiteral("serve"), QStringLiteral("/nonexistent-directory/x.sock")});
    EXPECT_EQ(unusable.exitCode, 2);
}

// A lock file left by another user (root's stays 0600) stops a server that
// cannot open it; the error says whose it is, so the operator knows what to
// remove. As root the server runs as nobody; otherwise the file is made
// unreadable to its own user.
TEST_F(IpcCommandsTest, ServeNamesTheOwnerOfALockFileItCannotOpen)
{
    const QString lock = pipe() + QStringLiteral(".lock");
    QFile file(lock);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    QStringList command{QStringLiteral(TNVCTL_PATH), QStringLiteral("serve"), pipe()};
    QString owner;
    // As root, the lock file gets mode 0600 and the directory 0755. Dropped to uid and gid 65534
    // through setpriv, the server can reach the file but not open it.
    if (::geteuid() == 0) {
        ASSERT_TRUE(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        ASSERT_EQ(::chmod(QFile::encodeName(m_dir.path()).constData(), 0755), 0);
        command = QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                              QStringLiteral("--clear-groups")}
                  + command;
        owner = QStringLiteral("belongs to root (uid 0) and has mode 0600");
    } else {
        // Not as root, mode 0000 keeps the file's own user from opening it.
        ASSERT_TRUE(file.setPermissions(QFileDevice::Permissions()));
        owner = QStringLiteral("(uid %1) and has mode 0000").arg(::geteuid());
    }
    QProcess server;
    // The first element is the program to run, either setpriv or tnvctl itself.
    server.start(command.takeFirst(), command);
    ASSERT_TRUE(server.waitForFinished(30000));
    const QString err = QString::fromLocal8Bit(server.readAllStandardError());
    EXPECT_EQ(server.exitCode(), 2) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("cannot open the lock file %1 (Permission denied)").arg(lock)))
        << err.toStdString();
    EXPECT_TRUE(err.contains(owner)) << err.toStdString();
    // The server gives up before it makes the socket.
    EXPECT_FALSE(QFile::exists(pipe()));
}

TEST_F(IpcCommandsTest, WatchPrintsOnlyChangesAndStopsAfterCount)
{
    auto server = serve({QStringLiteral("--status"), QStringLiteral("STATUS_DISABLED")});
    // Three polls 0.2 s apart of a status that never changes print one line only. STATUS_DISABLED
    // (15) makes the exit code 1.
    const TnvctlResult r = runTnvctl(
        {QStringLiteral("watch"), pipe(), QStringLiteral("--interval"), QStringLiteral("0.2"), QStringLiteral("--count"),
         QStringLiteral("3")});
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 1) << r.out.toStdString();
    EXPECT_TRUE(timestamped.match(lines[0]).hasMatch()) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral(" STATUS_DISABLED (15) custom=0 \"\"")));

    const TnvctlResult json = runTnvctl({QStringLiteral("watch"), pipe(), QStringLiteral("--interval"),
                                         QStringLiteral("0.2"), QStringLiteral("--count"), QStringLiteral("2"),
                                         QStringLiteral("--json")});
    // With `--count 2` the status still does not change, so the whole output parses as a single
    // object.
    const QJsonObject object = QJsonDocument::fromJson(json.out.toUtf8()).object();
    EXPECT_FALSE(object.value(QStringLiteral("time")).toString().isEmpty()) << json.out.toStdString();
    EXPECT_EQ(object.value(QStringLiteral("statusName")).toString(), QStringLiteral("STATUS_DISABLED"));
}

TEST_F(IpcCommandsTest, WatchReportsAComponentComingBackAndGoingAway)
{
    // watch starts before any server exists, so its first line reports the pipe as unreachable.
    // Once the server is up, the next line is STATUS_OK. With the component fine at the end, the
    // exit code is 0.
    BackgroundTnvctl waiting({QStringLiteral("watch"), pipe(), QStringLiteral("--interval"), QStringLiteral("1"),
                              QStringLiteral("--count"), QStringLiteral("4")});
    const QString absent = waiting.readLine();
    EXPECT_TRUE(timestamped.match(absent).hasMatch()) << absent.toStdString();
    EXPECT_TRUE(absent.contains(QStringLiteral(" unreachable: cannot connect to "))) << absent.toStdString();
    auto server = serve();
    EXPECT_TRUE(waiting.readLine().endsWith(QStringLiteral(" STATUS_OK (0) custom=0 \"\"")));
    EXPECT_EQ(waiting.finish(), 0);

    // The server is stopped while this watch runs, so it reports the pipe unreachable and is
    // expected to exit with 2.
    BackgroundTnvctl watching({QStringLiteral("watch"), pipe(), QStringLiteral("--interval"), QStringLiteral("1"),
                               QStringLiteral("--count"), QStringLiteral("4")});
    EXPECT_TRUE(watching.readLine().endsWith(QStringLiteral(" STATUS_OK (0) custom=0 \"\"")));
    EXPECT_EQ(server->stop(), 0);
    EXPECT_TRUE(watching.readLine().contains(QStringLiteral(" unreachable: ")));
    EXPECT_EQ(watching.finish(), 2);
}

TEST_F(IpcCommandsTest, StatusOfAComponentHeldByAnotherClientSaysWhyItGotNoAnswer)
{
    auto server = serve();
    // Like the daemon, which keeps its connection to a component open.
    YNamedPipeClient holder(pipe().toLocal8Bit());
    ASSERT_TRUE(holder.connect(5));
    const TnvctlResult r = runTnvctl({QStringLiteral("status"), pipe()});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains(QStringLiteral("a component serves one client at a time"))) << r.err.toStdString();
    EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1) << r.err.toStdString();
    holder.disconnect();
    EXPECT_EQ(server->stop(), 0);
}
