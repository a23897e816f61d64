// SPDX-License-Identifier: MIT
// tnvctl console notify always posts to port 10081, so ctest runs it alone.

#include "clientfixture.h"
#include "qtprinters.h"
#include "tnvctl_runner.h"

#include "consolepeer.h"

namespace {

// Fixture whose base is built for the console port, so the peer that the tests read through `peer`
// is reached on that port and not on the port written in `--address`.
class TnvctlNotifyTest : public ConsoleClientTest
{
protected:
    TnvctlNotifyTest()
        : ConsoleClientTest(TNVWebApiClient::ConsolePort)
    {
    }
};

} // namespace

TEST_F(TnvctlNotifyTest, NotifyPostsToTheConsolePortOfTheAddress)
{
    // Options every run needs. `--key-name` names the key the request is signed with, and the peer
    // checks that signature (`signatureOk`).
    const QStringList common = {"--base-dir", dir.path(), "--data-dir", dataDir(), "--key-name", KeyName};
    const TnvctlResult r =
        runTnvctl(QStringList{"console", "notify", "disk-full", "--address", "127.0.0.1:9999"} + common);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The port in the address is 9999, yet exactly one request reaches the peer bound to the
    // console port. Its fields come in the order type, then ip, and ip holds only the host part,
    // 127.0.0.1.
    const QList<PeerRequest> received = peer.requests();
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received[0].fields, (QList<QPair<QByteArray, QByteArray>>{{"type", "disk-full"}, {"ip", "127.0.0.1"}}));
    EXPECT_TRUE(received[0].signatureOk);

    // An address without a port is refused with exit code 2 before anything is sent, so the peer
    // still holds only the request from the first run.
    const TnvctlResult bad = runTnvctl(QStringList{"console", "notify", "x", "--address", "127.0.0.1"} + common);
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_TRUE(bad.err.contains(QLatin1String("Expected <IP:PORT>"))) << bad.err.toStdString();
    EXPECT_EQ(peer.requests().size(), 1);
}

TEST_F(TnvctlNotifyTest, ARefusedNotificationIsAFailureSaidInOneLine)
{
    const QStringList common = {"--base-dir", dir.path(), "--data-dir", dataDir(), "--key-name", KeyName};
    const QStringList notify = {"console", "notify", "disk-full", "--address", "127.0.0.1:9999"};
    // The queued answer turns down the first request with a 403. tnvctl then exits with 2 and one
    // line of error, which the count of exactly one newline checks. The `--json` run after it is
    // expected to be accepted, printing `{"sent":true}`.
    peer.queue({PeerAnswer::apiError(403, QStringLiteral("Unknown server"))});
    const TnvctlResult r = runTnvctl(notify + common);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.startsWith(QStringLiteral("tnvctl: the console did not accept the notification"))) << r.err.toStdString();
    EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1) << r.err.toStdString();

    const TnvctlResult json = runTnvctl(notify + common + QStringList{"--json"});
    EXPECT_EQ(json.exitCode, 0) << json.err.toStdString();
    EXPECT_EQ(json.out, QStringLiteral("{\"sent\":true}\n"));

    // The request always goes to the console port of the address: --console is not an option here.
    EXPECT_EQ(runTnvctl(notify + common + QStringList{"--console", peer.url()}).exitCode, 64);
}
