// SPDX-License-Identifier: MIT
// Where pipes live: naming, the per-user runtime directory and the socket file.

#include "pipe_test_support.h"

#include "YException.h"

#include <gtest/gtest.h>

#include <QFile>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace pipetest;

namespace {

// Owner given to directories in the root-only cases; the refusal message is expected to quote this
// uid.
constexpr uid_t Nobody = 65534;

// A failed lstat is recorded as a test failure, yet the zeroed struct is still returned, so later
// mode checks compare against 0 instead of stray bytes.
struct stat statOf(const QByteArray &path)
{
    struct stat info = {};
    EXPECT_EQ(::lstat(path.constData(), &info), 0) << path.constData();
    return info;
}

// lstat makes a dangling symbolic link count as existing.
bool exists(const QByteArray &path)
{
    struct stat info;
    return ::lstat(path.constData(), &info) == 0;
}

/** Connects a client to name and has server hand out the connection. */
void expectServes(YNamedPipeConnectionsServer &server, const QByteArray &name)
{
    YNamedPipeClient client(name);
    ASSERT_TRUE(client.connect(5)) << client.getLastErrorString().toStdString();
    // Non-null means the server handed out a connection within the wait.
    EXPECT_NE(server.waitForNewConnection(5000), nullptr);
}

} // namespace

TEST(PipeNamingTest, NamesMapToSocketPaths)
{
    // Only resolution is checked, so the overriding directory need not exist.
    const RuntimeDirectoryOverride runtime("/run/tnv-test");
    const struct
    {
        QByteArray name;
        QByteArray path;
    } cases[] = {
        {"/var/run/tnv/status.sock", "/var/run/tnv/status.sock"},
        {"relative/status.sock", "relative/status.sock"},
        {"tnvstatus", "/run/tnv-test/tnvstatus"},
        {"\\\\.\\pipe\\tnvstatus", "/run/tnv-test/tnvstatus"},
        {"\\\\.\\PIPE\\tnvstatus", "/run/tnv-test/tnvstatus"},
        {"\\\\.\\pipe\\/var/run/tnv/status.sock", "/var/run/tnv/status.sock"},
        {"back\\slash", "/run/tnv-test/back\\slash"},
        {"", ""},
        {"\\\\.\\pipe\\", ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(YNamedPipe::resolvePipePath(c.name), c.path) << c.name.constData();
        // The client must resolve each name exactly as the static resolver does, or client and
        // server would look in different places.
        EXPECT_EQ(YNamedPipeClient(c.name).getPipePath(), c.path) << c.name.constData();
    }
}

// Nobody else may be able to create the directory of bare names first: the
// session's own runtime directories come before the shared /tmp.
TEST(PipeNamingTest, BareNamesLiveInADirectoryOfTheirUser)
{
    ScratchDirectory scratch;
    const QByteArray own = scratch.file("own");
    const QByteArray open = scratch.file("open");
    const QByteArray runUser = scratch.file("run-user");
    const QByteArray link = scratch.file("link");
    ASSERT_EQ(::mkdir(own.constData(), 0700), 0);
    ASSERT_EQ(::mkdir(open.constData(), 0700), 0);
    // Created 0700 and then widened with chmod, so the resulting 0755 does not depend on the
    // umask.
    ASSERT_EQ(::chmod(open.constData(), 0755), 0);
    ASSERT_EQ(::mkdir(runUser.constData(), 0700), 0);
    ASSERT_EQ(::chmod(runUser.constData(), 0755), 0);
    ASSERT_EQ(::symlink(own.constData(), link.constData()), 0);
    // The /tmp fallback carries the effective uid, so users never share a directory there.
    const QByteArray shared = "/tmp/tnv-" + QByteArray::number(::geteuid());
    const struct
    {
        const char *what;
        QByteArray xdg;
        QByteArray runUser;
        QByteArray expected;
    } cases[] = {
        {"private XDG directory", own, runUser, own + "/tnv"},
        {"private XDG directory with a trailing slash", own + "/", runUser, own + "/tnv"},
        {"XDG directory open to others", open, runUser, runUser + "/tnv"},
        {"XDG directory as a link", link, runUser, runUser + "/tnv"},
        {"relative XDG directory", "relative", runUser, runUser + "/tnv"},
        {"missing XDG directory", scratch.file("missing"), runUser, runUser + "/tnv"},
        {"no XDG directory", QByteArray(), runUser, runUser + "/tnv"},
        {"neither", QByteArray(), scratch.file("missing"), shared},
        {"a run directory as a link", QByteArray(), link, shared},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TNVPrivate::runtimeDirectoryFrom(c.xdg, c.runUser), c.expected) << c.what;
    // chown to another user needs root; a run directory owned by someone else falls back to the
    // shared directory.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(open.constData(), Nobody, Nobody), 0);
        EXPECT_EQ(TNVPrivate::runtimeDirectoryFrom(QByteArray(), open), shared) << "a run directory of another user";
    }

    // Server and client both read the environment and meet in the same place.
    const QByteArray previous = qgetenv("XDG_RUNTIME_DIR");
    // Kept apart from the value, so an unset variable is unset again afterwards instead of left
    // empty.
    const bool hadPrevious = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", own);
    EXPECT_EQ(YNamedPipe::runtimeDirectory(), own + "/tnv");
    EXPECT_EQ(YNamedPipe::resolvePipePath("tnvstatus"), own + "/tnv/tnvstatus");
    {
        YNamedPipeConnectionsServer server("tnvstatus");
        // The server creates the tnv subdirectory itself, closed to everyone else.
        EXPECT_EQ(statOf(own + "/tnv").st_mode & 07777, 0700u);
        expectServes(server, "tnvstatus");
    }
    if (hadPrevious)
        qputenv("XDG_RUNTIME_DIR", previous);
    else
        qunsetenv("XDG_RUNTIME_DIR");
}

TEST(PipeNamingTest, EmptyNameIsRefusedClearly)
{
    EXPECT_TRUE(serverFailure("").contains(QStringLiteral("empty pipe name")));
    YNamedPipeClient client("");
    EXPECT_FALSE(client.connect(0));
    EXPECT_TRUE(client.getLastErrorString().contains(QStringLiteral("empty pipe name")));
}

TEST(PipeNamingTest, OverlongPathIsRefusedClearly)
{
    const QByteArray path = "/tmp/" + QByteArray(200, 'x');
    // 205 is the five bytes of "/tmp/" plus the 200 x's; 107 is what fits in sun_path of Linux's
    // sockaddr_un once its terminating zero is counted.
    EXPECT_TRUE(serverFailure(path).contains(QStringLiteral("pipe path too long (205 bytes, at most 107)")));
    YNamedPipeClient client(path);
    EXPECT_FALSE(client.connect(0));
    EXPECT_TRUE(client.getLastErrorString().contains(QStringLiteral("pipe path too long")));
}

class RuntimeDirectoryTest : public ::testing::Test
{
protected:
    ScratchDirectory scratch;
    const QByteArray runtimePath = scratch.file("run");
    // Declared after runtimePath, which it reads; the directory does not exist yet, so the server
    // has to create it.
    const RuntimeDirectoryOverride runtime{runtimePath};
};

TEST_F(RuntimeDirectoryTest, ServerCreatesItClosedToOthersWithAnOwnerOnlySocket)
{
    // A permissive umask must not widen either mode.
    const mode_t previous = ::umask(0);
    std::unique_ptr<YNamedPipeConnectionsServer> server;
    // Built through a pointer so that construction can sit inside EXPECT_NO_THROW and the server
    // can still be used afterwards.
    EXPECT_NO_THROW(server = std::make_unique<YNamedPipeConnectionsServer>("tnvstatus"));
    ::umask(previous);
    ASSERT_TRUE(server);

    const struct stat directory = statOf(runtimePath);
    EXPECT_TRUE(S_ISDIR(directory.st_mode));
    EXPECT_EQ(directory.st_mode & 07777, 0700u);
    EXPECT_EQ(directory.st_uid, ::geteuid());

    EXPECT_EQ(server->getPipePath(), runtimePath + "/tnvstatus");
    const struct stat socket = statOf(server->getPipePath());
    EXPECT_TRUE(S_ISSOCK(socket.st_mode));
    EXPECT_EQ(socket.st_mode & 07777, 0600u);
    expectServes(*server, "tnvstatus");
}

TEST_F(RuntimeDirectoryTest, OneThatOthersCouldUseIsRefusedByServerAndClient)
{
    const QByteArray elsewhere = scratch.file("elsewhere");
    ASSERT_EQ(::mkdir(elsewhere.constData(), 0700), 0);
    // Only the change of owner needs root; the other cases change mode or type, which the owner
    // can do.
    const struct
    {
        const char *what;
        std::function<void()> spoil;
        const char *reason;
        bool needsRoot;
    } cases[] = {
        {"owned by another user", [&] { ASSERT_EQ(::chown(runtimePath.constData(), Nobody, Nobody), 0); },
         "belongs to uid 65534", true},
        {"readable by others", [&] { ASSERT_EQ(::chmod(runtimePath.constData(), 0755), 0); }, "has mode 0755", false},
        {"writable by the group", [&] { ASSERT_EQ(::chmod(runtimePath.constData(), 0770), 0); }, "has mode 0770",
         false},
        {"a symbolic link",
         [&] {
             ASSERT_EQ(::rmdir(runtimePath.constData()), 0);
             ASSERT_EQ(::symlink(elsewhere.constData(), runtimePath.constData()), 0);
         },
         "is not a directory", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && ::geteuid() != 0)
            continue;
        ::unlink(runtimePath.constData());
        ASSERT_EQ(::mkdir(runtimePath.constData(), 0700), 0);
        c.spoil();

        // Server and client run the same checks: both must name the reason, and the server must
        // also refuse outright.
        const QString failure = serverFailure("tnvstatus");
        EXPECT_TRUE(failure.contains(QString::fromLatin1(c.reason))) << failure.toStdString();
        EXPECT_TRUE(failure.contains(QStringLiteral("refusing to use it"))) << failure.toStdString();

        YNamedPipeClient client("tnvstatus");
        EXPECT_FALSE(client.connect(0));
        EXPECT_TRUE(client.getLastErrorString().contains(QString::fromLatin1(c.reason)))
            << client.getLastErrorString().toStdString();
        ::rmdir(runtimePath.constData());
    }
}

class SocketFileTest : public ::testing::Test
{
protected:
    ScratchDirectory scratch;
    const QByteArray path = scratch.file("status.sock");
};

TEST_F(SocketFileTest, SecondServerOnALiveNameIsRefusedAndTheFirstGoesOn)
{
    YNamedPipeConnectionsServer first(path);
    // The second server is refused because the socket answers, and the message must name the path
    // it found in use.
    const QString failure = serverFailure(path);
    EXPECT_TRUE(failure.contains(QStringLiteral("another server is already listening"))) << failure.toStdString();
    EXPECT_TRUE(failure.contains(QString::fromLocal8Bit(path)));
    // The refused server's probe may show up as a connection that ends at once.
    first.waitForNewConnection(0);
    expectServes(first, path);
}

TEST_F(SocketFileTest, StaleSocketIsReplaced)
{
    ASSERT_TRUE(leaveStaleSocket(path));
    YNamedPipeConnectionsServer server(path);
    EXPECT_EQ(statOf(path).st_mode & 07777, 0600u);
    expectServes(server, path);
}

// Probing a stale socket, removing it, binding and listening is one step for
// servers starting at once: the later one would remove the earlier one's
// fresh socket and both would believe they serve.
TEST_F(SocketFileTest, OfServersStartingAtOnceOnAStaleSocketExactlyOneWins)
{
    constexpr int Rounds = 40;
    constexpr int Contenders = 4;
    // The race depends on timing, so it is run many times.
    for (int round = 0; round < Rounds; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(leaveStaleSocket(path));
        std::atomic<int> ready{0};
        std::unique_ptr<YNamedPipeConnectionsServer> servers[Contenders];
        QString failures[Contenders];
        std::vector<std::thread> threads;
        for (int i = 0; i < Contenders; ++i) {
            threads.emplace_back([&, i] {
                ++ready;
                // Each thread spins until all four have started, so the constructions begin as
                // close together as possible.
                while (ready < Contenders) {
                }
                try {
                    servers[i] = std::make_unique<YNamedPipeConnectionsServer>(path);
                } catch (const YException &e) {
                    failures[i] = e.message();
                }
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        int winners = 0;
        for (int i = 0; i < Contenders; ++i) {
            if (servers[i]) {
                ++winners;
                continue;
            }
            // A loser must report a server in its way, not some other failure.
            EXPECT_TRUE(failures[i].contains(QStringLiteral("another server is")))
                << failures[i].toStdString();
        }
        ASSERT_EQ(winners, 1);
        for (int i = 0; i < Contenders; ++i) {
            if (servers[i]) {
                // Probes of the losers may show up as connections that end at once.
                while (servers[i]->waitForNewConnection(0)) {
                }
                expectServes(*servers[i], path);
            }
        }
    }
}

TEST_F(SocketFileTest, ServerRemovesItsOwnSocketAndNothingElse)
{
    {
        YNamedPipeConnectionsServer server(path);
        EXPECT_TRUE(exists(path));
    }
    EXPECT_FALSE(exists(path));

    // Someone replaced the file while the server ran: theirs stays.
    {
        YNamedPipeConnectionsServer server(path);
        ASSERT_EQ(::unlink(path.constData()), 0);
        // The stale socket left here is a new file, not the one the server bound, and the
        // destructor must tell the two apart.
        ASSERT_TRUE(leaveStaleSocket(path));
    }
    EXPECT_TRUE(exists(path));
}

TEST_F(SocketFileTest, PathTakenByAnythingButASocketIsLeftAlone)
{
    const QByteArray target = scratch.file("target");
    QFile file(QString::fromLocal8Bit(target));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("keep me");
    file.close();

    const struct
    {
        const char *what;
        std::function<void()> make;
    } cases[] = {
        {"a regular file", [&] { ASSERT_EQ(::link(target.constData(), path.constData()), 0); }},
        {"a directory", [&] { ASSERT_EQ(::mkdir(path.constData(), 0700), 0); }},
        {"a symbolic link", [&] { ASSERT_EQ(::symlink(target.constData(), path.constData()), 0); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        const struct stat before = statOf(path);
        const QString failure = serverFailure(path);
        EXPECT_TRUE(failure.contains(QStringLiteral("is not a socket; refusing to replace it")))
            << failure.toStdString();
        const struct stat after = statOf(path);
        // The same inode and mode show that the server neither removed nor replaced the entry.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        // rmdir clears the directory case; for the file and the link it fails, and unlink removes
        // the name instead while target keeps its data.
        if (::rmdir(path.constData()) != 0)
            ::unlink(path.constData());
    }
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("keep me"));
}

// Whoever may write to the socket's directory can put anything under the lock
// file's name. A FIFO would block the opening server for good (the test's
// time-out in CMakeLists.txt ends that) and a link would lock its target.
TEST_F(SocketFileTest, LockFileThatIsNoRegularFileIsRefusedAtOnce)
{
    // The lock file sits next to the socket under the socket's name plus ".lock".
    const QByteArray lock = path + ".lock";
    const QByteArray target = scratch.file("target");
    const QByteArray fifo = scratch.file("fifo");
    // Made apart from the lock name, so the link-to-FIFO case has a target to point at.
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    QFile file(QString::fromLocal8Bit(target));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const struct
    {
        const char *what;
        std::function<void()> make;
        const char *reason;
    } cases[] = {
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(lock.constData(), 0600), 0); }, "is not a regular file"},
        {"a directory", [&] { ASSERT_EQ(::mkdir(lock.constData(), 0700), 0); }, "Is a directory"},
        {"a link to a file", [&] { ASSERT_EQ(::symlink(target.constData(), lock.constData()), 0); },
         "is a symbolic link"},
        {"a link to a FIFO", [&] { ASSERT_EQ(::symlink(fifo.constData(), lock.constData()), 0); },
         "is a symbolic link"},
        {"a link to a device", [&] { ASSERT_EQ(::symlink("/dev/zero", lock.constData()), 0); },
         "is a symbolic link"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        const QString failure = serverFailure(path);
        EXPECT_TRUE(failure.contains(QString::fromLocal8Bit(lock))) << failure.toStdString();
        EXPECT_TRUE(failure.contains(QString::fromLatin1(c.reason))) << failure.toStdString();
        // The server must refuse before binding, so no socket file may appear.
        EXPECT_FALSE(exists(path)) << "a socket was bound without the lock";
        if (::rmdir(lock.constData()) != 0)
            ::unlink(lock.constData());
    }
    // Target still empty shows that nothing was written through the link.
    EXPECT_EQ(statOf(target).st_size, 0);
    // With every bad lock file removed, a normal start on the same path succeeds.
    YNamedPipeConnectionsServer server(path);
    expectServes(server, path);
}
