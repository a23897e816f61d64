// SPDX-License-Identifier: MIT
// Starting a server when the system refuses a step: each failure reaches the
// caller with the step, the path and the system's reason, and leaves no
// descriptor open and nothing on disk that would stop the next start.

#include "pipe_test_support.h"

#include "YException.h"
#include "pipe_faults.h"

#include <gtest/gtest.h>

#include <QFile>

#include <cerrno>
#include <memory>
#include <vector>

#include <sys/stat.h>

using namespace pipetest;
using Call = PipeFault::Call;

namespace {

// Uses lstat rather than stat, so a symbolic link at path counts as no socket; true only when the
// entry itself is a socket file.
bool isSocket(const QByteArray &path)
{
    struct stat info;
    return ::lstat(path.constData(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// Runs with no fault in place: a server and a client on the same name must connect. Both go at the
// end of the scope, so the path is free again for the next case.
void expectServes(const QByteArray &name)
{
    YNamedPipeConnectionsServer server(name);
    YNamedPipeClient client(name);
    ASSERT_TRUE(client.connect(5)) << client.getLastErrorString().toStdString();
    EXPECT_NE(server.waitForNewConnection(5000), nullptr);
}

/** Restores the process's umask when it goes. */
class Umask
{
public:
    // ::umask returns the mask it replaces; that value is kept so the destructor restores it even
    // when an assertion ends the test early.
    explicit Umask(mode_t mask) : m_previous(::umask(mask)) {}
    ~Umask() { ::umask(m_previous); }

private:
    mode_t m_previous;
};

// One failure to inject: the call, the errno it reports, the plan handed to PipeFault, and whether
// it is matched by the socket path or by any socket.
struct Fault
{
    Call call;
    int error;
    bool onThePath;
    PipeFault::Plan plan;
};

} // namespace

class PipeStartFaultTest : public ::testing::Test
{
protected:
    // Puts the socket path in place of %1, so each expected message is written once although the
    // scratch directory's name differs from run to run.
    QString text(const char *pattern) const { return QString::fromLatin1(pattern).arg(QString::fromLocal8Bit(path)); }

    ScratchDirectory scratch;
    // Members are initialized in declaration order, so scratch must stay declared before path,
    // whose value comes from scratch.file().
    const QByteArray path = scratch.file("status.sock");
};

TEST_F(PipeStartFaultTest, EachStepThatFailsIsReportedAndLeavesNothingBehind)
{
    // Linux makes the socket file with the unbound socket's mode; where fchmod
    // does not reach it the umask decides, and chmod corrects it afterwards.
    const Umask umask(022);
    // Each case gives a label for the trace, whether a stale socket is planted first (which sends
    // the start through probing and removal instead of a plain bind), the faults and the exact
    // message.
    const struct
    {
        const char *what;
        bool staleSocket;
        std::vector<Fault> faults;
        const char *message;
    } cases[] = {
        {"no descriptor left", false, {{Call::Socket, EMFILE, false, {}}},
         "create a socket for %1: Too many open files"},
        {"a read-only directory", false, {{Call::Bind, EROFS, true, {}}}, "bind %1: Read-only file system"},
        {"the bound file cannot be inspected", false, {{Call::Lstat, EACCES, true, PipeFault::Plan().skipping(1)}},
         "inspect %1: Permission denied"},
        {"the mode cannot be corrected", false,
         {{Call::Fchmod, 0, false, {}}, {Call::Chmod, EPERM, true, {}}}, "chmod %1: Operation not permitted"},
        {"listening is refused", false, {{Call::Listen, EADDRINUSE, false, {}}},
         "listen on %1: Address already in use"},
        {"a stale socket that cannot be inspected", true, {{Call::Lstat, EACCES, true, {}}},
         "inspect %1: Permission denied"},
        {"no descriptor left to probe a stale socket", true, {{Call::Socket, EMFILE, false, {}}},
         "create a socket to probe %1: Too many open files"},
        {"a stale socket that cannot be probed", true, {{Call::Connect, EACCES, true, {}}},
         "probe %1: Permission denied"},
        {"a stale socket that cannot be removed", true, {{Call::Unlink, EROFS, true, {}}},
         "remove stale socket %1: Read-only file system"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.staleSocket)
            ASSERT_TRUE(leaveStaleSocket(path));
        // Taken after the stale socket is planted; leaveStaleSocket closes its own descriptor, so
        // any difference at the later comparison comes only from the failed start.
        const std::set<int> descriptorsBefore = openDescriptors();
        {
            // The faults live only in this block, so they are gone before expectServes runs.
            std::vector<std::unique_ptr<PipeFault>> faults;
            for (const Fault &f : c.faults) {
                // Calls that carry no path, such as socket, fchmod and listen, are matched on any
                // socket instead of on the path.
                faults.push_back(f.onThePath ? std::make_unique<PipeFault>(f.call, f.error, path, f.plan)
                                             : std::make_unique<PipeFault>(f.call, f.error, PipeFault::On::AnySocket,
                                                                           f.plan));
            }
            EXPECT_EQ(serverFailure(path), text(c.message));
            // Every planned fault must have fired, so a case cannot pass while one of its faults
            // goes unused.
            for (const auto &fault : faults)
                EXPECT_GE(fault->hits(), 1);
        }
        // Equal sets show the failed start closed all it opened, the probe socket of the stale
        // cases included.
        EXPECT_EQ(openDescriptors(), descriptorsBefore);
        if (c.staleSocket)
            EXPECT_TRUE(isSocket(path)) << "the stale socket was left as it was";
        // The next start must succeed on the same path: in the stale cases it has to replace the
        // socket left in place.
        expectServes(path);
    }
}

TEST_F(PipeStartFaultTest, SocketFileBornOpenToOthersIsClosedBeforeListening)
{
    // With umask 0 and the fchmod fault held for the whole construction, the 0600 checked below
    // can only come from the chmod made after binding.
    const Umask umask(0);
    const PipeFault fchmodMissing(Call::Fchmod, 0);
    YNamedPipeConnectionsServer server(path);
    struct stat info = {};
    ASSERT_EQ(::lstat(path.constData(), &info), 0);
    // Masking with 07777 keeps the permission and special bits and drops the S_IFSOCK type bits.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// A runtime directory whose parent is a regular file cannot be made whoever
// runs the test, root included.
TEST_F(PipeStartFaultTest, RuntimeDirectoryThatCannotBeMadeOrInspectedIsReportedByServerAndClient)
{
    const QByteArray file = scratch.file("file");
    QFile regular(QString::fromLocal8Bit(file));
    ASSERT_TRUE(regular.open(QIODevice::WriteOnly));
    regular.close();
    // Making a directory under a regular file fails with ENOTDIR on its own; the other two cases
    // need an injected fault.
    const QByteArray underAFile = file + "/run";
    const QByteArray missing = scratch.file("missing");
    const QByteArray existing = scratch.file("existing");
    // Made 0700 and owned by the test's user, so the directory passes the ownership and mode
    // checks and only the injected lstat fails.
    ASSERT_EQ(::mkdir(existing.constData(), 0700), 0);

    // Server and client messages differ where the server creates the directory and the client only
    // looks at it: with mkdir refused, the client reaches connect and reports the missing socket.
    const struct
    {
        const char *what;
        QByteArray directory;
        std::unique_ptr<PipeFault> fault;
        const char *serverMessage;
        const char *clientMessage;
    } cases[] = {
        {"its parent is a regular file", underAFile, nullptr, "create directory %1: Not a directory",
         "inspect directory %1: Not a directory"},
        {"its parent may not be written", missing, std::make_unique<PipeFault>(Call::Mkdir, EACCES, missing),
         "create directory %1: Permission denied", "connect to %1/tnvstatus: No such file or directory"},
        {"it cannot be inspected", existing, std::make_unique<PipeFault>(Call::Lstat, EACCES, existing),
         "inspect directory %1: Permission denied", "inspect directory %1: Permission denied"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The override holds for this iteration only and is cleared when the next one starts.
        const RuntimeDirectoryOverride runtime(c.directory);
        const std::set<int> descriptorsBefore = openDescriptors();
        const QString directory = QString::fromLocal8Bit(c.directory);
        EXPECT_EQ(serverFailure("tnvstatus"), QString::fromLatin1(c.serverMessage).arg(directory));
        YNamedPipeClient client("tnvstatus");
        EXPECT_FALSE(client.connect(0));
        EXPECT_EQ(client.getLastErrorString(), QString::fromLatin1(c.clientMessage).arg(directory));
        // Compared after both the server and the client have failed, so neither may leave a
        // descriptor open.
        EXPECT_EQ(openDescriptors(), descriptorsBefore);
    }
}
