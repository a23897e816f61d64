// SPDX-License-Identifier: MIT
#include "YWebApi.h"

#include "TNVLibVersion.h"

#include "formencoding_p.h"
#include "requestsigner_p.h"
#include "webapiaddress_p.h"

#include <QDateTime>
#include <QLocale>
#include <QUrl>

#include <curl/curl.h>

#include <cstring>
#include <mutex>

namespace {

void initCurlOnce()
{
    // curl_global_init is not safe to race with itself or with handle creation.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter
{
    void operator()(CURL *handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter
{
    void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

QByteArray httpDate(const QDateTime &utc)
{
    return QLocale::c().toString(utc, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'")).toLatin1();
}

// The console recomputes this from what it received and the hash it stores for
// the key name, so the hash itself never travels. Empty if hashing failed.
QByteArray signRequest(TNVPrivate::RequestSigner &signer, const QByteArray &path, const QByteArray &date,
                       const QByteArray &body)
{
    const QByteArray bodyHash = signer.sha256Hex(body);
    if (bodyHash.isEmpty())
        return QByteArray();
    return signer.hmacSha256Hex(QByteArrayLiteral("POST\n") + path + '\n' + date + '\n' + bodyHash);
}

// What one exchange collects from curl's callbacks.
struct Exchange
{
    QByteArray body;
    QString reason;
    bool tooLarge = false;
};

size_t collectBody(char *data, size_t size, size_t count, void *userData)
{
    auto *exchange = static_cast<Exchange *>(userData);
    const size_t bytes = size * count;
    if (exchange->body.size() + qint64(bytes) > YWebApi::MaxResponseBytes) {
        exchange->tooLarge = true;
        return 0; // makes curl stop with a write error
    }
    exchange->body.append(data, qsizetype(bytes));
    return bytes;
}

size_t collectStatusLine(char *data, size_t size, size_t count, void *userData)
{
    auto *exchange = static_cast<Exchange *>(userData);
    const size_t bytes = size * count;
    // Only the status line matters: "HTTP/1.1 404 Not Found"; an interim
    // "100 Continue" is replaced by the final line. The others need no copy.
    if (bytes < 5 || std::memcmp(data, "HTTP/", 5) != 0)
        return bytes;
    const QByteArrayView line = QByteArrayView(data, qsizetype(bytes)).trimmed();
    const qsizetype afterVersion = line.indexOf(' ');
    const qsizetype afterCode = afterVersion < 0 ? -1 : line.indexOf(' ', afterVersion + 1);
    exchange->reason = afterCode < 0 ? QString() : QString::fromLatin1(line.sliced(afterCode + 1));
    return bytes;
}

HeaderList makeHeaders(const QList<QByteArray> &lines)
{
    curl_slist *list = nullptr;
    for (const QByteArray &line : lines) {
        curl_slist *appended = curl_slist_append(list, line.constData());
        if (!appended) {
            curl_slist_free_all(list);
            return HeaderList();
        }
        list = appended;
    }
    return HeaderList(list);
}

YWebApiResponse failure(const QString &text)
{
    return YWebApiResponse(0, QString(), QByteArray(), text);
}

} // namespace

struct YWebApi::Private
{
    /** Where posts of one type go: the URL and its path, or why they cannot go. */
    struct Target
    {
        int postType = -1;
        QString error;
        QByteArray path;
        QByteArray url;
    };

    Private(const QString &address, const QString &keyName, const QString &keyHash);

    QString address;
    QByteArray keyName;
    TNVPrivate::RequestSigner signer;
    int connectTimeoutMs = DefaultConnectTimeoutMs;
    int requestTimeoutMs = DefaultRequestTimeoutMs;
    EasyHandle handle;
    HeaderList constantHeaders;
    // The posts of one operation go to one target and mostly within one
    // second: parsing the address and formatting the date for every post of a
    // rule file cost more than the HTTP exchange's own work on the client side.
    Target target;
    qint64 dateSeconds = -1;
    QByteArray date;

    const Target &targetFor(int postType);
    /** Why posts cannot go to the address; empty when they can. */
    QString checkAddress() const;
    const QByteArray &currentDate();
    void setConstantOptions();
    YWebApiResponse perform(int postType, const QByteArray &body);
};

YWebApi::Private::Private(const QString &address, const QString &keyName, const QString &keyHash)
    : address(TNVPrivate::webApiUrlText(address))
    , keyName(keyName.toUtf8())
    , signer(keyHash.toUtf8())
    , constantHeaders(makeHeaders({QByteArrayLiteral("Content-Type: application/x-www-form-urlencoded"),
                                   "X-TNV-Key-Name: " + this->keyName,
                                   // No "Expect: 100-continue" round trip for larger bodies.
                                   QByteArrayLiteral("Expect:")}))
{
}

YWebApi::YWebApi(const QString &address, const QString &keyName, const QString &keyHash)
{
    initCurlOnce();
    d = std::make_unique<Private>(address, keyName, keyHash);
    d->handle.reset(curl_easy_init());
    if (d->handle)
        d->setConstantOptions();
}

YWebApi::~YWebApi() = default;

YWebApiResponse YWebApi::post(type postType, const formFields &fields)
{
    return d->perform(postType, TNVPrivate::encodeFormFields(fields));
}

YWebApiResponse YWebApi::post(type postType, const QByteArray &body)
{
    return d->perform(postType, body);
}

void YWebApi::setConnectTimeout(int milliseconds)
{
    d->connectTimeoutMs = milliseconds;
}

void YWebApi::setRequestTimeout(int milliseconds)
{
    d->requestTimeoutMs = milliseconds;
}

QString YWebApi::pathFor(int postType)
{
    switch (postType) {
    case APPLICATION_SYNCHRONIZE:
        return QStringLiteral("/api/applicationSynchronize");
    case MONITOR_RULE_SAVE:
        return QStringLiteral("/api/monitorRuleSave");
    case NOTIFICATION_SEND:
        return QStringLiteral("/api/notificationSend");
    case PAGECACHE_SAVE_RULE:
        return QStringLiteral("/api/pagecacheSaveRule");
    case PAGECACHE_SAVE_APPLICATION_RULE:
        return QStringLiteral("/api/pagecacheSaveApplicationRule");
    case EMAIL_SEND:
        return QStringLiteral("/api/emailSend");
    }
    return QString();
}

QByteArray YWebApi::encodeFormFields(const formFields &fields)
{
    return TNVPrivate::encodeFormFields(fields);
}

const YWebApi::Private::Target &YWebApi::Private::targetFor(int postType)
{
    if (target.postType == postType)
        return target;
    target = Target();
    target.postType = postType;
    const QString apiPath = pathFor(postType);
    if (apiPath.isEmpty()) {
        target.error = QStringLiteral("Unknown Web API post type %1").arg(postType);
        return target;
    }
    target.error = checkAddress();
    if (!target.error.isEmpty())
        return target;
    // Dot segments are resolved here, and curl sends the path as it is given
    // (see setConstantOptions), so the path signed is the path sent.
    QUrl url = QUrl(address, QUrl::StrictMode).adjusted(QUrl::NormalizePathSegments);
    QString basePath = url.path();
    while (basePath.endsWith(QLatin1Char('/')))
        basePath.chop(1);
    url.setPath(basePath + apiPath);
    target.path = url.path(QUrl::FullyEncoded).toUtf8();
    target.url = url.toEncoded();
    return target;
}

QString YWebApi::Private::checkAddress() const
{
    const QUrl url(address, QUrl::StrictMode);
    const QString invalid = QStringLiteral("Invalid Web API address \"%1\"").arg(TNVPrivate::webApiAddressForLog(address));
    if (!url.isValid() || url.host().isEmpty()
        || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        return invalid;
    // A query would be sent but not signed, and the console would see a path
    // other than the one signed; a fragment is never sent; user info is a
    // credential of its own, which the key signature replaces.
    if (!url.userInfo().isEmpty())
        return invalid + QStringLiteral(": a user name or password is not allowed");
    if (url.hasQuery())
        return invalid + QStringLiteral(": a query is not allowed");
    if (url.hasFragment())
        return invalid + QStringLiteral(": a fragment is not allowed");
    return QString();
}

const QByteArray &YWebApi::Private::currentDate()
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    if (now != dateSeconds) {
        dateSeconds = now;
        date = httpDate(QDateTime::fromSecsSinceEpoch(now, Qt::UTC));
    }
    return date;
}

// The options that are the same for every post; a post sets the rest.
void YWebApi::Private::setConstantOptions()
{
    CURL *h = handle.get();
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "TNVLib/" TNVLIB_VERSION_STRING);
    // Signals are no way to time out a call on an arbitrary host thread.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // The address is the whole configuration: no proxy from the environment, no redirects.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(MaxResponseBytes));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collectBody);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &collectStatusLine);
}

YWebApiResponse YWebApi::Private::perform(int postType, const QByteArray &body)
{
    const Target &to = targetFor(postType);
    if (!to.error.isEmpty())
        return failure(to.error);
    if (keyName.contains('\r') || keyName.contains('\n'))
        return failure(QStringLiteral("Invalid Web API key name"));
    if (!handle)
        return failure(QStringLiteral("Could not create an HTTP handle"));

    if (!constantHeaders)
        return failure(QStringLiteral("Out of memory building the request headers"));
    const QByteArray &now = currentDate();
    const QByteArray signature = signRequest(signer, to.path, now, body);
    if (signature.isEmpty())
        return failure(QStringLiteral("Could not sign the request"));
    // This post's own lines go in front of the constant ones for the one call,
    // as nodes of this frame: curl reads the list and never frees it.
    const QByteArray dateLine = "Date: " + now;
    const QByteArray signatureLine = "X-TNV-Signature: " + signature;
    curl_slist signatureNode{const_cast<char *>(signatureLine.constData()), constantHeaders.get()};
    curl_slist headers{const_cast<char *>(dateLine.constData()), &signatureNode};

    // The handle keeps its open connection from one post to the next.
    CURL *h = handle.get();
    Exchange exchange;
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(h, CURLOPT_URL, to.url.constData());
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.constData());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, &headers);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(connectTimeoutMs));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, long(requestTimeoutMs));
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &exchange);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);

    const CURLcode result = curl_easy_perform(h);
    // The buffers, the header list and the body die with this call; the handle must not keep them.
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, static_cast<char *>(nullptr));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, static_cast<curl_slist *>(nullptr));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, static_cast<char *>(nullptr));
    curl_easy_setopt(h, CURLOPT_WRITEDATA, static_cast<void *>(nullptr));
    curl_easy_setopt(h, CURLOPT_HEADERDATA, static_cast<void *>(nullptr));

    if (exchange.tooLarge || result == CURLE_FILESIZE_EXCEEDED)
        return failure(QStringLiteral("Response body larger than %1 bytes").arg(MaxResponseBytes));
    if (result != CURLE_OK) {
        const QString text = errorBuffer[0] ? QString::fromLocal8Bit(errorBuffer)
                                            : QString::fromLatin1(curl_easy_strerror(result));
        return failure(text);
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    return YWebApiResponse(int(status), exchange.reason, exchange.body, QString());
}
