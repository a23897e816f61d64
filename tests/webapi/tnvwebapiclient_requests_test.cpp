// SPDX-License-Identifier: MIT
#include "clientfixture.h"
#include "qtprinters.h"

namespace {

using Fields = QList<QPair<QByteArray, QByteArray>>;

const Fields SevenFields = {{"templateName", "welcome"}, {"to", "ann@example.com"}, {"toName", "Ann B"},
                            {"from", "ops@example.com"}, {"fromName", "Ops + Co"},  {"subject", "Hi & bye = ok"},
                            {"replyTo", "no-reply@example.com"}};

void sendWelcome(TNVWebApiClient &client, const Fields &params)
{
    client.sendEmail(QStringLiteral("welcome"), QStringLiteral("ann@example.com"), QStringLiteral("Ann B"),
                     QStringLiteral("ops@example.com"), QStringLiteral("Ops + Co"), QStringLiteral("Hi & bye = ok"),
                     QStringLiteral("no-reply@example.com"), QStringLiteral("EIGHTH-TEXT-NEVER-SENT"), params);
}

} // namespace

TEST_F(ConsoleClientTest, EmailSendsSevenFieldsThenTemplateParametersInOrder)
{
    const struct
    {
        const char *what;
        Fields params;
        Fields extra;
    } cases[] = {
        {"no parameters", {}, {}},
        {"parameters in list order, values unchanged",
         {{"lang", "de"}, {"name", "J\xc3\xbcrgen & Co"}, {"lang", "+1"}},
         {{"templateParams[lang]", "de"},
          {"templateParams[name]", "J\xc3\xbcrgen & Co"},
          {"templateParams[lang]", "+1"}}},
        {"a key ends at its first NUL byte", {{QByteArray("code\0ignored", 12), "7"}}, {{"templateParams[code]", "7"}}},
    };
    const auto client = makeClient();
    for (const auto &c : cases) {
        peer.clear();
        sendWelcome(*client, c.params);
        const QList<PeerRequest> received = peer.requests();
        ASSERT_EQ(received.size(), 1) << c.what;
        EXPECT_EQ(received[0].path, QStringLiteral("/api/emailSend")) << c.what;
        EXPECT_EQ(received[0].fields, SevenFields + c.extra) << c.what;
        EXPECT_FALSE(received[0].rawBody.contains("EIGHTH")) << c.what;
        EXPECT_TRUE(received[0].signatureOk) << c.what;
    }
}

TEST_F(ConsoleClientTest, EmailOutcomesAreLogged)
{
    PeerAnswer notApi;
    notApi.status = 500;
    notApi.body = QStringLiteral("<html>down</html>");
    const struct
    {
        const char *what;
        PeerAnswer answer;
        QStringList errors;
        bool bodyLogged;
    } cases[] = {
        {"accepted", PeerAnswer(), {}, false},
        {"a console error", PeerAnswer::apiError(422, QStringLiteral("Unknown template")),
         {QStringLiteral("Error while sending e-mail: Unknown template")}, true},
        {"another answer", notApi, {QStringLiteral("Bad response from WebAPI: Internal Server Error")}, true},
    };
    const auto client = makeClient();
    for (const auto &c : cases) {
        peer.queue({c.answer});
        log.clear();
        sendWelcome(*client, {});
        EXPECT_EQ(log.at(0), c.errors) << c.what;
        const QStringList level3 = log.at(3);
        ASSERT_EQ(level3.size(), 1) << c.what;
        EXPECT_EQ(level3[0].startsWith(QLatin1String("webAPI response body::")), c.bodyLogged)
            << c.what << ": " << level3[0].toStdString();
    }
}

TEST_F(ConsoleClientTest, SynchronizeReturnsTheStatusAndLogsItFirst)
{
    PeerAnswer noContent;
    noContent.status = 204;
    PeerAnswer accepted209;
    accepted209.status = 209;
    PeerAnswer notOk210;
    notOk210.status = 210;
    notOk210.reason = QStringLiteral("Odd");
    PeerAnswer redirect;
    redirect.status = 302;
    const QString success = QStringLiteral("Application 5 was sent to synchronize");
    const struct
    {
        const char *what;
        PeerAnswer answer;
        QStringList level4;
        QStringList level0;
    } cases[] = {
        {"204 counts as success", noContent, {success}, {}},
        {"209 still starts with 20", accepted209, {success}, {}},
        {"210 does not", notOk210, {QStringLiteral("webAPI response body::")},
         {QStringLiteral("Bad response from WebAPI: Odd")}},
        {"a redirect is not followed", redirect, {QStringLiteral("webAPI response body::")},
         {QStringLiteral("Bad response from WebAPI: Found")}},
        {"a console error", PeerAnswer::apiError(500, QStringLiteral("No such server")),
         {QStringLiteral("webAPI response body::")},
         {QStringLiteral("Error while synchronizing app 5 . No such server")}},
    };
    const auto client = makeClient();
    for (const auto &c : cases) {
        peer.clear();
        peer.queue({c.answer});
        log.clear();
        EXPECT_EQ(client->applicationSynchronize(5, 9), c.answer.status) << c.what;
        const QStringList level4 = log.at(4);
        ASSERT_EQ(level4.size(), 1 + c.level4.size()) << c.what;
        EXPECT_EQ(level4[0], QStringLiteral("TNVWebApiClient::applicationSynchronize: received status %1 from %2")
                                 .arg(c.answer.status)
                                 .arg(peer.url()))
            << c.what;
        EXPECT_TRUE(level4[1].startsWith(c.level4[0])) << c.what << ": " << level4[1].toStdString();
        EXPECT_EQ(log.at(0), c.level0) << c.what;
        const QList<PeerRequest> received = peer.requests();
        ASSERT_EQ(received.size(), 1) << c.what;
        EXPECT_EQ(received[0].path, QStringLiteral("/api/applicationSynchronize"));
        EXPECT_EQ(received[0].fields, (Fields{{"appId", "5"}, {"servers[0]", "9"}})) << c.what;
    }
}

TEST_F(ConsoleClientTest, SynchronizeWithoutAnAnswerReturnsZero)
{
    const auto client = makeClient(QStringLiteral("http://127.0.0.1:%1").arg(unusedLoopbackPort()));
    EXPECT_EQ(client->applicationSynchronize(5, 9), 0);
    ASSERT_EQ(log.at(0).size(), 1);
    EXPECT_TRUE(log.at(0)[0].startsWith(QLatin1String("Bad response from WebAPI:"))) << log.at(0)[0].toStdString();
}

TEST_F(ConsoleClientTest, AddressWithCredentialsNeverReachesTheLog)
{
    const QString address = QStringLiteral("http://admin:s3cret@127.0.0.1:%1/").arg(peer.port());
    const auto client = makeClient(address);
    EXPECT_EQ(client->applicationSynchronize(5, 9), 0);
    EXPECT_TRUE(peer.requests().isEmpty());
    for (int level = 0; level <= YDebug::MaxLevel; ++level) {
        for (const QString &line : log.at(level))
            EXPECT_FALSE(line.contains(QStringLiteral("s3cret"))) << line.toStdString();
    }
    ASSERT_FALSE(log.at(0).isEmpty());
    EXPECT_TRUE(log.at(0)[0].contains(QStringLiteral("a user name or password is not allowed")))
        << log.at(0)[0].toStdString();
}
