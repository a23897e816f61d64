// SPDX-License-Identifier: MIT
// Requests that always go to the console's own port, 10081, on loopback: these
// tests hold that port, so ctest runs them one at a time.

#include "YException.h"

#include "clientfixture.h"
#include "qtprinters.h"

namespace {

class ConsolePortTest : public ConsoleClientTest
{
protected:
    ConsolePortTest()
        : ConsoleClientTest(TNVWebApiClient::ConsolePort)
    {
    }
};

} // namespace

TEST_F(ConsolePortTest, NotificationGoesToTheConsolePortOfTheGivenAddress)
{
    const struct
    {
        const char *address;
        bool accepted;
    } cases[] = {
        {"127.0.0.1:5555", true},
        {"127.0.0.1:", true}, // an empty port still makes two parts
        {"127.0.0.1", false},
        {"", false},
        {"http://127.0.0.1:10081", false},
        {"127.0.0.1:1:2", false},
    };
    for (const auto &c : cases) {
        peer.clear();
        log.clear();
        const auto client = makeClient(QLatin1String(c.address));
        if (!c.accepted) {
            try {
                client->sendNotification(QStringLiteral("license"));
                ADD_FAILURE() << c.address << " was accepted";
            } catch (const YException &e) {
                EXPECT_STREQ(e.what(), "Invalid server address provided in TNVWebApiClient. Expected <IP:PORT>");
            }
            EXPECT_TRUE(peer.requests().isEmpty()) << c.address;
            continue;
        }
        client->sendNotification(QStringLiteral("license expired"));
        const QList<PeerRequest> received = peer.requests();
        ASSERT_EQ(received.size(), 1) << c.address;
        EXPECT_EQ(received[0].path, QStringLiteral("/api/notificationSend"));
        EXPECT_EQ(received[0].fields,
                  (QList<QPair<QByteArray, QByteArray>>{{"type", "license expired"}, {"ip", "127.0.0.1"}}));
        EXPECT_TRUE(received[0].signatureOk);
        EXPECT_EQ(log.at(3), QStringList{QStringLiteral("Notification sent!")}) << c.address;
        ASSERT_EQ(log.at(4).size(), 1) << c.address;
        EXPECT_TRUE(log.at(4)[0].startsWith(QLatin1String("<yorvServerAPIResponse>"))) << c.address;
    }
}

TEST_F(ConsolePortTest, RejectedNotificationIsLoggedAsDetail)
{
    peer.queue({PeerAnswer::apiError(400, QStringLiteral("Unknown type"))});
    makeClient(QStringLiteral("127.0.0.1:1"))->sendNotification(QStringLiteral("bogus"));
    EXPECT_TRUE(log.at(0).isEmpty());
    EXPECT_TRUE(log.at(3).isEmpty());
    const QStringList details = log.at(4);
    ASSERT_EQ(details.size(), 2);
    EXPECT_EQ(details[0], QStringLiteral("Error: Bad response from WebAPI: Unknown type"));
    EXPECT_TRUE(details[1].startsWith(QLatin1String("Error: webAPI response body:: <yorvServerAPIResponse>")));
}

TEST_F(ConsolePortTest, EmptyAddressReachesTheConsoleOnLoopback)
{
    const auto client = makeClient(QString());
    EXPECT_EQ(client->applicationSynchronize(3, 4), 200);
    const QList<PeerRequest> received = peer.requests();
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received[0].header(QStringLiteral("Host")), QStringLiteral("127.0.0.1:10081"));
}
