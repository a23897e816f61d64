// Who may connect: a peer of another user is turned away even when the
// socket file's mode would let it in.

#include "pipe_test_support.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace pipetest;

namespace {

constexpr uid_t Nobody = 65534;

enum ChildExit {
    SawConnectionClosed = 0,
    CouldNotBecomeNobody = 10,
    CouldNotConnect = 11,
    ConnectionStayedOpen = 12,
    GotData = 13,
};

/**
 * Runs in the forked child, so only async-signal-safe calls: become nobody,
 * connect, tell the parent, then wait for the server to close the connection.
 */
[[noreturn]] void connectAsNobody(const sockaddr_un &addr, int connectedFd)
{
    if (::setgroups(0, nullptr) != 0 || ::setgid(Nobody) != 0 || ::setuid(Nobody) != 0)
        ::_exit(CouldNotBecomeNobody);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0)
        ::_exit(CouldNotConnect);
    (void)!::write(connectedFd, "c", 1);
    pollfd entry = {fd, POLLIN, 0};
    if (::poll(&entry, 1, 20000) != 1)
        ::_exit(ConnectionStayedOpen);
    char byte;
    const ssize_t n = ::recv(fd, &byte, 1, 0);
    ::_exit(n == 0 || (n < 0 && errno == ECONNRESET) ? SawConnectionClosed : GotData);
}

} // namespace

TEST(PipePeerTest, PeerOfAnotherUserIsClosedLoggedAndTheWaitGoesOn)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a peer as another user";

    ScratchDirectory scratch;
    const QByteArray path = scratch.file("peer.sock");
    // Open the way to the socket on purpose: the peer check must hold on its own.
    ASSERT_EQ(::chmod(scratch.path().constData(), 0755), 0);
    LogCapture log;
    YNamedPipeConnectionsServer server(path);
    ASSERT_EQ(::chmod(path.constData(), 0666), 0);

    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    qstrncpy(addr.sun_path, path.constData(), sizeof addr.sun_path);
    int connected[2];
    ASSERT_EQ(::pipe2(connected, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        connectAsNobody(addr, connected[1]);
    ::close(connected[1]);

    // Once the stranger is queued, a peer of our own user queues behind it.
    pollfd entry = {connected[0], POLLIN, 0};
    const bool strangerQueued = ::poll(&entry, 1, 20000) == 1;
    ::close(connected[0]);
    YNamedPipeClient friendly(path);
    EXPECT_TRUE(friendly.connect(5));

    // One wait turns the stranger away and hands out the friendly peer.
    std::unique_ptr<YNamedPipe> accepted = server.waitForNewConnection(10000);
    ASSERT_NE(accepted, nullptr);
    qint64 written = 0;
    ASSERT_TRUE(friendly.write("hi", written, 5000));
    QByteArray greeting;
    EXPECT_TRUE(accepted->readMsg(greeting, 2, 5000));
    EXPECT_EQ(greeting, QByteArray("hi"));

    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), SawConnectionClosed);
    EXPECT_TRUE(strangerQueued);

    const std::vector<LogCapture::Line> lines = log.all();
    ASSERT_EQ(lines.size(), 1u) << log.texts().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(lines.front().level, 0);
    EXPECT_TRUE(lines.front().text.contains(QStringLiteral("Refused a connection on %1 from uid 65534")
                                                .arg(QString::fromLocal8Bit(path))))
        << lines.front().text.toStdString();
    EXPECT_TRUE(server.getLastErrorString().contains(QStringLiteral("uid 65534")));
}
