// SPDX-License-Identifier: MIT
#include "YWebApi.h"

#include "consolepeer.h"
#include "peak_memory.h"
#include "qtprinters.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// The peer and every client are given this name and hash; the hash must never show up in a header,
// a body or an error text.
const QString KeyName = QStringLiteral("deploy-key");
const QString KeyHash = QStringLiteral("5f4dcc3b5aa765d61d8327deb882cf99-secret-hash");

class YWebApiTest : public ::testing::Test
{
protected:
    // ASSERT in SetUp ends the test before its body when the peer fails to start, reporting the
    // peer's own error.
    void SetUp() override { ASSERT_TRUE(peer.start()) << peer.errorText().toStdString(); }

    PeerRequest onlyRequest()
    {
        const QList<PeerRequest> received = peer.requests();
        EXPECT_EQ(received.size(), 1);
        // value(0) returns a default PeerRequest when nothing arrived, so the caller's checks fail
        // instead of indexing an empty list.
        return received.value(0);
    }

    // Built with the same name and hash as the clients, so it can verify each signature it
    // receives.
    ConsolePeer peer{KeyName, KeyHash};
};

} // namespace

TEST_F(YWebApiTest, EachPostTypeGoesToItsPathSignedWithTheKeyWhichNeverTravels)
{
    const struct
    {
        YWebApi::type type;
        const char *path;
    } cases[] = {
        {YWebApi::APPLICATION_SYNCHRONIZE, "/api/applicationSynchronize"},
        {YWebApi::MONITOR_RULE_SAVE, "/api/monitorRuleSave"},
        {YWebApi::NOTIFICATION_SEND, "/api/notificationSend"},
        {YWebApi::PAGECACHE_SAVE_RULE, "/api/pagecacheSaveRule"},
        {YWebApi::PAGECACHE_SAVE_APPLICATION_RULE, "/api/pagecacheSaveApplicationRule"},
        {YWebApi::EMAIL_SEND, "/api/emailSend"},
    };
    // One YWebApi serves every post: its handle is reused.
    YWebApi api(peer.url(), KeyName, KeyHash);
    // Requests are made one after another on one YWebApi, so received[i] lines up with cases[i]
    // below.
    for (const auto &c : cases) {
        const YWebApiResponse response = api.post(c.type, YWebApi::formFields{{"appId", "7"}});
        EXPECT_EQ(response.getStatus(), 200) << c.path;
        EXPECT_TRUE(response.isApiResponse()) << c.path;
    }
    const QList<PeerRequest> received = peer.requests();
    ASSERT_EQ(received.size(), int(std::size(cases)));
    for (int i = 0; i < received.size(); ++i) {
        const PeerRequest &r = received[i];
        EXPECT_EQ(r.method, QStringLiteral("POST"));
        EXPECT_EQ(r.path, QLatin1String(cases[i].path));
        EXPECT_TRUE(r.signatureOk) << cases[i].path;
        EXPECT_EQ(r.header(QStringLiteral("X-TNV-Key-Name")), KeyName);
        EXPECT_EQ(r.header(QStringLiteral("Content-Type")), QStringLiteral("application/x-www-form-urlencoded"));
        EXPECT_EQ(r.rawBody, QByteArray("appId=7"));
        // Every header value is scanned, so the hash may travel under no header name at all.
        for (auto it = r.headers.begin(); it != r.headers.end(); ++it)
            EXPECT_FALSE(it.value().contains(KeyHash)) << it.key().toStdString();
        EXPECT_FALSE(r.rawBody.contains(KeyHash.toUtf8()));
    }
}

// Reserved characters, an empty value, UTF-8 text and a repeated key must all come back from the
// peer as the same list in the same order.
TEST_F(YWebApiTest, FormFieldsArriveAsExactlyThePairsSentWhateverTheyHold)
{
    const YWebApi::formFields fields = {
        {"name", "a+b & c=d"},
        {"ruleTriggers[0][triggerActions][1][action_url]", "http://x/?q=1&r=%20"},
        {"blank value", ""},
        {"key=with&reserved+chars", "~unreserved-._"},
        {"utf8", QStringLiteral("Grüße €").toUtf8()},
        {"name", "repeated keys keep their order"},
    };
    YWebApi api(peer.url(), KeyName, KeyHash);
    ASSERT_EQ(api.post(YWebApi::EMAIL_SEND, fields).getStatus(), 200);
    const PeerRequest r = onlyRequest();
    ASSERT_TRUE(r.fieldsDecoded) << r.rawBody.toStdString();
    EXPECT_EQ(r.fields, fields);
    // The static encoder yields exactly the bytes post() sends, so a body can be built ahead of
    // time.
    EXPECT_EQ(YWebApi::encodeFormFields(fields), r.rawBody);
    // The prefix shows the encoding: '+' as %2B, space as %20 and not '+', '&' as %26 and '=' as
    // %3D.
    EXPECT_TRUE(r.rawBody.startsWith("name=a%2Bb%20%26%20c%3Dd&")) << r.rawBody.toStdString();
}

// The raw-bytes overload sends the body unchanged and still signs it.
TEST_F(YWebApiTest, RawBodyIsSentAsGiven)
{
    const QByteArray body = "ruleId=-1&ruleProperties%5Bname%5D=x&notifySelfOnly=1&notifyChange=0";
    YWebApi api(peer.url(), KeyName, KeyHash);
    ASSERT_EQ(api.post(YWebApi::MONITOR_RULE_SAVE, body).getStatus(), 200);
    const PeerRequest r = onlyRequest();
    EXPECT_EQ(r.rawBody, body);
    EXPECT_TRUE(r.signatureOk);
}

// A bare host:port, a root URL and a base path all work; the API path is appended under the base
// path, and dot segments are resolved before signing, since the peer checks the path that arrives.
TEST_F(YWebApiTest, AddressFormsAllReachThePeer)
{
    const QString hostPort = QStringLiteral("127.0.0.1:%1").arg(peer.port());
    const struct
    {
        QString address;
        const char *path;
    } cases[] = {
        {hostPort, "/api/emailSend"},
        {QStringLiteral("http://") + hostPort + QStringLiteral("/"), "/api/emailSend"},
        {QStringLiteral("http://") + hostPort + QStringLiteral("/console/"), "/console/api/emailSend"},
        // Dot segments: the path signed is the one that arrives.
        {QStringLiteral("http://") + hostPort + QStringLiteral("/a/../console/"), "/console/api/emailSend"},
        {QStringLiteral("http://") + hostPort + QStringLiteral("/./console/./"), "/console/api/emailSend"},
    };
    for (const auto &c : cases) {
        YWebApi api(c.address, KeyName, KeyHash);
        EXPECT_EQ(api.post(YWebApi::EMAIL_SEND, YWebApi::formFields()).getStatus(), 200)
            << c.address.toStdString();
    }
    const QList<PeerRequest> received = peer.requests();
    ASSERT_EQ(received.size(), int(std::size(cases)));
    for (int i = 0; i < received.size(); ++i) {
        EXPECT_EQ(received[i].path, QLatin1String(cases[i].path));
        EXPECT_TRUE(received[i].signatureOk) << cases[i].path;
    }
}

// A query would travel unsigned, a fragment never travels, and user info is a
// credential: such an address is refused before anything is sent, and the
// refusal does not repeat the credential.
TEST_F(YWebApiTest, AddressWithQueryFragmentOrUserInfoIsRefusedBeforeAnythingIsSent)
{
    const auto address = [this](const char *userInfo, const char *rest) {
        return QStringLiteral("http://") + QLatin1String(userInfo) + QStringLiteral("127.0.0.1:")
            + QString::number(peer.port()) + QStringLiteral("/console/") + QLatin1String(rest);
    };
    const struct
    {
        QString address;
        const char *reason;
    } cases[] = {
        {address("", "?a=b"), "a query is not allowed"},
        {address("", "?"), "a query is not allowed"},
        {address("", "#part"), "a fragment is not allowed"},
        {address("admin:s3cret@", ""), "a user name or password is not allowed"},
        {address("s3cret@", ""), "a user name or password is not allowed"},
    };
    // Each refusal gives status 0, an error starting "Invalid Web API address" with its reason,
    // and never the "s3cret" from the address.
    for (const auto &c : cases) {
        YWebApi api(c.address, KeyName, KeyHash);
        const YWebApiResponse response = api.post(YWebApi::EMAIL_SEND, YWebApi::formFields{{"a", "b"}});
        const QString error = response.getErrorMessage();
        EXPECT_EQ(response.getStatus(), 0) << c.address.toStdString();
        EXPECT_TRUE(error.startsWith(QStringLiteral("Invalid Web API address"))) << error.toStdString();
        EXPECT_TRUE(error.contains(QLatin1String(c.reason))) << error.toStdString();
        EXPECT_FALSE(error.contains(QStringLiteral("s3cret"))) << error.toStdString();
    }
    // Checked once after all cases: not one of them reached the peer.
    EXPECT_TRUE(peer.requests().isEmpty());
}

// A line break in the key name would end its header line and start one of the
// sender's choosing.
TEST_F(YWebApiTest, KeyNameWithALineBreakIsRefusedBeforeAnythingIsSent)
{
    // CRLF, a bare LF and a bare CR are each refused with the same exact message.
    for (const QString &name : {QStringLiteral("deploy-key\r\nX-Injected: 1"), QStringLiteral("deploy\nkey"),
                                QStringLiteral("deploy\rkey")}) {
        YWebApi api(peer.url(), name, KeyHash);
        const YWebApiResponse response = api.post(YWebApi::EMAIL_SEND, YWebApi::formFields{{"a", "b"}});
        EXPECT_EQ(response.getStatus(), 0);
        EXPECT_EQ(response.getErrorMessage(), QStringLiteral("Invalid Web API key name"));
    }
    EXPECT_TRUE(peer.requests().isEmpty());
}

TEST_F(YWebApiTest, ResponsesGiveStatusDocumentAndErrorText)
{
    PeerAnswer slow;
    // Five seconds against the 1000 ms time-out set below, so this answer arrives too late.
    slow.delaySeconds = 5;
    PeerAnswer huge;
    // One byte past the bound of 16777216, so the body has 16777217 bytes; the copy below also
    // drops the length header, so the bound must hold while reading as well.
    huge.bodySize = YWebApi::MaxResponseBytes + 1;
    PeerAnswer hugeWithoutLength = huge;
    hugeWithoutLength.noLength = true;
    PeerAnswer notApi;
    notApi.status = 500;
    notApi.body = QStringLiteral("<html><body>oops</body></html>");
    // Python's server sends "HTTP/1.1 599 " for a status it has no phrase for.
    PeerAnswer noReason;
    noReason.status = 599;
    PeerAnswer customReason;
    customReason.status = 503;
    customReason.reason = QStringLiteral("Console Starting");
    customReason.body = QStringLiteral("not xml at all");
    // The console never sends a DTD; one whose entity is used 50,000 times
    // would expand into 150 million characters.
    PeerAnswer entities;
    entities.status = 500;
    // 3000 characters times 50,000 uses is the 150 million of the comment above; the expected
    // result treats such a body as no API document and falls back to the reason phrase.
    entities.body = QStringLiteral("<!DOCTYPE yorvServerAPIResponse [<!ENTITY e '") + QString(3000, QLatin1Char('x'))
        + QStringLiteral("'>]><yorvServerAPIResponse><errorData><errorMessage>") + QStringLiteral("&e;").repeated(50000)
        + QStringLiteral("</errorMessage></errorData></yorvServerAPIResponse>");

    // Per answer: the expected status, whether the body counts as an API document, and text the
    // error must contain: the document's errorMessage, else the reason phrase, else "HTTP" and the
    // code; status 0 means no answer was taken. "imed out" matches either capitalisation.
    const struct
    {
        const char *what;
        PeerAnswer answer;
        int status;
        bool apiDocument;
        const char *errorContains;
    } cases[] = {
        {"a console error", PeerAnswer::apiError(409, QStringLiteral("Rule <x> exists")), 409, true, "Rule <x> exists"},
        {"a non-console body", notApi, 500, false, "Internal Server Error"},
        {"a body that is not XML", customReason, 503, false, "Console Starting"},
        {"an answer without a reason phrase", noReason, 599, false, "HTTP 599"},
        {"a console error with a DTD", entities, 500, false, "Internal Server Error"},
        {"an answer past the time-out", slow, 0, false, "imed out"},
        {"a body past the bound", huge, 0, false, "larger than 16777216 bytes"},
        {"an unbounded body past the bound", hugeWithoutLength, 0, false, "larger than 16777216 bytes"},
    };
    for (const auto &c : cases) {
        // Cleared and given one answer per case, so each post meets exactly that answer.
        peer.clear();
        peer.queue({c.answer});
        YWebApi api(peer.url(), KeyName, KeyHash);
        // 1000 ms keeps the slow case to about a second and turns it into status 0.
        api.setRequestTimeout(1000);
        // && short-circuits, so the peak is reset only where the bounds apply, and memory is
        // checked only when that reset succeeded.
        const bool measured = tnvtest::peakMemoryBoundsApply() && tnvtest::resetPeakMemory();
        const std::uint64_t before = tnvtest::currentMemoryBytes();
        const YWebApiResponse response = api.post(YWebApi::NOTIFICATION_SEND, YWebApi::formFields{{"type", "x"}});
        EXPECT_EQ(response.getStatus(), c.status) << c.what;
        EXPECT_EQ(response.isApiResponse(), c.apiDocument) << c.what;
        EXPECT_TRUE(response.getErrorMessage().contains(QLatin1String(c.errorContains)))
            << c.what << ": " << response.getErrorMessage().toStdString();
        // Whatever the body, the kept document must print under 1 MiB, so an expanded DTD never
        // ends up in it.
        EXPECT_LT(response.getDocument().toString(1).size(), 1 << 20) << c.what;
        // 256u << 20 is 268435456 bytes of peak growth during the post.
        if (measured)
            EXPECT_LT(tnvtest::peakMemoryBytes() - before, 256u << 20) << c.what;
    }
}

TEST(YWebApiFailureTest, NoHttpAnswerGivesStatusZeroAndTheReason)
{
    // Each failure happens before any HTTP answer, so status is 0 with the reason and never the
    // key hash; "onnect" matches the refusal in either capitalisation.
    const struct
    {
        const char *what;
        QString address;
        int type;
        const char *errorContains;
    } cases[] = {
        {"nothing listens", QStringLiteral("127.0.0.1:%1").arg(unusedLoopbackPort()), YWebApi::EMAIL_SEND,
         "onnect"},
        {"no host", QStringLiteral("http://"), YWebApi::EMAIL_SEND, "Invalid Web API address"},
        {"another scheme", QStringLiteral("ftp://127.0.0.1/"), YWebApi::EMAIL_SEND, "Invalid Web API address"},
        {"an unknown post type", QStringLiteral("127.0.0.1:1"), 2, "Unknown Web API post type 2"},
    };
    for (const auto &c : cases) {
        YWebApi api(c.address, KeyName, KeyHash);
        const YWebApiResponse response = api.post(YWebApi::type(c.type), YWebApi::formFields{{"a", "b"}});
        EXPECT_EQ(response.getStatus(), 0) << c.what;
        EXPECT_TRUE(response.getErrorMessage().contains(QLatin1String(c.errorContains)))
            << c.what << ": " << response.getErrorMessage().toStdString();
        EXPECT_FALSE(response.getErrorMessage().contains(KeyHash)) << c.what;
    }
}

TEST_F(YWebApiTest, AnotherKeyHashMakesAnInvalidSignature)
{
    // With the wrong hash the peer answers 401, and the error text is exactly its "Invalid
    // signature".
    YWebApi api(peer.url(), KeyName, QStringLiteral("not-the-hash"));
    const YWebApiResponse response = api.post(YWebApi::EMAIL_SEND, YWebApi::formFields{{"a", "b"}});
    EXPECT_EQ(response.getStatus(), 401);
    EXPECT_EQ(response.getErrorMessage(), QStringLiteral("Invalid signature"));
    EXPECT_FALSE(onlyRequest().signatureOk);
}

TEST_F(YWebApiTest, PostsFromAThreadWithoutEventLoop)
{
    int status = -1;
    // A plain std::thread has no Qt event loop, so post() must complete without one.
    std::thread worker([&] {
        YWebApi api(peer.url(), KeyName, KeyHash);
        status = api.post(YWebApi::APPLICATION_SYNCHRONIZE, YWebApi::formFields{{"appId", "1"}}).getStatus();
    });
    worker.join();
    EXPECT_EQ(status, 200);
    EXPECT_TRUE(onlyRequest().signatureOk);
}

// The body is parsed when first asked for; a copy taken before that still
// shares the one document.
TEST(YWebApiResponseTest, CopiesShareTheDocumentWhicheverAsksFirst)
{
    // A 409 whose body holds an errorMessage; nothing is parsed until a document is asked for.
    const YWebApiResponse response(409, QStringLiteral("Conflict"),
                                   "<yorvServerAPIResponse><errorData><errorMessage>taken</errorMessage>"
                                   "</errorData></yorvServerAPIResponse>",
                                   QString());
    const YWebApiResponse copy = response;
    QDomElement root = copy.getDocument().documentElement();
    // Changed through the copy, which parsed first; the original must then see the same attribute.
    root.setAttribute(QStringLiteral("seen"), QStringLiteral("by the copy"));
    EXPECT_EQ(response.getDocument().documentElement().attribute(QStringLiteral("seen")), QStringLiteral("by the copy"));
    EXPECT_EQ(response.getErrorMessage(), QStringLiteral("taken"));
    // A body that is not XML yields a null document instead of an error.
    EXPECT_TRUE(YWebApiResponse(200, QString(), "not xml", QString()).getDocument().isNull());
}
